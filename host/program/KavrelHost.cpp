// KavrelHost: the tray program.
#include <QApplication>
#include <QDialog>
#include <QMetaObject>

#include <cstdlib>
#include <string>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "host/HostInstance.h"
#include "host/ui/LeakSuppressions.h"

int main(int argc, char** argv) {
  device::InstallSimFrameFromEnvironment();
  const std::vector<std::string> args(argv, argv + argc);
  QApplication* app_pointer = nullptr;
  host::HostInstanceOptions options;
  options.on_request = [&](int32_t code, int32_t) {
    if (code == host::kRequestQuit && app_pointer != nullptr) {
      QMetaObject::invokeMethod(app_pointer, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }
  };
  int exit_code = 0;
  host::RunHostInstance(
      args,
      [&](const host::HostCommandLine&) {
        int qt_argc = 1;
        char* qt_argv[] = {argv[0], nullptr};
        QApplication app(qt_argc, qt_argv);
        app_pointer = &app;
        QDialog window;
        window.setWindowTitle("KavrelHost");
        window.show();
        exit_code = app.exec();
        app_pointer = nullptr;
      },
      options);
  return exit_code;
}
