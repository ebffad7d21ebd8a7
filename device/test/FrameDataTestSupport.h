// A screen that records what the frame data paths hand to the parser slots.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/points/DevicePoint.h"
#include "device/protocol/ReportSubstitution.h"
#include "device/screen/UsbKVScreen.h"

namespace frame_data_test {

using Bytes = std::vector<uint8_t>;

// One OnTouchPoints call: the decoded points, a copy of the info bytes and the frame counter at
// that moment.
struct TouchCall {
  std::vector<device::DevicePoint> points;
  Bytes info;
  uint16_t counter;
};

// The overrides copy their arguments and do not call the base class, so handling ends here. The
// records have no lock; read them on the calling thread or once the calls have ended.
class RecordingScreen : public CUsbKVScreen {
 public:
  void ProcessAxisValues(const AxisScanBlock* b, int count) override {
    std::vector<AxisScanBlock> copy;
    for (int i = 0; i < count; ++i) copy.push_back(b[i]);
    frames.push_back(std::move(copy));
  }
  int OnTouchPoints(const uint8_t* points, int count, const uint8_t* info) override {
    TouchCall call;
    for (int i = 0; i < count; ++i) {
      call.points.push_back(device::ReadDevicePoint(points + i * device::kDevicePointBytes));
    }
    call.info.assign(info, info + device::kDevicePointInfoBytes);
    // Read during the call, since a later frame may have changed the counter by the time a test
    // looks.
    call.counter = DeviceFrameCounter();
    touches.push_back(std::move(call));
    return 0;
  }
  int ProcessPointBlock(const uint8_t* records, int count) override {
    // Records are 8 bytes each, so a count of 3 stores 24 bytes.
    point_blocks.emplace_back(records, records + 8 * count);
    return 0;
  }
  void OnCommandReply(const std::array<uint16_t, 8>& a, const std::array<uint16_t, 8>& b) override {
    replies.push_back({a, b});
  }
  void OnCommandDone() override { ++done; }
  void OnCommandAck() override { ++acks; }
  void SetForceParameter(int index, float value) override { forces.push_back({index, value}); }

  std::vector<std::vector<AxisScanBlock>> frames;
  std::vector<TouchCall> touches;
  std::vector<Bytes> point_blocks;
  std::vector<std::pair<std::array<uint16_t, 8>, std::array<uint16_t, 8>>> replies;
  std::vector<std::pair<int, float>> forces;
  int done = 0, acks = 0;
};

// A frame with one or more axes per side; BuildAxisTables is run.
inline void Describe(CUsbKVScreen& s, uint16_t firmware, uint16_t build, int x_axes, int y_axes,
                     int x_leds, int y_leds) {
  // Identity and counts are set before the two Build calls, so that the layout and the axis tables
  // are made from them.
  s.SetIdentity(0x0200, firmware, build);
  DeviceProperties& p = s.MutableProperties();
  p.x_axis_count = static_cast<uint16_t>(x_axes);
  p.y_axis_count = static_cast<uint16_t>(y_axes);
  p.x_led_count = p.x_resolution = static_cast<uint16_t>(x_leds);
  p.y_led_count = p.y_resolution = static_cast<uint16_t>(y_leds);
  p.x_max_points = p.y_max_points = 64;
  s.BuildLedLayout();
  s.BuildAxisTables();
}

// A report 03 whose decoded copy holds `decoded` from byte 1 on.
inline Bytes Report03(const Bytes& decoded) {
  std::array<uint8_t, 256> inverse{};
  const auto& table = device::ReportSubstitutionTable();
  // Turns the decoding table around: if table[5] is 9, inverse[9] becomes 5. This needs a table in
  // which each byte value occurs once.
  for (int i = 0; i < 256; ++i) inverse[table[i]] = static_cast<uint8_t>(i);
  Bytes report(64, 0);
  report[0] = 3;
  Bytes plain(63, 0);
  // The copy has no bound of its own, so decoded may hold at most 63 bytes.
  std::copy(decoded.begin(), decoded.end(), plain.begin());
  // The zero padding is encoded as well, so that it decodes to zeros; the report number in byte 0
  // stays plain.
  for (int i = 0; i < 63; ++i) report[1 + i] = inverse[plain[i]];
  return report;
}

}  // namespace frame_data_test
