// The recogniser's front: point bookkeeping, the primary touch, bad input, the state
// changes, the one-second-point state, and a long random run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "gestures/recognizer/GestureQueueCore.h"
#include "gestures/recognizer/OneSecondPointStateHandler.h"
#include "gestures/recognizer/TouchManager.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/RecognizerHarness.h"

namespace gesturetest {
namespace gestures_touch_manager_test {
namespace {

using namespace JY_KV_Service;

// Feeds hand-written and random points to the touch recogniser and compares the gestures it plays
// with exact expectations. Most tests pass rows to a RecognizerHarness, settle it, then read the
// played codes and the manager's context. The threaded tests and the random run build a
// TouchAction, put a TouchManager on top of it and collect gestures in a sink that is set before
// Start. Where a worker plays, the queue is stopped before the final counts are read. The
// process-wide pair is created and destroyed within a single test, which relies on finding none at
// its start.
class TouchManagerTest : public GestureStateTest {};

// The return value of a feed is the hook's latest result, which the manager keeps. A point that
// never reaches the hook therefore returns the result of the one before it.
TEST_F(TouchManagerTest, HookSeesEveryPointButNoneAndItsResultIsReturned) {
  RecognizerHarness h;
  std::vector<int32_t> seen;
  uint8_t answer = 7;
  // The lambda captures by reference, so changing answer below changes what the next hook call
  // returns.
  h.manager().SetPointHook([&](const GesturePoint* point) {
    seen.push_back(point->action);
    return answer;
  });
  EXPECT_EQ(h.FeedPoint({1, 100, 200, 10, 10, D}), 7);
  // Changed before a point that must skip the hook: getting 7 back shows the kept result was
  // returned, while 9 would mean the hook had run.
  answer = 9;
  EXPECT_EQ(h.FeedPoint({1, 300, 400, 10, 10, kPointNone}), 7);  // 3: nothing, not even the hook
  EXPECT_EQ(h.manager().Context().x, 100);
  EXPECT_EQ(h.FeedPoint({1, 300, 400, 10, 10, 42}), 9);  // unknown: only the current point changes
  EXPECT_EQ(h.manager().Context().x, 300);
  EXPECT_EQ(h.manager().Context().points.at(1).x, 100);
  // A null point also returns the kept result, here 9 from the unknown action, and adds no entry
  // to seen.
  EXPECT_EQ(h.manager().ProcessPoint(nullptr), 9);
  EXPECT_EQ(seen, (std::vector<int32_t>{D, 42}));
}

TEST_F(TouchManagerTest, FrameEventsReachTheStateButNotTheTouches) {
  struct Recorder : StateHandler {
    std::vector<int32_t> frames;
    int OnFrameBegin(GestureContext& context, TouchManager&) override {
      frames.push_back(context.frameNumber);
      frames.push_back(context.frameValue);
      return 0;
    }
    int OnFrameEnd(GestureContext& context, TouchManager&) override {
      // The touch count is stored negated to stand apart from the begin values: one touch would
      // give -1, and the expected 0 means none.
      frames.push_back(-static_cast<int32_t>(context.points.size()));
      return 0;
    }
  };
  RecognizerHarness h;
  auto recorder = std::make_unique<Recorder>();
  // The manager takes ownership of the handler on the next line, so this plain pointer is the way
  // to read the frames afterwards. It stays usable because the handler is not replaced while it is
  // the current state.
  Recorder* seen = recorder.get();
  ASSERT_TRUE(h.manager().InstallHandler(kStateTwoPoints, std::move(recorder)));
  h.manager().ChangeState({kStateTwoPoints, true});
  EXPECT_FALSE(h.manager().InstallHandler(kStateTwoPoints, std::make_unique<StateHandler>()));  // current
  // Frame points reuse the touch fields: the id slot arrives as frameNumber (-5) and the x slot as
  // frameValue (77). Neither may create a touch with id -5.
  h.FeedPoint({-5, 77, 0, 0, 0, kPointFrameBegin});
  h.FeedPoint({-5, 0, 0, 0, 0, kPointFrameEnd});
  EXPECT_EQ(seen->frames, (std::vector<int32_t>{-5, 77, 0}));
  EXPECT_TRUE(h.manager().Context().points.empty());
}

// When the primary touch lifts, the remaining touch with the latest down time takes over. In the
// first case ids 2 and 3 went down at 10 and 20, so 3 follows 1. In the second both went down at
// 10, so the lower id 2 wins although it was fed last.
TEST_F(TouchManagerTest, PrimaryPassesToTheLatestDown) {
  struct Case {
    const char* what;
    std::vector<TouchRow> rows;
    int16_t primary;  // after the rows
    Codes expected;
  };
  // Code 88 is expected in the cases where the primary lifts while another touch is still down. It
  // is absent from the third, where id 2 lifts and id 1 simply stays primary. An id of -1 means
  // that no touch is left.
  const Case cases[] = {
      {"latest down wins",
       {{0, 1, D, 1000, 9000}, {10, 2, D, 2000, 9000}, {20, 3, D, 3000, 9000}, {30, 1, U, 1100, 9000}},
       3, {86, 0, 64, 65, 88, 71, 72, 73}},
      {"equal times: lowest id",
       {{0, 5, D, 1000, 9000}, {10, 3, D, 2000, 9000}, {10, 2, D, 3000, 9000}, {30, 5, U, 1100, 9000}},
       2, {86, 0, 64, 65, 88, 71, 72, 73}},
      {"a touch that is not primary lifts",
       {{0, 1, D, 1000, 9000}, {10, 2, D, 2000, 9000}, {30, 2, U, 2000, 9000}},
       1, {86, 0, 40, 46, 47, 64}},
      {"the last touch lifts", {{0, 1, D, 1000, 9000}, {10, 2, D, 2000, 9000}, {30, 1, U, 1100, 9000},
                                {40, 2, U, 2000, 9000}},
       -1, {86, 0, 40, 88, 46, 47, 64, 89, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h;
    h.Feed(c.rows);
    h.Settle();
    EXPECT_EQ(h.manager().PrimaryId(), c.primary);
    EXPECT_EQ(h.PlayedCodes(), c.expected);
    // Find gives null when the gesture was not played, as in the case without a change of primary,
    // so the arguments are compared only when there are some.
    if (const PlayedGesture* changed = h.Find(kGesturePrimaryChanged)) {
      EXPECT_EQ(changed->args, (std::vector<double>{1100, 9000}));  // the lifted touch
    }
  }
}

// The first two cases expect the codes of a plain tap, because the stray up and the second down
// leave no trace. A move without a down is handled as a down followed by a move, which adds 87 and
// 6 to the tap's codes.
TEST_F(TouchManagerTest, BadInputIsIgnoredOrMended) {
  // Declared outside the loop so that it gathers the log of all the cases. The final count of one
  // then also shows that only the move without a down writes that line.
  LogCapture log;
  // The two ends of the 32-bit range are where differences and sums of raw coordinates would
  // overflow if they were used unbounded.
  const int32_t big = std::numeric_limits<int32_t>::max();
  const int32_t low = std::numeric_limits<int32_t>::min();
  const CodesCase cases[] = {
      {"up of an unknown id", {{0, 1, D, 500, 9000}, {50, 2, U, 0, 0}, {100, 1, U, 500, 9000}},
       {86, 0, 1, 89, 7, 8, 90}},
      {"repeated down", {{0, 1, D, 500, 9000}, {50, 1, D, 9000, 9000}, {100, 1, U, 500, 9000}},
       {86, 0, 1, 89, 7, 8, 90}},
      {"move without a down acts as a down", {{0, 1, M, 500, 9000}, {100, 1, U, 500, 9000}},
       {86, 0, 1, 87, 6, 89, 7, 8, 90}},
      {"coordinates far outside the touch space",
       {{0, 1, D, big, low, big, big}, {20, 1, M, low, big, big, big}, {40, 1, M, big, big, 1, 1},
        {60, 1, U, low, low}},
       {86, 0, 10, 87, 11, 87, 11, 89, 12, 90}},
  };
  for (const CodesCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h;
    h.Feed(c.rows);
    h.Settle();
    EXPECT_EQ(h.PlayedCodes(), c.expected);
    EXPECT_EQ(h.manager().CurrentIndex(), kStateWait);
    EXPECT_TRUE(h.manager().Context().points.empty());
  }
  EXPECT_EQ(CountOf(log.Text(), "[ERROR]:[1]: find a point which is move but havent down;\n"), 1u);
}

// Both states expect a touch to be down already. A new down without one closes the open sequence
// with 90 straight after 86, then continues as an ordinary tap: 0, 1, 89, 7, 8, 90.
TEST_F(TouchManagerTest, DownWithoutTouchRestartsTheSequence) {
  for (int32_t state : {kStateOnePoint, kStateOneSecondPoint}) {
    SCOPED_TRACE(state);
    LogCapture log;
    RecognizerHarness h;
    // Reached as the two-point state leaves it, but with no touch down.
    h.manager().ChangeState({state, state == kStateOneSecondPoint});
    h.Feed({{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}});
    h.Settle();
    // The one-second-point state ends with secondsingleend as it is left.
    EXPECT_EQ(h.PlayedCodes(), state == kStateOnePoint ? (Codes{86, 90, 0, 1, 89, 7, 8, 90})
                                                       : (Codes{86, 90, 0, 31, 1, 89, 7, 8, 90}));
    const std::string text = log.Text();
    // The two states log different texts. The search includes the closing bracket and the space,
    // so the shorter text cannot match inside the one with the @@ mark.
    EXPECT_EQ(CountOf(text, state == kStateOnePoint ? "]: no touch_end here\n" : "]: @@:no touch_end here\n"), 1u)
        << text;
  }
}

// Stands in for the two-point state: when one of two touches lifts, the other carries
// on in the one-second-point state.
class HandOverState : public StateHandler {
 public:
  // Only the up is handled, so the second down adds no code of its own. The expected lists go from
  // 86 and 0 directly to 88 and 29 at the lift.
  int OnUp(GestureContext&, TouchManager& manager) override {
    manager.ChangeState({kStateOneSecondPoint, false});
    return 0;
  }
};

// After id 1 lifts, code 29 carries the position of id 2, (20000, 9000), and code 30 its move to
// (21000, 9500). In the second case id 3 joins while id 2 is still down, so 31 ends the state but
// no 90 follows.
TEST_F(TouchManagerTest, OneSecondPointFollowsTheRemainingTouch) {
  const CodesCase cases[] = {
      {"the remaining touch moves and lifts",
       {{0, 1, D, 10000, 9000}, {30, 2, D, 20000, 9000}, {100, 1, U, 10000, 9000}, {150, 2, M, 21000, 9500},
        {200, 2, U, 21000, 9500}},
       {86, 0, 88, 29, 87, 30, 89, 31, 90}},
      {"a new touch joins it",
       {{0, 1, D, 10000, 9000}, {30, 2, D, 20000, 9000}, {100, 1, U, 10000, 9000}, {150, 3, D, 5000, 5000}},
       {86, 0, 88, 29, 31}},
  };
  for (const CodesCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h;
    ASSERT_TRUE(h.manager().InstallHandler(kStateTwoPoints, std::make_unique<HandOverState>()));
    h.Feed(c.rows);
    h.Settle();
    EXPECT_EQ(h.PlayedCodes(), c.expected);
    EXPECT_EQ(h.Find(29)->args, (std::vector<double>{20000, 9000}));
    if (const PlayedGesture* moved = h.Find(30)) {
      EXPECT_EQ(moved->args, (std::vector<double>{21000, 9500}));
    }
  }
  // The state ends (fresh) at the remaining touch's last position, also when a new
  // touch joins it.
  RecognizerHarness h;
  ASSERT_TRUE(h.manager().InstallHandler(kStateTwoPoints, std::make_unique<HandOverState>()));
  h.Feed(cases[0].rows);
  h.Settle();
  EXPECT_EQ(h.Find(31)->args, (std::vector<double>{21000, 9500}));
  RecognizerHarness joined;
  ASSERT_TRUE(joined.manager().InstallHandler(kStateTwoPoints, std::make_unique<HandOverState>()));
  joined.Feed(cases[1].rows);
  joined.Settle();
  EXPECT_EQ(joined.Find(31)->args, (std::vector<double>{20000, 9000}));
  EXPECT_EQ(joined.manager().CurrentIndex(), kStateTwoPoints);
}

// Covers the process-wide instances. Creating twice succeeds and keeps the first manager, which
// works on the process-wide TouchAction with its worker running.
TEST_F(TouchManagerTest, ProcessPairIsMadeOnceAndTornDownQueueFirst) {
  EXPECT_EQ(TouchManager::Instance(), nullptr);
  // A frame begin puts no touch down, so the manager is still in the wait state after it has been
  // fed.
  const GesturePoint frame{1, 1, 0, 0, 0, kPointFrameBegin};
  EXPECT_EQ(FeedGesturePoint(&frame), 1);  // no recogniser yet
  ASSERT_TRUE(TouchManager::Create());
  TouchManager* manager = TouchManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(TouchManager::Create());
  EXPECT_EQ(TouchManager::Instance(), manager);
  EXPECT_EQ(&manager->Action(), TouchAction::Instance());
  EXPECT_TRUE(manager->Action().WorkerRunning());
  // The answer 4 differs from the 1 returned without a recogniser, which proves that the free
  // function now reaches this manager.
  manager->SetPointHook([](const GesturePoint*) -> uint8_t { return 4; });
  manager->Start();
  EXPECT_EQ(FeedGesturePoint(&frame), 4);
  EXPECT_EQ(manager->CurrentIndex(), kStateWait);
  // The queue goes first because its worker may still be playing. Both are destroyed here so that
  // no later test starts with a live instance.
  TouchAction::DestroyInstance();
  TouchManager::Destroy();
  EXPECT_EQ(TouchManager::Instance(), nullptr);
}

// Point handlers feed from several threads; the feed mutex makes them take turns while
// the queue's worker plays.
TEST_F(TouchManagerTest, SeveralFeedersTakeTurns) {
  // The manager is built on the action, so the action is declared first and destroyed last.
  TouchAction action(platform::SystemClock(), TouchAction::Driver::kWorker);
  TouchManager manager(action, platform::SystemClock());
  // Atomic because the sink runs on the queue's worker while the test thread reads the count.
  std::atomic<int> played{0};
  action.SetSink([&played](const GestureEvent*) { ++played; });
  manager.Start();
  std::vector<std::thread> feeders;
  for (int16_t id = 1; id <= 3; ++id) {
    // The id is copied because the loop variable changes while the thread runs. The manager is
    // shared by reference on purpose.
    feeders.emplace_back([&manager, id] {
      for (int round = 0; round < 200; ++round) {
        // Each round ends with the up of its own id, so however the 1800 points interleave, no
        // touch may remain once the feeders are joined.
        const int32_t x = 1000 * id + round;
        const GesturePoint points[] = {{id, x, 5000, 100, 100, kPointDown},
                                       {id, x + 2000, 5000, 100, 100, kPointMove},
                                       {id, x + 2000, 5000, 100, 100, kPointUp}};
        for (const GesturePoint& point : points) FeedGesturePoint(manager, &point);
      }
    });
  }
  for (std::thread& feeder : feeders) feeder.join();
  // Stopped before the scope ends: played is declared after action and so dies first, while the
  // sink still refers to it.
  action.Stop();
  std::lock_guard lock(manager.FeedMutex());
  EXPECT_TRUE(manager.Context().points.empty());
  EXPECT_EQ(manager.PrimaryId(), -1);
  EXPECT_GT(played.load(), 0);
}

// Frames of ten moving touches as the point handler feeds them: the frame's gestures
// wake the queue's worker at most once per frame (its hold-back timeouts are no
// wake-ups of this count).
TEST_F(TouchManagerTest, TenMovingTouchesWakeTheQueueAtMostOncePerFrame) {
  TouchAction action(platform::SystemClock(), TouchAction::Driver::kWorker);
  TouchManager manager(action, platform::SystemClock());
  std::atomic<int> played{0};
  action.SetSink([&played](const GestureEvent*) { ++played; });
  manager.Start();
  // True when the queue is empty or is holding gestures back, which are the two situations in
  // which the worker has nothing to play at once.
  const auto asleep = [&action] {
    return action.Inspect([](const GestureQueueCore& core) { return core.QueuedCount() == 0 || core.Holding(); });
  };
  // Taken after Start, so wake-ups during start-up do not count against the frames.
  const uint64_t before = action.WakeCount();
  constexpr int kFrames = 60;
  for (int frame = 0; frame < kFrames; ++frame) {
    const GesturePoint begin{static_cast<int16_t>(frame), 0, 0, 0, 0, kPointFrameBegin};
    FeedGesturePoint(manager, &begin);
    for (int16_t id = 1; id <= 10; ++id) {
      const GesturePoint point{id, 2000 * id + 40 * frame, 8000 + 30 * frame, 300, 300,
                               frame == 0 ? kPointDown : kPointMove};
      FeedGesturePoint(manager, &point);
    }
    const GesturePoint end{static_cast<int16_t>(frame), 0, 0, 0, 0, kPointFrameEnd};
    FeedGesturePoint(manager, &end);
    // Waits for the worker to settle, for at least 0.4 seconds before giving up. A frame fed to a
    // worker that is still awake might need no wake-up, and the bound below would then show
    // little.
    for (int i = 0; i < 2000 && !asleep(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The bound is cumulative: at most 1 after the first frame and 60 after the last. One wake-up
    // per touch would pass it within the first frame.
    EXPECT_LE(action.WakeCount() - before, static_cast<uint64_t>(frame + 1));
  }
  action.Stop();
  EXPECT_GT(played.load(), 0);
}

// Many random one-finger sequences: each is bracketed by primarydown ... touchend, the
// recogniser ends every one in the wait state, and no token list passes its bound.
TEST_F(TouchManagerTest, LongRandomRun) {
  // With a fake clock and the manual driver, gestures are played only inside RunDue on this
  // thread, so plain variables are enough for the sink.
  platform::FakeClock clock(1000);
  TouchAction action(clock, TouchAction::Driver::kManual);
  TouchManager manager(action, clock);
  int open = 0;  // 1 between primarydown and touchend
  int sequences_closed = 0;
  // Collected with or-assignment, so a single break at any point of the run is still seen at the
  // end.
  bool bracket_broken = false;
  action.SetSink([&](const GestureEvent* event) {
    if (event->code == kGesturePrimaryDown) {
      bracket_broken |= open != 0;
      open = 1;
    } else if (event->code == kGestureTouchEnd) {
      bracket_broken |= open != 1;
      open = 0;
      ++sequences_closed;
    } else {
      bracket_broken |= open != 1;
    }
  });
  manager.Start();
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(44);
  auto uniform = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  int16_t frame = 0;
  auto feed = [&](int16_t id, int32_t x, int32_t y, int32_t size, int32_t what) {
    // Timeouts that fell due while the clock advanced must be played before the new point arrives.
    // The second RunDue plays what the point itself produced.
    action.RunDue();
    ++frame;
    const GesturePoint points[] = {{frame, frame, 0, 0, 0, kPointFrameBegin},
                                   {id, x, y, size, size, what},
                                   {frame, 0, 0, 0, 0, kPointFrameEnd}};
    for (const GesturePoint& point : points) FeedGesturePoint(manager, &point);
    action.RunDue();
  };
  constexpr int kSequences = 100000;
  size_t longest = 0;
  for (int s = 0; s < kSequences; ++s) {
    clock.Advance(static_cast<uint32_t>(uniform(0, 400)));
    const int16_t id = static_cast<int16_t>(uniform(0, 20));
    // Few places, so that taps pair into double taps; now and then a corner or a big contact.
    int32_t x = uniform(0, 3) * 10000 + uniform(0, 300);
    int32_t y = uniform(0, 3) * 10000 + uniform(0, 300);
    const int32_t size = uniform(0, 9) == 0 ? 1700 : 100;
    feed(id, x, y, size, uniform(0, 19) == 0 ? M : D);  // a move without a down now and then
    // One sequence in three has no moves and so can become a tap.
    const int moves = uniform(0, 2) == 0 ? 0 : uniform(1, 8);
    for (int m = 0; m < moves; ++m) {
      clock.Advance(static_cast<uint32_t>(uniform(1, 120)));
      // Eight steps of up to 2500 can carry a touch 20000 away from its start, so negative
      // coordinates occur as well.
      x += uniform(-2500, 2500);
      y += uniform(-2500, 2500);
      feed(id, x, y, uniform(0, 15) == 0 ? 1700 : size, M);
    }
    clock.Advance(static_cast<uint32_t>(uniform(0, 150)));
    feed(id, x, y, size, U);
    ASSERT_EQ(manager.CurrentIndex(), kStateWait);
    // Both numbers are read in one Inspect call, so they describe the same moment of the queue.
    const auto [queued, tokens] = action.Inspect([](const GestureQueueCore& core) {
      return std::pair{core.QueuedCount(), core.LongestTokenList()};
    });
    // A token list may be longer than the queue only by the fixed slack, so lists that kept
    // growing over the run would fail here.
    ASSERT_LE(tokens, queued + GestureQueueCore::kTokenSlack);
    longest = std::max(longest, tokens);
  }
  // Lets the last held-back gestures fall due. Without it the final sequence could still be open
  // when the counts are compared.
  clock.Advance(10000);
  action.RunDue();
  EXPECT_FALSE(bracket_broken);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(sequences_closed, kSequences);
  // Guards against an empty test: the bound above would also hold if no list ever had a token.
  EXPECT_GT(longest, 0u);
}

}  // namespace
}  // namespace gestures_touch_manager_test
}  // namespace gesturetest
