// The message boxes and dialogs of a program that ends on the offscreen platform:
// QtAlertSink::CancelAll and RejectOpenDialogs.
#include "ui/QtDesktop.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMenu>
#include <QPoint>
#include <QTimer>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ui/test/QtTestApp.h"

namespace ui_qt_desktop_test {
namespace {

using platform::AlertButtons;
using platform::AlertRequest;
using platform::AlertResult;

// Runs `action` on the GUI thread once the nested loop of whatever is opened next runs.
void Soon(std::function<void()> action) { QTimer::singleShot(50, qApp, std::move(action)); }

TEST(QtDesktopTest, CancelAllClosesTheOpenBoxesInnermostFirstAndAnswersCancelFromNowOn) {
  uitest::App();
  ui::QtAlertSink sink;
  std::vector<std::string> shown;
  sink.SetOnShow([&](const AlertRequest& r) { shown.push_back(r.text); });
  AlertResult inner = AlertResult::kOk;
  // The outer box opens a second one from its nested loop; then the end comes.
  Soon([&] {
    Soon([&] { sink.CancelAll(); });
    inner = sink.Show({"", "inner", AlertButtons::kOk});
  });
  const AlertResult outer = sink.Show({"", "outer", AlertButtons::kYesNo});
  EXPECT_EQ(outer, AlertResult::kCancel);
  EXPECT_EQ(inner, AlertResult::kCancel);
  EXPECT_TRUE(sink.Cancelling());

  // Later alerts, on this thread or another, are answered at once without a box.
  EXPECT_EQ(sink.Show({"", "later", AlertButtons::kOk}), AlertResult::kCancel);
  std::thread other([&] { EXPECT_EQ(sink.Show({"", "other", AlertButtons::kRetryCancel}), AlertResult::kCancel); });
  other.join();
  EXPECT_EQ(shown, (std::vector<std::string>{"outer", "inner"}));
}

TEST(QtDesktopTest, AnAlertOfAnotherThreadWaitingOnItsBoxGetsCancel) {
  uitest::App();
  ui::QtAlertSink sink;
  bool open = false;
  // The box runs its own loop on this thread; the end comes from inside it.
  sink.SetOnShow([&](const AlertRequest&) {
    open = true;
    Soon([&] { sink.CancelAll(); });
  });
  std::future<AlertResult> answer =
      std::async(std::launch::async, [&] { return sink.Show({"", "from a worker", AlertButtons::kYesNo}); });
  ASSERT_TRUE(uitest::PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(open);
  EXPECT_EQ(answer.get(), AlertResult::kCancel);
}

TEST(QtDesktopTest, RejectOpenDialogsEndsNestedModalDialogsAndMenus) {
  uitest::App();
  QDialog outer;
  QDialog inner(&outer);
  QMenu menu;
  menu.addAction(QStringLiteral("item"));
  int inner_result = -1;
  bool menu_closed = false;
  Soon([&] {
    Soon([&] {
      Soon([&] {
        ui::RejectOpenDialogs();
        menu_closed = !menu.isVisible();
      });
      menu.exec(QPoint(0, 0));
    });
    inner_result = inner.exec();
  });
  EXPECT_EQ(outer.exec(), QDialog::Rejected);
  EXPECT_EQ(inner_result, QDialog::Rejected);
  EXPECT_TRUE(menu_closed);
  // Nothing open: nothing to do.
  ui::RejectOpenDialogs();
}

}  // namespace
}  // namespace ui_qt_desktop_test
