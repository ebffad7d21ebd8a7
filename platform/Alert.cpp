/*
 * Routes an alert to the installed sink or, when there is none, prints it to standard error,
 * passes it to the log hook and answers with the default button. The sink and the hook are
 * process-wide atomic pointers, read afresh for each alert, so a change takes effect from the next
 * alert on. The recording sink keeps its list and its preset answer under one mutex, because
 * alerts may arrive from several threads.
 */
#include "platform/Alert.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

std::atomic<AlertSink*> g_sink{nullptr};
std::atomic<AlertLogHook> g_alert_log_hook{nullptr};

}  // namespace

AlertResult DefaultAlertResult(AlertButtons buttons) {
  switch (buttons) {
    case AlertButtons::kOk:
    case AlertButtons::kOkCancel: return AlertResult::kOk;
    case AlertButtons::kYesNo:
    case AlertButtons::kYesNoCancel: return AlertResult::kYes;
    case AlertButtons::kRetryCancel: return AlertResult::kRetry;
    case AlertButtons::kAbortRetryIgnore: return AlertResult::kAbort;
  }
  return AlertResult::kOk;
}

AlertResult ShowAlert(const AlertRequest& request) {
  if (AlertSink* sink = g_sink.load()) return sink->Show(request);
  std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
  if (AlertLogHook hook = g_alert_log_hook.load()) hook(request);
  return DefaultAlertResult(request.buttons);
}

void SetAlertLogHook(AlertLogHook hook) { g_alert_log_hook.store(hook); }

AlertResult ShowAlert(const std::string& caption, const std::string& text, AlertButtons buttons,
                      AlertIcon icon) {
  return ShowAlert(AlertRequest{caption, text, buttons, icon});
}

void SetAlertSink(AlertSink* sink) { g_sink.store(sink); }

AlertResult RecordingAlertSink::Show(const AlertRequest& request) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(request);
  return has_answer_ ? answer_ : DefaultAlertResult(request.buttons);
}

std::vector<AlertRequest> RecordingAlertSink::Alerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

void RecordingAlertSink::SetAnswer(AlertResult answer) {
  std::lock_guard lock(mutex_);
  has_answer_ = true;
  answer_ = answer;
}

// The preset answer stays in force; just the recorded alerts go.
void RecordingAlertSink::Clear() {
  std::lock_guard lock(mutex_);
  alerts_.clear();
}

// Nested scopes must end in reverse order, since each puts back the sink it replaced.
ScopedAlertSink::ScopedAlertSink(AlertSink& sink) : previous_(g_sink.exchange(&sink)) {}
ScopedAlertSink::~ScopedAlertSink() { g_sink.store(previous_); }

}  // namespace platform
