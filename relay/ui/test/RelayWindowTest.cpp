// The relay's window on the offscreen platform: its controls reach the dialog logic,
// the logic draws into them, and OK ends the relay.
#include "relay/ui/RelayWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/TrayLoop.h"
#include "platform/Displays.h"
#include "platform/TouchInjector.h"
#include "relay/CKavrelRelayDlg.h"
#include "relay/test/RelayTestSupport.h"
#include "ui/LeakSuppressions.h"
#include "ui/test/QtTestApp.h"

namespace relay_ui_window_test {
namespace {

class RelayWindowTest : public relaytest::RelayEnvironment {};

// Drives the window as a user would and checks both directions: signals must change the logic's
// state, and the logic must redraw the controls.
TEST_F(RelayWindowTest, ControlsReachTheLogicAndOkEndsTheRelay) {
  uitest::App();
  platform::ConfiguredDisplays displays({{0, 0, 1920, 1080, 0}, {1920, 0, 1280, 1024, 0}});
  platform::RecordingTouchInjector injector;
  foundation::ManualLoop loop;
  // The window, loop, displays and injector are declared before dlg because the setup hands it
  // plain pointers to them; locals are destroyed in reverse order, so they outlive it.
  relayui::RelayWindow window;
  relay::RelaySetup setup;
  setup.loop = &loop;
  setup.view = &window.View();
  setup.displays = &displays;
  setup.injector = &injector;
  setup.injection_ready = [] { return true; };
  setup.open_tuio = false;
  relay::CKavrelRelayDlg dlg(std::move(setup));
  // Without this the signals emitted below would have no effect.
  window.Attach(&dlg);
  bool ended = false;
  window.View().SetOnEnd([&] { ended = true; });
  dlg.OnInitDialog();

  auto* combo = qobject_cast<QComboBox*>(window.View().Widget(relay::kIdDisplayCombo));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->currentText(), "Primary Display");
  EXPECT_FALSE(combo->isEnabled());  // the engine sets the display
  auto* area = qobject_cast<QLineEdit*>(window.View().Widget(relay::kIdAreaEdit));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->text(), "(0,0)->(1920,1080)");

  combo->setCurrentIndex(3);
  // setCurrentIndex doesn't emit activated, so the signal is sent by hand. Emitting it directly
  // also works on the disabled combo.
  emit combo->activated(3);
  EXPECT_EQ(dlg.Settings().displayMode, 2);
  // The second display starts at x 1920 and is 1280 by 1024, so its right edge is 1920 + 1280 =
  // 3200.
  EXPECT_EQ(area->text(), "(1920,0)->(3200,1024)");

  auto* left = qobject_cast<QLineEdit*>(window.View().Widget(relay::kIdLeftOffset));
  ASSERT_NE(left, nullptr);
  left->setText("8");
  // setText doesn't emit textEdited either, so the edit is signalled by hand.
  emit left->textEdited("8");
  EXPECT_EQ(dlg.Mapping()->left_offset, 8);

  // click runs the connected handlers before it returns, so the results can be checked at once.
  qobject_cast<QPushButton*>(window.View().Widget(relay::kIdOk))->click();
  EXPECT_TRUE(dlg.Ended());
  EXPECT_TRUE(ended);
  // The second display has index 1 and is stored as 1 + 1 = 2.
  EXPECT_EQ(ReadDword(platform::RegistryHive::kCurrentUser, "DisplayNumber"), 2u);
  EXPECT_EQ(ReadDword(platform::RegistryHive::kCurrentUser, "LeftOffset"), 8u);
}

TEST_F(RelayWindowTest, TheAboutBoxShowsTheVersion) {
  uitest::App();
  relayui::RelayAboutDialog about;
  EXPECT_EQ(about.View().GetText(relayui::RelayAboutDialog::kIdVersion),
            "KavrelRelay Version:4.2104 ( build 113479 )");
}

}  // namespace
}  // namespace relay_ui_window_test
