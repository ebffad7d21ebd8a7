#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>

#include "platform/Event.h"

namespace platform_thread_test {
namespace {

TEST(ThreadTest, RunsJoinsAndRefusesASecondStartWhileHeld) {
  platform::Event gate;
  platform::Thread thread;
  std::atomic<int> runs{0};
  ASSERT_TRUE(thread.Start([&] {
    gate.Wait();
    ++runs;
  }, "worker"));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_FALSE(thread.Start([] {}));  // still held
  gate.Set();
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.Joinable());
  thread.Join();  // twice: nothing
  EXPECT_EQ(runs.load(), 1);
  ASSERT_TRUE(thread.Start([&] { ++runs; }));  // a joined thread object can start again
  thread.Join();
  EXPECT_EQ(runs.load(), 2);
}

TEST(ThreadTest, JoinFromTheThreadItselfReturnsAtOnce) {
  platform::Thread thread;
  platform::Event done;
  ASSERT_TRUE(thread.Start([&] {
    thread.Join();  // would deadlock if not refused
    done.Set();
  }));
  EXPECT_TRUE(done.Wait(10000));
  thread.Join();
}

// The routine's first act sees the object Start filled in: its own handle and state
// (before, Start stored them after the thread had begun; ThreadSanitizer reported the
// handle read by the new thread against its store).
TEST(ThreadTest, RoutineSeesItsOwnHandleFromItsFirstStep) {
  for (int round = 0; round < 20; ++round) {
    platform::Thread thread;
    std::atomic<bool> current{false};
    std::atomic<bool> running{false};
    ASSERT_TRUE(thread.Start([&] {
      current = thread.IsCurrent();
      running = thread.IsRunning();
      thread.Join();  // refused on its own thread, without a race on the handle
    }));
    thread.Join();
    EXPECT_TRUE(current.load()) << round;
    EXPECT_TRUE(running.load()) << round;
  }
}

TEST(ThreadTest, ThreadDestroyedByItsOwnRoutineDoesNotAbort) {
  auto thread = std::make_shared<platform::Thread>();
  platform::Event go, done;
  ASSERT_TRUE(thread->Start([&] {
    go.Wait();
    thread.reset();  // the last owner goes on the thread itself
    done.Set();
  }));
  go.Set();
  EXPECT_TRUE(done.Wait(10000));
}

TEST(ThreadTest, PriorityIsBestEffortAndLoweringWorks) {
  platform::Event gate, applied;
  std::atomic<int> nice_seen{-100};
  platform::Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    applied.Wait();
    nice_seen = getpriority(PRIO_PROCESS, static_cast<id_t>(platform::CurrentThreadId()));
    gate.Wait();
  }));
  EXPECT_TRUE(thread.SetPriority(platform::ThreadPriority::kLowest));
  applied.Set();
  thread.SetPriority(platform::ThreadPriority::kTimeCritical);  // allowed or refused, never fatal
  gate.Set();
  thread.Join();
  EXPECT_EQ(nice_seen.load(), 10);
  EXPECT_FALSE(thread.SetPriority(platform::ThreadPriority::kNormal));  // not running any more
}

TEST(ThreadTest, StartFailureHookMakesStartsFail) {
  platform::FailNextThreadStartsForTesting(2);
  platform::Thread a;
  EXPECT_FALSE(a.Start([] {}));
  EXPECT_FALSE(a.Start([] {}));
  EXPECT_TRUE(a.Start([] {}));
  a.Join();
}

}  // namespace
}  // namespace platform_thread_test
