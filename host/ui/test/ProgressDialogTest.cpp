// The progress window on the offscreen platform.
#include "host/ui/ProgressDialog.h"

#include <gtest/gtest.h>

#include <QProgressBar>

#include "foundation/UIStringImpl.h"
#include "ui/LeakSuppressions.h"
#include "ui/test/QtTestApp.h"

namespace host_ui_progress_dialog_test {
namespace {

using uitest::PumpUntil;

// The dialog runs on its own loop, so nothing steps the bar by hand: the step timer must already
// be set once the window is shown, and pumping Qt's events is enough to make it fire.
TEST(ProgressDialogTest, ShowsItsTextAndStepsItsBarAboveOtherWindows) {
  uitest::App();
  hostui::ProgressDialog dialog;
  dialog.SetTitle("Progress");
  dialog.show();
  EXPECT_EQ(dialog.View().GetText(host::ProgressDialogLogic::kIdText),
            JY_KV_Service::UIStringImpl::Instance()->A(98));
  auto* bar = qobject_cast<QProgressBar*>(dialog.View().Widget(host::ProgressDialogLogic::kIdBar));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(dialog.Loop().IsTimerSet(host::ProgressDialogLogic::kTimerStep));
  // Compares with the value at this moment, so neither the start value nor the step size matters.
  const int before = bar->value();
  ASSERT_TRUE(PumpUntil([&] { return bar->value() != before; }));
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

}  // namespace
}  // namespace host_ui_progress_dialog_test
