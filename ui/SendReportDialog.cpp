/*
 * Lets the user fill in a report, choose attachments and mail it, with the network work done on
 * threads of its own. Send checks the fields on the GUI thread, hands them to mailer_ and starts
 * send_thread_; the result comes back as a queued call to SendDone, which reports it and closes
 * the dialog on success. The optional connection test takes the same path through
 * StartConnectionTest and ConnectionTestDone. not_busy_ ties these together: while it is false,
 * the dialog neither closes nor starts another send, so mailer_ serves one job at a time.
 */
#include "ui/SendReportDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTextEdit>

#include <cstdarg>

#include "foundation/SendReport.h"
#include "foundation/TextFormat.h"
#include "foundation/UIStringImpl.h"
#include "platform/Alert.h"
#include "platform/Paths.h"

namespace ui {

namespace {

constexpr int kReadLimit = 1023;  // characters read from each one-line box

std::string Box(const ControlWidgetView& view, int id) { return view.GetText(id).substr(0, kReadLimit); }

void ErrorBox(const std::string& caption, const std::string& text) {
  platform::ShowAlert(caption, text, platform::AlertButtons::kOk, platform::AlertIcon::kError);
}

std::string UiText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

using foundation::FormatText;

}  // namespace

SendReportDialog::SendReportDialog(std::vector<std::string> attachments, QWidget* parent, std::string settings_path,
                                   bool test_connection)
    : QDialog(parent),
      view_(this),
      attachments_(std::move(attachments)),
      mailer_(std::make_unique<SmtpClient>()),
      settings_path_(settings_path.empty() ? DefaultMailSettingsPath() : std::move(settings_path)) {
  // The widgets must be registered first, since view_ ignores a text set for an id it does not
  // know.
  Build();
  // OnInitDialog.
  view_.SetTitle(UiText(138));
  const std::pair<int, int> texts[] = {{1137, 112}, {1138, 113}, {1139, 115}, {1140, 116}, {1141, 117},
                                       {1143, 120}, {1142, 62},  {kIdSend, 118}, {kIdRemove, 119}, {kIdMore, 121}};
  for (const auto& [id, text] : texts) view_.SetText(id, UiText(text));
  mailer_->SetProgressCallback(&SendReportDialog::OnMailStatus, this);
  address_edited_ = false;
  std::string error;
  settings_result_ = LoadMailSettings(settings_path_, &settings_, &error);
  settings_error_ = error;
  // Anything but kLoaded leaves the dialog usable, but Send then ends in SendDone with an error
  // and never reaches the network.
  have_settings_ = settings_result_ == MailSettingsResult::kLoaded;
  if (have_settings_) mailer_->ApplySettings(settings_);
  // This text is a prompt, not an address: eventFilter clears it on the first focus, and Send
  // refuses it while address_edited_ is false.
  view_.SetText(kIdFrom, UiText(114));
  // A mailbox from the settings wins over the built-in text; an empty one counts as not given.
  const std::string mailbox = have_settings_ && !settings_.mailbox.empty() ? settings_.mailbox : UiText(13);
  view_.SetText(kIdTo, mailbox + ",");
  view_.SetText(kIdSubject, "[Log touch data]:");
  view_.SetText(kIdBody, UiText(124));
  for (const std::string& file : attachments_) view_.AddComboItem(kIdAttachments, file);
  // Index -1 means no selection, for an empty list.
  view_.SelectComboItem(kIdAttachments, attachments_.empty() ? -1 : 0);
  if (!have_settings_) {
    view_.SetText(kIdStatus, "mail settings missing: put server, login and password in " + settings_path_ +
                                 " (readable by its owner only)" + (error.empty() ? "" : ": " + error));
  } else if (test_connection) {
    StartConnectionTest();
  }
}

SendReportDialog::~SendReportDialog() {
  // Both threads use mailer_ and post to this object, so they have to end before either goes away.
  // This blocks until a running network call returns.
  JoinThreads();
  mailer_->SetProgressCallback(nullptr, nullptr);
}

void SendReportDialog::JoinThreads() {
  if (test_thread_.joinable()) test_thread_.join();
  if (send_thread_.joinable()) send_thread_.join();
}

// Lays the dialog out on a grid of four columns. The edit helper puts a label in column 0 and its
// box across columns 1 to 3, then moves to the next row. Labels are created without text; the
// constructor fills them in by id.
void SendReportDialog::Build() {
  auto* grid = new QGridLayout(this);
  int row = 0;
  auto label = [&](int id) {
    auto* l = new QLabel(this);
    view_.Register(id, l);
    return l;
  };
  auto edit = [&](int label_id, int id) {
    auto* e = new QLineEdit(this);
    view_.Register(id, e);
    grid->addWidget(label(label_id), row, 0);
    grid->addWidget(e, row, 1, 1, 3);
    ++row;
    return e;
  };
  edit(1137, kIdReporter);
  QLineEdit* from = edit(1138, kIdFrom);
  // Sends the box's events through eventFilter, which watches for the first focus.
  from->installEventFilter(this);
  edit(1139, kIdTo);
  edit(1140, kIdSubject);
  auto* combo = new QComboBox(this);
  view_.Register(kIdAttachments, combo);
  grid->addWidget(label(1141), row, 0);
  grid->addWidget(combo, row, 1);
  auto* remove = new QPushButton(this);
  auto* browse = new QPushButton(QStringLiteral("..."), this);
  view_.Register(kIdRemove, remove);
  view_.Register(kIdBrowse, browse);
  grid->addWidget(remove, row, 2);
  grid->addWidget(browse, row, 3);
  ++row;
  auto* body = new QTextEdit(this);
  // Pasted text loses its formatting, as the report body is read as plain text.
  body->setAcceptRichText(false);
  body->setLineWrapMode(QTextEdit::WidgetWidth);
  view_.Register(kIdBody, body);
  grid->addWidget(body, row++, 0, 1, 4);
  auto* attention = label(1143);
  attention->setWordWrap(true);
  grid->addWidget(attention, row++, 0, 1, 4);
  grid->addWidget(label(1142), row, 0);
  auto* status = new QLineEdit(this);
  status->setReadOnly(true);
  view_.Register(kIdStatus, status);
  grid->addWidget(status, row++, 1, 1, 3);
  auto* buttons = new QHBoxLayout();
  auto* send = new QPushButton(this);
  auto* more = new QPushButton(this);
  // There is no detail to show until a send has failed; SendDone enables the button then.
  more->setEnabled(false);
  view_.Register(kIdSend, send);
  view_.Register(kIdMore, more);
  buttons->addStretch();
  buttons->addWidget(more);
  buttons->addWidget(send);
  grid->addLayout(buttons, row, 0, 1, 4);
  // In a dialog, Enter in a line edit presses an auto-default button; turned off, Enter cannot
  // send the report or remove a file by accident.
  for (QPushButton* b : {remove, browse, send, more}) b->setAutoDefault(false);
  connect(send, &QPushButton::clicked, this, &SendReportDialog::Send);
  connect(remove, &QPushButton::clicked, this, &SendReportDialog::Remove);
  connect(browse, &QPushButton::clicked, this, &SendReportDialog::Browse);
  connect(more, &QPushButton::clicked, this, &SendReportDialog::More);
  resize(560, 480);
}

bool SendReportDialog::eventFilter(QObject* watched, QEvent* event) {
  // The first focus of the From box clears its prompt.
  if (watched == view_.Widget(kIdFrom) && event->type() == QEvent::FocusIn && !address_edited_) {
    // The flag also tells Send that the box no longer holds the prompt.
    address_edited_ = true;
    view_.SetText(kIdFrom, "");
  }
  // The event is passed on, so the box still takes the focus as usual.
  return QDialog::eventFilter(watched, event);
}

// Switches the controls and the not_busy_ flag together. A send also locks the attachment list and
// turns More off, as its detail belongs to an earlier attempt. Ending a send does not turn More on
// again: that is left to SendDone, so after a rejected field it stays off.
void SendReportDialog::SetBusy(bool busy, bool sending) {
  not_busy_ = !busy;
  view_.Enable(kIdSend, !busy);
  view_.Enable(kIdRemove, !busy);
  view_.Enable(kIdBrowse, !busy);
  if (sending) {
    view_.Enable(kIdAttachments, !busy);
    if (busy) view_.Enable(kIdMore, false);
  }
}

void SendReportDialog::reject() {
  if (!not_busy_) return;  // Escape waits for the test or the send
  QDialog::reject();
}

// The window's close button comes through here and follows the same rule as Escape in reject.
void SendReportDialog::closeEvent(QCloseEvent* event) {
  if (!not_busy_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// Static, so that it fits a plain function pointer; the dialog arrives as context. The call may
// come from a worker thread, which must not touch widgets, so the text is copied and the update
// queued to the GUI thread. A status posted before the final result is also shown before it.
void SendReportDialog::OnMailStatus(int kind, const char* text, void* context) {
  if (kind == SmtpClient::kProgressFiles || context == nullptr) return;
  auto* dialog = static_cast<SendReportDialog*>(context);
  const std::string line = text != nullptr ? text : "";
  QMetaObject::invokeMethod(
      dialog, [dialog, line] { dialog->view_.SetText(kIdStatus, line); }, Qt::QueuedConnection);
}

void SendReportDialog::StartConnectionTest() {
  JoinThreads();
  SetBusy(true, false);
  view_.SetText(kIdStatus, "connecting to depository");
  // A copy for the thread, so that it does not read settings_ itself.
  const std::string server = settings_.server;
  SmtpClient* mailer = mailer_.get();
  test_thread_ = std::thread([this, mailer, server] {
    const int result = mailer->CheckConnection(server);
    QMetaObject::invokeMethod(this, [this, result] { ConnectionTestDone(result); }, Qt::QueuedConnection);
  });
}

void SendReportDialog::ConnectionTestDone(int result) {
  // The thread posts this call as its last act, so the join hardly waits. It also leaves
  // test_thread_ free for reuse, as assigning to a joinable std::thread ends the program.
  if (test_thread_.joinable()) test_thread_.join();
  // Here 0 means success, whereas SendDone takes a result above 0 as success.
  if (result != 0) {
    platform::ShowAlert(
        "Internet Connection Error",
        FormatText("Report depository connect failed.\n\n Please check the Internet connection and send the "
                     "report again.\n Or you can send the ( %d ) report files in the \"Attached\" edit box, to [ %s ] "
                     "through your email client software, e.g. Thunderbird.",
                     static_cast<int>(attachments_.size()), UiText(13).c_str()),
        platform::AlertButtons::kOk, platform::AlertIcon::kWarning);
  }
  view_.SetText(kIdStatus, "");
  // Done only after the alert is answered, so the dialog cannot be closed underneath its own
  // message box.
  SetBusy(false, false);
}

// Checks the fields in order and stops at the first bad one with an error box, leaving the user's
// entries in place. Each early return goes through finish, which unlocks the controls; once a send
// is under way, SendDone does that instead.
void SendReportDialog::Send() {
  if (!not_busy_) return;
  JoinThreads();
  // 1.
  sent_ = false;
  SetBusy(true, true);
  view_.SetText(kIdStatus, "sending");
  auto finish = [this] { SetBusy(false, true); };
  // 2.
  const std::string reporter = Box(view_, kIdReporter);
  if (reporter.empty()) {
    ErrorBox("Error", "\"Reporter\" is empty.\n");
    return finish();
  }
  // 3.
  std::string from = Box(view_, kIdFrom);
  if (!address_edited_ || from.empty()) {
    ErrorBox("Error", "Your email address is empty.");
    return finish();
  }
  // Brought into comma-separated form first, since the check and the mailer both get that form.
  from = foundation::CommaSeparated(from);
  if (!foundation::IsValidAddressList(from)) {
    ErrorBox("Invalidate Email Address", "Your email address is invalidate\n");
    return finish();
  }
  // 4.
  std::string to = Box(view_, kIdTo);
  if (to.empty()) {
    ErrorBox("Error", "The email address where to send \"To\" is empty.\n");
    return finish();
  }
  to = foundation::CommaSeparated(to);
  if (!foundation::IsValidAddressList(to)) {
    ErrorBox("Invalidate Email Address", "The email address where to send \"To\" is invalidate\n");
    return finish();
  }
  // 5. and 6.
  const std::string subject = foundation::ReportSubject(Box(view_, kIdSubject), reporter, from);
  // Unlike the one-line boxes, the body is read in full, without the kReadLimit cut.
  const std::string body = view_.GetText(kIdBody);
  if (!have_settings_) {
    // Called directly, without a thread, so missing settings take the same failure path as a
    // failed send. It comes after the field checks, so a bad field is reported first.
    SendDone(0, "mail settings missing: " + settings_path_);
    return;
  }
  SmtpClient* mailer = mailer_.get();
  // The mailer is set up completely before the thread starts, and the GUI thread leaves it alone
  // until SendDone has joined the thread.
  mailer->SetSenderAddress(from);
  mailer->SetSenderName(reporter);
  mailer->SetRecipients(to);
  mailer->SetSubject(subject);
  mailer->SetBody(body);
  mailer->SetBoundary(SmtpClient::kReportBoundary);
  mailer->SetAttachments(attachments_);
  send_thread_ = std::thread([this, mailer] {
    const int result = mailer->SendMail();
    // Read on the worker straight after the send and carried along by value to the GUI thread.
    const std::string error = mailer->StatusText();
    QMetaObject::invokeMethod(this, [this, result, error] { SendDone(result, error); }, Qt::QueuedConnection);
  });
}

void SendReportDialog::SendDone(int result, const std::string& error) {
  if (send_thread_.joinable()) send_thread_.join();
  if (result > 0) {
    // 7.
    view_.SetText(kIdStatus, "the report has been sent.");
    platform::ShowAlert("Success", "The report is sent successfully. The dialog will be closed.\n",
                        platform::AlertButtons::kOk, platform::AlertIcon::kInformation);
  } else {
    // 8.
    view_.SetText(kIdStatus, error);
    // Built now, while the mailer's log still belongs to this attempt; the thread has been joined,
    // so nothing writes to it.
    detail_ = FailureDetail(error);
    view_.Enable(kIdMore, true);
    if (!have_settings_) {
      // Nothing went to the network: the box names the file that is missing or unusable.
      const std::string why = settings_result_ == MailSettingsResult::kMissing
                                  ? "is missing"
                                  : "cannot be used" + (settings_error_.empty() ? "" : " (" + settings_error_ + ")");
      ErrorBox("Send Report Failed",
               FormatText("Send report failed.\n The mail settings file %s %s: put the mail server, its login and "
                            "password in it (readable by its owner only) and send the report again.\n Or you can send "
                            "the report files in the \"Attached\" to [%s] through your email client software, e.g. "
                            "Thunderbird",
                            settings_path_.c_str(), why.c_str(), UiText(13).c_str()));
    } else {
      ErrorBox("Send Report Failed",
               FormatText("Send report failed.\n Please see the \"Status\" or \"More\" for more information, and "
                            "then check the Internet connection and send the report again.\n Or you can send the "
                            "report files in the \"Attached\" to [%s] through your email client software, e.g. "
                            "Thunderbird",
                            UiText(13).c_str()));
    }
  }
  // 9.
  SetBusy(false, true);
  if (result > 0) {
    sent_ = true;
    // Queued, so the dialog closes only after this function has returned.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
  }
}

void SendReportDialog::Remove() {
  // Read before the row goes, because removing it changes the current text. The combo box loses
  // the row by index and attachments_ the file by name: with A, B, C and B selected, row 1 and "B"
  // go, and A is selected.
  const std::string text = view_.GetText(kIdAttachments).substr(0, kReadLimit);
  const int selection = view_.ComboSelection(kIdAttachments);
  if (selection >= 0) view_.RemoveComboItem(kIdAttachments, selection);
  view_.SelectComboItem(kIdAttachments, view_.ComboItems(kIdAttachments).empty() ? -1 : 0);
  foundation::RemoveAttachment(attachments_, text);
}

void SendReportDialog::Browse() {
  const QString file =
      QFileDialog::getOpenFileName(this, QString(), ToQ(platform::JoinPath(platform::DataDir(), "log")));
  // An empty name means the user cancelled the file dialog.
  if (!file.isEmpty()) AddFile(FromQ(file));
}

void SendReportDialog::AddFile(const std::string& path) {
  if (!foundation::IsAttachableFile(path)) {
    ErrorBox(UiText(123), UiText(120));
    return;
  }
  // The combo box gets a row only if attachments_ took the file, which keeps the two lists alike.
  // Otherwise the search below selects the row already there, or the first one if none matches.
  if (foundation::AddAttachment(attachments_, path)) view_.AddComboItem(kIdAttachments, path);
  const int index = view_.FindComboItem(kIdAttachments, path);
  view_.SelectComboItem(kIdAttachments, index >= 0 ? index : 0);
}

// Tells two failures apart: without settings nothing was tried on the network, so the text
// explains the file; otherwise it names the server and port and adds the exchange. For example,
// two files give "with 2 attached file(s) through", followed by server:port.
std::string SendReportDialog::FailureDetail(const std::string& error) const {
  if (!have_settings_) {
    return "Tried: reading the mail settings from " + settings_path_ + ".\nFailed: " +
           (settings_error_.empty() ? std::string("the file cannot be read") : settings_error_) +
           ".\nNothing was sent. The file holds lines \"server = ...\", \"port = ...\", \"login = ...\", "
           "\"password = ...\" and \"mailbox = ...\", and may be readable by its owner only.";
  }
  std::string detail = "Tried: sending the report with " + std::to_string(attachments_.size()) +
                       " attached file(s) through " + settings_.server + ":" + std::to_string(settings_.port) +
                       ".\nFailed: " + (error.empty() ? std::string("no reason given") : error) + "\n";
  // The transcript holds no login or password.
  const std::string& exchange = mailer_->SendLog();
  detail += exchange.empty() ? "\nNo exchange with the server took place.\n" : "\nThe exchange with the server:\n" + exchange;
  return detail;
}

// SendDone fills detail_ before it enables the button, so there is text to show by the time it can
// be clicked.
void SendReportDialog::More() { platform::ShowAlert("Detail", detail_); }

}  // namespace ui
