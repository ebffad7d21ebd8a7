// The Qt loop and the progress window on the offscreen platform.
#include "host/ui/QtTrayLoop.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProgressBar>

#include <algorithm>
#include <thread>
#include <vector>

#include "host/ui/ProgressDialog.h"
#include "foundation/UIStringImpl.h"
#include "host/ui/LeakSuppressions.h"
#include "host/ui/test/QtTestApp.h"
#include "platform/Clock.h"

namespace {

using hostui::QtTrayLoop;

// Waits on Qt's event loop until `done` or two seconds passed.
template <typename F>
bool PumpUntil(F done) {
  // Each round handles events for at most 10 ms, so `done` is asked often and the limit is overrun
  // only slightly.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more, so a condition met in the very last round still counts.
  return done();
}

TEST(QtTrayLoopTest, PostsFromOtherThreadsRunOnTheGuiThreadInOrder) {
  hostuitest::App();
  QtTrayLoop loop;
  // Needs no lock: the poster thread only queues the tasks, and they run here while the test
  // pumps.
  std::vector<int> ran;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) loop.Post([&ran, i] { ran.push_back(i); });
  });
  // Joined before any pumping, so all five tasks are queued before the first one runs.
  poster.join();
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 5; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

// The outer task sets a 1 ms timer, posts a second task and then spins a nested event loop for 50
// ms. Both come due inside that loop, yet neither may run until the outer task has returned.
TEST(QtTrayLoopTest, TasksAndTicksThatComeDuringATaskWaitForIt) {
  hostuitest::App();
  QtTrayLoop loop;
  std::vector<std::string> order;
  loop.SetTimerHandler([&](int id) { order.push_back("tick " + std::to_string(id)); });
  loop.Post([&] {
    order.push_back("outer begins");
    loop.SetTimer(7, 1);
    loop.Post([&] { order.push_back("inner"); });
    // A nested event loop, as a modal box runs.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 50) QApplication::processEvents(QEventLoop::AllEvents, 5);
    order.push_back("outer ends");
    loop.KillTimer(7);
  });
  ASSERT_TRUE(PumpUntil([&] { return !order.empty() && order.back() != "outer begins" && order.size() >= 3; }));
  // The condition is never true, so this pumps for the full two seconds; its false result is
  // ignored on purpose.
  PumpUntil([] { return false; });  // let anything left run
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "outer begins");
  EXPECT_EQ(order[1], "outer ends");
  EXPECT_EQ(order[2], "inner");
  // The timer was killed before its waiting tick could run: no tick at all.
  EXPECT_EQ(std::count(order.begin(), order.end(), "tick 7"), 0);
}

TEST(QtTrayLoopTest, TimersTickUntilKilledAndNothingRunsAfterStop) {
  hostuitest::App();
  QtTrayLoop loop;
  int ticks = 0;
  // The timer is killed from inside its own handler, on the third tick; a fourth would show in the
  // count below.
  loop.SetTimerHandler([&](int id) {
    if (id == 3 && ++ticks == 3) loop.KillTimer(3);
  });
  loop.SetTimer(3, 5);
  EXPECT_TRUE(loop.IsTimerSet(3));
  ASSERT_TRUE(PumpUntil([&] { return !loop.IsTimerSet(3); }));
  EXPECT_EQ(ticks, 3);
  bool ran = false;
  // Stop comes before the post, so the task must be dropped, not kept for a later pump.
  loop.Stop();
  loop.Post([&] { ran = true; });
  hostuitest::Pump();
  EXPECT_FALSE(ran);
}

TEST(ProgressDialogTest, ShowsItsTextAndStepsItsBarAboveOtherWindows) {
  hostuitest::App();
  hostui::ProgressDialog dialog;
  dialog.SetTitle("Progress");
  dialog.show();
  EXPECT_EQ(dialog.View().GetText(host::ProgressDialogLogic::kIdText),
            JY_KV_Service::UIStringImpl::Instance()->A(98));
  auto* bar = qobject_cast<QProgressBar*>(dialog.View().Widget(host::ProgressDialogLogic::kIdBar));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(dialog.Loop().IsTimerSet(host::ProgressDialogLogic::kTimerStep));
  // The wait ends on any change from this value, whatever the step size.
  const int before = bar->value();
  ASSERT_TRUE(PumpUntil([&] { return bar->value() != before; }));
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace
