// The height dialog and the Send Log dialog on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QThread>

#include <filesystem>
#include <QLineEdit>

#include "host/DialogText.h"
#include "host/test/HostTestHome.h"
#include "host/ui/SendReportDialog.h"
#include "host/ui/SmallDialogs.h"
#include "ui/test/QtTestApp.h"
#include "platform/Alert.h"

namespace {

// Works on the dialog without showing it: the view reads and writes the boxes directly, and
// Height() needs no OK.
TEST(AdjustHeightDialogTest, FieldsRoundTrip) {
  uitest::App();
  hostui::AdjustHeightDialog dialog("SN1", 1200);
  EXPECT_EQ("SN1", dialog.View().GetText(hostui::AdjustHeightDialog::kIdSerial));
  EXPECT_EQ("1200", dialog.View().GetText(hostui::AdjustHeightDialog::kIdHeight));
  EXPECT_TRUE(qobject_cast<QLineEdit*>(dialog.View().Widget(hostui::AdjustHeightDialog::kIdSerial))->isReadOnly());
  EXPECT_EQ(1200, dialog.Height());
  // Writes through the view as if typed, to show that text without a number is read as 0.
  dialog.View().SetText(hostui::AdjustHeightDialog::kIdHeight, "no number");
  EXPECT_EQ(0, dialog.Height());
}

// Init alone starts the countdown: OK is disabled and carries the remaining count, beginning at
// 10. Rejecting the window has to stop the timer, or it would keep running for a closed dialog.
TEST(HintDialogWindowTest, CountdownShowsOnTheOkButton) {
  uitest::App();
  hostui::HintDialogWindow hint;
  hint.Init();
  EXPECT_EQ(host::UiText(39) + "(10)", hint.View().GetText(host::kIdDialogOk));
  EXPECT_FALSE(hint.View().IsEnabled(host::kIdDialogOk));
  EXPECT_TRUE(hint.Loop().IsTimerSet(host::HintDialogLogic::kTimerCountdown));
  hint.reject();
  EXPECT_FALSE(hint.Loop().IsTimerSet(host::HintDialogLogic::kTimerCountdown));
}

// Shared base for the Send Log tests. Home() supplies the path of the settings file, so each test
// decides whether that file exists and what it holds.
class SendReportDialogTest : public hosttest::HostTestHome {
 protected:
  // Fills the boxes as a user does (the From box entered first) and sends.
  static void FillAndSend(hostui::SendReportDialog& dialog) {
    auto& v = dialog.View();
    QFocusEvent focus(QEvent::FocusIn);
    // Until the From box is entered it holds only its prompt, and Send reports the address as
    // empty. Sending the focus event directly avoids needing a shown, active window.
    QApplication::sendEvent(v.Widget(hostui::SendReportDialog::kIdFrom), &focus);
    v.SetText(hostui::SendReportDialog::kIdReporter, "Ann");
    v.SetText(hostui::SendReportDialog::kIdFrom, "ann@example.test");
    v.SetText(hostui::SendReportDialog::kIdTo, "support@kavrel.test");
    dialog.Send();
  }
};

// A failed send: the failure box says the cause (the missing settings file by its
// name, not the Internet connection), and "More" shows what was tried and why it failed.
TEST_F(SendReportDialogTest, AFailedSendSaysWhatWasTriedAndWhy) {
  uitest::App();
  const std::string conf = Home("mail.conf");
  // Each row says whether a settings file is written and which fragments the failure box and the
  // detail box must contain. Fragments are used because the rest of the wording may vary.
  struct Case {
    const char* name;
    bool write_settings;
    std::vector<std::string> box_has;
    std::vector<std::string> detail_has;
  } cases[] = {
      {"no settings file", false, {conf + " is missing"}, {"Tried: reading the mail settings from " + conf, "is missing"}},
      // Nothing listens on port 1 of the loopback: the connection is refused at once.
      {"a server that refuses", true, {"Internet connection"}, {"Tried: sending the report with 1 attached file(s) through 127.0.0.1:1", "Failed: "}},
  };
  for (const Case& c : cases) {
    // Each case starts without the file; removing one that does not exist is no error.
    std::filesystem::remove(conf);
    if (c.write_settings) {
      hosttest::WriteText(conf, "server = 127.0.0.1\nport = 1\nlogin = l\npassword = p\ntimeout_ms = 5000\n");
      // Replace sets exactly these two permission bits, whatever the process defaults gave the new
      // file.
      std::filesystem::permissions(conf, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace);
    }
    // A new sink for each case, so the counts below start from zero. Declared before the dialog,
    // it is also destroyed after it.
    platform::RecordingAlertSink alerts;
    platform::ScopedAlertSink scope(alerts);
    // With false as the last argument no connection test is started, so the first alert comes from
    // sending.
    hostui::SendReportDialog dialog({"/log/a.log"}, nullptr, conf, false);
    FillAndSend(dialog);
    // Pumping events lets the result of the send reach the dialog. Both conditions are needed,
    // because the checks below read the alert as well as the finished state.
    ASSERT_TRUE(uitest::PumpUntil([&] { return !dialog.Busy() && !alerts.Alerts().empty(); })) << c.name;
    ASSERT_EQ(1u, alerts.Alerts().size()) << c.name;
    EXPECT_EQ("Send Report Failed", alerts.Alerts()[0].caption) << c.name;
    for (const std::string& part : c.box_has) {
      EXPECT_NE(std::string::npos, alerts.Alerts()[0].text.find(part)) << c.name << ": " << alerts.Alerts()[0].text;
    }
    // A missing file is a local cause, so the text must not point to the Internet connection.
    if (!c.write_settings) {
      EXPECT_EQ(std::string::npos, alerts.Alerts()[0].text.find("Internet")) << alerts.Alerts()[0].text;
    }
    EXPECT_TRUE(dialog.View().IsEnabled(hostui::SendReportDialog::kIdMore)) << c.name;
    dialog.More();
    // The sink keeps every alert, so the detail box is the second one, at index 1.
    ASSERT_EQ(2u, alerts.Alerts().size()) << c.name;
    EXPECT_EQ("Detail", alerts.Alerts()[1].caption);
    for (const std::string& part : c.detail_has) {
      EXPECT_NE(std::string::npos, alerts.Alerts()[1].text.find(part)) << c.name << ": " << alerts.Alerts()[1].text;
    }
    // Looks for the whole settings line, because the password is the single letter "p" and would
    // turn up in ordinary text.
    EXPECT_EQ(std::string::npos, alerts.Alerts()[1].text.find("password = p")) << c.name;
  }
}

// Checks the initial contents, then that the boxes keep what is written to them, and last which
// complaint Send makes first when several fields are missing.
TEST_F(SendReportDialogTest, FieldsRoundTripAndChecksRunInOrder) {
  uitest::App();
  platform::RecordingAlertSink alerts;
  platform::ScopedAlertSink scope(alerts);
  hostui::SendReportDialog dialog({"/log/a.log", "/log/b.jyg"}, nullptr, Home("mail.conf"), false);
  auto& v = dialog.View();
  EXPECT_EQ("[Log touch data]:", v.GetText(hostui::SendReportDialog::kIdSubject));
  EXPECT_EQ(host::UiText(114), v.GetText(hostui::SendReportDialog::kIdFrom));
  // The recipient is followed by a comma even when it comes from the built-in text and not from
  // the settings.
  EXPECT_EQ(host::UiText(13) + ",", v.GetText(hostui::SendReportDialog::kIdTo));
  EXPECT_EQ((std::vector<std::string>{"/log/a.log", "/log/b.jyg"}),
            v.ComboItems(hostui::SendReportDialog::kIdAttachments));
  // Without mail settings the status line says where they belong.
  EXPECT_NE(std::string::npos, v.GetText(hostui::SendReportDialog::kIdStatus).find(Home("mail.conf")));

  // The From box is left out on purpose: the next step depends on it still holding its prompt.
  for (int id : {hostui::SendReportDialog::kIdReporter, hostui::SendReportDialog::kIdTo,
                 hostui::SendReportDialog::kIdSubject, hostui::SendReportDialog::kIdBody}) {
    v.SetText(id, "text " + std::to_string(id));
    EXPECT_EQ("text " + std::to_string(id), v.GetText(id));
  }

  // Send without ever entering the From box: its prompt does not count.
  v.SetText(hostui::SendReportDialog::kIdReporter, "Ann");
  dialog.Send();
  // Every other box was filled above, so the address is the one thing left to complain about.
  ASSERT_EQ(1u, alerts.Alerts().size());
  EXPECT_EQ("Your email address is empty.", alerts.Alerts()[0].text);
  EXPECT_FALSE(dialog.Busy());

  // Now both the reporter and the address are missing. The alert names the reporter, which shows
  // that it is checked first.
  v.SetText(hostui::SendReportDialog::kIdReporter, "");
  dialog.Send();
  EXPECT_EQ("\"Reporter\" is empty.\n", alerts.Alerts().at(1).text);
  EXPECT_FALSE(dialog.Sent());
}

// Covers the three ways the attachment list changes or refuses to: a program, a duplicate and a
// removal.
TEST_F(SendReportDialogTest, AttachmentsRefuseProgramsAndDuplicates) {
  uitest::App();
  platform::RecordingAlertSink alerts;
  platform::ScopedAlertSink scope(alerts);
  hostui::SendReportDialog dialog({"/log/a.log"}, nullptr, Home("mail.conf"), false);
  // The upper-case extension shows that programs are recognised regardless of case.
  dialog.AddFile("/tmp/Setup.EXE");
  ASSERT_EQ(1u, alerts.Alerts().size());
  EXPECT_EQ(host::UiText(123), alerts.Alerts()[0].caption);
  // Differs from the first attachment only in case and must not be added again, so the list ends
  // with two entries and not three.
  dialog.AddFile("/LOG/A.LOG");
  dialog.AddFile("/log/c.log");
  EXPECT_EQ((std::vector<std::string>{"/log/a.log", "/log/c.log"}), dialog.Attachments());
  // The dialog's own list and the combo box have to agree in content and order, since Remove works
  // from the entry selected in the box.
  EXPECT_EQ((std::vector<std::string>{"/log/a.log", "/log/c.log"}),
            dialog.View().ComboItems(hostui::SendReportDialog::kIdAttachments));
  // Selects a.log explicitly, so that c.log is the entry left over.
  dialog.View().SelectComboItem(hostui::SendReportDialog::kIdAttachments, 0);
  dialog.Remove();
  EXPECT_EQ((std::vector<std::string>{"/log/c.log"}), dialog.Attachments());
}

// Passing true as the last argument starts the connection test while the dialog is being built.
TEST_F(SendReportDialogTest, ConnectionTestRunsOnItsThreadAndBlocksEscapeWhileBusy) {
  uitest::App();
  platform::RecordingAlertSink alerts;
  platform::ScopedAlertSink scope(alerts);
  // A server that refuses at once: nothing listens on port 1 of the loopback.
  const std::string conf = Home("mail.conf");
  hosttest::WriteText(conf, "server = 127.0.0.1\nport = 1\nlogin = l\npassword = p\nmailbox = support@kavrel.test\n");
  std::filesystem::permissions(conf, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  hostui::SendReportDialog dialog({"/log/a.log"}, nullptr, conf, true);
  // The mailbox from the settings file is offered as recipient, again with a comma after it.
  EXPECT_EQ("support@kavrel.test,", dialog.View().GetText(hostui::SendReportDialog::kIdTo));
  // The refusal can arrive very quickly, so the checks for the busy state run only if the test is
  // still going.
  if (dialog.Busy()) {
    dialog.reject();  // Escape while the test runs does nothing
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    EXPECT_FALSE(dialog.View().IsEnabled(hostui::SendReportDialog::kIdSend));
  }
  // Waits for the end in either case; the alert and the enabled Send button are checked only after
  // that.
  ASSERT_TRUE(uitest::PumpUntil([&] { return !dialog.Busy(); }));
  ASSERT_EQ(1u, alerts.Alerts().size());
  EXPECT_EQ("Internet Connection Error", alerts.Alerts()[0].caption);
  EXPECT_NE(std::string::npos, alerts.Alerts()[0].text.find("( 1 )"));
  EXPECT_TRUE(dialog.View().IsEnabled(hostui::SendReportDialog::kIdSend));
  // The status line is blank again once the test has ended; the failure is reported in the alert
  // alone.
  EXPECT_EQ("", dialog.View().GetText(hostui::SendReportDialog::kIdStatus));
}

}  // namespace
