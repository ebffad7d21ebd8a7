// The position calibration window headless: a manual loop with a fake clock, a
// recording view, a scripted frame whose touch events the test plays, and a stand-in
// for the main dialog on the bus.
#include "host/CalDialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "foundation/ToolProtocol.h"
#include "host/CalibratePointChooser.h"
#include "host/test/CalDialogFixtures.h"
#include "platform/Alert.h"

namespace host_cal_dialog_test {
namespace {

using host::CalQuad;
using host::CalRect;
using host::CCalDialog;
using caltest::MainSide;
using caltest::RecordingCalView;

// Plays the frame without hardware: the public fields script what Prepare, IsPresent and Open
// answer and count what the dialog did. The counters are plain ints, so a test reads prepares
// after WaitForWorker, when the worker no longer touches it.
class ScriptedDevice : public host::ICalibrationDevice {
 public:
  host::PrepareResult Prepare(const std::wstring&) override {
    ++prepares;
    return prepare_result;
  }
  bool IsPresent(const std::wstring&) override { return present; }
  bool Open(const std::wstring&, const OpenReplyRecord& options, host::CalibrationTouchSink s) override {
    // A second Open without a Release in between fails like a scripted failure, and leaves the
    // stored sink and options as they were.
    if (!open_ok || open) return false;
    opened_options = options;
    sink = std::move(s);
    open = true;
    return true;
  }
  // The sink stays: a real screen's threads have ended when Release returns, the
  // test's "screen" thread may still be returning from its last call.
  void Release() override {
    // A Release of a frame that is not open is not counted, so releases == 1 means one real open
    // was given back, however often Release was called.
    if (open) ++releases;
    open = false;
  }
  bool IsOpen() const override { return open; }

  host::PrepareResult prepare_result = host::PrepareResult::kOk;
  bool present = true;
  bool open_ok = true;
  int prepares = 0;
  int releases = 0;
  bool open = false;
  OpenReplyRecord opened_options;
  host::CalibrationTouchSink sink;
};

// Four x, y pairs in units of 1/32768 of the frame, in the order top-left, top-right, bottom-left,
// bottom-right. Point i sits at elements 2i and 2i + 1; the stock points lie at 1/4 and 3/4, which
// is 8192 and 24576.
const CalQuad kStock = CCalDialog::kStockQuad;

class CalDialogTest : public ::testing::Test {
 protected:
  // The new dialog is built before the assignment destroys the old one, and both would share the
  // bus, device and view. A test that makes several dialogs therefore resets dialog_ before it
  // calls this again.
  void Make(const CalQuad& quad = kStock, double ratio = 0.05, int orientation = 0) {
    // Stored before the dialog exists, because the orientation callback below reads the member
    // whenever it is called.
    orientation_ = orientation;
    host::CalDialogParts parts{view_, loop_, loop_.Clock(), device_, bus_,
                               [this](int* o) {
                                 *o = orientation_;
                                 return true;
                               },
                               [](uint16_t) { return false; },
                               [this](const std::string& name, bool) { started_.push_back(name); }};
    dialog_ = std::make_unique<CCalDialog>(parts, L"/dev/hidraw7", L"SN1", quad, ratio);
    dialog_->SetWindowRect(0, 0, 1920, 1080);
  }
  // Init, the frame handed over, prepared and opened, the window shown.
  void Run() {
    // The order matters: the reply starts the settling time, after which the worker prepares and
    // opens the frame. The worker's result is a posted call, so it takes WaitForWorker and then
    // RunPending before the second settling time can lead to a shown window.
    dialog_->OnInitDialog();
    main_.Reply(dialog_.get(), L"SN1", kOpenDeviceNotHeld);
    loop_.Advance(CCalDialog::kSettleBeforeOpenMs);
    dialog_->WaitForWorker();
    loop_.RunPending();
    loop_.Advance(CCalDialog::kSettleBeforeShowMs);
    // A fatal assertion in a helper leaves only the helper, so after a failure here the calling
    // test still goes on.
    ASSERT_TRUE(dialog_->Running());
  }
  // Kinds as used in these tests: 4 begins a frame and 5 ends it, 0 is a finger going down, 1 a
  // finger staying or moving, 2 a finger lifting. The device must have been opened before, since
  // the sink arrives with Open. The sink runs on the caller's thread.
  void Event(int32_t kind, int32_t id, uint32_t x = 0, uint32_t y = 0) {
    TouchPointData e;
    e.kind = kind;
    e.id = id;
    e.x = x;
    e.y = y;
    device_.sink(e);
  }
  // Fingers (id, x, y) go down together, stay `hold_ms`, lift in one frame. The
  // first `wait_ms` pass before the touch.
  void Hold(std::vector<std::array<uint32_t, 3>> fingers, uint32_t hold_ms = 2200, uint32_t wait_ms = 2100) {
    loop_.Advance(wait_ms);
    Event(4, 0);
    for (const auto& f : fingers) Event(0, static_cast<int32_t>(f[0]), f[1], f[2]);
    Event(5, 0);
    // The default 2200 ms make 220 frames of 10 ms. The clock moves before each frame, so the last
    // one comes the full hold time after the touch went down.
    for (uint32_t t = 0; t < hold_ms; t += 10) {
      loop_.Advance(10);
      Event(4, 0);
      for (const auto& f : fingers) Event(1, static_cast<int32_t>(f[0]), f[1], f[2]);
      Event(5, 0);
    }
    Event(4, 0);
    for (const auto& f : fingers) Event(2, static_cast<int32_t>(f[0]), f[1], f[2]);
    Event(5, 0);
    // Runs what the lifting frame posted, so that the caller sees the new target, the chooser or
    // the result as soon as Hold returns.
    loop_.RunPending();
  }
  // Takes 2100 + 2200 = 4300 ms of fake time. Four taps make 17.2 s, longer than the 15 s
  // time-out, so a full run also depends on each accepted point counting as progress.
  void Tap(uint32_t x, uint32_t y) { Hold({{{1, x, y}}}); }
  // Call it once the window has finished. Non-fatal checks are used because a function that
  // returns a value cannot hold ASSERT macros; with no message the result is empty and the
  // caller's size check stops the test.
  std::vector<CalibrationCell> Published() {
    const auto done = main_.Of(kMsgCalibrationDone);
    EXPECT_EQ(done.size(), 1u);
    std::vector<CalibrationCell> cells;
    if (!done.empty()) {
      EXPECT_TRUE(ReadCalibrationDoneMessage(done[0], 8, 8, &cells));
    }
    return cells;
  }

  platform::RecordingAlertSink alerts_;
  platform::ScopedAlertSink scoped_alerts_{alerts_};
  host::ManualLoop loop_;
  RecordingCalView view_;
  ScriptedDevice device_;
  JY_KV_Service::MessageBusImpl bus_;
  MainSide main_{bus_};
  int orientation_ = 0;
  std::vector<std::string> started_;
  // Declared last so that it is destroyed first: the dialog's destructor can still release the
  // device and publish on the bus, which both have to be alive then.
  std::unique_ptr<CCalDialog> dialog_;
};

TEST_F(CalDialogTest, GeometryOfCellsTargetsAcceptRectangleAndArrow) {
  Make(kStock, 0.05);
  // The margin is 5 percent of 32768 on each side, cut to whole units: 1638.4 gives 1638 and
  // 31129.6 gives 31129. Rounding would give 31130.
  EXPECT_EQ(dialog_->AcceptRect(), (CalRect{1638, 1638, 31129, 31129}));
  struct Case {
    int32_t rows, columns, row, column;
    CalRect cell;
  };
  // Cell edges use integer division of the window size. Column 3 of 7 runs from 5760 / 7 = 822 to
  // 7680 / 7 = 1097, and the next cell starts on that same edge.
  const Case cases[] = {
      {1, 1, 0, 0, {0, 0, 1920, 1080}},
      {2, 3, 0, 1, {640, 0, 1280, 540}},
      {2, 3, 1, 2, {1280, 540, 1920, 1080}},
      {1, 7, 0, 3, {3 * 1920 / 7, 0, 1920 * 4 / 7, 1080}},
  };
  for (const Case& c : cases) {
    dialog_->SetSingleCell(c.rows, c.columns, c.row, c.column);
    dialog_->UpdateHintPosition();
    EXPECT_EQ(dialog_->CellRect(), c.cell) << c.rows << "x" << c.columns;
    EXPECT_EQ(dialog_->HintPosition(), std::make_pair(c.cell.left + 32, c.cell.top));
    dialog_->ShowTarget(1);  // top-right: (0.75, 0.25)
    // The centre is rounded to a pixel, then moved 32 pixels left and up to get the position. For
    // the full window x is 1920 * 0.75 = 1440, less 32 = 1408, and y is 270 - 32 = 238.
    const int32_t x = static_cast<int32_t>((c.cell.right - c.cell.left) * 0.75 + c.cell.left + 0.5) - 32;
    const int32_t y = static_cast<int32_t>((c.cell.bottom - c.cell.top) * 0.25 + c.cell.top + 0.5) - 32;
    EXPECT_EQ(dialog_->TargetPosition(), std::make_pair(x, y));
  }
  // An override replaces the cell.
  dialog_->SetCellOverride({100, 50, 900, 650});
  dialog_->UpdateHintPosition();
  EXPECT_EQ(dialog_->CellRect(), (CalRect{100, 50, 900, 650}));
  // The arrow: distance int(0.00108 t^2 / 2 + 0.5) down from the previous centre.
  dialog_->SetCellOverride({});
  // The empty rectangle has cleared the override; one cell now covers the whole window, which the
  // expected centre of 270 below relies on.
  dialog_->SetGrid(1, 1);
  dialog_->UpdateHintPosition();
  dialog_->ShowTarget(0);
  dialog_->AcceptPoint(8000, 8000);  // index 0 -> 2, arrow down
  EXPECT_EQ(dialog_->StepDirection(), 1);
  // The distances are 0, int(5.9) = 5 and int(135.5) = 135 pixels. The next target is 540 pixels
  // down, at 3/4 of 1080, so none of these times reaches it.
  for (uint32_t t : {0u, 100u, 500u}) {
    // Starts as the opposite of the expected value, so the check fails if ArrowRect leaves it
    // unwritten. The same holds for the false before the last call.
    bool arrived = true;
    const CalRect r = dialog_->ArrowRect(t, &arrived);
    const int32_t d = static_cast<int32_t>(0.00108f * static_cast<double>(t) * t / 2 + 0.5);
    EXPECT_EQ(r.top, 270 + d) << t;  // the previous centre y = int(1080 * 0.25 + 0.5)
    EXPECT_EQ(r.bottom - r.top, 48);
    EXPECT_EQ(r.right - r.left, 32);
    EXPECT_FALSE(arrived) << t;
  }
  bool arrived = false;
  // By the same formula 2000 ms would give 2160 pixels, far beyond the 540 to travel; the arrow
  // gets there at about 1000 ms.
  dialog_->ArrowRect(2000, &arrived);
  EXPECT_TRUE(arrived);
}

TEST_F(CalDialogTest, OrientationMapsTheQuadIntoDisplayOrder) {
  // No two points mirror each other, so a swapped axis or a wrong point order shows up in the
  // numbers. For orientation 1, point 2 (1500, 31000) becomes (32768 - 31000, 1500) = (1768, 1500)
  // and comes first.
  const CalQuad q = {1000, 2000, 30000, 2500, 1500, 31000, 29000, 30500};
  EXPECT_EQ(CCalDialog::MapQuadForDisplayOrientation(q, 0), q);
  // An orientation outside 0 to 3 leaves the quad unchanged.
  EXPECT_EQ(CCalDialog::MapQuadForDisplayOrientation(q, 7), q);
  // 1: (32768 - y, x), then points 2, 0, 3, 1.
  EXPECT_EQ(CCalDialog::MapQuadForDisplayOrientation(q, 1),
            (CalQuad{1768, 1500, 30768, 1000, 2268, 29000, 30268, 30000}));
  // Orientation 2 turns both axes round, (32768 - x, 32768 - y), and takes the points 3, 2, 1, 0.
  EXPECT_EQ(CCalDialog::MapQuadForDisplayOrientation(q, 2),
            (CalQuad{3768, 2268, 31268, 1768, 2768, 30268, 31768, 30768}));
  // Orientation 3 gives (y, 32768 - x) and takes the points 1, 3, 0, 2: point 1 (30000, 2500)
  // becomes (2500, 2768).
  EXPECT_EQ(CCalDialog::MapQuadForDisplayOrientation(q, 3),
            (CalQuad{2500, 2768, 30500, 3768, 2000, 31768, 31000, 31268}));
}

TEST_F(CalDialogTest, FullRunPublishesTheReleaseAndTheMeasuredPoints) {
  Make();
  Run();
  EXPECT_EQ(device_.prepares, 1);
  EXPECT_EQ(device_.opened_options.fps, 120);
  EXPECT_EQ(device_.opened_options.enable_auto_scale, 1);
  EXPECT_EQ(view_.calls.front(), "progress:Loading ...");
  EXPECT_NE(std::find(view_.calls.begin(), view_.calls.end(), "show:0,0,1920,1080"), view_.calls.end());
  ASSERT_EQ(main_.Of(kMsgRequestOpenDevice).size(), 1u);
  // Targets in the order top-left, bottom-left, bottom-right, top-right.
  const std::vector<std::pair<int, std::array<uint32_t, 2>>> touches = {
      {0, {8200, 8100}}, {2, {8300, 24500}}, {3, {24400, 24600}}, {1, {24500, 8000}}};
  for (const auto& [index, at] : touches) {
    EXPECT_EQ(dialog_->CurrentIndex(), index);
    Tap(at[0], at[1]);
  }
  EXPECT_EQ(view_.result, host::kDialogOk);
  EXPECT_EQ(device_.releases, 1);
  const auto closed = main_.Of(kMsgDeviceClosed);
  ASSERT_EQ(closed.size(), 1u);
  std::wstring serial;
  int32_t reason = 0;
  ASSERT_TRUE(ReadFrameModeMessage(closed[0], &serial, &reason));
  EXPECT_EQ(serial, L"SN1");
  EXPECT_EQ(reason, 2);
  const auto cells = Published();
  ASSERT_EQ(cells.size(), 1u);
  // Points are published by index and not in the order they were touched: the last touch, (24500,
  // 8000), belongs to index 1 and stands second.
  EXPECT_EQ(cells[0].points, (CalQuad{8200, 8100, 24500, 8000, 8300, 24500, 24400, 24600}));
  EXPECT_EQ(started_, std::vector<std::string>());  // no KavrelProbe in the program folder
}

TEST_F(CalDialogTest, TouchesThatDoNotQualifyLeaveTheTargetInPlace) {
  struct Case {
    const char* name;
    uint32_t x, y, hold_ms, wait_ms;
    bool moves_inside;
  };
  // Each row breaks one condition. The first has the wait and hold of a good tap but goes down at
  // x 1000, left of the accept limit 1638. The second waits long enough and is lifted too early.
  // The third lifts 1600 ms after the target appeared.
  const Case cases[] = {
      {"down outside the accept rectangle, then inside", 1000, 8000, 2200, 2100, true},
      {"held 1400 ms", 8000, 8000, 1400, 2100, false},
      {"target shown less than 2 s", 8000, 8000, 1600, 0, false},
  };
  for (const Case& c : cases) {
    Make();
    Run();
    loop_.Advance(c.wait_ms);
    Event(0, 9, c.x, c.y);
    for (uint32_t t = 0; t < c.hold_ms; t += 10) {
      loop_.Advance(10);
      // The first case jumps inside with its first move and stays there for the whole hold, which
      // shows that the place where the finger went down decides.
      Event(1, 9, c.moves_inside ? 8000 : c.x, c.y);
    }
    Event(2, 9, 8000, c.y);
    Event(5, 0);
    loop_.RunPending();
    EXPECT_EQ(dialog_->CurrentIndex(), 0) << c.name;
    EXPECT_TRUE(dialog_->Accepting()) << c.name;
    EXPECT_TRUE(main_.Of(kMsgCalibrationDone).empty()) << c.name;
    // Destroy first, clear afterwards: a running dialog gives its frame back while it is
    // destroyed, and that notice must not be left for the next case.
    dialog_.reset();
    main_.received.clear();
  }
}

TEST_F(CalDialogTest, TwoFingersOpenTheChooserAndCancellingKeepsTheTarget) {
  Make();
  Run();
  // The view answers the chooser with this index; -1 stands for cancelling it.
  view_.choose_index = -1;
  Hold({{{1, 8000, 8000}}, {{2, 9000, 9500}}});
  ASSERT_EQ(view_.chooser_runs.size(), 1u);
  EXPECT_EQ(view_.chooser_runs[0].size(), 2u);
  EXPECT_EQ(dialog_->CurrentIndex(), 0);
  // The time-out is armed after a cancelled chooser, so a window that is then left alone still
  // closes.
  EXPECT_TRUE(loop_.IsTimerSet(host::kTimerCalibrationTimeout));
  EXPECT_TRUE(dialog_->NormalTargetShown());
  // Choosing the second accepts it.
  view_.choose_index = 1;
  Hold({{{3, 8000, 8000}}, {{4, 9000, 9500}}});
  EXPECT_EQ(dialog_->CurrentIndex(), 2);
  // The time-out cancels after 15 s without progress.
  loop_.Advance(CCalDialog::kTimeoutMs);
  EXPECT_EQ(view_.result, host::kDialogCancel);
  EXPECT_EQ(main_.Of(kMsgDeviceClosed).size(), 1u);
  // One point was accepted before the time-out, but a cell without all four points is not
  // published.
  EXPECT_TRUE(main_.Of(kMsgCalibrationDone).empty());
}

TEST_F(CalDialogTest, SharedCornerIsReusedWithoutATouch) {
  // Targets on the cells' edges: cell 0's right side is cell 1's left side.
  Make(CalQuad{0, 8192, 32768, 8192, 0, 24576, 32768, 24576}, 0.0);
  dialog_->SetGrid(1, 2);
  dialog_->UpdateCellTargets(0, 0);
  Run();
  // The accept ratio of 0 lets touches at the very edge count; with 0.05, x = 100 would be
  // refused. In touch order the points go to the indexes 0, 2, 3, 1, so the right corners become
  // (32000, 8320) at the bottom and (32100, 8321) at the top.
  for (uint32_t x : {100u, 200u, 32000u, 32100u}) Tap(x, 8000 + x / 100);
  EXPECT_EQ(dialog_->Column(), 1);
  // Cell 1's top-left and bottom-left were taken from cell 0's right corners.
  EXPECT_EQ(dialog_->CurrentIndex(), 3);
  Tap(32500, 24000);
  Tap(32600, 8100);
  const auto cells = Published();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1].points[0], cells[0].points[2]);  // top-left = cell 0's top-right
  EXPECT_EQ(cells[1].points[4], cells[0].points[6]);  // bottom-left = cell 0's bottom-right
}

TEST_F(CalDialogTest, EnterSkipsCellsAndTheLastOneClosesByWhatWasFinished) {
  for (bool finish_first : {false, true}) {
    Make();
    dialog_->SetGrid(1, 2);
    dialog_->UpdateCellTargets(0, 0);
    Run();
    if (finish_first) {
      // The touches need not be near the shown target. The second one lands at x 24000 while the
      // bottom-left target is up, and is still taken.
      for (int i = 0; i < 4; ++i) Tap(8000 + 16000 * (i % 2), 8000);
    } else {
      dialog_->OnEnter();
    }
    EXPECT_EQ(dialog_->Column(), 1);
    dialog_->OnEnter();
    EXPECT_EQ(view_.result, finish_first ? host::kDialogOk : host::kDialogCancel);
    if (finish_first) {
      const auto cells = Published();
      ASSERT_EQ(cells.size(), 1u);
      // The skipped second cell is left out of the message; only the finished one is in it.
      EXPECT_EQ(cells[0].column, 0);
    } else {
      EXPECT_TRUE(main_.Of(kMsgCalibrationDone).empty());
    }
    dialog_.reset();
    main_.received.clear();
    view_.result = 0;
  }
}

TEST_F(CalDialogTest, OrientationOneShowsTheDisplaysTopLeftFirst) {
  Make(kStock, 0.05, 1);
  Run();
  // Display top-left = frame point 2 (8192, 24576) moved to (32768 - 24576, 8192).
  const auto targets = dialog_->Targets();
  EXPECT_DOUBLE_EQ(targets[0], 8192 / 32768.0);
  EXPECT_DOUBLE_EQ(targets[1], 8192 / 32768.0);
  // The x value records the order of the touches: 9000, 9100, 9200 and 9300 go to the indexes 0,
  // 2, 3 and 1.
  for (int i = 0; i < 4; ++i) Tap(9000 + 100 * static_cast<uint32_t>(i), 9000);
  const auto cells = Published();
  ASSERT_EQ(cells.size(), 1u);
  // Points in display order: index 0 first touched, then 2, 3, 1.
  EXPECT_EQ(cells[0].points, (CalQuad{9000, 9000, 9300, 9000, 9100, 9000, 9200, 9000}));
}

TEST_F(CalDialogTest, HandOverRepliesAndClosedNotices) {
  // Another serial's close does not start; ours does.
  Make();
  dialog_->OnInitDialog();
  // This answer means the present holder still has to close the frame, so preparation waits for
  // the closed notice. After kOpenDeviceNotHeld it starts without one.
  main_.Reply(dialog_.get(), L"SN1", kOpenDeviceGivingUp);
  main_.Closed(L"SN9", 2);
  // Passing the full settling time proves that the other serial's notice did not even start the
  // delay.
  loop_.Advance(CCalDialog::kSettleBeforeOpenMs);
  dialog_->WaitForWorker();
  EXPECT_EQ(device_.prepares, 0);
  // The serial is compared without regard to case: the dialog was made with SN1.
  main_.Closed(L"sn1", 2);
  loop_.Advance(CCalDialog::kSettleBeforeOpenMs);
  dialog_->WaitForWorker();
  EXPECT_EQ(device_.prepares, 1);
  // Gone before the worker's result was handled: the frame is still given back.
  dialog_.reset();
  EXPECT_EQ(main_.Of(kMsgDeviceClosed).size(), 1u);
  EXPECT_EQ(device_.releases, 1);
  // Escape is swallowed while preparing.
  Make();
  dialog_->OnInitDialog();
  main_.Reply(dialog_.get(), L"SN1", kOpenDeviceNotHeld);
  EXPECT_FALSE(dialog_->OnEscape());
  EXPECT_EQ(view_.result, 0);
  // Another tool holds the frame: the warning, and Cancel.
  dialog_.reset();
  Make();
  dialog_->OnInitDialog();
  main_.Reply(dialog_.get(), L"SN1", kOpenDeviceOtherTool);
  EXPECT_EQ(view_.result, host::kDialogCancel);
  ASSERT_FALSE(alerts_.Alerts().empty());
  EXPECT_EQ(alerts_.Alerts().back().caption, "Warning");
}

TEST_F(CalDialogTest, PreparationFailuresAreShownAndTheFrameGivenBack) {
  struct Case {
    host::PrepareResult prepared;
    bool open_ok;
    const char* text;
  };
  const Case cases[] = {
      {host::PrepareResult::kOpenFailed, true, "Open the device failed.\n"},
      {host::PrepareResult::kResetFailed, true, "Reset touchscreen data failed.\n"},
      {host::PrepareResult::kOk, false, "Try to open device fail, recalibration or replug the device and retry."},
  };
  for (const Case& c : cases) {
    alerts_.Clear();
    // The device outlives the dialogs of all cases, so its script is set anew each time, before
    // the reply lets the worker run.
    device_.prepare_result = c.prepared;
    device_.open_ok = c.open_ok;
    Make();
    dialog_->OnInitDialog();
    main_.Reply(dialog_.get(), L"SN1", kOpenDeviceNotHeld);
    loop_.Advance(CCalDialog::kSettleBeforeOpenMs);
    dialog_->WaitForWorker();
    loop_.RunPending();
    EXPECT_EQ(view_.result, host::kDialogCancel) << c.text;
    ASSERT_EQ(alerts_.Alerts().size(), 1u) << c.text;
    EXPECT_EQ(alerts_.Alerts()[0].caption, "Calibration Failed");
    EXPECT_EQ(alerts_.Alerts()[0].text, c.text);
    // The notice is due even where the frame was never opened, because the dialog had asked for it
    // on the bus.
    EXPECT_EQ(main_.Of(kMsgDeviceClosed).size(), 1u) << c.text;
    dialog_.reset();
    main_.received.clear();
    view_.result = 0;
  }
}

// Touches from a thread of their own, as the screen delivers them, while the window's
// thread runs its loop: the hand-over goes through the candidates and posted calls.
TEST_F(CalDialogTest, TouchesFromTheScreensThreadReachTheWindowThread) {
  Make();
  Run();
  std::atomic<bool> done{false};
  std::thread screen([this, &done] {
    // This thread moves only the clock; posted calls are left to the loop below, which stands for
    // the window's thread. There is no wait after the fourth target, since the window closes then
    // and no further one appears.
    for (int target = 0; target < 4; ++target) {
      loop_.Clock().Advance(2100);
      Event(4, 0);
      Event(0, 1, 9000, 9000);
      Event(5, 0);
      for (int t = 0; t < 220; ++t) {
        loop_.Clock().Advance(10);
        Event(4, 0);
        Event(1, 1, 9000, 9000);
        Event(5, 0);
      }
      Event(4, 0);
      Event(2, 1, 9000, 9000);
      Event(5, 0);
      // The next target waits until the window thread took this one.
      while (target < 3 && !dialog_->Accepting()) std::this_thread::yield();
    }
    done.store(true);
  });
  // When the screen thread is done, the loop goes on until RunPending finds nothing more, so the
  // calls posted by the last lift are carried out too.
  while (!done.load() || loop_.RunPending() > 0) {
    loop_.RunPending();
    std::this_thread::yield();
  }
  screen.join();
  loop_.RunPending();
  EXPECT_EQ(view_.result, host::kDialogOk);
  ASSERT_EQ(Published().size(), 1u);
}

TEST(CalibratePointChooserTest, EntriesRectanglesAndChoice) {
  TouchPointData a, b;
  a.x = 8192;
  a.y = 16384;
  a.width = 0;
  a.height = 0;
  b.x = 16384;
  b.y = 8192;
  b.width = 2048;
  b.height = 1024;
  host::CalibratePointChooser chooser({a, b}, CCalDialog::kStockQuad);
  // The map is 10 pixels smaller than the control in both directions. Frame position 8192 of 32768
  // therefore falls on 400 / 4 = 100.
  chooser.SetMapControlSize(410, 310);
  EXPECT_EQ(chooser.Entries(), (std::vector<std::string>{"(8192,16384)", "(16384,8192)"}));
  EXPECT_EQ(chooser.Selected(), 1);
  // 400 x 300 map: a size-0 candidate is a 4 x 4 square on its position.
  const CalRect small = chooser.CandidateRect(0);
  EXPECT_EQ(small.right - small.left, 4);
  EXPECT_EQ(small.bottom - small.top, 4);
  EXPECT_EQ((small.left + small.right) / 2, 100);
  EXPECT_EQ((small.top + small.bottom) / 2, 150);
  // The rectangle reaches half the size to each side of the position, plus 0.5, and is then scaled
  // and cut: 16384 - 1024 + 0.5 = 15360.5 gives 187. The whole rectangle is (187, 70, 212, 79).
  EXPECT_EQ(chooser.CandidateRect(1), (CalRect{static_cast<int32_t>(15360.5 * 400 / 32768.0),
                                               static_cast<int32_t>(7680.5 * 300 / 32768.0),
                                               static_cast<int32_t>(17408.5 * 400 / 32768.0),
                                               static_cast<int32_t>(8704.5 * 300 / 32768.0)}));
  EXPECT_EQ(chooser.TargetCentres()[3], std::make_pair(300, 225));
  TouchPointData chosen;
  chooser.Select(0);
  ASSERT_TRUE(chooser.Chosen(&chosen));
  EXPECT_EQ(chosen.x, 8192u);
  // An index beyond the two candidates is ignored and the earlier choice stays.
  chooser.Select(5);
  EXPECT_EQ(chooser.Selected(), 0);
}

}  // namespace
}  // namespace host_cal_dialog_test
