// What KavrelMedic's main dialog draws beyond the diagnostics' view: the tray icon,
// the system menu's About item, the silent start's hidden style, and the dialogs it
// opens (inspection, Send Report, About).
//
// Threads: the dialog's own handlers call from the window's thread; the worker
// threads call the IMedicView part and ShowInspectionDialog. A window implementation
// hands worker calls to its thread in order; message boxes, the hint and the dialogs
// block their caller until answered. Once BeginClosing was called no worker call may
// wait for the window's thread any more, because that thread then joins the workers:
// boxes and the hint answer Cancel, the inspection dialog returns, and reads (texts,
// the combo box) answer from the last state the window showed.
//
// Combo box 1045 is a sorted list: AddComboItem puts the text in order (without
// case) and returns its index. Timers never go through the view: the dialog runs them
// on its loop (StartTimer and KillTimer of this view are not called by the dialog).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "medic/MedicView.h"

namespace JY_ANE {

// The tray icon's and the About item's ids.
inline constexpr int kMedicTrayIcon = 132;
inline constexpr int kMedicAboutCommand = 16;

class IMedicDialogView : public virtual IMedicView {
 public:
  // The tray icon `icon` with its tip (also the balloon title); RemoveTrayIcon takes
  // it away.
  virtual void AddTrayIcon(int icon, const std::string& tip) = 0;
  virtual void RemoveTrayIcon() = 0;
  // A separator and the item kMedicAboutCommand with `text` in the system menu.
  virtual void AddAboutMenuItem(const std::string& text) = 0;
  // The silent start: true keeps the window out of the task bar and fully transparent;
  // false gives it its normal style back (it stays hidden until ShowWindow).
  virtual void SetSilentStyle(bool silent) = 0;
  // The window is closing: from now on every blocking call answers Cancel at once.
  virtual void BeginClosing() = 0;
  // The inspection dialog (151) for the diagnosed frame `serial`, modal; returns when
  // it has ended (the window builds it on the dialog's Inspection() parts).
  virtual void ShowInspectionDialog(const std::string& serial) = 0;
  // The Send Report dialog with one attachment; true when the mail was sent.
  virtual bool ShowSendReport(const std::string& attachment) = 0;
  // The About box (100) with `text` in its label 1028.
  virtual void ShowAbout(const std::string& text) = 0;
};

// RecordingMedicView with the parts above. Log() adds "tray: ICON TIP",
// "tray removed", "about item: TEXT", "silent: 0|1", "closing",
// "inspection: SERIAL", "send report: PATH" and "about: TEXT". Send Report answers
// with a preset result (sent by default). Thread-safe.
class RecordingMedicDialogView : public RecordingMedicView, public IMedicDialogView {
 public:
  void AddTrayIcon(int icon, const std::string& tip) override;
  void RemoveTrayIcon() override;
  void AddAboutMenuItem(const std::string& text) override;
  void SetSilentStyle(bool silent) override;
  void BeginClosing() override;
  void ShowInspectionDialog(const std::string& serial) override;
  bool ShowSendReport(const std::string& attachment) override;
  void ShowAbout(const std::string& text) override;

  // Test side.
  void SetSendReportResult(bool sent);
  bool Closing() const;
  bool TrayIconShown() const;
  std::vector<std::string> Inspections() const;

 private:
  mutable std::mutex dialog_mutex_;  // guards the members below; never held with the bases'
  bool send_result_ = true;
  bool closing_ = false;
  bool tray_ = false;
  std::vector<std::string> inspections_;
};

}  // namespace JY_ANE
