// The device layer's decoders against the simulated frame's own encoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/LightGeometry.h"
#include "device/light/ShadowExtraction.h"
#include "device/screen/UsbKVScreen.h"
#include "device/test/ScopedEnv.h"
#include "platform/simframe/FramePackets.h"

namespace device_sim_frame_device_test {
namespace {

// Checks the device layer's decoders directly on bytes made by the simulated frame's encoders.
// SetUp applies the frame's description to the screen, and both layout and shadow tests derive
// their LightGeometry from that screen, so a failed description stops a test before its body. The
// shadow test then runs synthetic frames through ambient correction and shadow extraction and
// compares the resulting words with the finger's position.
class SimFrameDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side out of each other's
    // directory.
    home_ = std::filesystem::temp_directory_path() /
            ("kavrel-simframe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    home_env_.emplace("KAVREL_HOME", home_.string());
    screen_.SetBulkOnly(true);
    const auto packet = simframe::EncodeDescriptionPacket();
    // The decoder takes the packet's body only, so the first 8 bytes are skipped.
    ASSERT_TRUE(screen_.ApplyBulkDescription(packet.data() + 8, packet.size() - 8));
  }
  void TearDown() override {
    // The override ends first, so that KAVREL_HOME does not name a directory that has been
    // deleted.
    home_env_.reset();
    std::filesystem::remove_all(home_);
  }
  std::filesystem::path home_;
  std::optional<device_test::ScopedEnv> home_env_;
  CUsbKVScreen screen_;
};

TEST_F(SimFrameDeviceTest, ModelADescriptionGivesTheFramesGeometryAndIdentity) {
  const DeviceProperties& p = screen_.Properties();
  EXPECT_EQ(p.x_axis_count, 9);
  EXPECT_EQ(p.y_axis_count, 9);
  EXPECT_EQ(p.x_led_count, 185);
  EXPECT_EQ(p.y_led_count, 104);
  EXPECT_EQ(p.x_offset, 2);
  EXPECT_EQ(p.y_offset, 2);
  EXPECT_EQ(screen_.FirmwareWord(), 0x2220);
  EXPECT_EQ(screen_.BuildWord(), 0x0005);
  EXPECT_EQ(p.SerialText(), "KSIMB00000001");
  // The layout the device derives is the one the frame's beams follow.
  const LightGeometry g = MakeLightGeometry(screen_);
  // X axes take indices 0 to 8 and Y axes 9 to 17, with the same nine offsets in both directions.
  for (int i = 0; i < 9; ++i) {
    const auto x = simframe::AxisLedRange(simframe::AxisOffset(i), 185);
    const auto y = simframe::AxisLedRange(simframe::AxisOffset(i), 104);
    EXPECT_EQ(g.offset[i], simframe::AxisOffset(i)) << i;
    EXPECT_EQ(g.offset[9 + i], simframe::AxisOffset(i)) << i;
    EXPECT_EQ(g.first[i], x.first);
    EXPECT_EQ(g.end[i], x.end);
    EXPECT_EQ(g.first[9 + i], y.first);
    EXPECT_EQ(g.end[9 + i], y.end);
  }
}

// A finger at (x, y) mm shadows the straight X axis at LED floor(x / 5.4) from the
// left and the straight Y axis at LED floor(y / 5.4) from the top (the frame counts
// its Y LEDs from the bottom).
TEST_F(SimFrameDeviceTest, FingerShadowsTheStraightAxesUnderIt) {
  const LightGeometry g = MakeLightGeometry(screen_);
  AmbientCorrection ambient;
  ambient.Configure(g);
  // The table and each frame's samples are cut out at kSampleOffset, so the correction must agree
  // on where they begin.
  ASSERT_EQ(ambient.HeaderBytes(), simframe::kSampleOffset);
  ShadowExtractor extractor;
  extractor.Configure(g, LightThresholds{});
  const size_t samples = g.MainSamples();
  simframe::FrameSynth synth(3, false);

  // The light table: the clear frame after ambient correction.
  std::vector<uint8_t> clear(simframe::kMeasurementFrameSize);
  synth.Build({}, clear.data());
  ASSERT_TRUE(ambient.SubtractAmbient(clear.data(), clear.size()));
  const std::vector<uint8_t> table(clear.begin() + simframe::kSampleOffset,
                                   clear.begin() + simframe::kSampleOffset + samples);

  // The last two positions lie near opposite corners: x = 8.0 falls on LED 1 and x = 990.0 on LED
  // 183 of 0 to 184.
  const double positions[][2] = {{300.0, 200.0}, {499.5, 280.8}, {8.0, 10.0}, {990.0, 550.0}};
  for (const auto& pos : positions) {
    std::vector<uint8_t> frame(simframe::kMeasurementFrameSize);
    const simframe::ActiveTouch finger{0, pos[0], pos[1], 10.0};
    synth.Build({&finger, 1}, frame.data());
    ASSERT_TRUE(ambient.SubtractAmbient(frame.data(), frame.size()));
    const int words = extractor.ExtractSegments(
        {frame.data() + simframe::kSampleOffset, samples, table.data(), table.size(),
         table.data(), table.size()},
        0, static_cast<int>(samples));
    const int x_led = static_cast<int>(std::floor(pos[0] / 5.4));
    const int y_led_from_top = static_cast<int>(std::floor(pos[1] / 5.4));
    bool x_hit = false, y_hit = false;
    for (int k = 0; k < words; ++k) {
      const uint32_t w = extractor.Words()[k];
      // Bits 0-5 hold the axis, 8-19 the first LED and 20-31 the end, which is exclusive:
      // 0x03903604 is axis 4, LEDs 54 to 56.
      const int axis = w & 0x3F, first = (w >> 8) & 0xFFF, end = w >> 20;
      if (axis == 4) x_hit |= first <= x_led && x_led < end;
      // Axis 13 is 9 + 4, the straight Y axis. For y = 200.0 the LED from the top is 37, so the
      // run must cover 103 - 37 = 66.
      if (axis == 13) y_hit |= first <= 103 - y_led_from_top && 103 - y_led_from_top < end;
    }
    // One covering run is enough; further runs on the same axis do not fail the test.
    EXPECT_TRUE(x_hit) << pos[0] << "," << pos[1];
    EXPECT_TRUE(y_hit) << pos[0] << "," << pos[1];
  }
}

}  // namespace
}  // namespace device_sim_frame_device_test
