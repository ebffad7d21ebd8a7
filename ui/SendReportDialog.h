// The Send Log dialog (133) of the tray program and the diagnostics program: mails the
// collected log or report files with the report mailer.
//
// The connection test and the send run on two threads that the dialog owns and
// joins; their results come back to the GUI thread as queued calls. While either
// runs, Escape and the window's close do nothing. The mail server and its account
// come from the owner-only mail settings file; without it the status line says where
// it belongs and Send fails with a box that names the file. After a failed send,
// "More" shows what was tried and why it failed.
#pragma once

#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SmtpClient.h"
#include "ui/ControlWidgetView.h"

namespace ui {

class SendReportDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kIdReporter = 1044;
  static constexpr int kIdFrom = 1030;
  static constexpr int kIdTo = 1031;
  static constexpr int kIdSubject = 1032;
  static constexpr int kIdAttachments = 1037;
  static constexpr int kIdBody = 1035;
  static constexpr int kIdStatus = 1042;
  static constexpr int kIdSend = 1041;
  static constexpr int kIdRemove = 1038;
  static constexpr int kIdBrowse = 1039;
  static constexpr int kIdMore = 1043;

  // `settings_path`: the mail settings file ("" = its usual place). With
  // `test_connection` false no connection test starts (tests).
  explicit SendReportDialog(std::vector<std::string> attachments, QWidget* parent = nullptr,
                            std::string settings_path = "", bool test_connection = true);
  ~SendReportDialog() override;

  ControlWidgetView& View() { return view_; }
  bool Sent() const { return sent_; }
  bool Busy() const { return !not_busy_; }
  const std::vector<std::string>& Attachments() const { return attachments_; }

  // The buttons.
  void Send();
  void Remove();
  // "..." with the chosen file (the file dialog's answer).
  void AddFile(const std::string& path);
  void More();

  // The mailer's progress callback (any thread).
  static void OnMailStatus(int kind, const char* text, void* context);

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void SetBusy(bool busy, bool sending);
  void StartConnectionTest();
  void ConnectionTestDone(int result);
  void SendDone(int result, const std::string& error);
  // What a failed send tried and why it failed (the Detail box of "More").
  std::string FailureDetail(const std::string& error) const;
  void JoinThreads();
  void Browse();

  ControlWidgetView view_;
  std::vector<std::string> attachments_;
  std::unique_ptr<SmtpClient> mailer_;
  MailSettings settings_;
  bool have_settings_ = false;
  MailSettingsResult settings_result_ = MailSettingsResult::kMissing;
  std::string settings_error_;  // why the settings file could not be used
  std::string settings_path_;
  std::string detail_;          // the last failed send's detail
  bool sent_ = false;
  bool not_busy_ = true;
  bool address_edited_ = false;
  std::thread test_thread_;
  std::thread send_thread_;
};

}  // namespace ui
