// The tray program's small dialogs as Qt windows, each a thin view over its logic
// in host/SmallDialogs.h, and QtTrayDialogs, which runs them for the main dialog.
#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>

#include "host/SmallDialogs.h"
#include "host/TrayDialogs.h"
#include "ui/HintDialogWindow.h"
#include "ui/QtTrayLoop.h"
#include "host/ui/WidgetView.h"

namespace hostui {

// A dialog whose controls are registered in a WidgetView under their ids.
class ViewDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ViewDialog(QWidget* parent);
  WidgetView& View() { return view_; }

 protected:
  WidgetView view_;
};

// HintDialog (153): the shared hint window (ui/HintDialogWindow.h).
using HintDialogWindow = ui::HintDialogWindow;

// AdjustHeightDlg (181): the serial (read-only) and the height in millimetres.
class AdjustHeightDialog : public ViewDialog {
  Q_OBJECT
 public:
  static constexpr int kIdSerial = 1107;
  static constexpr int kIdHeight = 1108;
  AdjustHeightDialog(const std::string& serial, int32_t height, QWidget* parent = nullptr);
  // The height box read as a number (after OK).
  int32_t Height() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// CAboutDlg (100).
class AboutDialog : public ViewDialog {
  Q_OBJECT
 public:
  AboutDialog(const host::AboutTexts& texts, QWidget* parent = nullptr);
};

// ToolsDialog2 (172): starts the diagnostics program; stays open.
class ToolsDialog : public ViewDialog {
  Q_OBJECT
 public:
  static constexpr int kIdStart = 1089;
  ToolsDialog(const std::string& serial, QWidget* parent = nullptr);
  void Start();

 private:
  std::string serial_;
};

// PadLinkRemoteDlg (184): the remote stick's address; "Connect" is OK.
class PadLinkRemoteDialog : public ViewDialog {
  Q_OBJECT
 public:
  explicit PadLinkRemoteDialog(QWidget* parent = nullptr);
};

// CUpdateHint (182): the incompatible-driver hint with its download link.
class UpdateHintDialog : public ViewDialog {
  Q_OBJECT
 public:
  explicit UpdateHintDialog(QWidget* parent = nullptr);
};

// Runs the dialogs for the main dialog on the GUI thread. The incompatible-driver
// hint is modeless and has exactly one owner: this object, which releases it when
// it closes or when the program ends it.
class QtTrayDialogs : public host::ITrayDialogs {
 public:
  explicit QtTrayDialogs(QWidget* parent) : parent_(parent) {}
  ~QtTrayDialogs() override;

  bool AdjustHeightDlg(const std::wstring& serial, int32_t height, int32_t* entered) override;
  bool HintDialog(const std::string& title, const std::string& text) override;
  void ShowUpdateHint() override;
  bool IsUpdateHintShowing() const override;
  void EndUpdateHint() override;
  void AboutDlg(const host::AboutTexts& texts) override;
  bool SendReportDialog(const std::vector<std::string>& attachments) override;
  void ToolsDialog2(const std::string& serial) override;
  bool PadLinkRemoteDlg() override;

 private:
  QPointer<QWidget> parent_;
  QPointer<UpdateHintDialog> update_hint_;
};

}  // namespace hostui
