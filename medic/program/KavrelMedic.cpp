// KavrelMedic: the diagnostics program.
//
// The first instance runs the main dialog on Qt's GUI thread: the dialog logic
// (CKavrelMedicDlg) on a Qt loop, its window with the tray icon, the suite guard
// loaded from the program folder, the touch environment checks over this system's
// facts, and the frames through the device layer (the simulated frame of
// KAVREL_SIMFRAME, or the real back ends) with the bulk device registry. A later
// instance hands its request to the first one and ends (medic/dialog/MedicInstance.h).
//
// Without a display (none of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM set) it runs
// on Qt's offscreen platform, where every window text is also printed to standard
// error, since no one sees it. A headless run (the offscreen platform, or
// /diagnoseonly) never waits on a message box: their texts go to standard error and
// the log, answered with the default button. An end of the session (SIGTERM, SIGHUP,
// SIGINT, the session manager's request, a change of the login session other than a
// sleep) closes the dialog as its Close command does: the open boxes and dialogs close
// as cancelled first, the workers are joined, and the suite's programs are restored.
//
// Exit status: 0; 1 when a /diagnoseonly run ends without a completed diagnosis (no
// report package: no frame, a failed step, a close or SIGTERM before the end), when
// the instance lock cannot be taken, or when the running instance takes no request.
// Each of those says why on standard error.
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
#include "foundation/ProgramUsage.h"
#include "medic/dialog/InspectionLauncher.h"
#include "medic/dialog/KavrelMedicDlg.h"
#include "medic/dialog/MedicCommandLine.h"
#include "medic/dialog/MedicInstance.h"
#include "medic/dialog/MedicProcGuard.h"
#include "medic/dialog/MedicSettings.h"
#include "medic/ui/MedicWindow.h"
#include "platform/Alert.h"
#include "platform/Paths.h"
#include "platform/SessionWatcher.h"
#include "platform/Signals.h"
#include "ui/LeakSuppressions.h"
#include "ui/QtDesktop.h"
#include "ui/QtTrayLoop.h"

namespace {

using namespace JY_ANE;

// Where a later instance's request goes while the dialog runs.
std::mutex g_request_mutex;
CKavrelMedicDlg* g_dialog = nullptr;
// A later instance asked this one to close (set on the request channel's thread).
std::atomic<bool> g_close_requested{false};

// Runs the dialog; returns whether a diagnosis ran to its end and packed its report.
bool RunDialog(const MedicCommandLine& command_line, const char* program) {
  ui::UseOffscreenWithoutDisplay();
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("KavrelMedic"));

  medicui::MedicWindow window;
  medicui::MedicWindowView& view = window.View();
  // Message boxes of the device layer ("libUnitProfile.so not found", ...) are the
  // window's, and answer Cancel once closing began; a headless run has no one to
  // answer them: they go to standard error and the log.
  const bool headless =
      QGuiApplication::platformName() == QStringLiteral("offscreen") || command_line.diagnose_only;
  if (!headless) platform::SetAlertSink(&view);
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
    view.SetOnShow([](const std::string& caption, const std::string& text) {
      std::fprintf(stderr, "KavrelMedic: window \"%s\": %s\n", caption.c_str(), text.c_str());
    });
  }

  ui::QtTrayLoop loop;
  std::unique_ptr<IProcGuard> guard = LoadMedicProcGuard(platform::ProgramDir());
  ProgramStartTool tool;
  MedicDialogOptions options;
  options.command_line = command_line;
  // The default steps check this system's touch environment.
  auto dlg = std::make_unique<CKavrelMedicDlg>(MedicDialogParts{loop, view, *guard, tool}, options);
  view.SetInspectionParts(&dlg->State(), &tool, ReadExpertCode(MedicSettingsPath()));
  CKavrelMedicDlg* d = dlg.get();
  loop.SetTimerHandler([d](int id) { d->OnTimer(id); });
  const auto act = [&loop, d](std::function<void(CKavrelMedicDlg&)> action) {
    loop.Post([d, action = std::move(action)] {
      if (!d->Closed()) action(*d);
    });
  };
  window.SetHandlers({
      [act](int id) { act([id](CKavrelMedicDlg& x) { x.OnCommand(id); }); },
      [act] { act([](CKavrelMedicDlg& x) { x.OnComboSelect(); }); },
      [act](bool right) {
        const MedicTrayEvent event = right ? MedicTrayEvent::kRightButtonUp : MedicTrayEvent::kLeftButtonUp;
        act([event](CKavrelMedicDlg& x) { x.OnTrayNotify(kMedicTrayIcon, event); });
      },
      [act] { act([](CKavrelMedicDlg& x) { x.OnClose(); }); },
  });
  view.SetOnEnd([] { QApplication::quit(); });

  // The end of the session and a later instance's close: the boxes and dialogs close
  // as cancelled at once (the dialog's close may wait behind a task that shows one),
  // then the dialog closes on its loop.
  std::atomic<bool> stop{false};
  platform::InstallStopSignals(&stop);
  const auto end_session = [&view, d] {
    view.BeginClosing();
    d->OnSessionEnd();
  };
  QTimer stop_poll;
  QObject::connect(&stop_poll, &QTimer::timeout, &window, [&] {
    if (stop.exchange(false)) end_session();
    if (g_close_requested.exchange(false)) view.BeginClosing();
  });
  stop_poll.start(100);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&](QSessionManager&) { end_session(); });
  std::unique_ptr<platform::SessionWatcher> session = platform::CreateUserSessionWatcher();
  std::atomic<bool> session_changed{false};
  const uint64_t subscription = session->Subscribe([&](platform::SessionEvent event) {
    // Every change of the session closes; a sleep does not.
    if (event == platform::SessionEvent::kSuspending || event == platform::SessionEvent::kResumed) {
      session->ReleaseSleepDelay();
      return;
    }
    session_changed = true;
  });
  QObject::connect(&stop_poll, &QTimer::timeout, &window, [&] {
    if (session_changed.exchange(false)) end_session();
  });

  {
    std::lock_guard lock(g_request_mutex);
    g_dialog = d;
  }
  loop.Post([d] { d->OnInitDialog(); });
  app.exec();
  // Nothing is asked any more, from any thread.
  view.BeginClosing();

  {
    std::lock_guard lock(g_request_mutex);
    g_dialog = nullptr;
  }
  session->Unsubscribe(subscription);
  stop_poll.stop();
  if (!dlg->Closed()) dlg->OnClose();
  loop.Stop();
  const bool completed = dlg->DiagnosisCompleted();
  dlg.reset();
  session.reset();
  platform::RestoreStopSignals();
  platform::SetAlertSink(nullptr);
  GetBulkDeviceRegistry().Stop();
  return completed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  {
    const ProgramUsage usage{
        "KavrelMedic",
        "[/s] [/q] [/resettouchscreendata] [/diagnoseonly] [/diagnose SERIAL]",
        "The diagnostics program: ends the suite's programs, checks the touch environment,\n"
        "diagnoses a frame, packs the report, and gives all back when it closes. A second\n"
        "start shows the running one. Switches start with '/' or '\\', in any case; other\n"
        "arguments are ignored.\n"
        "  /s                     start silent: no window until the tray icon is clicked,\n"
        "                         no inspection tool after a diagnosis\n"
        "  /q                     close the running one and wait until it has ended\n"
        "  /resettouchscreendata  reset the selected frame's touch data, then close\n"
        "  /diagnoseonly          diagnose the first frame listed, then close\n"
        "  /diagnose SERIAL       diagnose the frame SERIAL (as the tray program starts it)\n"
        "  --help, -h             this text\n"
        "  --version              the suite's version\n"};
    // Arguments that are no switch are ignored, as the tray program's starts expect.
    const UsageAnswer answer = AnswerUsage({args.begin() + 1, args.end()}, usage, [](size_t) { return true; });
    if (answer.exit_code >= 0) {
      std::fputs(answer.out.c_str(), stdout);
      std::fputs(answer.err.c_str(), stderr);
      return answer.exit_code;
    }
  }
  device::InstallSimFrameFromEnvironment();
  MedicInstanceOptions options;
  options.on_request = [](int32_t code) {
    std::lock_guard lock(g_request_mutex);
    if (g_dialog == nullptr) return;
    if (code == kMedicRequestClose) g_close_requested.store(true);
    g_dialog->OnInstanceRequest(code);
  };
  options.tell = [](const std::string& text) { std::fputs(text.c_str(), stderr); };
  bool unfinished = false;
  const MedicInstanceOutcome outcome = RunMedicInstance(
      args,
      [&](const MedicCommandLine& command_line) {
        const bool completed = RunDialog(command_line, argv[0]);
        unfinished = command_line.diagnose_only && !completed;
      },
      options);
  if (unfinished) {
    std::fputs("KavrelMedic: /diagnoseonly ended without a completed diagnosis (no report package); "
               "see the report and the log\n",
               stderr);
    return 1;
  }
  return ExitStatusOf(outcome);
}
