// The position calibration window on the whole touch road in this process: a stepped
// simulated frame plays four held touches near the stock targets, the window's own
// parser screen (opened by FrameCalibrationDevice on the frame's bulk path) turns
// them into touch events, and the window measures and publishes the four points.
//
// One fake clock serves the frame, the window's loop, its samplers and the parser.
// The frame makes a frame (and moves the clock one period) each time the screen
// reads, so the window's thread must keep up with the frames it decides on: the
// frame starts held until the window shows its first target, and it is held again
// from the end of the frame in which a lift became a candidate until the window's
// thread has taken that candidate. So no frame goes by while the window is busy,
// however slow the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ToolProtocol.h"
#include "host/CalDialog.h"
#include "host/CalibrationDevice.h"
#include "host/TrayLoop.h"
#include "host/test/CalDialogFixtures.h"
#include "host/test/HostTestHome.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"
#include "records/TouchEventRecords.h"

namespace host_cal_dialog_road_test {
namespace {

using host::CalQuad;
using host::CCalDialog;

// Wakes the window's thread whenever there is something to do: a task posted to the
// window's loop, or the frame held for the window.
class Wakeups {
 public:
  void Signal() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Waits until something happened since `*seen`, or until `deadline`.
  bool Wait(uint64_t* seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const bool woke = cv_.wait_until(lock, deadline, [&] { return count_ != *seen; });
    *seen = count_;
    return woke;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

// The window's loop: a manual loop whose posts also wake the window's thread.
class WakingLoop : public host::ITrayLoop {
 public:
  WakingLoop(host::ManualLoop& loop, Wakeups& wakeups) : loop_(loop), wakeups_(wakeups) {}
  void Post(Task task) override {
    loop_.Post(std::move(task));
    wakeups_.Signal();
  }
  void SetTimer(int id, uint32_t period_ms) override { loop_.SetTimer(id, period_ms); }
  void KillTimer(int id) override { loop_.KillTimer(id); }
  bool IsTimerSet(int id) const override { return loop_.IsTimerSet(id); }
  void SetTimerHandler(TimerHandler handler) override { loop_.SetTimerHandler(std::move(handler)); }
  uint32_t NowMs() const override { return loop_.NowMs(); }

 private:
  host::ManualLoop& loop_;
  Wakeups& wakeups_;
};

// The real calibration device, whose touch events also hold the frame at the end of
// a frame in which the window stopped accepting (a lift became a candidate), until
// the window's thread lets it go on.
class HoldingDevice : public host::ICalibrationDevice {
 public:
  HoldingDevice(simframe::SimFrame& frame, Wakeups& wakeups) : frame_(frame), wakeups_(wakeups) {}
  void SetDialog(const CCalDialog* dialog) { dialog_ = dialog; }

  host::PrepareResult Prepare(const std::wstring& path) override { return real_.Prepare(path); }
  bool IsPresent(const std::wstring& path) override { return real_.IsPresent(path); }
  bool Open(const std::wstring& path, const OpenReplyRecord& options, host::CalibrationTouchSink sink) override {
    return real_.Open(path, options, [this, sink = std::move(sink)](const TouchPointData& event) {
      sink(event);
      if (event.kind == kFrameEnd) OnFrameEnd(dialog_->Accepting());
    });
  }
  void Release() override { real_.Release(); }
  bool IsOpen() const override { return real_.IsOpen(); }

  // The window's thread: lets the frame go on once the window accepts touches again.
  void ContinueIfAccepting(bool accepting) {
    std::lock_guard lock(mutex_);
    if (held_ && accepting) {
      held_ = false;
      frame_.Release();
    }
  }
  int Holds() const {
    std::lock_guard lock(mutex_);
    return holds_;
  }

 private:
  // The screen's thread.
  void OnFrameEnd(bool accepting) {
    {
      std::lock_guard lock(mutex_);
      if (accepting || held_) return;
      held_ = true;
      ++holds_;
      frame_.Hold();
    }
    wakeups_.Signal();
  }

  simframe::SimFrame& frame_;
  Wakeups& wakeups_;
  const CCalDialog* dialog_ = nullptr;  // set before the frame opens
  host::FrameCalibrationDevice real_;
  mutable std::mutex mutex_;
  bool held_ = false;
  int holds_ = 0;
};

struct Hold {
  const char* target;
  double x_mm, y_mm;
};

// The parser spreads its output units over the frame's size in whole millimetres.
const double kPhysX = std::floor(simframe::kWidthMm);
const double kPhysY = std::floor(simframe::kHeightMm);

double UnitsX(double mm) { return mm / kPhysX * 32768.0; }
double UnitsY(double mm) { return mm / kPhysY * 32768.0; }

class CalDialogRoadTest : public hosttest::HostTestHome {
 protected:
  void TearDown() override {
    dialog_.reset();
    device_.reset();
    backends_.reset();
    frame_.reset();
    HostTestHome::TearDown();
  }

  host::ManualLoop loop_;
  platform::ScopedClockOverride clock_override_{loop_.Clock()};
  Wakeups wakeups_;
  WakingLoop window_loop_{loop_, wakeups_};
  caltest::RecordingCalView view_;
  JY_KV_Service::MessageBusImpl bus_;
  caltest::MainSide main_{bus_};
  platform::RecordingAlertSink alerts_;
  platform::ScopedAlertSink alert_scope_{alerts_};
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> backends_;
  std::unique_ptr<HoldingDevice> device_;
  std::unique_ptr<CCalDialog> dialog_;

  std::string AlertTexts() const {
    std::string texts;
    for (const auto& a : alerts_.Alerts()) texts += a.caption + ": " + a.text + "\n";
    return texts;
  }
};

// Four 3-second holds, each a few millimetres off its stock target, in the order the
// window shows the targets (top-left, bottom-left, bottom-right, top-right of the
// frame). Each published point lies within s/2 + p of its hold per axis in frame
// units: s the LED spacing, p the millimetres per touch-image pixel (6 per spacing).
TEST_F(CalDialogRoadTest, FourHeldTouchesNearTheStockTargetsArePublishedWhereTheyWere) {
  const double w = simframe::kWidthMm, h = simframe::kHeightMm;
  const Hold holds[] = {
      {"top-left", 0.25 * w + 3.2, 0.25 * h - 2.1},
      {"bottom-left", 0.25 * w - 2.6, 0.75 * h + 1.7},
      {"bottom-right", 0.75 * w + 1.9, 0.75 * h + 2.8},
      {"top-right", 0.75 * w - 3.4, 0.25 * h - 1.3},
  };
  // The published quad's order: top-left, top-right, bottom-left, bottom-right.
  const size_t published_index[] = {0, 2, 3, 1};
  constexpr int kHoldMs = 3000, kStepMs = 4000;
  std::ostringstream text;
  text << "model bulk\nrate 100\nwarmup 500\n";
  for (size_t i = 0; i < 4; ++i) {
    text << i * kStepMs << " down " << i + 1 << ' ' << holds[i].x_mm << ' ' << holds[i].y_mm << '\n'
         << i * kStepMs + kHoldMs << " up " << i + 1 << '\n';
  }
  text << 4 * kStepMs << " end\n";
  simframe::Scene scene;
  std::string error;
  ASSERT_TRUE(simframe::ParseScene(text.str(), &scene, &error)) << error;
  simframe::SimFrameOptions options;
  options.pacing = simframe::Pacing::kStepped;
  options.clock = &loop_.Clock();
  options.held = true;
  frame_ = std::make_shared<simframe::SimFrame>(std::move(scene), options);
  backends_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
  device_ = std::make_unique<HoldingDevice>(*frame_, wakeups_);

  const std::wstring serial = frame_->Identity().serial;
  host::CalDialogParts parts{view_,
                             window_loop_,
                             loop_.Clock(),
                             *device_,
                             bus_,
                             [](int* orientation) {
                               *orientation = 0;
                               return true;
                             },
                             [](uint16_t) { return false; },
                             [](const std::string&, bool) {}};
  dialog_ = std::make_unique<CCalDialog>(parts, frame_->Identity().bulk, serial, CCalDialog::kStockQuad, 0.05);
  dialog_->SetWindowRect(0, 0, 1920, 1080);
  device_->SetDialog(dialog_.get());

  // The frame handed over, prepared and opened while it makes no frame; the first
  // target is shown, then the frame plays.
  dialog_->OnInitDialog();
  ASSERT_EQ(main_.Of(kMsgRequestOpenDevice).size(), 1u);
  main_.Reply(dialog_.get(), serial, kOpenDeviceNotHeld);
  loop_.Advance(CCalDialog::kSettleBeforeOpenMs);
  dialog_->WaitForWorker();
  loop_.RunPending();
  ASSERT_TRUE(device_->IsOpen()) << AlertTexts();
  loop_.Advance(CCalDialog::kSettleBeforeShowMs);
  ASSERT_TRUE(dialog_->Running());
  EXPECT_EQ(frame_->FramesMade(), 0u);
  frame_->Release();

  // The window's thread until the window closes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  uint64_t seen = 0;
  while (view_.result == 0 && std::chrono::steady_clock::now() < deadline) {
    wakeups_.Wait(&seen, deadline);
    loop_.RunPending();
    device_->ContinueIfAccepting(dialog_->Accepting());
  }
  ASSERT_EQ(view_.result, host::kDialogOk)
      << "target " << dialog_->CurrentIndex() << " at scene time " << frame_->SceneTimeMs() << " ms";
  // Held between each two targets; once more after the last only when the screen's
  // thread ends a frame before the window has closed the frame (the threads race).
  EXPECT_GE(device_->Holds(), 3);
  EXPECT_LE(device_->Holds(), 4);
  EXPECT_FALSE(device_->IsOpen());
  EXPECT_TRUE(alerts_.Alerts().empty());

  // The frame given back for the window, then the measured points.
  const auto closed = main_.Of(kMsgDeviceClosed);
  ASSERT_EQ(closed.size(), 1u);
  std::wstring closed_serial;
  int32_t reason = 0;
  ASSERT_TRUE(ReadFrameModeMessage(closed[0], &closed_serial, &reason));
  EXPECT_EQ(closed_serial, serial);
  EXPECT_EQ(reason, kToolRequestMode);
  const auto done = main_.Of(kMsgCalibrationDone);
  ASSERT_EQ(done.size(), 1u);
  std::vector<CalibrationCell> cells;
  ASSERT_TRUE(ReadCalibrationDoneMessage(done[0], 1, 1, &cells));
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].row, 0);
  EXPECT_EQ(cells[0].column, 0);
  const CalQuad& points = cells[0].points;
  const double s = simframe::kPitchMm, p = simframe::kPitchMm / 6;
  const double bound_x = UnitsX(s / 2 + p), bound_y = UnitsY(s / 2 + p);
  double worst_mm = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = published_index[i];
    EXPECT_NEAR(points[2 * at], UnitsX(holds[i].x_mm), bound_x) << holds[i].target;
    EXPECT_NEAR(points[2 * at + 1], UnitsY(holds[i].y_mm), bound_y) << holds[i].target;
    worst_mm = std::max({worst_mm, std::abs(points[2 * at] * kPhysX / 32768.0 - holds[i].x_mm),
                         std::abs(points[2 * at + 1] * kPhysY / 32768.0 - holds[i].y_mm)});
  }
  RecordProperty("calibration_max_error_mm", std::to_string(worst_mm));
  std::printf("[ measured ] calibration_max_error_mm = %.3f (bound %.3f)\n", worst_mm, s / 2 + p);
}

}  // namespace
}  // namespace host_cal_dialog_road_test
