// KavrelMedic's small dialogs as Qt windows: the About box (100) and the hint (153)
// with its count-down on OK.
//
// On the GUI thread only.
#pragma once

#include <QDialog>
#include <QTimer>

#include <string>

#include "ui/ControlWidgetView.h"

namespace medicui {

// CAboutDlg (100): the program's icon, label 1028 with `text`, OK.
class MedicAboutDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kIdText = 1028;
  explicit MedicAboutDialog(const std::string& text, QWidget* parent = nullptr);
  ui::ControlWidgetView& View() { return view_; }

 private:
  ui::ControlWidgetView view_;
};

// HintDialog (153): caption, the warning icon (1078), the message (1071), OK (1) and
// Cancel (2). With a count-down above 0, OK reads "&OK(N)" and stays disabled; every
// 900 ms N goes down, and at 0 OK reads "&OK" and is enabled.
class HintWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kIdText = 1071;
  static constexpr int kIdIcon = 1078;
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kCountdownMs = 900;
  HintWindow(const std::string& caption, const std::string& text, int countdown_seconds, QWidget* parent = nullptr);
  ui::ControlWidgetView& View() { return view_; }
  // One tick of the count-down (the timer's; tests call it).
  void Tick();

 private:
  ui::ControlWidgetView view_;
  QTimer timer_;
  int countdown_;
};

}  // namespace medicui
