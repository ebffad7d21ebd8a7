// KavrelMedic's windows on Qt's offscreen platform: every control of the main dialog
// has its widget, the images are drawn, the Close command is gated, worker threads'
// calls arrive in order and never hold up a close, and the inspection, hint and About
// dialogs work their controls.
#include "medic/ui/MedicWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "medic/MedicView.h"
#include "medic/dialog/BVKDialogLogic.h"
#include "medic/dialog/InspectionLauncher.h"
#include "medic/test/MedicDialogTestSupport.h"
#include "medic/ui/BVKDialogWindow.h"
#include "medic/ui/MedicDialogs.h"
#include "ui/HintDialogWindow.h"
#include "ui/LeakSuppressions.h"
#include "ui/SendReportDialog.h"
#include "ui/test/QtTestApp.h"

namespace medic_window_test {
namespace {

using namespace JY_ANE;

// Qt's application comes before any widget.
struct AppFirst {
  AppFirst() { uitest::App(); }
};

// googletest builds this fixture anew for each test, so no text, handler or selection carries
// over. The handlers a test installs capture its locals by reference and window_ outlives them:
// nothing may fire a handler once the test body has returned.
class MedicWindowTest : public ::testing::Test {
 protected:

  template <typename W>
  W* WidgetAs(int id) {
    return qobject_cast<W*>(window_.View().Widget(id));
  }

  // Members are built in the order they are declared and destroyed in reverse, so this one has to
  // stay above window_: App() then runs before the first widget is built, and the window goes
  // first.
  AppFirst app_;
  medicui::MedicWindow window_;
  medicui::MedicWindowView& view_ = window_.View();
};

// The colour at the centre of an image control's picture.
QColor CentreColour(const QLabel* label) {
  // The sample lies a fifth of the width to the right of the middle: in a picture 20 by 20 the
  // pixel read is (10 + 4, 10) = (14, 10). A label without a picture gives a null image with
  // nothing to sample, so a caller must know that one is set.
  const QImage image = label->pixmap().toImage();
  return image.pixelColor(image.width() / 2 + image.width() / 5, image.height() / 2);
}

TEST_F(MedicWindowTest, EveryControlHasItsWidgetInItsStartState) {
  enum Kind { kButton, kLabel, kImage, kGroup };
  struct Row {
    int id;
    Kind kind;
    bool enabled;
    bool shown;
  };
  // Ids stand here as plain numbers, so a changed kId constant does not silently change the table
  // with it. In the start state the image rows are enabled but hidden, while a label may be shown
  // but greyed.
  const Row rows[] = {
      {1055, kGroup, true, true},   {1054, kLabel, true, true},   {1053, kLabel, true, true},
      {1056, kGroup, true, true},   {1003, kLabel, false, true},  {1016, kImage, true, false},
      {1007, kLabel, false, true},  {1023, kImage, true, false},  {1049, kButton, true, false},
      {1057, kGroup, true, true},   {1002, kLabel, false, true},  {1017, kImage, true, false},
      {1001, kLabel, false, true},  {1015, kImage, true, false},  {1012, kLabel, false, true},
      {1022, kImage, true, false},  {1006, kLabel, false, true},  {1020, kImage, true, false},
      {1005, kLabel, false, true},  {1019, kImage, true, false},  {1058, kGroup, true, true},
      {1027, kLabel, true, true},   {1043, kButton, true, false}, {1025, kImage, true, false},
      {1008, kButton, true, true},  {1009, kButton, false, true}, {1010, kButton, true, true},
      {1011, kButton, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    QWidget* w = view_.Widget(row.id);
    ASSERT_NE(w, nullptr);
    switch (row.kind) {
      case kButton:
        EXPECT_NE(qobject_cast<QPushButton*>(w), nullptr);
        break;
      case kLabel:
      case kImage:
        EXPECT_NE(qobject_cast<QLabel*>(w), nullptr);
        break;
      case kGroup:
        EXPECT_NE(qobject_cast<QGroupBox*>(w), nullptr);
        break;
    }
    // Nothing here calls ShowWindow, so IsShown has to answer for the control's own setting;
    // QWidget::isVisible would also ask for a visible parent.
    EXPECT_EQ(view_.IsEnabled(row.id), row.enabled);
    EXPECT_EQ(view_.IsShown(row.id), row.shown);
  }
  ASSERT_NE(WidgetAs<QComboBox>(kIdSerialCombo), nullptr);
  ASSERT_NE(WidgetAs<QLineEdit>(kIdFirmwareEdit), nullptr);
  EXPECT_TRUE(WidgetAs<QLineEdit>(kIdFirmwareEdit)->isReadOnly());
  ASSERT_NE(WidgetAs<QProgressBar>(kIdProgress), nullptr);
  EXPECT_FALSE(view_.IsShown(kIdProgress));
  EXPECT_EQ(view_.GetText(kIdCheckUsb), "Check &USB Connection");
  EXPECT_EQ(view_.GetText(kIdNotes).rfind("Notes:\n\nPlease DO NOT touch", 0), 0u);
  EXPECT_EQ(view_.GetText(kIdCompatibilityLabel), "Check compatibility");
  EXPECT_EQ(view_.GetText(kIdAmbientLightLabel), "Check ambient light");

  // The buttons reach the command handler with their ids.
  std::vector<int> commands;
  // The four handlers go by position: command id, user's serial choice, tray click, close. An
  // empty pair of braces leaves that one unset.
  window_.SetHandlers({[&](int id) { commands.push_back(id); }, {}, {}, {}});
  // click() does nothing on a disabled button, so this also needs the three to be enabled from the
  // start; being hidden does not stop it.
  for (int id : {kIdDiagnose, kIdResetTouchData, kIdNativeTouchRetry}) WidgetAs<QPushButton>(id)->click();
  EXPECT_EQ(commands, (std::vector<int>{kIdDiagnose, kIdResetTouchData, kIdNativeTouchRetry}));
}

TEST_F(MedicWindowTest, StepImagesAreDrawnAtTheControlSizeAndTheProgressWraps) {
  auto* image = WidgetAs<QLabel>(kIdPowerImage);
  view_.Show(kIdPowerImage, true);
  view_.SetStepImage(kIdPowerImage, StepImage::kPass);
  ASSERT_FALSE(image->pixmap().isNull());
  EXPECT_EQ(image->pixmap().size(), image->contentsRect().size());
  QColor c = CentreColour(image);
  // The two channels are compared with a margin of 60 instead of an exact colour, so the shade may
  // change as long as a pass stays clearly green and a failure clearly red.
  EXPECT_GT(c.green(), c.red() + 60);
  view_.SetStepImage(kIdPowerImage, StepImage::kFail);
  c = CentreColour(image);
  EXPECT_GT(c.red(), c.green() + 60);
  EXPECT_EQ(view_.StepImageOf(kIdPowerImage), StepImage::kFail);
  EXPECT_EQ(view_.StepImageOf(kIdAmbientLightImage), std::nullopt);

  // 0..140 in steps of 10: the fifteenth step starts again from the low end.
  view_.SetProgressRange(kIdProgress, 0, 140, 10);
  // 14 steps of 10 reach 140, which is still in range. The next would be 150; the bar has to show
  // 10 instead, one step above the low end and not 0.
  for (int i = 0; i < 14; ++i) view_.StepProgress(kIdProgress);
  EXPECT_EQ(WidgetAs<QProgressBar>(kIdProgress)->value(), 140);
  view_.StepProgress(kIdProgress);
  EXPECT_EQ(WidgetAs<QProgressBar>(kIdProgress)->value(), 10);
}

// AddComboItem returns the place the item got after sorting: KSIMA1 goes in at 0 and pushes KSIMB2
// to 1, so an index kept from an earlier call may be stale. Searching ignores case too, and the
// percent sign comes through as plain text.
TEST_F(MedicWindowTest, SerialListIsSortedWithoutCaseAndUpperCase) {
  EXPECT_EQ(view_.AddComboItem(kIdSerialCombo, "ksimb2"), 0);
  EXPECT_EQ(view_.AddComboItem(kIdSerialCombo, "KSIMA1"), 0);
  EXPECT_EQ(view_.AddComboItem(kIdSerialCombo, "ksimc%3 x"), 2);
  EXPECT_EQ(view_.ComboItems(kIdSerialCombo), (std::vector<std::string>{"KSIMA1", "KSIMB2", "KSIMC%3 X"}));
  EXPECT_EQ(view_.FindComboItem(kIdSerialCombo, "ksimb2"), 1);
  // A program's selection is no user's choice; the user's is.
  int chosen = 0;
  window_.SetHandlers({{}, [&] { ++chosen; }, {}, {}});
  view_.SelectComboItem(kIdSerialCombo, 1);
  EXPECT_EQ(chosen, 0);
  // Qt emits activated for a user's choice and not for setCurrentIndex, so emitting it by hand
  // stands in for the user. The signal does not move the selection itself.
  WidgetAs<QComboBox>(kIdSerialCombo)->activated(2);
  EXPECT_EQ(chosen, 1);
}

TEST_F(MedicWindowTest, CloseCommandIsGatedWhileAJobRunsAndEnterNeverCloses) {
  int closes = 0;
  window_.SetHandlers({{}, {}, {}, [&] { ++closes; }});
  view_.ShowWindow(true);
  uitest::Pump();
  view_.EnableCloseCommand(false);
  EXPECT_FALSE(window_.CloseAction()->isEnabled());
  window_.close();
  window_.reject();  // Escape
  window_.CloseAction()->trigger();
  window_.accept();  // Enter
  uitest::Pump();
  EXPECT_EQ(closes, 0);
  EXPECT_FALSE(view_.Closing());
  EXPECT_TRUE(window_.isVisible());

  view_.EnableCloseCommand(true);
  EXPECT_TRUE(window_.CloseAction()->isEnabled());
  window_.accept();
  EXPECT_EQ(closes, 0);
  window_.reject();  // Escape takes the Close command's way
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(view_.Closing());
  // The window stays until the dialog logic ends it.
  EXPECT_TRUE(window_.isVisible());
  view_.EndDialog();
  EXPECT_FALSE(window_.isVisible());
}

TEST_F(MedicWindowTest, WorkerChangesArriveInOrderAndItsQuestionsSeeThem) {
  // seen and items need no lock: the worker writes them before it sets done, and the test reads
  // them after join().
  std::atomic<bool> done{false};
  std::string seen;
  std::vector<std::string> items;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) view_.SetText(kIdNotes, std::to_string(i));
    view_.Enable(kIdDiagnose, false);
    view_.Show(kIdOpenBulkImage, true);
    view_.SetStepImage(kIdOpenBulkImage, StepImage::kPass);
    view_.SelectComboItem(kIdSerialCombo, view_.AddComboItem(kIdSerialCombo, "ksimb00000001"));
    seen = view_.GetText(kIdNotes);
    items = view_.ComboItems(kIdSerialCombo);
    done = true;
  });
  // The widgets belong to the GUI thread, which must keep its event loop turning for the worker's
  // calls; joining at this point without pumping would leave them unanswered.
  ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(seen, "49");
  EXPECT_EQ(items, std::vector<std::string>{"KSIMB00000001"});
  EXPECT_FALSE(view_.IsEnabled(kIdDiagnose));
  EXPECT_EQ(view_.StepImageOf(kIdOpenBulkImage), StepImage::kPass);
  EXPECT_EQ(view_.ComboSelection(kIdSerialCombo), 0);
}

// The close arrives while a worker's box is open; the close handler joins the worker
// on the GUI thread, inside the box's own event loop.
TEST_F(MedicWindowTest, WorkerBoxesDuringCloseNeverHang) {
  std::thread worker;
  std::atomic<bool> closed{false};
  // These start with values other than the expected ones, so a question that never gives its
  // answer fails the checks below.
  platform::AlertResult answer = platform::AlertResult::kOk;
  bool hint = true;
  std::string text = "not asked";
  std::vector<std::string> shown;
  // join() blocks the GUI thread while the worker still has the hint and the text read ahead of
  // it. Each must therefore return without that thread's help: the hint as refused, the text as
  // empty. The dialog is ended after the join, when the worker can no longer ask it anything.
  window_.SetHandlers({{}, {}, {}, [&] {
                         worker.join();
                         view_.EndDialog();
                         closed = true;
                       }});
  view_.SetOnShow([&](const std::string& caption, const std::string&) {
    shown.push_back(caption);
    // The zero timer fires once the box's event loop runs, which puts the close request inside the
    // open box; a direct call would come before the box waits for an answer.
    QTimer::singleShot(0, &window_, [&] { window_.RequestClose(); });
  });
  // Started last, because it opens its box at once and the handlers and the hook must be in place
  // by then.
  worker = std::thread([&] {
    answer = view_.MessageBox({"Power", "Check the cable", platform::AlertButtons::kOkCancel,
                               platform::AlertIcon::kWarning});
    hint = view_.ConfirmHint("Reset", "Reset the data?", 10);
    text = view_.GetText(kIdNotes);
  });
  ASSERT_TRUE(uitest::PumpUntil([&] { return closed.load(); }));
  EXPECT_EQ(shown, std::vector<std::string>{"Power"});
  EXPECT_EQ(answer, platform::AlertResult::kCancel);
  EXPECT_FALSE(hint);
  EXPECT_EQ(text, "");
  // Later boxes, from any thread, answer Cancel without showing.
  EXPECT_EQ(view_.MessageBox({"Late", "x", platform::AlertButtons::kOk, platform::AlertIcon::kNone}),
            platform::AlertResult::kCancel);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(MedicWindowTest, HintAboutAndSendReportAnswerFromTheirDialogs) {
  using Hint = foundation::HintDialogLogic;
  // The shared hint window: OK held for the count-down, then enabled.
  ui::HintDialogWindow hint;
  hint.SetContent("Warning", "Reset?", 2);
  hint.Init();
  auto ok_text = [&] { return hint.View().GetText(Hint::kIdOk); };
  EXPECT_EQ(ok_text(), "&OK(2)");
  EXPECT_EQ(hint.View().GetText(Hint::kIdText), "Reset?");
  EXPECT_FALSE(hint.View().IsEnabled(Hint::kIdOk));
  // The ticks are fed in by hand, so no time has to pass. A count-down of 2 shows 2, 1 and 0 with
  // the button held, and a third tick frees it: a count of n takes n + 1 ticks.
  for (int i = 0; i < 2; ++i) hint.Logic().OnTimer(Hint::kTimerCountdown);
  EXPECT_EQ(ok_text(), "&OK(0)");
  EXPECT_FALSE(hint.View().IsEnabled(Hint::kIdOk));
  hint.Logic().OnTimer(Hint::kTimerCountdown);
  EXPECT_EQ(ok_text(), "&OK");
  EXPECT_TRUE(hint.View().IsEnabled(Hint::kIdOk));

  // From a worker: OK pressed on the open hint answers true; the About box shows its
  // text and ends with OK.
  std::string about_text;
  std::vector<std::string> attachments;
  view_.SetOnShow([&](const std::string& caption, const std::string&) {
    // The caption is copied because the timer fires after this hook has returned, when the
    // reference parameter may be gone. The delay also lets the dialog become the active modal
    // widget first.
    QTimer::singleShot(0, &window_, [&, caption] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      if (auto* about = qobject_cast<medicui::MedicAboutDialog*>(dialog)) {
        about_text = about->View().GetText(medicui::MedicAboutDialog::kIdText);
      }
      if (auto* send = qobject_cast<ui::SendReportDialog*>(dialog)) attachments = send->Attachments();
      if (auto* h = qobject_cast<ui::HintDialogWindow*>(dialog)) {
        qobject_cast<QPushButton*>(h->View().Widget(foundation::HintDialogLogic::kIdOk))->click();
      } else {
        dialog->accept();
      }
    });
  });
  std::atomic<bool> done{false};
  bool answer = false;
  bool sent = true;
  std::thread worker([&] {
    // A count-down of 0 has to leave OK usable as soon as the box opens, because click() on a
    // disabled button would do nothing and the dialog would stay up.
    answer = view_.ConfirmHint("Warning", "Reset?", 0);
    view_.ShowAbout("KavrelMedic\nVersion 4.2104");
    // The Send Report dialog with the package; closed without sending.
    sent = view_.ShowSendReport("/report/KSIMB00000001.jyrd");
    done = true;
  });
  ASSERT_TRUE(uitest::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(about_text, "KavrelMedic\nVersion 4.2104");
  EXPECT_EQ(attachments, std::vector<std::string>{"/report/KSIMB00000001.jyrd"});
  EXPECT_FALSE(sent);
}

TEST_F(MedicWindowTest, TrayIconAndAboutItemReachTheHandlers) {
  std::vector<int> commands;
  std::vector<bool> clicks;
  window_.SetHandlers({[&](int id) { commands.push_back(id); }, {}, [&](bool right) { clicks.push_back(right); }, {}});
  view_.AddTrayIcon(medicui::MedicWindow::kTrayIcon, "KavrelMedic");
  view_.AddAboutMenuItem("&About KavrelMedic...");
  ASSERT_NE(window_.Tray(), nullptr);
  EXPECT_EQ(window_.Tray()->toolTip(), QStringLiteral("KavrelMedic"));
  EXPECT_FALSE(window_.Tray()->icon().isNull());
  // Emitting activated stands in for the mouse. Trigger arrives as false, the left button, and
  // Context as true, the right one; DoubleClick is dropped, so three signals give two clicks.
  emit window_.Tray()->activated(QSystemTrayIcon::Trigger);
  emit window_.Tray()->activated(QSystemTrayIcon::Context);
  emit window_.Tray()->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(clicks, (std::vector<bool>{false, true}));
  // One About item in both menus.
  EXPECT_TRUE(window_.TrayMenu()->actions().contains(window_.AboutAction()));
  EXPECT_TRUE(window_.WindowMenu()->actions().contains(window_.AboutAction()));
  window_.AboutAction()->trigger();
  EXPECT_EQ(commands, std::vector<int>{medicui::MedicWindow::kAboutCommand});
  view_.RemoveTrayIcon();
  EXPECT_EQ(window_.Tray(), nullptr);
}

// The inspection dialog over a dialog state whose frame has a serial with a blank.
class InspectionWindowTest : public ::testing::Test {
 protected:
  AppFirst app_;
  // In Qt a %1 is a place marker for QString::arg, so a serial that passed through such formatting
  // could come out changed.
  medic_test::DialogFixture fixture_{L"/dev/frame", "A B%1"};
  RecordingStartTool tool_;
};

TEST_F(InspectionWindowTest, CodeFieldAndExpertButtonStartTheTool) {
  medicui::BVKDialogWindow dialog(fixture_.state, tool_, "A B%1", std::string("357"));
  ui::ControlWidgetView& v = dialog.View();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("KavrelMedic"));
  EXPECT_EQ(v.GetText(kIdBvkCodeEdit), kDefaultExpertCodeText);
  EXPECT_FALSE(qobject_cast<QLabel*>(v.Widget(kIdBvkImage))->pixmap().isNull());
  EXPECT_FALSE(qobject_cast<QPushButton*>(v.Widget(kIdBvkExpert))->icon().isNull());
  auto* code = qobject_cast<QLineEdit*>(v.Widget(kIdBvkCodeEdit));
  EXPECT_EQ(code->palette().color(QPalette::Text), QColor(127, 127, 127));

  // Focus in empties the default text; leaving it blank gives it back; blanks around a
  // code go.
  QFocusEvent in(QEvent::FocusIn);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(code, &in);
  EXPECT_EQ(v.GetText(kIdBvkCodeEdit), "");
  code->setText("   ");
  QApplication::sendEvent(code, &out);
  EXPECT_EQ(v.GetText(kIdBvkCodeEdit), kDefaultExpertCodeText);
  QApplication::sendEvent(code, &in);
  code->setText(" 357 ");
  QApplication::sendEvent(code, &out);
  EXPECT_EQ(v.GetText(kIdBvkCodeEdit), "357");

  dialog.show();
  qobject_cast<QPushButton*>(v.Widget(kIdBvkExpert))->click();
  EXPECT_EQ(tool_.Calls(), (std::vector<RecordingStartTool::Call>{{"Brevik", {"/select", "A B%1", "/expert"}}}));
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(fixture_.state.KeepSuiteClosed());
}

TEST_F(InspectionWindowTest, WrongCodeSelectsAndRightButtonGivesExpertMode) {
  {
    medicui::BVKDialogWindow dialog(fixture_.state, tool_, "A B%1", std::string("357"));
    dialog.View().SetText(kIdBvkCodeEdit, "358");
    qobject_cast<QPushButton*>(dialog.View().Widget(kIdBvkExpert))->click();
  }
  {
    medicui::BVKDialogWindow dialog(fixture_.state, tool_, "A B%1", std::nullopt);
    QWidget* expert = dialog.View().Widget(kIdBvkExpert);
    // The press alone is sent, with no release after it, and it has to be enough to start expert
    // mode even without a code.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), expert->mapToGlobal(QPointF(3, 3)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(expert, &press);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  {
    // OK starts nothing.
    medicui::BVKDialogWindow dialog(fixture_.state, tool_, "A B%1", std::nullopt);
    qobject_cast<QPushButton*>(dialog.View().Widget(kIdBvkOk))->click();
  }
  // Two calls from three dialogs, in the order they ran: the wrong code starts the tool without
  // /expert, the right button with it.
  EXPECT_EQ(tool_.Calls(), (std::vector<RecordingStartTool::Call>{{"Brevik", {"/select", "A B%1"}},
                                                                   {"Brevik", {"/select", "A B%1", "/expert"}}}));
}

TEST_F(MedicWindowTest, GrabGivesAPictureForAPersonToLookAt) {
  view_.SelectComboItem(kIdSerialCombo, view_.AddComboItem(kIdSerialCombo, "KSIMB00000001"));
  view_.SetText(kIdFirmwareEdit, "B31.0027");
  const int images[] = {kIdCloseAppsImage, kIdNativeTouchImage, kIdCompatibilityImage, kIdOpenBulkImage,
                        kIdPowerImage, kIdTouchDataImage, kIdAmbientLightImage};
  for (int id : images) {
    view_.Show(id, true);
    view_.SetStepImage(id, id == kIdNativeTouchImage ? StepImage::kFail : StepImage::kPass);
  }
  for (int id : {kIdCloseAppsLabel, kIdNativeTouchLabel, kIdCompatibilityLabel, kIdOpenBulkLabel, kIdPowerLabel,
                 kIdTouchDataLabel, kIdAmbientLightLabel}) {
    view_.Enable(id, true);
  }
  view_.Show(kIdNativeTouchRetry, true);
  view_.ShowWindow(true);
  uitest::Pump();
  const QImage image = window_.grab().toImage();
  ASSERT_FALSE(image.isNull());
  // Every second pixel in both directions is read, about a quarter of the picture. A blank window
  // would give a single colour; more than 8 means that something was drawn.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 8);
  const std::string path = uitest::PicturePath("KavrelMedicMainDialog.png");
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  std::printf("main dialog picture: %s\n", path.c_str());
}

}  // namespace
}  // namespace medic_window_test
