// KavrelRelay: injects the touch engine's relay TUIO (127.0.0.1, port 21777 by
// default) as system touch on the chosen display.
//
//   KavrelRelay [/s] [/q] [/setdisplay N] [/setsingledisplay N] [/setautoset N]
//               [/notifyscreentype N] [--print-contacts]
//
// The first instance runs the relay in the foreground until "quit" (or the OK
// button, a display change, the end of the session) and exits 0; a later one sends
// its switches to it and ends. With --print-contacts every contact handed to the
// injector is printed as "<ms> down|update|up id=N x=X y=Y w=W h=H" (desktop pixels).
#include <QApplication>
#include <QSessionManager>
#include <QTimer>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/ErrorEcho.h"
#include "foundation/ProgramUsage.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Signals.h"
#include "platform/TouchInjector.h"
#include "relay/CKavrelRelayApp.h"
#include "relay/CKavrelRelayDlg.h"
#include "relay/ui/RelayWindow.h"
#include "ui/LeakSuppressions.h"
#include "ui/QtDesktop.h"
#include "ui/QtTrayLoop.h"

namespace {

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

void PrintError(const std::string& line) {
  // Each of these lines is also logged as an error, and a terminal or the journal on
  // standard error already shows those (foundation/ErrorEcho.h): said once there.
  if (ErrorEcho::Instance().Enabled()) return;
  std::fprintf(stderr, "KavrelRelay: %s\n", line.c_str());
  std::fflush(stderr);
}

// Prints each contact of a frame, then hands the frame on.
class PrintingTouchInjector : public platform::TouchInjector {
 public:
  explicit PrintingTouchInjector(platform::TouchInjector& inner) : inner_(inner) {}
  int Inject(std::span<const platform::TouchContact> contacts) override {
    const uint32_t now = platform::SystemClock().NowMs();
    for (const platform::TouchContact& c : contacts) {
      const char* kind = (c.pointer_flags & platform::kPointerDown)   ? "down"
                         : (c.pointer_flags & platform::kPointerUp) ? "up"
                                                                    : "update";
      std::printf("%" PRIu32 " %s id=%" PRIu32 " x=%d y=%d w=%d h=%d\n", now, kind, c.pointer_id, c.x, c.y,
                  c.right - c.left, c.bottom - c.top);
    }
    std::fflush(stdout);
    return inner_.Inject(contacts);
  }

 private:
  platform::TouchInjector& inner_;
};

void RunDialog(bool silent, bool print_contacts, const char* program) {
  const bool no_display = !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY");
  if (no_display && !HasEnv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program), nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("KavrelRelay"));

  ui::QtAlertSink alerts;
  platform::SetAlertSink(&alerts);
  ui::QtTrayLoop loop;
  relayui::RelayWindow window;
  std::unique_ptr<relay::CKavrelRelayDlg> dlg;

  // The displays: Qt's screens with a display server, else the configured list.
  std::unique_ptr<ui::QtDisplays> displays;
  std::unique_ptr<platform::ScopedDisplaysOverride> displays_scope;
  if (!no_display && !HasEnv("KAVREL_DISPLAYS")) {
    displays = std::make_unique<ui::QtDisplays>([&dlg] {
      if (dlg) dlg->PostMessage(relay::kDisplayChange, 0, 0);
    });
    displays_scope = std::make_unique<platform::ScopedDisplaysOverride>(*displays);
  }

  std::unique_ptr<PrintingTouchInjector> printing;
  if (print_contacts) printing = std::make_unique<PrintingTouchInjector>(platform::CurrentTouchInjector());

  relay::RelaySetup setup;
  setup.loop = &loop;
  setup.view = &window.View();
  setup.injector = printing.get();
  setup.error_sink = PrintError;
  setup.silent = silent;
  dlg = std::make_unique<relay::CKavrelRelayDlg>(std::move(setup));
  window.Attach(dlg.get());
  window.View().SetOnEnd([] { QApplication::quit(); });

  // The end of the session: the user manager ends its units with SIGTERM or SIGHUP.
  std::atomic<bool> stop{false};
  platform::InstallStopSignals(&stop);
  QTimer stop_poll;
  QObject::connect(&stop_poll, &QTimer::timeout, &window, [&] {
    if (stop.exchange(false)) dlg->OnSessionEnd();
  });
  stop_poll.start(100);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&](QSessionManager&) { dlg->OnSessionEnd(); });

  loop.Post([&] { dlg->OnInitDialog(); });
  app.exec();

  stop_poll.stop();
  window.Attach(nullptr);
  dlg.reset();  // ends the dialog (saving its settings) when it still runs
  loop.Stop();
  displays_scope.reset();
  displays.reset();
  platform::RestoreStopSignals();
  platform::SetAlertSink(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "KavrelRelay",
      "[/s] [/q] [/setdisplay N] [/setsingledisplay N] [/setautoset N]\n"
      "       [/notifyscreentype N] [--print-contacts]",
      "The touch relay: takes the touch engine's relay TUIO (127.0.0.1, port 21777) and\n"
      "injects it as system touch on the chosen display. A second start hands its switches\n"
      "to the running relay and ends.\n"
      "  /s                    start hidden (nothing is sent to a running relay)\n"
      "  /q                    end the running relay and wait until it has ended\n"
      "  /setdisplay N         relay to display N\n"
      "  /setsingledisplay N   relay to display N alone\n"
      "  /setautoset N         choose the display by itself (1) or not (0)\n"
      "  /notifyscreentype N   the frame's screen type changed to N\n"
      "  --print-contacts      print each injected contact as\n"
      "                        \"<ms> down|update|up id=.. x=.. y=.. w=.. h=..\"\n"
      "  --help, -h            this text\n"
      "  --version             the suite's version\n"};
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  std::vector<std::string> args;
  bool print_contacts = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--print-contacts") {
      print_contacts = true;
    } else {
      args.push_back(arg);
    }
  }
  relay::RelayAppSetup setup;
  setup.error_sink = PrintError;
  setup.run_dialog = [&](bool silent) { RunDialog(silent, print_contacts, argv[0]); };
  return relay::CKavrelRelayApp(std::move(setup)).InitInstance(args);
}
