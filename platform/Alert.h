// The user alert that stands in for message boxes.
//
// A program with a window installs its own AlertSink (a Qt dialog); without one,
// alerts are printed to standard error, passed to the log hook (the logger installs
// one) and answered with the default button. Tests install a RecordingAlertSink.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class AlertButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel, kAbortRetryIgnore };
enum class AlertIcon { kNone, kInformation, kWarning, kError, kQuestion };
// Values as the message-box results the callers compare with.
enum class AlertResult { kOk = 1, kCancel = 2, kAbort = 3, kRetry = 4, kIgnore = 5, kYes = 6, kNo = 7 };

struct AlertRequest {
  std::string caption;
  std::string text;
  AlertButtons buttons = AlertButtons::kOk;
  AlertIcon icon = AlertIcon::kNone;
};

class AlertSink {
 public:
  virtual ~AlertSink() = default;
  virtual AlertResult Show(const AlertRequest& request) = 0;
};

// The answer given when nobody can be asked: the first button (OK, Yes, Retry, Abort).
AlertResult DefaultAlertResult(AlertButtons buttons);

// Shows the alert through the installed sink (or standard error) and returns the answer.
AlertResult ShowAlert(const AlertRequest& request);
AlertResult ShowAlert(const std::string& caption, const std::string& text,
                      AlertButtons buttons = AlertButtons::kOk, AlertIcon icon = AlertIcon::kNone);

// Installs `sink` for the whole process (nullptr restores the standard-error form).
// The sink must outlive its installation.
void SetAlertSink(AlertSink* sink);

// Called for every alert shown without a sink (nullptr removes it). The hook must
// not show alerts itself.
using AlertLogHook = void (*)(const AlertRequest& request);
void SetAlertLogHook(AlertLogHook hook);

// Records every alert and answers with a preset result (default: DefaultAlertResult).
class RecordingAlertSink : public AlertSink {
 public:
  AlertResult Show(const AlertRequest& request) override;
  std::vector<AlertRequest> Alerts() const;
  void SetAnswer(AlertResult answer);
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<AlertRequest> alerts_;
  bool has_answer_ = false;
  AlertResult answer_ = AlertResult::kOk;
};

// Installs a sink for the lifetime of this object.
class ScopedAlertSink {
 public:
  explicit ScopedAlertSink(AlertSink& sink);
  ~ScopedAlertSink();
  ScopedAlertSink(const ScopedAlertSink&) = delete;
  ScopedAlertSink& operator=(const ScopedAlertSink&) = delete;

 private:
  AlertSink* previous_;
};

}  // namespace platform
