/*
 * Exercises the handle, event and thread helpers that share the KvHandle type, checking each
 * result against the kWait codes. Events come first, because the thread tests use one as a gate: a
 * thread blocks on it until the test sets it, which makes "still running" and "ended" states the
 * test can choose. A thread's own handle is then waited on like an event. Waits use a timeout of 0
 * where the state is already known.
 */
#include "foundation/ThreadPrimitives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace foundation_thread_primitives_test {
namespace {

using namespace JY_KV_Service;

TEST(ThreadPrimitivesTest, HandleValidity) {
  KvHandle h = KvHandle::Invalid();
  EXPECT_FALSE(HandleIsValid(h));
  HandleCloseIfValid(h);
  EXPECT_TRUE(h.IsInvalidValue());  // left alone
  HandleInit(h);
  EXPECT_TRUE(h.IsNull());
  EXPECT_FALSE(HandleIsValid(h));
  EXPECT_EQ(EventWait(h, 0), kWaitFailedResult);
  EXPECT_FALSE(EventSet(h));
  ASSERT_TRUE(EventCreate(h));
  EXPECT_TRUE(HandleIsValid(h));
  KvHandle copy = h;  // refers to the same event
  EXPECT_TRUE(EventSet(copy));
  // Closing nulls only the variable passed in. The signal set through `copy` is still pending on
  // the shared event, so the wait through `h` succeeds.
  HandleClose(copy);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(EventWait(h, 0), kWaitObject0);  // still alive through `h`
}

TEST(ThreadPrimitivesTest, EventsAreAutoResetAndWaitAnyGivesTheLowestSetIndex) {
  std::vector<KvHandle> events(3);
  for (auto& e : events) ASSERT_TRUE(EventCreate(e));
  EXPECT_EQ(EventWait(events[0], 0), kWaitTimeoutResult);
  EventSet(events[0]);
  EXPECT_EQ(EventWait(events[0], 0), kWaitObject0);
  EXPECT_EQ(EventWait(events[0], 0), kWaitTimeoutResult);  // cleared by the wait

  EventSet(events[2]);
  EventSet(events[1]);
  // Events 1 and 2 are both set, so index 1 is reported and only that one is consumed. The next
  // wait therefore finds index 2.
  EXPECT_EQ(EventWaitAny(3, events.data(), 0), kWaitObject0 + 1);
  EXPECT_EQ(EventWaitAny(events, 0), kWaitObject0 + 2);
  EventSet(events[1]);
  EventReset(events[1]);
  EXPECT_EQ(EventWaitAny(events, 0), kWaitTimeoutResult);

  // One null handle fails the whole wait at once instead of being skipped, and so does a count of
  // zero.
  std::vector<KvHandle> with_null = {events[0], KvHandle()};
  EXPECT_EQ(EventWaitAny(with_null, 0), kWaitFailedResult);
  EXPECT_EQ(EventWaitAny(0, events.data(), 0), kWaitFailedResult);
}

unsigned ClassicRoutine(void* arg) {
  auto* gate = static_cast<KvHandle*>(arg);
  EventWait(*gate, kWaitInfinite);
  return 7;
}

TEST(ThreadPrimitivesTest, ThreadRunsUntilReleasedAndItsHandleIsSetWhenItEnds) {
  KvHandle gate, thread;
  ASSERT_TRUE(EventCreate(gate));
  uint32_t id = 0;
  ASSERT_TRUE(ThreadStart(thread, ClassicRoutine, &gate, &id));
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(ThreadIsRunning(thread));
  EXPECT_TRUE(ThreadSetPriority(thread, platform::ThreadPriority::kBelowNormal));
  ThreadSetPriority(thread, platform::ThreadPriority::kTimeCritical);  // best effort
  EXPECT_EQ(EventWait(thread, 0), kWaitTimeoutResult);

  EventSet(gate);
  // The ten second bound turns a thread that fails to end into a test failure instead of a hang.
  EXPECT_EQ(EventWait(thread, 10000), kWaitObject0);
  ThreadJoin(thread);
  EXPECT_FALSE(ThreadIsRunning(thread));
  EXPECT_FALSE(ThreadSetPriority(thread, platform::ThreadPriority::kNormal));
  HandleClose(thread);
  ThreadJoin(thread);  // nothing for a closed handle
}

TEST(ThreadPrimitivesTest, ClosingTheLastHandleOfARunningThreadWaitsForIt) {
  std::atomic<bool> finished{false};
  KvHandle gate, thread;
  ASSERT_TRUE(EventCreate(gate));
  ASSERT_TRUE(ThreadStart(thread, [&] {
    EventWait(gate, kWaitInfinite);
    finished = true;
    return 0u;
  }));
  // The gate must open before the close, which blocks until the routine returns. There is no
  // ThreadJoin here, so `finished` can be true only if HandleClose waited.
  EventSet(gate);
  HandleClose(thread);
  EXPECT_TRUE(finished.load());
}

TEST(ThreadPrimitivesTest, ThreadThatCannotStartLeavesTheHandleAlone) {
  KvHandle thread = KvHandle::Invalid();
  platform::FailNextThreadStartsForTesting(1);
  EXPECT_FALSE(ThreadStart(thread, [] { return 0u; }));
  EXPECT_TRUE(thread.IsInvalidValue());
}

}  // namespace
}  // namespace foundation_thread_primitives_test
