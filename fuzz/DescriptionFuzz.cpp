// The three description readers of a screen (the bulk block, the HID record and the
// oldest report), each on a screen whose identity the last bytes choose and that
// already holds the geometry of a good HID description. What a reader accepts must
// survive the property block's round trip and be a geometry a frame can have; what
// it refuses must leave the screen's geometry and version words as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "device/base/ByteReader.h"
#include "device/light/LightGeometry.h"
#include "device/protocol/DeviceProperties.h"
#include "device/screen/UsbKVScreen.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A good HID description record: 120 x 70 LEDs on 9 + 7 axes.
std::vector<uint8_t> GoodRecord() {
  std::vector<uint8_t> r(48, 0);
  r[0] = r[1] = 0xFF;
  r[2] = 44;
  device::PutLe16(&r[20], 120);
  device::PutLe16(&r[22], 70);
  device::PutLe16(&r[24], 9);
  device::PutLe16(&r[26], 7);
  device::PutLe16(&r[28], 20);
  device::PutLe16(&r[30], 20);
  return r;
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  fuzz::UseTempHome();
  FuzzedDataProvider in(data, size);
  const int form = in.ConsumeIntegralInRange(0, 2);
  const uint16_t hardware_word = in.ConsumeIntegral<uint16_t>();
  const uint16_t firmware_word = in.ConsumeIntegral<uint16_t>();
  const uint16_t build_word = in.ConsumeIntegral<uint16_t>();
  const uint8_t features[16] = {in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
  const bool bulk_only = in.ConsumeBool();
  const std::vector<uint8_t> record = in.ConsumeRemainingBytes<uint8_t>();

  CUsbKVScreen screen;
  screen.SetIdentity(hardware_word, firmware_word, build_word);
  screen.SetFeatureBytes(features);
  screen.SetBulkOnly(bulk_only);
  const std::vector<uint8_t> good = GoodRecord();
  (void)screen.ApplyHidDescription(good.data(), good.size());
  const DeviceProperties before = screen.Properties();
  const int main_x = screen.MainAxisCountX(), main_y = screen.MainAxisCountY();

  bool applied = false;
  switch (form) {
    case 0:
      applied = screen.ApplyBulkDescription(record.data(), record.size());
      break;
    case 1:
      applied = screen.ApplyHidDescription(record.data(), record.size());
      break;
    default:
      applied = screen.ApplyOldestDescription(record.data(), record.size());
      break;
  }
  if (!applied) {
    FUZZ_CHECK(IsSameDeviceProperties(before, screen.Properties()));
    FUZZ_CHECK(screen.FirmwareWord() == firmware_word && screen.BuildWord() == build_word);
    FUZZ_CHECK(screen.MainAxisCountX() == main_x && screen.MainAxisCountY() == main_y);
    return 0;
  }
  const DeviceProperties& p = screen.Properties();
  FUZZ_CHECK(CUsbKVScreen::GeometryFault(p.x_led_count, p.y_led_count, p.x_axis_count,
                                         p.y_axis_count, screen.FirmwareWord(),
                                         screen.BuildWord())
                 .empty());
  FUZZ_CHECK(screen.MainAxisCountX() == p.x_axis_count);
  FUZZ_CHECK(screen.MainAxisCountY() == p.y_axis_count);
  uint8_t written[kDevicePropertiesSize] = {};
  WriteDeviceProperties(p, written);
  DeviceProperties back{};
  FUZZ_CHECK(ReadDeviceProperties(written, sizeof written, &back));
  FUZZ_CHECK(IsSameDeviceProperties(p, back));
  const LightGeometry g = MakeLightGeometry(screen).Bounded();
  FUZZ_CHECK(g.AxisCount() <= LightGeometry::kMaxAxes);
  FUZZ_CHECK((g.MainSamples() + g.FurtherSamples()) * static_cast<size_t>(g.sample_width) <=
             CUsbKVScreen::kMaxSampleBytes);
  return 0;
}
