// The relay's window (dialog 102) and its About box in Qt 6 Widgets: thin views over
// CKavrelRelayDlg. The window registers its controls by id with a control view and
// hands every user action to the dialog logic; the logic draws through the view.
//
// On the GUI thread only.
#pragma once

#include <QDialog>

#include "ui/ControlWidgetView.h"

namespace relay {
class CKavrelRelayDlg;
}

namespace relayui {

// "KavrelRelay Version:4.2104 ( build 113479 )".
QString AboutVersionText();

class RelayAboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit RelayAboutDialog(QWidget* parent = nullptr);
  static constexpr int kIdVersion = 1008;
  ui::ControlWidgetView& View() { return view_; }

 private:
  ui::ControlWidgetView view_{this};
};

class RelayWindow : public QDialog {
  Q_OBJECT
 public:
  explicit RelayWindow(QWidget* parent = nullptr);
  ui::ControlWidgetView& View() { return view_; }
  // The logic the controls report to (none: the controls do nothing).
  void Attach(relay::CKavrelRelayDlg* dlg) { dlg_ = dlg; }
  void ShowAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  ui::ControlWidgetView view_{this};
  relay::CKavrelRelayDlg* dlg_ = nullptr;
};

}  // namespace relayui
