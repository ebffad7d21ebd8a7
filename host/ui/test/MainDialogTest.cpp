// The main dialog's window over the controller on the offscreen platform: every
// control the controller uses has its widget, state goes both ways, and the buttons
// and the tray menu reach the controller.
#include "host/ui/MainDialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>

#include <cstdio>
#include <cstdlib>

#include "foundation/MessageBusImpl.h"
#include "foundation/OptionBlock.h"
#include "host/DialogText.h"
#include "host/DigitizerStatus.h"
#include "host/HelperLink.h"
#include "host/MainDialogTexts.h"
#include "host/TrayFrames.h"
#include "host/test/HostTestHome.h"
#include "ui/QtTrayLoop.h"
#include "ui/test/QtTestApp.h"
#include "platform/Alert.h"
#include "platform/SessionWatcher.h"

namespace {

// A real window joined to a real controller, with fakes for what lies outside them: helper link,
// session watcher, message dialogs and device queries. Tests act on one end and read the other,
// either the widgets or the messages link_ kept.
class MainDialogTest : public hosttest::HostTestHome {
 protected:
  // Order matters: the QApplication before the first widget, the queries and the window before the
  // controller that is given them. Attach ties the window to the controller and the loop before
  // Init runs, and the last pump runs what Init queued.
  void SetUp() override {
    HostTestHome::SetUp();
    uitest::App();
    // Every query answers with an empty list or string, so the devices plugged into the test
    // machine cannot change a result.
    queries_.list_supported = [] { return std::vector<std::wstring>(); };
    queries_.list_unsupported = [] { return std::vector<std::wstring>(); };
    queries_.list_touch_hid = [] { return std::vector<std::wstring>(); };
    queries_.list_all_hid = [] { return std::vector<std::wstring>(); };
    queries_.list_non_usb = [] { return std::vector<std::wstring>(); };
    queries_.serial_of_path = [](const std::wstring&) { return std::wstring(); };
    queries_.prime_strings = [](const std::wstring&) {};
    queries_.request_bulk_check = [](const std::wstring&) {};
    window_ = std::make_unique<hostui::MainDialog>();
    host::HostSettings settings;
    settings.watch_devices = false;
    settings.helper_program = Home("KavrelHelper");
    dlg_ = std::make_unique<host::CKavrelServerDlg>(
        host::TrayParts{loop_, window_->View(), dialogs_, link_, session_, bus_}, settings, queries_);
    window_->Attach(dlg_.get(), &loop_);
    dlg_->Init();
    uitest::Pump();
  }
  void TearDown() override {
    // The controller was given the window's view and the loop, so it goes first, while both still
    // exist.
    dlg_.reset();
    window_.reset();
    loop_.Stop();
    HostTestHome::TearDown();
  }
  // Feeds the controller a GetParam message as raw pipe bytes, so that its own parsing is part of
  // the test. The copy checks no bound: name and block together must fit the array in PipeData.
  void DeliverOptions(const OptionBlock& o) {
    const auto bytes = o.ToBytes();
    // Eight letters and the closing zero make nine bytes, so the block starts at offset 9.
    host::Bytes message = {'G', 'e', 't', 'P', 'a', 'r', 'a', 'm', 0};
    message.insert(message.end(), bytes.begin(), bytes.end());
    PipeData data;
    std::copy(message.begin(), message.end(), data.data.begin());
    data.length = static_cast<int32_t>(message.size());
    dlg_->HandlePipeData(data);
    uitest::Pump();
  }
  // Values picked to be told apart in the widgets: pen mode 2 shows as a half-checked box, and a
  // ratio of 1.25 puts the pressure slider at 4.
  static OptionBlock Options() {
    OptionBlock o;
    o.size = static_cast<int32_t>(OptionBlock::kWireSize);
    o.enable_touch = 1;
    o.enable_passive_pen = 2;
    o.enable_auto_scale = 1;
    o.enable_mouse_key_simulation = 1;
    o.pressure_ratio = 1.25f;
    return o;
  }
  // Counts since the last link_.ClearSent(), which the tests call after DeliverOptions so that
  // only their own action counts.
  size_t SetParamCount() const { return link_.SentNamed("SetParam").size(); }

  ui::QtTrayLoop loop_;
  host::RecordingTrayDialogs dialogs_;
  host::FakeHelperLink link_;
  platform::FakeSessionWatcher session_;
  JY_KV_Service::MessageBusImpl bus_;
  platform::RecordingAlertSink alerts_;
  // Built from alerts_, so it must stay declared after it; members are destroyed in reverse, and
  // the scope then ends before its sink does.
  platform::ScopedAlertSink alert_scope_{alerts_};
  host::DeviceQueries queries_;
  // A pointer, because a widget may be made only once the QApplication exists, and SetUp runs
  // after the members are constructed.
  std::unique_ptr<hostui::MainDialog> window_;
  std::unique_ptr<host::CKavrelServerDlg> dlg_;
};

TEST_F(MainDialogTest, EveryControlTheControllerUsesHasItsWidget) {
  std::vector<int> ids = {1003, 1009, 1011, 1012, 1013, 1018, 1019, 1020, 1021, 1029, 1035, 1036, 1042, 1043,
                          1045, 1046, 1048, 1049, 1056, 1057, 1059, 1060, 1080, 1099, 1102, 1103, 1104, 1105,
                          1106, 1107, 1108, 1110, 1114, 1118, 1120, 1121, 1123, 1124, 1144};
  // Adds each control that has a text in the table; an id already listed is merely checked twice.
  for (const host::ControlText& c : host::kMainDialogControlTexts) ids.push_back(c.control_id);
  for (int id : ids) EXPECT_NE(nullptr, window_->View().Widget(id)) << id;
  // The hidden sliders and the animation carry nothing and are not built.
  for (int id : {1006, 1007, 1010, 1023}) EXPECT_EQ(nullptr, window_->View().Widget(id)) << id;
  // The texts of the UI table reached them.
  EXPECT_EQ(hostui::ToQ(host::UiText(41)), qobject_cast<QGroupBox*>(window_->View().Widget(1128))->title());
  EXPECT_EQ(hostui::ToQ(host::UiText(47)), qobject_cast<QCheckBox*>(window_->View().Widget(1118))->text());
  EXPECT_EQ("status detail", window_->View().Widget(1120)->toolTip().toStdString());
}

TEST_F(MainDialogTest, StateReachesTheWidgetsAndComesBack) {
  DeliverOptions(Options());
  hostui::WidgetView& v = window_->View();
  // A three-state box, a slider, a combo box, a progress bar and the status colour.
  auto* pen = qobject_cast<QCheckBox*>(v.Widget(host::kIdPassivePen));
  // The numbers cross over here: the option's 2 is Qt::PartiallyChecked, whose own value is 1, and
  // the option's 1 is Qt::Checked, whose own value is 2. A plain cast between them would swap the
  // two states.
  EXPECT_EQ(Qt::PartiallyChecked, pen->checkState());
  EXPECT_EQ(2, v.GetCheck(host::kIdPassivePen));
  auto* slider = qobject_cast<QSlider*>(v.Widget(host::kIdPressureSlider));
  EXPECT_EQ(4, slider->value());
  v.AddComboItem(host::kIdDeviceCombo, "SN1");
  v.SelectComboItem(host::kIdDeviceCombo, 0);
  EXPECT_EQ("SN1", qobject_cast<QComboBox*>(v.Widget(host::kIdDeviceCombo))->currentText().toStdString());
  v.SetProgressPos(host::kIdProgressBar, 40);
  EXPECT_EQ(40, qobject_cast<QProgressBar*>(v.Widget(host::kIdProgressBar))->value());
  v.StepProgress(host::kIdProgressBar);
  // One step is 10, from 40 to 50.
  EXPECT_EQ(50, qobject_cast<QProgressBar*>(v.Widget(host::kIdProgressBar))->value());
  v.SetStatusColour(true);
  EXPECT_EQ(QColor(255, 0, 0), v.Widget(host::kIdStatusBox)->palette().color(QPalette::Text));
  v.SetStatusColour(false);
  EXPECT_EQ(QColor(0, 0, 0), v.Widget(host::kIdStatusBox)->palette().color(QPalette::Text));
  // A status longer than its box reads from its start, on one line; the tip holds it all.
  const std::string status = host::UiText(73);
  v.SetText(host::kIdStatusBox, status);
  v.SetTooltip(host::kIdStatusBox, status);
  auto* box = qobject_cast<QLineEdit*>(v.Widget(host::kIdStatusBox));
  // QLineEdit::setText leaves the cursor at the end, which would scroll a long text to its tail,
  // so the view has to move it back to 0.
  EXPECT_EQ(0, box->cursorPosition());
  EXPECT_EQ(0, box->text().indexOf(QStringLiteral("fail: open digitizer")));
  EXPECT_EQ(-1, box->text().indexOf(QLatin1Char('\n')));
  EXPECT_EQ(hostui::ToQ(status), box->toolTip());

  // Back: the user sets the slider and a box, and Apply sends them.
  link_.ClearSent();
  // Changed before the slider, so that the single message the slider causes must carry both
  // changes.
  pen->setCheckState(Qt::Checked);
  slider->setValue(6);  // a user move applies at once
  // Pumps at most 50 rounds and stops at the first message; the count must then be exactly 1,
  // which also makes the index 0 below valid.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 50 && SetParamCount() == 0; ++i) uitest::Pump();
    return SetParamCount() == 1;
  }());
  OptionBlock sent;
  const host::Bytes b = link_.SentNamed("SetParam")[0];
  // Skips the nine bytes of "SetParam" and its zero. Without a parsed block the checks below would
  // only read defaults, hence the assert.
  ASSERT_TRUE(OptionBlock::FromBytes(b.data() + 9, b.size() - 9, &sent));
  EXPECT_FLOAT_EQ(2.0f, sent.pressure_ratio);
  EXPECT_EQ(1, sent.enable_passive_pen);
}

TEST_F(MainDialogTest, ApplyAndTheMenusExitReachTheController) {
  DeliverOptions(Options());
  link_.ClearSent();
  // click() does nothing on a disabled button.
  window_->View().Enable(host::kIdApply, true);  // as after a change
  qobject_cast<QPushButton*>(window_->View().Widget(host::kIdApply))->click();
  for (int i = 0; i < 20 && SetParamCount() == 0; ++i) uitest::Pump();
  EXPECT_EQ(1u, SetParamCount());
  EXPECT_EQ(0, dlg_->LastOptionsAction());

  // The caller owns the menu and deletes it at the end of the test.
  QMenu* menu = window_->View().BuildTrayMenu();
  QStringList texts;
  QAction* exit = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    texts << action->text();
    // The command id travels in the action's data, so the entry is found without relying on its
    // text.
    if (action->data().toInt() == host::kCommandExit) exit = action;
  }
  EXPECT_EQ((QStringList{hostui::ToQ(host::UiText(8)), hostui::ToQ(host::UiText(9)), hostui::ToQ(host::UiText(10)),
                         hostui::ToQ(host::UiText(11))}),
            texts);
  ASSERT_NE(nullptr, exit);
  exit->trigger();
  // Exit may need several turns of the loop, so this waits for it, but for no more than 20 rounds.
  for (int i = 0; i < 20 && !dlg_->Exited(); ++i) uitest::Pump();
  EXPECT_TRUE(dlg_->Exited());
  EXPECT_TRUE(dlg_->HelperStopped());
  delete menu;
}

TEST_F(MainDialogTest, ClosingTheWindowDoesNotEndTheProgram) {
  window_->View().ShowWindow(true);
  window_->close();
  // Something that must not happen cannot be waited for; five rounds give a wrongly queued exit
  // the chance to run.
  for (int i = 0; i < 5; ++i) uitest::Pump();
  EXPECT_FALSE(dlg_->Exited());
  EXPECT_FALSE(dlg_->HelperStopped());
}

// Each line the status box says of a digitizer that did not open fits the box of the
// window at its own size: nothing of it is cut off at the right.
TEST_F(MainDialogTest, DigitizerStatusLinesFitTheStatusBox) {
  DeliverOptions(Options());
  // The box gets its laid-out width only once the window is shown, and the measurement below
  // depends on that width.
  window_->View().ShowWindow(true);
  uitest::Pump();
  auto* box = qobject_cast<QLineEdit*>(window_->View().Widget(host::kIdStatusBox));
  ASSERT_NE(nullptr, box);
  const host::DigitizerFacts facts[] = {{false, true, true}, {true, false, false}, {true, true, false}, {true, true, true}};
  for (const host::DigitizerFacts& f : facts) {
    bool is_error = false;
    const std::string line = host::DigitizerClosedStatus(f, 0, host::UiText(73), &is_error);
    window_->View().SetText(host::kIdStatusBox, line);
    window_->View().SetStatusColour(is_error);
    uitest::Pump();
    // The width left for text: a contents width of 300 with no text margins gives 296.
    const int room = box->contentsRect().width() - box->textMargins().left() - box->textMargins().right() - 4;
    // Measures the text the box really holds, since the view may alter a line on its way in.
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), room) << line;
  }
  const std::string path = uitest::PicturePath("KavrelHostStatusBox.png");
  EXPECT_TRUE(window_->grab().toImage().save(QString::fromStdString(path), "PNG"));
}

TEST_F(MainDialogTest, GrabGivesAPictureForAPersonToLookAt) {
  DeliverOptions(Options());
  window_->View().ShowWindow(true);
  uitest::Pump();
  const QImage image = window_->grab().toImage();
  ASSERT_FALSE(image.isNull());
  QSet<QRgb> colours;
  // Every second pixel in both directions, about a quarter of the picture, is enough to count
  // colours.
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  // A blank window, or one painted in a few flat colours, fails here.
  EXPECT_GT(colours.size(), 8);
  const std::string path = uitest::PicturePath("KavrelHostMainDialog.png");
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  std::printf("main dialog picture: %s\n", path.c_str());
}

}  // namespace
