/*
 * Checks the event waits with one thread, apart from one test where a second thread does the Set.
 * A default event is consumed by the wait it satisfies, while a manual-reset one stays set until
 * Reset.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"

namespace platform_event_test {
namespace {

TEST(EventTest, WaitAnyReturnsLowestSetIndexAndConsumesOnlyIt) {
  platform::Event stop, data;
  stop.Set();
  data.Set();
  EXPECT_EQ(platform::WaitAny({&stop, &data}, 0), 0);
  EXPECT_FALSE(stop.IsSet());
  EXPECT_TRUE(data.IsSet());
  EXPECT_EQ(platform::WaitAny({&stop, &data}, 0), 1);
  EXPECT_EQ(platform::WaitAny({&stop, &data}, 10), platform::kWaitTimeout);
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
  platform::Event e(platform::Event::Mode::kManualReset);
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(EventTest, SetFromAnotherThreadWakesWaiter) {
  platform::Event a, b;
  std::thread t([&] {
    platform::SleepMs(20);
    b.Set();
  });
  // The index returned is the position in the list, so b gives 1; a is never set.
  EXPECT_EQ(platform::WaitAny({&a, &b}, platform::kInfinite), 1);
  t.join();
}

TEST(EventTest, EventListedTwiceLeavesNoWaiterBehind) {
  platform::Event e;
  EXPECT_EQ(platform::WaitAny({&e, &e}, 0), platform::kWaitTimeout);
  e.Set();  // would touch the finished wait's record if it were still listed
  EXPECT_EQ(platform::WaitAny({&e, &e}, 0), 0);
}

TEST(EventTest, TimedWaitEndsWithoutASet) {
  platform::Event e(platform::Event::Mode::kManualReset);
  EXPECT_FALSE(e.Wait(5));
  // An empty list is a failure and not a timeout, since nothing could ever end such a wait.
  EXPECT_EQ(platform::WaitAny(std::span<platform::Event* const>(), 0), platform::kWaitFailed);
}

}  // namespace
}  // namespace platform_event_test
