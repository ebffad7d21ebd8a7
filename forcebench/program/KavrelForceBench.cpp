// KavrelForceBench: the pressure calibration tool.
//
// Ends the suite's programs through the suite guard (libKavrelProcGuard.so of the
// program folder), shows one black full-screen window, calibrates the pressure
// response of the attached frame and stores the table in the frame, then puts the
// suite's programs back. Esc, four fingers held for 2 seconds, the end of the
// calibration, SIGTERM, SIGINT and SIGHUP all close the window the same way.
// Without a display it runs on Qt's offscreen platform.
#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "forcebench/AppGuard.h"
#include "forcebench/DeviceManager.h"
#include "forcebench/ForceBenchMain.h"
#include "forcebench/ui/ForceBenchMainWindow.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/ProgramUsage.h"
#include "gestures/digitizer/VirtualDigitizerPool.h"
#include "platform/DeviceBackends.h"
#include "platform/Paths.h"
#include "platform/Signals.h"
#include "platform/simframe/SimFrameEnvironment.h"
#include "platform/simframe/SimFrameSetting.h"
#include "ui/LeakSuppressions.h"
#include "ui/QtDesktop.h"
#include "ui/QtTrayLoop.h"

namespace {

constexpr uint32_t kFirstProbeMs = 5000;

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

int Run(const char* program) {
  if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("QT_QPA_PLATFORM")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ErrorLogImpl::Instance().Write("no display: the window uses the offscreen platform\n");
  }
  std::unique_ptr<forcebench::AppGuard> guard = forcebench::LoadProcGuard(platform::ProgramDir());

  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QStringLiteral("KavrelForceBench"));
  ui::QtAlertSink alerts;
  platform::SetAlertSink(&alerts);
  ui::QtTrayLoop loop;

  std::unique_ptr<forcebenchui::ForceBenchMainWindow> window;
  std::unique_ptr<forcebench::DeviceManager> manager;
  std::atomic<bool> stop{false};
  QTimer stop_poll;

  forcebench::ForceBenchRun run;
  run.create_window = [&] {
    window = std::make_unique<forcebenchui::ForceBenchMainWindow>(loop);
    window->ShowFullScreen();
    loop.SetTimerHandler([w = window.get()](int id) { w->Core().OnTimer(id); });
    manager = std::make_unique<forcebench::DeviceManager>(loop, window->Core());
    window->SetReplay([m = manager.get()] { m->Replay(); });
    window->Core().Start();
    return true;
  };
  run.run_loop = [&] {
    // A stop signal (also one that came before the loop) closes the window as Esc does.
    QObject::connect(&stop_poll, &QTimer::timeout, window.get(), [&] {
      if (stop.exchange(false)) window->Core().OnEscape();
    });
    stop_poll.start(100);
    const int code = app.exec();
    stop_poll.stop();
    return code;
  };
  run.destroy_window = [&] {
    loop.Stop();
    manager.reset();
    window.reset();
  };
  // Installed before the suite's programs are ended, so that a stop signal always
  // reaches the restore at the end.
  platform::InstallStopSignals(&stop);
  const int code = forcebench::ForceBenchMain(guard.get(), run);
  platform::RestoreStopSignals();
  platform::SetAlertSink(nullptr);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ProgramUsage usage{"KavrelForceBench", "",
                           "The pressure calibration tool: ends the suite's programs, calibrates the\n"
                           "pressure response of the attached frame on a full-screen window, stores the\n"
                           "table in the frame and puts the suite's programs back. Esc quits.\n"
                           "  --help, -h  this text\n"
                           "  --version   the suite's version\n"};
  const UsageAnswer answer = AnswerUsage(args, usage, [](size_t) { return false; });
  if (answer.exit_code >= 0) {
    std::fputs(answer.out.c_str(), stdout);
    std::fputs(answer.err.c_str(), stderr);
    return answer.exit_code;
  }
  device::InstallSimFrameFromEnvironment();
  if (const std::string refusal = simframe::SimFrameSettingRefusal(); !refusal.empty()) {
    std::fprintf(stderr, "KavrelForceBench: %s: %s\n", simframe::kSimFrameVariable, refusal.c_str());
    return 1;
  }
  GetBulkDeviceRegistry().Start();
  GetBulkDeviceRegistry().WaitUntilSettled(kFirstProbeMs);
  const int code = Run(argv[0]);
  GetBulkDeviceRegistry().Stop();
  JY_KV_Service::VirtualDigitizerPool::Instance().Shutdown();
  platform::ShutdownDeviceBackends();
  return code;
}
