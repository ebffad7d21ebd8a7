// The three description readers of a screen (the bulk block, the HID record and the
// oldest report), each on a fresh screen whose identity the last bytes choose; what
// a reader accepts must survive the property block's round trip and give a geometry
// within its bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "device/DeviceProperties.h"
#include "device/LightGeometry.h"
#include "device/UsbKVScreen.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"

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
  if (!applied) return 0;
  uint8_t written[kDevicePropertiesSize] = {};
  WriteDeviceProperties(screen.Properties(), written);
  DeviceProperties back{};
  FUZZ_CHECK(ReadDeviceProperties(written, sizeof written, &back));
  FUZZ_CHECK(IsSameDeviceProperties(screen.Properties(), back));
  const LightGeometry g = MakeLightGeometry(screen).Bounded();
  FUZZ_CHECK(g.AxisCount() <= LightGeometry::kMaxAxes);
  return 0;
}
