// KavrelHost: the tray program.
//
// The first instance runs the main dialog on Qt's GUI thread: the controller
// (CKavrelServerDlg) with its loop, the window and tray icon, the dialogs, message
// boxes, the displays Qt sees (unless KAVREL_DISPLAYS lists them), the user
// session's lock, unlock and sleep, and KavrelHelper over its pipe pair. A later
// instance hands its request to the first one and ends (host/HostInstance.h).
//
// Without a display (none of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set) it
// runs on Qt's offscreen platform and still supervises the engine. An end of the
// session (SIGTERM, SIGHUP, the session manager's request) hands the frame to the
// digitizer service and ends the program as Exit does. An end asked for by a signal
// or by "KavrelHost /q" closes the open message box and dialogs as cancelled and
// answers Cancel to every later box, so none of them holds the end up; on the
// offscreen platform each box's text is also printed to standard error, since no one
// sees it.
#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/MessageBusImpl.h"
#include "foundation/ProgramUsage.h"
#include "host/HostCommandLine.h"
#include "host/HostInstance.h"
#include "host/KavrelServerDlg.h"
#include "host/ui/CalibrationWindow.h"
#include "ui/LeakSuppressions.h"
#include "host/ui/MainDialog.h"
#include "ui/QtDesktop.h"
#include "ui/QtTrayLoop.h"
#include "host/ui/SmallDialogs.h"
#include "platform/Displays.h"
#include "platform/SessionWatcher.h"
#include "platform/Signals.h"

namespace {

// Where a later instance's request goes while the dialog runs.
std::mutex g_request_mutex;
ui::QtTrayLoop* g_loop = nullptr;
host::CKavrelServerDlg* g_dialog = nullptr;
// A later instance asked this one to quit (set on the request channel's thread).
std::atomic<bool> g_quit_requested{false};

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void RunDialog(const host::HostCommandLine& command_line, const char* program) {
  ui::UseOffscreenWithoutDisplay();
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("KavrelHost"));

  ui::QtAlertSink alerts;
  platform::SetAlertSink(&alerts);
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    alerts.SetOnShow([](const platform::AlertRequest& request) {
      std::fprintf(stderr, "KavrelHost: message box \"%s\": %s\n", request.caption.c_str(), request.text.c_str());
    });
  }

  ui::QtTrayLoop loop;
  hostui::MainDialog window;
  hostui::QtTrayDialogs dialogs(&window);
  host::ConsoleHelperLink link(command_line.client_mode);
  std::unique_ptr<platform::SessionWatcher> own_session = platform::CreateUserSessionWatcher();
  host::HostSettings settings;
  settings.client_mode = command_line.client_mode;
  auto dlg = std::make_unique<host::CKavrelServerDlg>(
      host::TrayParts{loop, window.View(), dialogs, link, *own_session, JY_KV_Service::MessageBusImpl::Instance()},
      settings);
  window.Attach(dlg.get(), &loop);
  // The position calibration window; a composite screen's run keeps the main dialog on top.
  hostui::QtCalibrationRunner calibration;
  calibration.SetMainTopmost([&window](bool on) {
    const bool shown = window.isVisible();
    window.setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) window.show();
  });
  dlg->SetCalibrationRunner(&calibration);
  window.View().SetOnEnd([] { QApplication::quit(); });

  // The displays: Qt's screens unless the environment lists them.
  std::unique_ptr<ui::QtDisplays> displays;
  std::unique_ptr<platform::ScopedDisplaysOverride> displays_scope;
  if (!HasEnv("KAVREL_DISPLAYS")) {
    displays = std::make_unique<ui::QtDisplays>(
        [&window] { window.Act([](host::CKavrelServerDlg& d) { d.OnDisplayChange(); }); });
    displays_scope = std::make_unique<platform::ScopedDisplaysOverride>(*displays);
  }

  // The end of the session, and a later instance's quit. The controller's ending
  // waits behind a task that shows a box (its loop runs one task at a time): the boxes
  // and dialogs are closed as cancelled first, and again on each tick until the end.
  std::atomic<bool> stop{false};
  platform::InstallStopSignals(&stop);
  bool ending = false;
  const auto close_boxes = [&] {
    if (!ending) {
      ending = true;
      alerts.CancelAll();
    }
    ui::RejectOpenDialogs();
  };
  QTimer stop_poll;
  QObject::connect(&stop_poll, &QTimer::timeout, &window, [&] {
    if (stop.exchange(false)) {
      close_boxes();
      window.Act([](host::CKavrelServerDlg& d) { d.OnEndSession(); });
    } else if (g_quit_requested.exchange(false) || ending) {
      close_boxes();
    }
  });
  stop_poll.start(100);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&](QSessionManager&) {
    close_boxes();
    window.Act([](host::CKavrelServerDlg& d) { d.OnEndSession(); });
  });

  {
    std::lock_guard lock(g_request_mutex);
    g_loop = &loop;
    g_dialog = dlg.get();
  }
  loop.Post([&] {
    dlg->Init();
    if (!host::HiddenStart()) window.View().ShowWindow(true);
  });
  app.exec();
  // Nothing is asked any more, from any thread.
  alerts.CancelAll();

  {
    std::lock_guard lock(g_request_mutex);
    g_loop = nullptr;
    g_dialog = nullptr;
  }
  stop_poll.stop();
  if (!dlg->Exited()) dlg->ExitApplication();
  loop.Stop();
  dlg->SetCalibrationRunner(nullptr);
  dlg.reset();
  own_session.reset();
  displays_scope.reset();
  displays.reset();
  platform::RestoreStopSignals();
  platform::SetAlertSink(nullptr);
  GetBulkDeviceRegistry().Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  {
    const host::HostCommandLine line = host::ParseHostCommandLine(args);
    const ProgramUsage usage{
        "KavrelHost",
        "[/s] [/q] [/client] [/startup] [/calibrate] [/resetcalibration] [/param [1]]\n"
        "       [/setcalibrationprofile N] [/setautoboot N] [/setcompositeduplicate N]",
        "The tray program: starts and watches the touch engine, opens the frames and keeps\n"
        "their options. A second start hands its request to the running one.\n"
        "  /s                        start hidden (nothing is sent to a running one)\n"
        "  /q                        end the running one and wait until it has ended\n"
        "  /client                   client mode (settings kvclient.xml)\n"
        "  /startup                  start at logon: only while startup.dat holds 1\n"
        "  /calibrate                calibrate the frame's position\n"
        "  /resetcalibration         reset the position calibration\n"
        "  /param [1]                touch data logging on (1) or off\n"
        "  /setcalibrationprofile N  switch to calibration profile N\n"
        "  /setautoboot N            start at logon on (1) or off (0)\n"
        "  /setcompositeduplicate N  composite screens duplicate the displays (1) or not (0)\n"
        "  --help, -h                this text\n"
        "  --version                 the suite's version\n"};
    const UsageAnswer answer =
        AnswerUsage({args.begin() + 1, args.end()}, usage, [&](size_t i) { return i + 1 != line.unknown_index; });
    if (answer.exit_code >= 0) {
      std::fputs(answer.out.c_str(), stdout);
      std::fputs(answer.err.c_str(), stderr);
      return answer.exit_code;
    }
  }
  device::InstallSimFrameFromEnvironment();
  host::HostInstanceOptions options;
  options.on_request = [](int32_t code, int32_t value) {
    std::lock_guard lock(g_request_mutex);
    if (g_loop == nullptr) return;
    if (code == host::kRequestQuit) g_quit_requested.store(true);
    host::CKavrelServerDlg* dlg = g_dialog;
    g_loop->Post([dlg, code, value] {
      if (!dlg->Exited()) dlg->OnHostRequest(code, value);
    });
  };
  host::RunHostInstance(args, [&](const host::HostCommandLine& command_line) { RunDialog(command_line, argv[0]); },
                        options);
  return 0;
}
