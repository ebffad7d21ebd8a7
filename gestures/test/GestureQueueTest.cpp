// The gesture event queue: its steps in virtual time (GestureQueueCore), and the worker
// driver in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gestures/recognizer/GestureQueueCore.h"
#include "gestures/recognizer/TouchAction.h"
#include "gestures/test/GestureTestSupport.h"
#include "platform/Event.h"

namespace gesturetest {
namespace gestures_gesture_queue_test {
namespace {

using namespace JY_KV_Service;

GestureEvent Event(int16_t code, uint8_t keep = 0) {
  GestureEvent event;
  event.code = code;
  event.argCount = 1;
  event.args = {static_cast<double>(code)};
  event.keep = keep;
  return event;
}

// The core with a sink that records (code, play time).
class QueueCoreTest : public GestureStateTest {
 protected:
  struct Played {
    int16_t code;
    uint32_t at;
    bool operator==(const Played&) const = default;
    friend void PrintTo(const Played& played, std::ostream* out) {
      *out << "{" << played.code << " at " << played.at << "}";
    }
  };
  using PlayedList = std::vector<Played>;

  void SetUp() override {
    GestureStateTest::SetUp();
    core_.SetSink([this](const GestureEvent& event) { played_.push_back({event.code, core_.StepTime()}); });
  }
  void Post(int16_t code, uint32_t at) {
    core_.RunUntil(at);
    core_.Post(Event(code), at);
    core_.RunUntil(at);
  }
  void RunTo(uint32_t at) { core_.RunUntil(at); }

  GestureQueueCore core_;
  PlayedList played_;
};

TEST_F(QueueCoreTest, HoldBacksPlayOrCancel) {
  // A lone down plays after wait_next_point_time.
  Post(kGestureDown, 0);
  EXPECT_EQ(core_.NextDue(), 60u);
  RunTo(59);
  EXPECT_TRUE(played_.empty());
  RunTo(1000);
  EXPECT_EQ(played_, (PlayedList{{1, 60}}));

  // Its up, posted while it is held, wakes the hold-back and both disappear.
  played_.clear();
  Post(kGestureDown, 2000);
  Post(kGestureUp, 2030);
  RunTo(5000);
  EXPECT_TRUE(played_.empty());
  EXPECT_EQ(core_.QueuedCount(), 0u);
  EXPECT_EQ(core_.LongestTokenList(), 0u);
}

TEST_F(QueueCoreTest, ClickPlaysOnWakeAndDropsOnClickTerminate) {
  Post(kGestureClick, 0);
  core_.RequestWakeNext();
  Post(kGestureTouchEnd, 50);
  EXPECT_EQ(played_, (PlayedList{{8, 50}, {90, 50}}));

  played_.clear();
  Post(kGestureClick, 1000);
  Post(kGestureClickTerminate, 1050);
  RunTo(2000);
  EXPECT_EQ(played_, (PlayedList{{85, 1050}}));
}

TEST_F(QueueCoreTest, CodesWithoutDelayPlayAtOnceAndNeverCancel) {
  Post(91, 0);
  Post(kNoGesture, 5);
  EXPECT_EQ(played_, (PlayedList{{91, 0}, {255, 5}}));
  played_.clear();
  // Behind a held down, with its cancelling up.
  Post(kGestureDown, 100);
  Post(91, 110);
  Post(kNoGesture, 120);
  Post(kGestureUp, 130);
  RunTo(1000);
  EXPECT_EQ(played_, (PlayedList{{91, 130}, {255, 130}}));
}

TEST_F(QueueCoreTest, OppositeMovesCancelInPairs) {
  Post(kGestureDown, 0);
  Post(kGestureMoveRight, 10);
  Post(kGestureMoveLeft, 20);
  Post(kGestureMoveRight, 30);
  RunTo(1000);
  EXPECT_EQ(played_, (PlayedList{{1, 60}, {17, 60}}));
  EXPECT_EQ(core_.LongestTokenList(), 0u);
}

// A start and its end cancel only as neighbours in their run, or, for a start that is
// held back to be cancelled, together with the whole run between them; any other run
// plays whole, even while a held-back gesture ahead of it keeps it pending.
TEST_F(QueueCoreTest, RunsCancelOnlyWithoutTheirMiddle) {
  struct Case {
    const char* name;
    std::vector<int16_t> posted;  // the first is held back; the rest are posted 10 ms apart
    std::vector<int16_t> played;
  };
  const Case cases[] = {
      {"a pinch behind a held click keeps its start and end",
       {72, 25, 26, 32, 33, 33, 33, 35, 64},
       {72, 32, 33, 33, 33, 35, 64}},
      {"two rotations behind a held click join into one",
       {8, 36, 37, 39, 36, 37, 39},
       {8, 36, 37, 37, 39}},
      {"a held-back down and its up go with the moves between them",
       {1, 87, 6, 7, 8},
       {87, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GestureQueueCore core;
    std::vector<int16_t> codes;
    core.SetSink([&](const GestureEvent& event) { codes.push_back(event.code); });
    uint32_t at = 0;
    for (int16_t code : c.posted) {
      core.RunUntil(at);
      core.Post(Event(code), at);
      at += 10;
    }
    core.RunUntil(at + 1000);
    EXPECT_EQ(codes, c.played);
    EXPECT_EQ(core.QueuedCount(), 0u);
  }
}

TEST_F(QueueCoreTest, KeptPrimaryUpPlaysWhilePrimaryDownIsQueued) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    GestureQueueCore core;
    std::vector<int16_t> codes;
    core.SetSink([&](const GestureEvent& event) { codes.push_back(event.code); });
    core.Post(Event(kGestureDown), 0);
    core.RunUntil(0);
    core.Post(Event(kGesturePrimaryDown), 10);
    if (keep) core.RequestKeepNext();
    core.Post(Event(kGesturePrimaryUp), 20);
    core.RunUntil(1000);
    EXPECT_EQ(codes, keep ? (std::vector<int16_t>{1, 86, 89}) : (std::vector<int16_t>{1}));
  }
}

TEST_F(QueueCoreTest, WakeEndsOnlyAHoldBackUnderWay) {
  // The wake-next request made before the down is posted does not end the down's own
  // hold-back.
  core_.RequestWakeNext();
  Post(kGestureDown, 0);
  EXPECT_FALSE(core_.WakeNextRequested());
  RunTo(59);
  EXPECT_TRUE(played_.empty());
  RunTo(60);
  EXPECT_EQ(played_, (PlayedList{{1, 60}}));

  // Posted while a hold-back is under way, it ends it.
  played_.clear();
  Post(kGestureDown, 100);
  core_.RequestWakeNext();
  Post(kGestureMove, 120);
  EXPECT_EQ(played_, (PlayedList{{1, 120}, {6, 120}}));
}

TEST_F(QueueCoreTest, EnqueueKeepsItsFlagAndLeavesTheKeepRequest) {
  Post(kGestureDown, 0);
  core_.RequestKeepNext();
  core_.Enqueue(Event(kGestureUp, 0), 10);  // built without keep: cancels the down
  EXPECT_TRUE(core_.KeepNextRequested());
  RunTo(10);
  EXPECT_TRUE(played_.empty());
  EXPECT_EQ(core_.QueuedCount(), 0u);

  core_.Enqueue(Event(kGestureDown, 1), 20);  // built kept: neither is cancelled
  RunTo(20);
  core_.Enqueue(Event(kGestureUp, 0), 30);
  RunTo(1000);
  EXPECT_EQ(played_, (PlayedList{{1, 30}, {7, 30}}));
  EXPECT_TRUE(core_.KeepNextRequested());
}

TEST_F(QueueCoreTest, TokenListsStayBounded) {
  LogCapture log;
  // Every click cancelled by clickterminate leaves its own token behind.
  for (uint32_t i = 0; i < 300; ++i) {
    Post(kGestureClick, i * 1000);
    Post(kGestureClickTerminate, i * 1000 + 10);
  }
  EXPECT_EQ(played_.size(), 300u);
  EXPECT_LE(core_.TokenCount(kGestureClick), GestureQueueCore::kTokenSlack + 1);
  EXPECT_TRUE(core_.TokensTrimmed());
  EXPECT_EQ(CountOf(log.Text(), "token list of code 8 trimmed"), 1u);
}

TEST(GestureQueueWorkerTest, HeldDownArrivesAndStopDropsTheRest) {
  TouchAction action(platform::SystemClock(), TouchAction::Driver::kWorker);
  platform::Event played;
  std::atomic<int> count{0};
  // Counted before the event is set, so the test reads the count the event stands for.
  action.SetSink([&](const GestureEvent* event) {
    ++count;
    if (event->code == kGestureDown) played.Set();
  });
  action.Post(kGestureDown, {1, 2});
  EXPECT_TRUE(played.Wait(1000));
  EXPECT_EQ(count.load(), 1);

  // A click is held for 200 ms; stopping now drops it.
  action.Post(kGestureClick, {1, 2});
  action.Stop();
  EXPECT_FALSE(action.WorkerRunning());
  EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(action.Inspect([](const GestureQueueCore& core) { return core.QueuedCount(); }), 1u);

  LogCapture log;
  action.Post(kGestureMove, {1, 2});
  action.Post(kGestureMove, {1, 2});
  EXPECT_EQ(action.Inspect([](const GestureQueueCore& core) { return core.QueuedCount(); }), 1u);
  EXPECT_EQ(CountOf(log.Text(), "the worker has ended; gestures are dropped"), 1u);
}

TEST(GestureQueueWorkerTest, AFrameBatchWakesTheWorkerOnce) {
  TouchAction action(platform::SystemClock(), TouchAction::Driver::kWorker);
  platform::Event played;
  std::atomic<int> count{0};
  action.SetSink([&](const GestureEvent*) {
    if (++count == 3) played.Set();
  });
  const auto queued = [&action] {
    return action.Inspect([](const GestureQueueCore& core) { return core.QueuedCount(); });
  };
  // The worker first runs what is queued before it ever waits: a first post, played
  // after a wake-up, leaves it asleep (a slow start must not play the batch below).
  action.Post(static_cast<GestureCode>(91));
  for (int i = 0; i < 2000 && (count.load() < 1 || action.WakeCount() < 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(count.load(), 1);
  ASSERT_GE(action.WakeCount(), 1u);
  count = 0;
  const uint64_t woken = action.WakeCount();

  // Codes without delay play as soon as the worker runs: held, they stay queued.
  action.BeginFrameBatch();
  action.Post(static_cast<GestureCode>(91));
  action.Post(kNoGesture);
  action.Post(static_cast<GestureCode>(91));
  EXPECT_EQ(queued(), 3u);
  EXPECT_EQ(action.WakeCount(), woken);
  action.EndFrameBatch();
  ASSERT_TRUE(played.Wait(2000));
  EXPECT_EQ(action.WakeCount(), woken + 1);

  // A post from another thread while a batch is open wakes the worker at once.
  played.Reset();
  count = 0;
  action.BeginFrameBatch();
  std::thread other([&action] {
    action.Post(static_cast<GestureCode>(91));
    action.Post(static_cast<GestureCode>(91));
    action.Post(static_cast<GestureCode>(91));
  });
  other.join();
  EXPECT_TRUE(played.Wait(2000));
  action.EndFrameBatch();  // nothing held: no further wake-up
  EXPECT_EQ(queued(), 0u);
  action.Stop();
  EXPECT_GE(action.WakeCount(), 2u);
}

TEST(GestureQueueWorkerTest, PostFromTheSinkIsRefused) {
  LogCapture log;
  TouchAction action(platform::SystemClock(), TouchAction::Driver::kWorker);
  platform::Event played;
  std::atomic<int> count{0};
  action.SetSink([&](const GestureEvent*) {
    action.Post(kGestureMove, {3, 4});
    ++count;
    played.Set();
  });
  action.Post(kGestureTouchEnd);
  ASSERT_TRUE(played.Wait(1000));
  action.Stop();
  EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(action.Inspect([](const GestureQueueCore& core) { return core.QueuedCount(); }), 0u);
  EXPECT_EQ(CountOf(log.Text(), " gesture queue: a post from the gesture sink is refused\n"), 1u);
}

TEST(GestureQueueManualTest, CallsFromTheSinkAreRefusedWithoutDeadlock) {
  LogCapture log;
  platform::FakeClock clock(1000);
  TouchAction action(clock, TouchAction::Driver::kManual);
  std::vector<int16_t> played;
  action.SetSink([&](const GestureEvent* event) {
    played.push_back(event->code);
    action.RequestKeepNext();
    action.RequestWakeNext();
    action.Post(kGestureMove, {1, 2});
    action.RunDue();
    action.SetSink({});
  });
  action.Post(kGestureTouchEnd);
  action.RunDue();
  action.Post(kGestureUp, {1, 2});
  action.RunDue();
  EXPECT_EQ(played, (std::vector<int16_t>{90, 7}));
  EXPECT_EQ(action.Inspect([](const GestureQueueCore& core) {
    return core.QueuedCount() + core.KeepNextRequested() + core.WakeNextRequested();
  }), 0u);
  EXPECT_EQ(CountOf(log.Text(), " gesture queue: a post from the gesture sink is refused\n"), 1u);
}

}  // namespace
}  // namespace gestures_gesture_queue_test
}  // namespace gesturetest
