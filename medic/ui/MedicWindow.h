// KavrelMedic's main dialog (102) as a Qt window, with its tray icon (132): a thin
// view over the dialog logic. Every control carries its dialog id; the user's actions
// go to the handlers (the program posts them to the logic's loop) and the logic draws
// through View(), from any thread.
//
// The Close command (the window's close button, the Close item of the window menu,
// Escape) does nothing while it is disabled (a device job runs); otherwise closing
// begins in the view (no box waits any more) and the close handler runs. Enter does
// nothing. The window menu (a right click on the window) holds the About item, once
// added, and Close; the tray icon's menu holds the About item.
//
// On the GUI thread only (except View()'s calls).
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>

#include "medic/ui/MedicWindowView.h"

class QAction;
class QMenu;

namespace medicui {

struct MedicWindowHandlers {
  // Buttons 1008-1011, 1043, 1049 and the About item (16).
  std::function<void(int id)> command;
  // The user chose a serial in the combo box (1045).
  std::function<void()> combo_select;
  // A click on the tray icon: the left button, or the right one.
  std::function<void(bool right_button)> tray_click;
  // The Close command while it is enabled.
  std::function<void()> close;
};

class MedicWindow : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kAboutCommand = 16;
  static constexpr int kTrayIcon = 132;

  MedicWindow();
  ~MedicWindow() override;

  MedicWindowView& View() { return *view_; }
  void SetHandlers(MedicWindowHandlers handlers) { handlers_ = std::move(handlers); }

  // The Close command (GUI thread): see above. True when closing began.
  bool RequestClose();
  void SetCloseEnabled(bool enabled);
  bool CloseEnabled() const { return close_enabled_; }

  // The tray icon with its tip (also the balloon title); RemoveTray takes it away.
  void AddTray(const std::string& tip);
  void RemoveTray();
  QSystemTrayIcon* Tray() const { return tray_.get(); }
  // A separator and the About item with `text` in the window menu and the tray menu.
  void AddAboutItem(const std::string& text);
  // The silent start's style: out of the task bar and fully transparent, or back.
  void SetSilentStyle(bool silent);
  bool SilentStyle() const { return silent_; }

  // The menus as they are now (the window menu shows on a right click).
  QMenu* WindowMenu() const { return window_menu_; }
  QMenu* TrayMenu() const { return tray_menu_; }
  QAction* AboutAction() const { return about_action_; }
  QAction* CloseAction() const { return close_action_; }

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Build();
  void AddButton(QWidget* widget, int id);

  std::unique_ptr<MedicWindowView> view_;
  MedicWindowHandlers handlers_;
  bool close_enabled_ = true;
  bool silent_ = false;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QMenu* window_menu_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QAction* about_action_ = nullptr;
  QAction* close_action_ = nullptr;
};

}  // namespace medicui
