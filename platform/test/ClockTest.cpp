/*
 * Covers 32-bit millisecond arithmetic across the wrap to zero, and a fake clock that replaces the
 * process clock for a scope.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

namespace platform_clock_test {
namespace {

TEST(ClockTest, ElapsedIsWrapSafe) {
  // 0xFFFFFFF0 is 16 below the wrap, and 5 more make 21.
  EXPECT_EQ(platform::ElapsedMs(5, 0xFFFFFFF0u), 21u);
  EXPECT_EQ(platform::DiffMs(5, 0xFFFFFFF0u), 21);
  EXPECT_EQ(platform::DiffMs(0xFFFFFFF0u, 5), -21);
  EXPECT_EQ(platform::ElapsedMs(1000, 1000), 0u);
}

TEST(ClockTest, FakeClockOverridesTheProcessClockForItsScope) {
  platform::FakeClock fake(0xFFFFFF00u);
  // Read from the real clock: creating the fake changes nothing until the override below.
  const uint32_t before_override = platform::NowMs();
  {
    platform::ScopedClockOverride use(fake);
    EXPECT_EQ(platform::NowMs(), 0xFFFFFF00u);
    const uint32_t start = platform::NowMs();
    fake.Advance(0x200);  // across the wrap
    EXPECT_EQ(platform::NowMs(), 0x100u);
    EXPECT_EQ(platform::ElapsedMs(platform::NowMs(), start), 0x200u);
    fake.Set(42);
    EXPECT_EQ(platform::CurrentClock().NowMs(), 42u);
  }
  // The real clock is back: monotonic, never behind what it said before.
  EXPECT_GE(platform::DiffMs(platform::NowMs(), before_override), 0);
}

}  // namespace
}  // namespace platform_clock_test
