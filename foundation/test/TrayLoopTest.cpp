// The dialog's one thread: posted tasks in order, window timers that tick every
// period until killed, on a manual and on a threaded loop.
#include "foundation/TrayLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace foundation_tray_loop_test {
namespace {

using foundation::ManualLoop;
using foundation::ThreadLoop;

TEST(TrayLoopTest, ManualLoopTicksTimersInTimeOrderWithTheClockAtTheirDueTime) {
  ManualLoop loop(1000);
  std::vector<std::string> events;
  loop.SetTimerHandler([&](int id) {
    events.push_back(std::to_string(id) + "@" + std::to_string(loop.NowMs()));
    if (id == 26) loop.KillTimer(26);                       // one-shot by its own tick
    if (id == 25) loop.Post([&] { events.push_back("task"); });  // runs before the next tick
  });
  loop.SetTimer(25, 1000);
  loop.SetTimer(26, 1500);
  loop.Post([&] { events.push_back("first"); });
  loop.Advance(3000);
  EXPECT_EQ((std::vector<std::string>{"first", "25@2000", "task", "26@2500", "25@3000", "task", "25@4000",
                                      "task"}),
            events);
  EXPECT_EQ(4000u, loop.NowMs());
  EXPECT_TRUE(loop.IsTimerSet(25));
  EXPECT_FALSE(loop.IsTimerSet(26));

  // Setting a running timer again starts its period anew.
  events.clear();
  loop.Advance(500);
  loop.SetTimer(25, 1000);
  loop.Advance(900);
  EXPECT_TRUE(events.empty());
  loop.Advance(100);
  EXPECT_EQ((std::vector<std::string>{"25@5500", "task"}), events);
}

TEST(TrayLoopTest, ThreadLoopRunsTasksInOrderAndTicksOnItsInjectedClock) {
  platform::FakeClock clock(0);
  ThreadLoop loop(clock);
  std::atomic<int> ticks{0};
  std::vector<int> order;
  loop.SetTimerHandler([&](int) { ticks.fetch_add(1); });
  ASSERT_TRUE(loop.Start());
  loop.RunSync([&] { loop.SetTimer(31, 10000); });
  for (int i = 0; i < 50; ++i) loop.Post([&order, i] { order.push_back(i); });
  loop.RunSync([] {});
  ASSERT_EQ(50u, order.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i, order[static_cast<size_t>(i)]);
  EXPECT_EQ(0, ticks.load());

  clock.Advance(10000);
  loop.Wake();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ticks.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(1, ticks.load());
  loop.Stop();
  loop.Post([&] { order.push_back(99); });  // dropped once stopped
  EXPECT_EQ(50u, order.size());
}

}  // namespace
}  // namespace foundation_tray_loop_test
