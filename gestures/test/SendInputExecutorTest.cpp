// The input executor with a fake clock, recording back ends and no threads: the worker
// and the repeater and watcher steps are driven by hand.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gestures/input/MousePosEngine.h"
#include "gestures/input/SendInputExecutor.h"
#include "gestures/test/GestureTestSupport.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/EvdevInput.h"
#include "platform/FakeWindowQuery.h"
#include "platform/SystemPointer.h"
#include "platform/TouchKeyboard.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {
namespace gestures_send_input_executor_test {
namespace {

using platform::InputRecord;

class SendInputExecutorTest : public gesturetest::GestureStateTest {
 protected:
  void SetUp() override {
    GestureStateTest::SetUp();
    MapDisplays("1920x1080+0+0");
    SendInputExecutor::Options options;
    options.start_threads = false;
    options.clock = &clock_;
    options.sleep = [this](uint32_t ms) {
      sleeps_.push_back(ms);
      clock_.Advance(ms);
    };
    options.exe_name = [this](uint32_t pid, std::string& name) {
      name = exe_names_.count(pid) ? exe_names_[pid] : "";
      return true;
    };
    executor_ = std::make_unique<SendInputExecutor>(options);
  }
  void TearDown() override {
    executor_.reset();
    MousePosEngineFactoryImpl::ResetForTesting();
    GestureStateTest::TearDown();
  }

  void Settings(int32_t period, bool restore_use = false, bool only_on_apps = false,
                std::set<std::string> apps = {}) {
    InputExecutorSettings s;
    s.key_send_interval = period;
    s.restore_use = restore_use;
    s.restore_only_on_apps = only_on_apps;
    s.restore_apps = std::move(apps);
    executor_->ApplySettings(s);
  }

  // Plays the queue, then moves the clock to `until`, running the repeater at each
  // of its deadlines; returns the clock times (from `from`) at which a record was sent.
  std::vector<uint32_t> RunRepeaterUntil(uint32_t from, uint32_t until) {
    std::vector<uint32_t> times;
    KeyRepeater& repeater = executor_->Repeater();
    for (;;) {
      std::optional<uint32_t> deadline = repeater.NextDeadline();
      if (!deadline || platform::DiffMs(*deadline, until) > 0) break;
      clock_.Set(*deadline);
      const size_t before = sender_.Records().size();
      repeater.OnTime(*deadline);
      if (sender_.Records().size() > before) times.push_back(*deadline - from);
    }
    clock_.Set(until);
    return times;
  }

  void Key(uint16_t vk, uint32_t flags) {
    executor_->Submit(InputRecord::Key(vk, flags));
    executor_->PlayQueued();
  }

  platform::FakeClock clock_{10000};
  std::vector<uint32_t> sleeps_;
  std::map<uint32_t, std::string> exe_names_;
  platform::RecordingInputSender sender_;
  platform::ScopedInputSenderOverride sender_override_{sender_};
  platform::FakeSystemPointer pointer_;
  platform::ScopedSystemPointerOverride pointer_override_{pointer_};
  platform::FakeWindowQuery windows_;
  platform::ScopedWindowQueryOverride windows_override_{windows_};
  platform::FakeTouchKeyboard keyboard_;
  platform::ScopedTouchKeyboardOverride keyboard_override_{keyboard_};
  platform::RecordingAlertSink alerts_;
  std::unique_ptr<SendInputExecutor> executor_;
};

// Holds a repeat (a key-down) back until released, recording it only then; records
// every other record at once.
class PausingSender : public platform::InputSender {
 public:
  bool Send(const InputRecord& record) override {
    if (record.ki.flags == 0) {
      in_send_.Set();
      release_.Wait(platform::kInfinite);
    }
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    return true;
  }
  std::vector<uint32_t> Flags() {
    std::lock_guard lock(mutex_);
    std::vector<uint32_t> out;
    for (const InputRecord& r : records_) out.push_back(r.ki.flags);
    return out;
  }
  platform::Event in_send_{platform::Event::Mode::kManualReset};
  platform::Event release_{platform::Event::Mode::kManualReset};

 private:
  std::mutex mutex_;
  std::vector<InputRecord> records_;
};

// The key-up comes while a repeat is being sent: the up is played after the repeat,
// so the key never stays down.
TEST(KeyRepeaterRaceTest, AKeyUpDuringARepeatIsPlayedAfterIt) {
  PausingSender sender;
  platform::ScopedInputSenderOverride use(sender);
  platform::FakeClock clock;
  KeyRepeater repeater(clock);
  repeater.SetPeriod(100);
  repeater.OnKeyRecord(InputRecord::Key(65, 0));
  clock.Advance(500);
  repeater.OnTime(clock.NowMs());  // the half second is over
  clock.Advance(100);
  std::thread timer([&] { repeater.OnTime(clock.NowMs()); });
  ASSERT_TRUE(sender.in_send_.Wait(10000));
  // The worker's step for a key-up: note it, then play it.
  std::thread worker([&] {
    const InputRecord up = InputRecord::Key(65, platform::kKeyUp);
    repeater.OnKeyRecord(up);
    sender.Send(up);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for the up to overtake
  sender.release_.Set();
  timer.join();
  worker.join();
  EXPECT_EQ(sender.Flags(), (std::vector<uint32_t>{0, platform::kKeyUp}));
  EXPECT_EQ(repeater.Count(), 0);
}

TEST_F(SendInputExecutorTest, HeldKeysRepeatAfterHalfASecond) {
  struct Case {
    const char* name;
    int32_t period;
    std::vector<std::pair<uint16_t, uint32_t>> keys;  // played at the same time
    std::vector<uint32_t> repeats;                    // ms after them, within 580 ms
  };
  const std::vector<Case> cases = {
      {"first down of a key", 20, {{65, 0}}, {520, 540, 560, 580}},
      {"the same key down again", 20, {{65, 0}, {65, 0}}, {520, 540, 560, 580}},
      {"a third time", 20, {{65, 0}, {65, 0}, {65, 0}}, {516, 532, 548, 564, 580}},
      // Another key's up leaves the count (the key stays the repeated one) but is now
      // the last key record, which is not a down: nothing repeats until the next down.
      {"another key's up keeps the count but pauses it", 20, {{65, 0}, {66, platform::kKeyUp}}, {}},
      {"its own up stops it", 20, {{65, 0}, {65, platform::kKeyUp}}, {}},
      {"period 0 never repeats", 0, {{65, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Settings(c.period);
    const uint32_t start = clock_.NowMs();
    for (const auto& [vk, flags] : c.keys) Key(vk, flags);
    ASSERT_EQ(sender_.Records().size(), c.keys.size());  // each played once
    EXPECT_EQ(RunRepeaterUntil(start, start + 580), c.repeats);
    if (c.keys.size() == 2 && c.keys[1].first == 66) {
      EXPECT_EQ(executor_->Repeater().Count(), 1);
    }
    for (const InputRecord& r : sender_.Records()) EXPECT_EQ(r.type, platform::kInputKeyboard);
    sender_.Clear();
    executor_.reset();
  }
}

TEST_F(SendInputExecutorTest, AKeyRecordDuringTheWaitStartsItAgain) {
  Settings(20);
  Key(65, 0);
  clock_.Advance(300);
  Key(65, 0);  // count 2, interval 20
  const uint32_t second = clock_.NowMs();
  EXPECT_EQ(RunRepeaterUntil(second, second + 540), (std::vector<uint32_t>{520, 540}));
  EXPECT_EQ(executor_->Repeater().Count(), 2);
  Key(65, platform::kKeyUp);
  EXPECT_EQ(executor_->Repeater().Count(), 0);
  EXPECT_FALSE(executor_->Repeater().NextDeadline().has_value());
}

TEST_F(SendInputExecutorTest, MouseAccelerationStopAndRestore) {
  auto play = [&](uint16_t value) {
    executor_->Submit(InputRecord::Hardware(platform::kHardwareMouseAcc, value));
    executor_->PlayQueued();
  };
  // Already off and at speed 10: only reads, and the remembered values stay.
  pointer_.Preset({0, 0, 0}, 10);
  play(0);
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"get_acc", "get_speed"}));
  EXPECT_EQ(executor_->RememberedMouseSettings().triple, (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(executor_->RememberedMouseSettings().speed, 10);

  pointer_.ClearCalls();
  pointer_.Preset({6, 10, 1}, 15);
  play(0);
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"get_acc", "set_acc 0 0 0 b", "get_speed", "set_speed 10"}));
  pointer_.ClearCalls();
  play(1);
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"set_speed 15", "get_acc", "set_acc 6 10 1 b"}));
  EXPECT_EQ(pointer_.Speed(), 15);

  // Two stops before a restore (two touches at once): the user's speed is kept.
  pointer_.ClearCalls();
  play(0);
  play(0);
  play(1);
  EXPECT_EQ(pointer_.Speed(), 15);
  EXPECT_EQ(pointer_.Acceleration(), (std::array<int, 3>{6, 10, 1}));

  // A failed read changes nothing.
  pointer_.ClearCalls();
  pointer_.FailReads(true);
  play(0);
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"get_acc"}));
  EXPECT_TRUE(sender_.Records().empty());  // hardware records are never sent
}

TEST_F(SendInputExecutorTest, DelayWaitsOnTheClockBetweenRecords) {
  executor_->Submit(InputRecord::Mouse(1, 0, platform::kMouseMove));
  executor_->Submit(InputRecord::Hardware(platform::kHardwareDelay, 250));
  InputRecord timed = InputRecord::Mouse(2, 0, platform::kMouseMove);
  timed.mi.time = 77;
  executor_->Submit(timed);
  executor_->Submit(InputRecord::Hardware(9, 1));  // an unknown command is dropped
  executor_->PlayQueued();
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{250}));
  ASSERT_EQ(sender_.Records().size(), 2u);
  EXPECT_EQ(sender_.Records()[1].mi.dx, 2);
  EXPECT_EQ(sender_.Records()[1].mi.time, 0u);  // time is cleared
}

TEST_F(SendInputExecutorTest, DisabledDropsAndEnablingDoesNotReplay) {
  executor_->SetEnabled(false);
  executor_->Submit(InputRecord::Mouse(1, 0, platform::kMouseMove));
  EXPECT_EQ(executor_->QueuedCount(), 0u);
  executor_->SetEnabled(true);
  executor_->PlayQueued();
  EXPECT_TRUE(sender_.Records().empty());
  executor_->Submit(InputRecord::Mouse(3, 0, platform::kMouseMove));
  executor_->PlayQueued();
  ASSERT_EQ(sender_.Records().size(), 1u);
  EXPECT_EQ(sender_.Records()[0].mi.dx, 3);
}

TEST_F(SendInputExecutorTest, HidingTwiceAndShowingOnceShows) {
  executor_->HideCursor(true, 0);
  executor_->HideCursor(true, 0);
  executor_->HideCursor(false, 0);
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"hide", "hide", "reload"}));
}

TEST_F(SendInputExecutorTest, WatcherShowsThePointerWhenAnotherProgramComesForward) {
  const platform::WindowHandle own = windows_.Add({"Own", 10, true, 0, 0});
  const platform::WindowHandle other = windows_.Add({"Other", 20, true, 0, 0});
  Settings(0, true, false);
  windows_.SetForeground(own);
  executor_->HideCursor(true, own);
  pointer_.ClearCalls();

  // Another program forward, but only 2000 ms after hiding: not yet.
  windows_.SetForeground(other);
  clock_.Advance(2000);
  executor_->CheckCursorWatcher();
  EXPECT_TRUE(pointer_.Calls().empty());
  // Back to the hiding program before the next check: stays hidden.
  windows_.SetForeground(own);
  clock_.Advance(2000);
  executor_->CheckCursorWatcher();
  EXPECT_TRUE(pointer_.Calls().empty());
  // Another program at a check past 2000 ms: shown, once.
  windows_.SetForeground(other);
  clock_.Advance(2000);
  executor_->CheckCursorWatcher();
  executor_->CheckCursorWatcher();
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"reload"}));
}

TEST_F(SendInputExecutorTest, WatcherRestoresOnlyForListedApplications) {
  const platform::WindowHandle own = windows_.Add({"Own", 10, true, 0, 0});
  const platform::WindowHandle listed = windows_.Add({"Listed", 20, true, 0, 0});
  const platform::WindowHandle unlisted = windows_.Add({"Unlisted", 30, true, 0, 0});
  exe_names_ = {{10, "own"}, {20, "Notepad.EXE"}, {30, "other.exe"}};
  Settings(0, true, true, {"notepad.exe"});
  executor_->HideCursor(true, own);
  pointer_.ClearCalls();
  clock_.Advance(2001);
  windows_.SetForeground(unlisted);
  executor_->CheckCursorWatcher();
  EXPECT_TRUE(pointer_.Calls().empty());
  windows_.SetForeground(listed);
  executor_->CheckCursorWatcher();
  EXPECT_EQ(pointer_.Calls(), (std::vector<std::string>{"reload"}));
}

TEST_F(SendInputExecutorTest, WithoutWindowsTheWatcherRestoresNothing) {
  Settings(0, true, false);
  executor_->HideCursor(true, 0);  // no window, no foreground: both process 0
  pointer_.ClearCalls();
  clock_.Advance(10000);
  executor_->CheckCursorWatcher();
  EXPECT_TRUE(pointer_.Calls().empty());
}

TEST_F(SendInputExecutorTest, TouchKeyboardStartsShowsTogglesAndCloses) {
  EXPECT_FALSE(executor_->IsTouchKeyboardRunning());
  EXPECT_FALSE(executor_->CloseTouchKeyboard());  // none held
  executor_->ShowTouchKeyboard();                 // starts it
  EXPECT_TRUE(executor_->IsTouchKeyboardRunning());
  executor_->ShowTouchKeyboard();  // runs without a window: nothing more
  const platform::WindowHandle w = windows_.Add({"IPTip_Main_Window", 99, true, 300, 200});
  executor_->ShowTouchKeyboard();
  executor_->ToggleTouchKeyboard();  // visible: hidden
  windows_.SetVisible(w, false);
  executor_->ToggleTouchKeyboard();  // not visible: shown
  EXPECT_EQ(keyboard_.Calls(), (std::vector<std::string>{"start", "show 1620 880 " + std::to_string(w),
                                                         "hide " + std::to_string(w),
                                                         "show 1620 880 " + std::to_string(w)}));
  EXPECT_TRUE(executor_->CloseTouchKeyboard());
  EXPECT_FALSE(executor_->IsTouchKeyboardRunning());
}

TEST_F(SendInputExecutorTest, AKeyboardThatWillNotEndAsksToRetry) {
  platform::SetAlertSink(&alerts_);
  executor_->ShowTouchKeyboard();
  keyboard_.SetTerminateFailures(15);
  alerts_.SetAnswer(platform::AlertResult::kRetry);
  // Ten attempts 100 ms apart fail; after Retry five more fail and the sixth ends it.
  EXPECT_TRUE(executor_->CloseTouchKeyboard());
  platform::SetAlertSink(nullptr);
  ASSERT_EQ(alerts_.Alerts().size(), 1u);
  EXPECT_EQ(alerts_.Alerts()[0].caption, "Error");
  EXPECT_EQ(alerts_.Alerts()[0].text, "Fail to close keyboard,press \"Retry\" to try again\n");
  EXPECT_EQ(alerts_.Alerts()[0].buttons, platform::AlertButtons::kRetryCancel);
  EXPECT_EQ(sleeps_.size(), 15u);  // after each failed attempt
}

TEST_F(SendInputExecutorTest, MissingKeyboardProgramIsLogged) {
  keyboard_.FailStart(ENOENT);
  executor_->ShowTouchKeyboard();
  EXPECT_FALSE(executor_->IsTouchKeyboardRunning());
}

// A configured left click at the touch centre, through the absolute engine and the
// executor, down to the pointer device's events.
TEST_F(SendInputExecutorTest, ConfiguredLeftClickReachesTheDevicesAsAClickAtTheCentre) {
  platform::PointerTracker tracker;
  platform::RecordingEventWriter writer;
  platform::EvdevInputSender evdev(writer, tracker);
  platform::ScopedInputSenderOverride to_devices(evdev);
  MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(1);
  std::vector<InputRecord> records;
  engine->MakeMouseInput(16384, 16384, InputRecord::Mouse(0, 0, platform::kMouseLeftDown), false, records);
  engine->MakeMouseInput(16384, 16384, InputRecord::Mouse(0, 0, platform::kMouseLeftUp), false, records);
  for (const InputRecord& r : records) executor_->Submit(r);
  executor_->PlayQueued();
  using E = platform::InputEvent;
  const E syn{EV_SYN, SYN_REPORT, 0};
  EXPECT_EQ(writer.EventsOf(platform::InputDevice::kAbsolutePointer),
            (std::vector<E>{{EV_ABS, ABS_X, 32768}, {EV_ABS, ABS_Y, 32768}, syn, {EV_KEY, BTN_LEFT, 1}, syn,
                            {EV_KEY, BTN_LEFT, 0}, syn}));
  EXPECT_EQ(writer.Events().size(), 7u);
}

}  // namespace
}  // namespace gestures_send_input_executor_test
}  // namespace JY_KV_Service

namespace JY_KV_Service {
namespace gestures_send_input_executor_test {
namespace {

// A sender that tells when a record arrived.
class SignallingSender : public platform::RecordingInputSender {
 public:
  bool Send(const InputRecord& record) override {
    RecordingInputSender::Send(record);
    sent.Set();
    return true;
  }
  platform::Event sent;
};

TEST(SendInputExecutorThreadsTest, WorkerPlaysInOrderAndShutdownJoinsEverything) {
  SignallingSender sender;
  platform::ScopedInputSenderOverride use(sender);
  platform::FakeSystemPointer pointer;
  platform::ScopedSystemPointerOverride use_pointer(pointer);
  SendInputExecutor executor;
  InputExecutorSettings settings;
  settings.key_send_interval = 20;
  settings.restore_use = true;
  executor.ApplySettings(settings);
  executor.HideCursor(true, 0);  // starts the watcher thread
  for (int i = 1; i <= 3; ++i) executor.Submit(InputRecord::Mouse(i, 0, platform::kMouseMove));
  executor.Submit(InputRecord::Key(65, 0));
  while (sender.Records().size() < 4) ASSERT_TRUE(sender.sent.Wait(10000));
  const std::vector<InputRecord> records = sender.Records();
  EXPECT_EQ(records[0].mi.dx, 1);
  EXPECT_EQ(records[2].mi.dx, 3);
  EXPECT_EQ(records[3].type, platform::kInputKeyboard);
  executor.Shutdown();
  executor.Submit(InputRecord::Mouse(9, 0, platform::kMouseMove));  // dropped after the stop
  EXPECT_EQ(executor.QueuedCount(), 0u);
  EXPECT_EQ(pointer.Calls().back(), "reload");
}

}  // namespace
}  // namespace gestures_send_input_executor_test
}  // namespace JY_KV_Service
