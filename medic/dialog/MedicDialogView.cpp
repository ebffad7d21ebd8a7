/*
 * Keeps a record of what the dialog asks of its view instead of drawing anything. Each drawing
 * call adds one line to the log inherited from the recording base, and those that change state
 * also update fields under dialog_mutex_. Test code presets the Send Report answer and reads the
 * fields back through the const getters.
 */
#include "medic/dialog/MedicDialogView.h"

namespace JY_ANE {

void RecordingMedicDialogView::AddTrayIcon(int icon, const std::string& tip) {
  {
    // The inner block ends the lock before AppendLog runs, so this mutex is not held while the
    // base does its own work.
    std::lock_guard lock(dialog_mutex_);
    tray_ = true;
  }
  AppendLog("tray: " + std::to_string(icon) + " " + tip);
}

void RecordingMedicDialogView::RemoveTrayIcon() {
  {
    std::lock_guard lock(dialog_mutex_);
    tray_ = false;
  }
  AppendLog("tray removed");
}

void RecordingMedicDialogView::AddAboutMenuItem(const std::string& text) { AppendLog("about item: " + text); }

void RecordingMedicDialogView::SetSilentStyle(bool silent) {
  AppendLog(std::string("silent: ") + (silent ? "1" : "0"));
}

void RecordingMedicDialogView::BeginClosing() {
  {
    std::lock_guard lock(dialog_mutex_);
    closing_ = true;
  }
  AppendLog("closing");
}

void RecordingMedicDialogView::ShowInspectionDialog(const std::string& serial) {
  {
    std::lock_guard lock(dialog_mutex_);
    inspections_.push_back(serial);
  }
  AppendLog("inspection: " + serial);
}

bool RecordingMedicDialogView::ShowSendReport(const std::string& attachment) {
  // The preset stays set: after SetSendReportResult(false) the calls answer false until it is set
  // again.
  AppendLog("send report: " + attachment);
  std::lock_guard lock(dialog_mutex_);
  return send_result_;
}

void RecordingMedicDialogView::ShowAbout(const std::string& text) { AppendLog("about: " + text); }

void RecordingMedicDialogView::SetSendReportResult(bool sent) {
  std::lock_guard lock(dialog_mutex_);
  send_result_ = sent;
}

bool RecordingMedicDialogView::Closing() const {
  std::lock_guard lock(dialog_mutex_);
  return closing_;
}

bool RecordingMedicDialogView::TrayIconShown() const {
  std::lock_guard lock(dialog_mutex_);
  return tray_;
}

std::vector<std::string> RecordingMedicDialogView::Inspections() const {
  std::lock_guard lock(dialog_mutex_);
  return inspections_;
}

}  // namespace JY_ANE
