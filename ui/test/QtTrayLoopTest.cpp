// The Qt loop on the offscreen platform.
#include "ui/QtTrayLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <thread>
#include <vector>

#include "ui/LeakSuppressions.h"
#include "ui/test/QtTestApp.h"
#include "platform/Clock.h"

namespace ui_qt_tray_loop_test {
namespace {

using ui::QtTrayLoop;

using uitest::PumpUntil;

TEST(QtTrayLoopTest, PostsFromOtherThreadsRunOnTheGuiThreadInOrder) {
  uitest::App();
  QtTrayLoop loop;
  std::vector<int> ran;
  std::thread poster([&] {
    // Each task carries its own copy of i. The vector has no lock, so this works only if the tasks
    // run on the thread that pumps.
    for (int i = 0; i < 5; ++i) loop.Post([&ran, i] { ran.push_back(i); });
  });
  // All five posts are made before this thread starts to pump, so the test sees them as a waiting
  // queue.
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 5; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtTrayLoopTest, TasksAndTicksThatComeDuringATaskWaitForIt) {
  uitest::App();
  QtTrayLoop loop;
  std::vector<std::string> order;
  loop.SetTimerHandler([&](int id) { order.push_back("tick " + std::to_string(id)); });
  loop.Post([&] {
    order.push_back("outer begins");
    // A 1 ms timer falls due many times during the 50 ms nested loop below, so a tick that was not
    // held back would land between the two outer entries.
    loop.SetTimer(7, 1);
    loop.Post([&] { order.push_back("inner"); });
    // A nested event loop, as a modal box runs.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50) QApplication::processEvents(QEventLoop::AllEvents, 5);
    order.push_back("outer ends");
    loop.KillTimer(7);
  });
  // Three entries are the two outer ones and the inner one, so the wait ends only after the inner
  // task has run.
  ASSERT_TRUE(PumpUntil([&] { return !order.empty() && order.back() != "outer begins" && order.size() >= 3; }));
  for (int i = 0; i < 20; ++i) uitest::Pump();  // let anything left run
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "outer begins");
  EXPECT_EQ(order[1], "outer ends");
  EXPECT_EQ(order[2], "inner");
  // The timer was killed before its waiting tick could run: no tick at all.
  EXPECT_EQ(std::count(order.begin(), order.end(), "tick 7"), 0);
}

TEST(QtTrayLoopTest, TimersTickUntilKilledAndNothingRunsAfterStop) {
  uitest::App();
  QtTrayLoop loop;
  int ticks = 0;
  loop.SetTimerHandler([&](int id) {
    // The handler kills its own timer while running its third tick; a fourth tick would make the
    // count below 4.
    if (id == 3 && ++ticks == 3) loop.KillTimer(3);
  });
  loop.SetTimer(3, 5);
  EXPECT_TRUE(loop.IsTimerSet(3));
  ASSERT_TRUE(PumpUntil([&] { return !loop.IsTimerSet(3); }));
  EXPECT_EQ(ticks, 3);
  bool ran = false;
  // Stop comes before Post, so this covers a task posted to a stopped loop, not one already
  // waiting.
  loop.Stop();
  loop.Post([&] { ran = true; });
  uitest::Pump();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ui_qt_tray_loop_test
