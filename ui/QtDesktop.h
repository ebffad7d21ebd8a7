// The program's desktop services in Qt: message boxes for platform::ShowAlert, and
// the display list from QGuiApplication::screens().
#pragma once

#include <QObject>
#include <QScreen>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/Alert.h"
#include "platform/Displays.h"

namespace ui {

// Shows alerts as message boxes on the GUI thread; an alert from another thread
// waits there for the answer.
class QtAlertSink : public platform::AlertSink {
 public:
  platform::AlertResult Show(const platform::AlertRequest& request) override;
};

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
