// The calibration screen on the simulated HID frame: opened, set up from the
// frame's properties, and a table stored through the device data upload read back
// from the frame's own stored block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "device/base/ByteReader.h"
#include "device/test/ScriptedScreenSupport.h"
#include "forcebench/CalibrationGrid.h"
#include "forcebench/CalibrationScreen.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/Scene.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"

namespace forcebench_calibration_sim_frame_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Polls (real time, at most 30 s: the parser's set-up is slow under the sanitizers
// on a loaded machine) until `done` holds.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class CountingWindow : public forcebench::ICalibrationWindow {
 public:
  void PostPaint() override {}
  void Repaint() override { ++repaints; }
  void PostCounts(int, int, int) override {}
  void PostCloseTool() override {}
  void PostClose() override {}
  std::atomic<int> repaints{0};
};

TEST(CalibrationSimFrame, StoredTableReadsBackFromTheFramesStoredBlock) {
  screen_test::ScopedTestHome home("forcebench_sim");
  platform::FakeClock clock;
  simframe::Scene scene;
  ASSERT_TRUE(simframe::LoadScene("idle", &scene, nullptr));
  scene.model = simframe::Model::kHid;
  simframe::SimFrameOptions options;
  options.pacing = simframe::Pacing::kStepped;
  options.clock = &clock;
  // The screen's bulk thread makes a stepped frame at every read, as fast as its
  // frames are processed, while the exchanges below also wait in real time (command
  // pacing, the description poll). A scene that ends would leave (unplug) after its
  // 450 frames, on a busy machine in the middle of the download; looping, the idle
  // frame stays for the whole test.
  options.loop = true;
  auto frame = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  platform::ScopedClockOverride clock_scope(clock);
  platform::ScopedDeviceBackends backends(simframe::MakeSimBackends(frame));

  JY_KV_Service::VirtualDigitizerPool pool;
  pool.SetSinkOpenerForTesting([](int, uint32_t*) -> std::unique_ptr<platform::DigitizerSink> { return nullptr; });
  CountingWindow window;
  forcebench::CalibrationScreen screen(&window, 1000, 600, clock, &pool);
  screen.SetRequestedCounts(2, 2, 3);
  ASSERT_EQ(0, screen.OpenDevice(frame->Identity().hid_command));
  screen.ReadProperties();
  ASSERT_TRUE(WaitFor([&] { return screen.GetDeviceDataState() == 2 && window.repaints > 0; }))
      << "state " << screen.GetDeviceDataState() << ", repaints " << window.repaints << ", frame "
      << (frame->IsPlugged() ? "present" : "gone") << " after " << frame->FramesMade() << " frames";
  EXPECT_GT(screen.DeviceDataByteCount(), 0);
  const ForceTableSet grid = screen.ResultTable();
  ASSERT_EQ(2u, grid.sections.size());
  EXPECT_EQ(2, grid.sections[0].rows);
  EXPECT_EQ(3, grid.sections[0].cols);
  EXPECT_NE(15, screen.TargetRadius());  // the pixels of 5 mm of the frame's width

  // A completed table: baselines and valid values in every cell.
  ForceTableSet table = forcebench::MakeForceTable(2, 2, 3);
  float value = 30.0f;
  for (auto& section : table.sections) {
    section.basic = 20.0f;
    for (float& v : section.values) v = (value += 1.5f);
  }
  size_t size = 0;
  ASSERT_TRUE(SerializeForceTable(table, nullptr, &size));
  Bytes blob(size);
  ASSERT_TRUE(SerializeForceTable(table, blob.data(), &size));

  ASSERT_TRUE(screen.StoreForceTableToDevice(table));
  ASSERT_TRUE(WaitFor([&] { return screen.Snapshot().done; }));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Reserved" / "KSIMH0000001.ufd"));

  // The frame's block now holds the blob as its tag-1 chunk.
  const Bytes block = frame->StoredBlock();
  ASSERT_GE(block.size(), 25u);
  EXPECT_EQ(block.size() - 4, device::Le32(block.data()));
  size_t at = 20;
  bool found = false;
  while (at + 5 <= block.size()) {
    const size_t n = device::Le32(&block[at + 1]);
    ASSERT_LE(at + 5 + n, block.size());
    if (block[at] == 1) {
      EXPECT_EQ(blob, Bytes(block.begin() + static_cast<long>(at) + 5, block.begin() + static_cast<long>(at + 5 + n)));
      found = true;
      break;
    }
    at += 5 + n;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(0, block[19] & 0x02);
  screen.Close();
}

}  // namespace
}  // namespace forcebench_calibration_sim_frame_test
