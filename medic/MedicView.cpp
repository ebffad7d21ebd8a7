/*
 * Records view calls as text lines, so that a run can be checked from its log. Progress calls go
 * to the base recording view first and then add their own line. Message boxes and hints return at
 * once with a preset answer instead of waiting for a user. Requests, hint count and step ids sit
 * behind this class's mutex, which is released before AppendLog is called.
 */
#include "medic/MedicView.h"

namespace JY_ANE {

namespace {
std::string ControlIdText(int id) { return std::to_string(id); }
}  // namespace

void RecordingMedicView::SetProgressPos(int id, int position) {
  RecordingControlView::SetProgressPos(id, position);
  AppendLog("pos " + ControlIdText(id) + ": " + std::to_string(position));
}

void RecordingMedicView::StepProgress(int id) {
  RecordingControlView::StepProgress(id);
  {
    std::lock_guard lock(mutex_);
    // The id is also kept as a number, so ProgressSteps can count without parsing the log.
    step_ids_.push_back(id);
  }
  AppendLog("step " + ControlIdText(id));
}

void RecordingMedicView::SetStepImage(int id, StepImage image) {
  AppendLog("image " + ControlIdText(id) + ": " + (image == StepImage::kPass ? "pass" : "fail"));
}

void RecordingMedicView::SetProgressRange(int id, int low, int high, int step) {
  AppendLog("range " + ControlIdText(id) + ": " + std::to_string(low) + " " + std::to_string(high) + " " +
            std::to_string(step));
}

void RecordingMedicView::StartTimer(int timer_id, int period_ms) {
  AppendLog("timer " + ControlIdText(timer_id) + ": " + std::to_string(period_ms));
}

void RecordingMedicView::KillTimer(int timer_id) { AppendLog("kill timer " + ControlIdText(timer_id)); }

void RecordingMedicView::SetWaitCursor(bool on) {
  AppendLog(std::string("wait cursor: ") + (on ? "1" : "0"));
}

void RecordingMedicView::EnableCloseCommand(bool enabled) {
  AppendLog(std::string("close command: ") + (enabled ? "1" : "0"));
}

platform::AlertResult RecordingMedicView::MessageBox(const platform::AlertRequest& request) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(request);
  }
  AppendLog("message: " + request.caption + ": " + request.text);
  // The answer depends only on the buttons asked for, not on the text.
  return platform::DefaultAlertResult(request.buttons);
}

bool RecordingMedicView::ConfirmHint(const std::string& caption, const std::string&, int) {
  bool answer;
  {
    std::lock_guard lock(mutex_);
    ++hints_;
    // Read under the same lock as the count, so a concurrent SetHintAnswer takes effect either
    // before or after this hint.
    answer = hint_answer_;
  }
  AppendLog("hint: " + caption);
  return answer;
}

void RecordingMedicView::SetHintAnswer(bool ok) {
  std::lock_guard lock(mutex_);
  hint_answer_ = ok;
}

std::vector<platform::AlertRequest> RecordingMedicView::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

int RecordingMedicView::HintCount() const {
  std::lock_guard lock(mutex_);
  return hints_;
}

int RecordingMedicView::ProgressSteps(int id) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (int s : step_ids_) n += s == id ? 1 : 0;
  return n;
}

std::vector<std::string> RecordingMedicView::LogOf(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& line : Log()) {
    // A line shorter than the prefix does not match, and an empty prefix returns the whole log.
    // Ids are matched as text: "step 10" also finds "step 1024".
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace JY_ANE
