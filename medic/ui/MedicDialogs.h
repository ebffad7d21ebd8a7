// KavrelMedic's About box (100) as a Qt window (the hint, 153, is the shared one of
// ui/HintDialogWindow.h).
//
// On the GUI thread only.
#pragma once

#include <QDialog>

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

}  // namespace medicui
