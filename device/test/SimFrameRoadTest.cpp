// A screen opened by path on the simulated frame: the whole device road, from the
// back ends through the bulk reader, classification, correction and shadow
// extraction (model A), and the HID side of model B.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device/screen/UsbKVScreen.h"
#include "device/test/ScopedEnv.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"

namespace device_sim_frame_road_test {
namespace {

class RoadScreen : public CUsbKVScreen {
 public:
  void OnValueWords(const uint32_t* words, int byte_count) override {
    {
      std::lock_guard lock(mutex_);
      std::vector<uint32_t> frame(words, words + byte_count / 4);
      frames_.push_back(std::move(frame));
    }
    CUsbKVScreen::OnValueWords(words, byte_count);
  }
  int OnTouchPoints(const uint8_t* points, int count, const uint8_t* info) override {
    {
      std::lock_guard lock(mutex_);
      for (int i = 0; i < count; ++i) {
        const uint8_t* p = points + 18 * i;
        points_.push_back({p[0], p[1], static_cast<uint16_t>(p[2] | p[3] << 8)});
      }
    }
    return CUsbKVScreen::OnTouchPoints(points, count, info);
  }
  struct Point {
    uint8_t touch, id;
    uint16_t x;
  };
  std::vector<Point> Points() {
    std::lock_guard lock(mutex_);
    return points_;
  }
  std::vector<std::vector<uint32_t>> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint32_t>> frames_;
  std::vector<Point> points_;
};

class SimFrameRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("kavrel-simroad-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    home_env_.emplace("KAVREL_HOME", home_.string());
  }
  void TearDown() override {
    home_env_.reset();
    std::filesystem::remove_all(home_);
  }
  std::shared_ptr<simframe::SimFrame> Frame(const std::string& name, bool hid, bool loop = false) {
    simframe::Scene scene;
    EXPECT_TRUE(simframe::LoadScene(name, &scene, nullptr));
    if (hid) scene.model = simframe::Model::kHid;
    simframe::SimFrameOptions options;
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    options.loop = loop;
    return std::make_shared<simframe::SimFrame>(std::move(scene), options);
  }
  std::filesystem::path home_;
  std::optional<device_test::ScopedEnv> home_env_;
  platform::FakeClock clock_;
};

// The straight X axis' shadow follows the drag from 200 mm to 800 mm.
TEST_F(SimFrameRoadTest, ModelADragStreamsSegmentWordsThatFollowTheFinger) {
  auto frame = Frame("drag", false);
  platform::ScopedClockOverride clock(clock_);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  RoadScreen screen;
  ASSERT_EQ(screen.Open(frame->Identity().bulk), 0);
  ASSERT_TRUE(frame->WaitFinished(60000));
  screen.Close();
  EXPECT_EQ(screen.Properties().SerialText(), "KSIMB00000001");
  std::vector<int> centres;  // the straight X axis' run per frame
  for (const auto& words : screen.Frames())
    for (uint32_t w : words)
      if (w != 0xFFFFFFFFu && (w & 0x3F) == 4)
        centres.push_back(static_cast<int>(((w >> 8) & 0xFFF) + (w >> 20)) / 2);
  ASSERT_GT(centres.size(), 50u);
  EXPECT_NEAR(centres.front(), 200 / 5.4, 2);
  EXPECT_NEAR(centres.back(), 800 / 5.4, 2);
  EXPECT_TRUE(std::is_sorted(centres.begin(), centres.end()));
}

// A screen closed mid-stream lets go of the frame and opens it again on the same
// path: the second run streams on. The scene loops, so however quickly the first run
// reads, the frame still has frames to give after the reopen.
TEST_F(SimFrameRoadTest, ModelAScreenStopsAndReopens) {
  auto frame = Frame("drag", false, true);
  platform::ScopedClockOverride clock(clock_);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  RoadScreen screen;
  const auto read_until = [&screen](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (screen.Frames().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return screen.Frames().size();
  };
  ASSERT_EQ(screen.Open(frame->Identity().bulk), 0);
  ASSERT_GE(read_until(20), 20u);
  screen.Close();
  const size_t first_run = screen.Frames().size();
  ASSERT_EQ(screen.Open(frame->Identity().bulk), 0);
  EXPECT_GE(read_until(first_run + 20), first_run + 20);
  screen.Close();
  EXPECT_EQ(screen.Properties().SerialText(), "KSIMB00000001");
}

// Model A through OnValueWords: a finger at (302.4, 151.2) mm gives main-axis runs
// that start at the LEDs under it, X counted from the left (LED 55.5 under the
// centre) and Y from the top (LED 27.5), whatever side the frame numbers them from.
class BlockScreen : public CUsbKVScreen {
 public:
  void ProcessAxisValues(const AxisScanBlock* blocks, int count) override {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
      const AxisScanBlock& b = blocks[i];
      if ((b.kind == 0 || b.kind == 1) && b.run_count > 0) {
        centres_[b.kind].push_back(b.runs[0].start + b.runs[0].length / 2.0);
      }
    }
  }
  std::vector<double> Centres(int kind) {
    std::lock_guard lock(mutex_);
    return centres_[kind];
  }

 private:
  std::mutex mutex_;
  std::vector<double> centres_[2];
};

TEST_F(SimFrameRoadTest, ModelAFingerGivesMainRunsUnderIt) {
  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene("0 down 0 302.4 151.2\n600 up 0\n800 end\n", &scene, &error))
      << error;
  simframe::SimFrameOptions options;
  options.pacing = simframe::Pacing::kStepped;
  options.clock = &clock_;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  platform::ScopedClockOverride clock(clock_);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  BlockScreen screen;
  ASSERT_EQ(screen.Open(frame->Identity().bulk), 0);
  ASSERT_TRUE(frame->WaitFinished(60000));
  screen.Close();
  const auto x = screen.Centres(0), y = screen.Centres(1);
  ASSERT_FALSE(x.empty());
  ASSERT_FALSE(y.empty());
  EXPECT_NEAR(x.back(), 302.4 / 5.4, 1.5);
  EXPECT_NEAR(y.back(), 151.2 / 5.4, 1.5);
}

// Model B's HID side: identity from its strings, and the description report it
// sends on 11 ED decodes, through the device's substitution, to its record.
class RecordingHid : public CUsbHid {
 public:
  void OnInputReport(const uint8_t* report, int length) override {
    std::lock_guard lock(mutex_);
    reports_.emplace_back(report, report + length);
    cv_.notify_all();
  }
  bool WaitReport(std::vector<uint8_t>* out) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !reports_.empty(); }))
      return false;
    *out = reports_.front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> reports_;
};

TEST_F(SimFrameRoadTest, ModelBHidSideGivesIdentityAndDescription) {
  auto frame = Frame("drag", true);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  RecordingHid hid;
  ASSERT_EQ(hid.Open(frame->Identity().hid_command), 0);
  EXPECT_EQ(hid.HardwareWord(), 0x0300);
  EXPECT_EQ(hid.FirmwareWord(), 0x2220);
  EXPECT_EQ(hid.BuildWord(), 0x07);
  EXPECT_EQ(hid.FeatureBytes()[0], 0x01);
  EXPECT_EQ(hid.SerialText(), L"KSIMH0000001");
  const uint8_t describe[9] = {0x11, 0xED, 5, 5, 5, 5, 5, 5, 5};
  ASSERT_EQ(hid.WriteCommand(describe, 9, nullptr, 0, false), 0);
  std::vector<uint8_t> report;
  ASSERT_TRUE(hid.WaitReport(&report));
  ASSERT_EQ(report.size(), 64u);
  std::vector<uint8_t> decoded(64);
  decoded[0] = report[0];
  SubstituteReportBytes(decoded.data() + 1, report.data() + 1, 63);
  const auto record = simframe::EncodeHidDescriptionRecord();
  EXPECT_TRUE(std::equal(record.begin(), record.end(), decoded.begin() + 4));
  hid.Close();
}

// Model B: the drag's device points reach OnTouchPoints, moving right, then lift.
// The frame describes itself through the HID report stream; the bulk reader drops
// every point packet until that description has been applied.
TEST_F(SimFrameRoadTest, ModelBDragReachesOnTouchPoints) {
  auto frame = Frame("drag", true);
  platform::ScopedClockOverride clock(clock_);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));
  RoadScreen screen;
  ASSERT_EQ(screen.Open(frame->Identity().hid_command), 0);
  screen.ReadProperties();  // as the parser does after opening
  ASSERT_TRUE(frame->WaitFinished(60000));
  screen.Close();
  EXPECT_EQ(screen.Properties().x_led_count, 185);
  const auto points = screen.Points();
  ASSERT_GT(points.size(), 50u);
  EXPECT_EQ(points.back().touch, 0);  // the lift
  EXPECT_NEAR(points.front().x, 32767 * 200 / 999.0, 2);
  uint16_t last = 0;
  for (const auto& p : points) {
    EXPECT_EQ(p.id, 0);
    if (p.touch) {
      EXPECT_GE(p.x, last);
    }
    last = p.x;
  }
}

}  // namespace
}  // namespace device_sim_frame_road_test
