// The tool's run without a toolkit: the guard's calls, the window on a manual loop,
// the settings values and the device manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "forcebench/AppGuard.h"
#include "forcebench/DeviceManager.h"
#include "forcebench/ForceBenchMain.h"
#include "forcebench/ForceBenchSettings.h"
#include "forcebench/ForceBenchWindow.h"
#include "forcebench/test/RecordingPainter.h"
#include "foundation/TrayLoop.h"
#include "foundation/test/OutsideTool.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"
#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceWatcher.h"
#include "platform/FakeHid.h"

namespace forcebench_app_test {
namespace {

using forcebench::ForceBenchWindow;
using forcebench::GridCounts;
using forcebench_test::RecordingPainter;

// Records every call; the calls named in `failing` return false.
class RecordingGuard : public forcebench::AppGuard {
 public:
  bool TerminateProcessByName(const char* name) override { return Call(std::string("TerminateProcessByName ") + name); }
  bool JYCheckAndTerminateKVApps() override { return Call("JYCheckAndTerminateKVApps"); }
  bool RMCheckAndTerminateKVApps() override { return Call("RMCheckAndTerminateKVApps"); }
  bool RLCheckAndTerminateKVApps() override { return Call("RLCheckAndTerminateKVApps"); }
  bool JYRestoreKVApps() override { return Call("JYRestoreKVApps"); }
  bool RMRestoreKVApps() override { return Call("RMRestoreKVApps"); }
  bool RLRestoreKVApps() override { return Call("RLRestoreKVApps"); }
  // Does not go through Call, as there is no result to fail. The entry keeps the length passed in
  // and whether the first buffer byte is zero, so "1024 zeroed" also checks that the caller
  // cleared the start of its buffer.
  void JYGetLastStatusString(char* buffer, unsigned* length) override {
    calls.push_back("JYGetLastStatusString " + std::to_string(*length) + (buffer[0] == 0 ? " zeroed" : ""));
  }
  // Logs the call, then fails it only if the whole logged text equals failing, so
  // TerminateProcessByName has to be named together with its argument. An empty failing lets every
  // call succeed.
  bool Call(const std::string& name) {
    calls.push_back(name);
    return name != failing;
  }
  std::vector<std::string> calls;
  std::string failing;
};

// Compared entry by entry with the guard's log, so the order counts: moving or adding a guard call
// in ForceBenchMain means changing this list too.
const std::vector<std::string> kTerminate = {"TerminateProcessByName ZUVuzevUvud", "JYCheckAndTerminateKVApps",
                                             "RMCheckAndTerminateKVApps", "RLCheckAndTerminateKVApps"};
const std::vector<std::string> kRestore = {"JYRestoreKVApps", "RMRestoreKVApps", "RLRestoreKVApps"};

// Takes the first list by value, so the shared constants stay unchanged when calls are nested.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class RecordingView : public forcebench::IForceBenchView {
 public:
  void Invalidate(const forcebench::PaintRect* rect) override {
    if (rect == nullptr) {
      ++whole;
    } else {
      rects.push_back(*rect);
    }
  }
  void Close() override { ++closes; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  int whole = 0, closes = 0;
  std::vector<forcebench::PaintRect> rects;
  std::vector<std::string> messages;
};

TEST(ForceBenchMain, GuardOrderAroundTheLoop) {
  struct Case {
    const char* what;
    bool window_made;
    std::string failing;
    std::vector<std::string> expected;
  };
  // In the second case RMRestoreKVApps fails: the status text is fetched straight after it and
  // RLRestoreKVApps still runs, so one failure does not stop the rest. In the third there is no
  // "loop" entry, because run_loop must not be called without a window, yet the result is still 0.
  const Case cases[] = {
      {"Esc ends the loop", true, "", Join(Join(kTerminate, {"loop"}), kRestore)},
      {"a false result fetches the status text", true, "RMRestoreKVApps",
       Join(Join(kTerminate, {"loop", "JYRestoreKVApps", "RMRestoreKVApps"}),
            {"JYGetLastStatusString 1024 zeroed", "RLRestoreKVApps"})},
      {"no window: the programs are still restored", false, "", Join(kTerminate, kRestore)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingGuard guard;
    guard.failing = c.failing;
    forcebench::ForceBenchRun run;
    run.create_window = [&] { return c.window_made; };
    // The loop writes into the guard's log, which puts both on one timeline and shows terminating
    // before the loop and restoring after it.
    run.run_loop = [&] {
      guard.calls.push_back("loop");
      return 0;
    };
    EXPECT_EQ(0, forcebench::ForceBenchMain(&guard, run));
    EXPECT_EQ(c.expected, guard.calls);
  }
  // Without a guard library the tool goes on.
  forcebench::ForceBenchRun run;
  // The loop's own result, 7, comes back as the tool's result.
  run.create_window = [] { return true; };
  run.run_loop = [] { return 7; };
  EXPECT_EQ(7, forcebench::ForceBenchMain(nullptr, run));
}

TEST(ForceBenchMain, MissingGuardLibraryIsNotLoaded) {
  testtools::TempDir folder;
  EXPECT_EQ(nullptr, forcebench::LoadProcGuard(folder.path()));
}

TEST(ForceBenchWindow, CountdownEnterAndClose) {
  foundation::ManualLoop loop;
  RecordingView view;
  ForceBenchWindow window(loop, view);
  // The handler passes ticks to this window only; the second window further down shares the loop
  // but gets none.
  loop.SetTimerHandler([&window](int id) { window.OnTimer(id); });
  window.Start();
  RecordingPainter painter;
  EXPECT_EQ(ForceBenchWindow::PaintCase::kStartScreen, window.Paint(painter, true));
  ASSERT_EQ(1u, painter.texts.size());
  EXPECT_EQ("Start next step in 10 seconds. or press \"Enter\" to skip this.\n", painter.texts[0].text);
  EXPECT_EQ(10, painter.texts[0].y);
  // One tick takes the count from 10 to 9 and invalidates just the countdown's rectangle; the
  // whole window is not asked for until the start screen ends.
  loop.Advance(1000);
  EXPECT_EQ(9, window.Countdown());
  ASSERT_EQ(1u, view.rects.size());
  EXPECT_EQ(window.CountdownRect(), view.rects[0]);
  // Enter ends the start screen at the next tick, not at once.
  window.OnEnter();
  EXPECT_EQ(0, window.Countdown());
  EXPECT_TRUE(loop.IsTimerSet(ForceBenchWindow::kCountdownTimer));
  // This tick finds the count at 0, drops the timer and invalidates the whole window, after which
  // painting moves on to the plug prompt.
  loop.Advance(1000);
  EXPECT_FALSE(loop.IsTimerSet(ForceBenchWindow::kCountdownTimer));
  EXPECT_EQ(1, view.whole);
  painter.Clear();
  EXPECT_EQ(ForceBenchWindow::PaintCase::kPlugPrompt, window.Paint(painter, true));
  EXPECT_EQ(ForceBenchWindow::kPlugText, painter.texts[0].text);
  // Without a start picture the countdown runs but the start screen is not drawn.
  ForceBenchWindow bare(loop, view);
  bare.Start();
  EXPECT_EQ(ForceBenchWindow::PaintCase::kPlugPrompt, bare.Paint(painter, false));
  // The calibration screen's close request and Esc close the window.
  window.PostCloseTool();
  // The posted close request is delivered by the loop, while Esc closes without another loop run;
  // together they make the two closes.
  loop.RunPending();
  window.OnEscape();
  EXPECT_EQ(2, view.closes);
}

TEST(ForceBenchWindow, SettingsCountsAndDialog) {
  // A delta of 240 moves the count one step, just as 120 does, so 30 becomes 31. Turning back
  // stops at 0.
  EXPECT_EQ(31, forcebench::WheelCount(30, 240));
  EXPECT_EQ(0, forcebench::WheelCount(0, -120));
  EXPECT_EQ(5, forcebench::WheelCount(4, 120));
  struct Typed {
    const char* text;
    int value;
  };
  // Reading stops at the first character that is not a digit, so "12x" gives 12 while "-3" and
  // "abc" give 0. Larger values are held at 255, even the twenty-digit one that would overflow 64
  // bits, and leading zeros do not make a number large.
  const Typed typed[] = {{"40", 40}, {"300", 255}, {"abc", 0}, {"", 0}, {"-3", 0}, {"12x", 12},
                         {"0000000000000009", 0}, {"99999999999999999999", 255}};
  for (const Typed& t : typed) EXPECT_EQ(t.value, forcebench::TypedCount(t.text)) << t.text;

  foundation::ManualLoop loop;
  RecordingView view;
  ForceBenchWindow window(loop, view);
  window.PostCounts(2, 4, 5);  // from the calibration screen (WM_USER+1)
  loop.RunPending();
  EXPECT_EQ((GridCounts{2, 4, 5}), window.Counts());
  EXPECT_EQ((GridCounts{2, 4, 5}), window.OpenSettings());
  RecordingPainter painter;
  // While the dialog is open the window paints nothing, even with a start picture at hand.
  EXPECT_EQ(ForceBenchWindow::PaintCase::kNothing, window.Paint(painter, true));
  EXPECT_TRUE(painter.texts.empty());
  int replays = 0;
  // 40 x 40 x 40 would not fit the frame's memory: refused, the dialog stays.
  EXPECT_FALSE(window.ConfirmSettings({40, 40, 40}, [&replays] { ++replays; }));
  EXPECT_EQ(1u, view.messages.size());
  EXPECT_TRUE(window.DialogOpen());
  EXPECT_EQ((GridCounts{2, 4, 5}), window.Counts());
  // 3 x 40 x 5 is 600 cells and passes where 64000 did not, so 40 rows are not refused in
  // themselves. Only the accepted call runs the replay, takes over the counts and invalidates the
  // window.
  EXPECT_TRUE(window.ConfirmSettings({3, 40, 5}, [&replays] { ++replays; }));
  EXPECT_EQ(1, replays);
  EXPECT_FALSE(window.DialogOpen());
  EXPECT_EQ((GridCounts{3, 40, 5}), window.Counts());
  EXPECT_EQ(1, view.whole);
}

// The device manager with screens opened by a stand-in.
class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.SetSinkOpenerForTesting([](int, uint32_t*) -> std::unique_ptr<platform::DigitizerSink> { return nullptr; });
  }
  // The screens are real, but opening, listing and priming only touch the fixture's vectors. The
  // hooks capture the fixture, so a manager must be gone before it is; the test keeps its manager
  // as a local.
  forcebench::DeviceManager::Hooks Hooks() {
    forcebench::DeviceManager::Hooks hooks;
    hooks.make_screen = [this](ForceBenchWindow& window) {
      return std::make_unique<forcebench::CalibrationScreen>(&window, 1000, 600, platform::CurrentClock(), &pool_);
    };
    // Logs the path before judging it, so a refused frame counts in opened too.
    hooks.open = [this](forcebench::CalibrationScreen&, const std::wstring& path) {
      opened.push_back(path);
      return path != L"bad";
    };
    hooks.list_frames = [this] { return frames; };
    hooks.prime_strings = [this](const std::wstring& path) { primed.push_back(path); };
    return hooks;
  }

  // Declared first, so the fake backends are in place before the other members are built and stay
  // until those are destroyed.
  platform::ScopedDeviceBackends backends_{{std::make_shared<platform::FakeHidEnumerator>(), nullptr,
                                            std::make_shared<platform::FakeDeviceWatcher>(), nullptr}};
  JY_KV_Service::VirtualDigitizerPool pool_;
  foundation::ManualLoop loop_;
  RecordingView view_;
  ForceBenchWindow window_{loop_, view_};
  std::vector<std::wstring> frames, opened, primed;
};

TEST_F(DeviceManagerTest, ArrivalRemovalAndReplay) {
  frames = {L"/dev/hidraw7", L"/dev/hidraw8"};
  // The constructor reads the frame list and opens the first entry without a run of the loop, so
  // frames has to be filled beforehand.
  forcebench::DeviceManager manager(loop_, window_, Hooks());
  ASSERT_NE(nullptr, manager.Screen());
  EXPECT_EQ(L"/dev/hidraw7", manager.Path());
  EXPECT_EQ(std::vector<std::wstring>{L"/dev/hidraw7"}, opened);
  RecordingPainter painter;
  EXPECT_EQ(ForceBenchWindow::PaintCase::kCalibration, window_.Paint(painter, false));
  // While a screen exists, arrivals are ignored; a touch arrival primes nothing.
  manager.OnHidDeviceArrival(L"/dev/hidraw8");
  manager.OnTouchDeviceArrival(L"/dev/hidraw8");
  loop_.RunPending();
  EXPECT_EQ(1u, opened.size());
  EXPECT_TRUE(primed.empty());
  // Another frame's removal changes nothing; ours, in other letter case, drops it.
  manager.OnHidDeviceRemoval(L"/dev/hidraw8");
  loop_.RunPending();
  ASSERT_NE(nullptr, manager.Screen());
  manager.OnHidDeviceRemoval(L"/DEV/HIDRAW7");
  loop_.RunPending();
  EXPECT_EQ(nullptr, manager.Screen());
  EXPECT_EQ(L"", manager.Path());
  painter.Clear();
  EXPECT_EQ(ForceBenchWindow::PaintCase::kPlugPrompt, window_.Paint(painter, false));
  // A failed open leaves no screen.
  manager.OnHidDeviceArrival(L"bad");
  loop_.RunPending();
  EXPECT_EQ(nullptr, manager.Screen());
  manager.OnTouchDeviceArrival(L"/dev/hidraw9");
  loop_.RunPending();
  EXPECT_EQ(std::vector<std::wstring>{L"/dev/hidraw9"}, primed);
  // Confirming the settings with a frame attached opens it again with the new counts.
  manager.Arrive(L"/dev/hidraw8");
  const auto* before = manager.Screen();
  ASSERT_NE(nullptr, before);
  // Replay opens the current path again, so Path stays the same while opened gains its fourth
  // entry.
  EXPECT_TRUE(window_.ConfirmSettings({2, 3, 4}, [&manager] { manager.Replay(); }));
  EXPECT_EQ(L"/dev/hidraw8", manager.Path());
  EXPECT_EQ(L"/dev/hidraw8", opened.back());
  EXPECT_EQ(4u, opened.size());  // 7, bad, 8, 8 again
}

}  // namespace
}  // namespace forcebench_app_test
