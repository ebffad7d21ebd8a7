// The main dialog's window (dialog 102) and the tray icon: a thin view over
// CKavrelServerDlg. Every control carries its dialog id; user actions reach the
// controller through its loop (so they wait for a task in hand), and the controller
// draws through the MainView.
//
// On the GUI thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>

#include "host/KavrelServerDlg.h"
#include "host/ui/WidgetView.h"

class QMenu;

namespace hostui {

// The icon of a tray icon id (128 application, 210 error, 211 client).
QIcon TrayIconImage(int icon);

class MainDialog;

// The view of the main dialog, with the tray icon.
class MainView : public WidgetView {
 public:
  explicit MainView(MainDialog* dialog);
  ~MainView() override;

  bool HasTrayHost() const override;
  void ShowTrayMenu() override;
  void SetTrayIcon(int icon, const std::string& tip, const std::string& balloon, bool show_balloon) override;
  void EndDialog() override;

  // The tray menu as ShowTrayMenu builds it (Open, Homepage, About, Exit).
  QMenu* BuildTrayMenu();
  QSystemTrayIcon* Tray() const { return tray_.get(); }
  int TrayIconId() const { return icon_; }

 private:
  MainDialog* dialog_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  int icon_ = 0;
  mutable bool tray_host_logged_ = false;
};

class MainDialog : public QDialog {
  Q_OBJECT
 public:
  MainDialog();
  ~MainDialog() override;

  // Connects the controls to `dlg`, whose loop carries the actions. Call once, before
  // the controller's Init.
  void Attach(host::CKavrelServerDlg* dlg, host::ITrayLoop* loop);
  MainView& View() { return *view_; }
  // Runs a controller action on its loop.
  void Act(std::function<void(host::CKavrelServerDlg&)> action);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void accept() override;
  void reject() override;

 private:
  void Build();
  void AddCommand(QWidget* widget, int id);

  std::unique_ptr<MainView> view_;
  host::CKavrelServerDlg* dlg_ = nullptr;
  host::ITrayLoop* loop_ = nullptr;
};

}  // namespace hostui
