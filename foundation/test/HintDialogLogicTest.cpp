// The hint dialog's count-down on OK, on the manual loop.
#include "foundation/HintDialogLogic.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ControlView.h"
#include "foundation/TrayLoop.h"
#include "foundation/UIStringImpl.h"

namespace hint_dialog_logic_test {
namespace {

using foundation::HintDialogLogic;

// Expected labels are fetched by index, so the checks hold whatever the wording of the buttons is.
std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

TEST(HintDialogLogicTest, CountdownHoldsOkForItsTicks) {
  struct Case {
    bool set_content;  // else the defaults: "Warning", "Hint here", 10
    int countdown;
  };
  // The first case never calls SetContent, so its 10 has to match the default count. Both 0 and -3
  // are there to show that a negative count behaves like none.
  for (const Case& c : {Case{false, 10}, Case{true, 2}, Case{true, 0}, Case{true, -3}}) {
    foundation::ManualLoop loop;
    foundation::RecordingControlView view;
    HintDialogLogic hint(loop, view);
    if (c.set_content) hint.SetContent("Reset Touchscreen Data", "text", c.countdown);
    hint.OnInitDialog();
    EXPECT_EQ(view.Title(), c.set_content ? "Reset Touchscreen Data" : "Warning");
    EXPECT_EQ(view.GetText(HintDialogLogic::kIdText), c.set_content ? "text" : "Hint here");
    EXPECT_EQ(view.GetText(HintDialogLogic::kIdCancel), Ui(40));
    if (c.countdown <= 0) {
      EXPECT_EQ(view.GetText(HintDialogLogic::kIdOk), Ui(39));
      EXPECT_TRUE(view.IsEnabled(HintDialogLogic::kIdOk));
      EXPECT_FALSE(loop.IsTimerSet(HintDialogLogic::kTimerCountdown));
      continue;
    }
    EXPECT_EQ(view.GetText(HintDialogLogic::kIdOk), Ui(39) + "(" + std::to_string(c.countdown) + ")");
    // With a count of 2 the label reads (2) after init, (1) after one tick and (0) after two. OK
    // is still disabled at (0).
    for (int shown = c.countdown - 1; shown >= 0; --shown) {
      hint.OnTimer(HintDialogLogic::kTimerCountdown + 1);  // another timer changes nothing
      loop.Advance(HintDialogLogic::kCountdownMs);
      EXPECT_EQ(view.GetText(HintDialogLogic::kIdOk), Ui(39) + "(" + std::to_string(shown) + ")");
      EXPECT_FALSE(view.IsEnabled(HintDialogLogic::kIdOk));
    }
    // Reaching (0) is not the end: one further full tick is due. Stopping 1 ms short of it shows
    // that OK is not released early.
    loop.Advance(HintDialogLogic::kCountdownMs - 1);
    EXPECT_FALSE(view.IsEnabled(HintDialogLogic::kIdOk));
    loop.Advance(1);  // the last tick: (countdown + 1) * 900 ms in
    EXPECT_TRUE(view.IsEnabled(HintDialogLogic::kIdOk));
    EXPECT_EQ(view.GetText(HintDialogLogic::kIdOk), Ui(39));
    EXPECT_FALSE(loop.IsTimerSet(HintDialogLogic::kTimerCountdown));
  }
}

TEST(HintDialogLogicTest, CancelStopsTheCountdown) {
  foundation::ManualLoop loop;
  foundation::RecordingControlView view;
  HintDialogLogic hint(loop, view);
  hint.OnInitDialog();
  hint.OnCancel();
  EXPECT_FALSE(loop.IsTimerSet(HintDialogLogic::kTimerCountdown));
  // The default count of 10 would release OK after 11 ticks, so 20 ticks go well past the moment
  // at which a timer still running would have enabled it.
  loop.Advance(20 * HintDialogLogic::kCountdownMs);
  EXPECT_FALSE(view.IsEnabled(HintDialogLogic::kIdOk));
}

}  // namespace
}  // namespace hint_dialog_logic_test
