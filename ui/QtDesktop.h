// The program's desktop services in Qt: message boxes for platform::ShowAlert, and
// the display list from QGuiApplication::screens().
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Alert.h"
#include "platform/Displays.h"

namespace ui {

// Gives `box` the caption, text, icon and buttons of `request`.
void SetUpAlertBox(QMessageBox& box, const platform::AlertRequest& request);
// The answer of such a box's exec() (Cancel for a box closed otherwise).
platform::AlertResult AlertResultOf(int answer);

// Shows alerts as message boxes on the GUI thread; an alert from another thread
// waits there for the answer.
//
// When the program ends, CancelAll (on the GUI thread) closes every open box as
// cancelled and answers Cancel to every later alert, from any thread, without a box:
// nothing the user would have to answer holds up the end.
class QtAlertSink : public platform::AlertSink {
 public:
  platform::AlertResult Show(const platform::AlertRequest& request) override;
  void CancelAll();
  bool Cancelling() const { return cancelling_.load(); }
  // Called on the GUI thread as each box opens (before the user can answer it).
  void SetOnShow(std::function<void(const platform::AlertRequest&)> on_show) { on_show_ = std::move(on_show); }

 private:
  platform::AlertResult ShowOnGuiThread(const platform::AlertRequest& request);

  std::atomic<bool> cancelling_{false};
  std::function<void(const platform::AlertRequest&)> on_show_;
  std::vector<QPointer<QMessageBox>> open_;  // GUI thread; nested boxes in order
};

// Before the QApplication is made: without a display (no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM) the windows use Qt's offscreen platform, and the error log says so.
void UseOffscreenWithoutDisplay();

// Closes the open modal dialogs as cancelled (rejected), the innermost first, and the
// open pop-up menus; on the GUI thread. (A message box of QtAlertSink closed this way
// answers as its Escape would: use QtAlertSink::CancelAll for Cancel.)
void RejectOpenDialogs();

// The screens as Qt sees them, the primary first; refreshed on the GUI thread when
// screens come, go or change, and readable from any thread. `on_change` runs on the
// GUI thread after each refresh.
class QtDisplays : public QObject, public platform::Displays {
  Q_OBJECT
 public:
  explicit QtDisplays(std::function<void()> on_change = {});
  std::vector<platform::DisplayInfo> List() const override;

 private:
  void Refresh();
  void Watch(QScreen* screen);

  std::function<void()> on_change_;
  mutable std::mutex mutex_;
  std::vector<platform::DisplayInfo> displays_;
};

}  // namespace ui
