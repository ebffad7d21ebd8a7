// KavrelTouchSvc: the digitizer service, run by systemd in the foreground
// (kavrel-touchsvc.service). Holds the frame while no program of the suite does.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/ProgramUsage.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceHost.h"
#include "platform/SystemSessionWatcher.h"
#include "touchsvc/ServiceEntry.h"
#include "touchsvc/ServiceLog.h"

// Answers a usage request and exits, or else runs the digitizer service for the life of the
// process. The registry starts first, then come the session watcher and the host, which are lent
// to the service by raw pointer. ServiceMain runs on them, and its exit code is read before they
// are taken down again.
int main(int argc, char** argv) {
  {
    const ProgramUsage usage{
        "KavrelTouchSvc", "",
        "The digitizer service, run by systemd (kavrel-touchsvc.service): holds the frame\n"
        "while no program of the suite does. It takes no arguments; it ends on SIGTERM.\n"
        "  --help, -h  this text\n"
        "  --version   the suite's version\n"};
    const UsageAnswer answer =
        AnswerUsage(std::vector<std::string>(argv + 1, argv + argc), usage, [](size_t) { return false; });
    // A negative code means there was nothing to answer and the service goes on; zero or more ends
    // the process before the registry is started.
    if (answer.exit_code >= 0) {
      std::fputs(answer.out.c_str(), stdout);
      std::fputs(answer.err.c_str(), stderr);
      return answer.exit_code;
    }
  }
  SetServiceLogToStandardError(true);
  device::InstallSimFrameFromEnvironment();
  GetBulkDeviceRegistry().Start();
  // Sleep and session changes come from logind, which only the real system has.
  std::unique_ptr<platform::SystemSessionWatcher> sessions;
  // Under another root sessions stays null: the host gets a null pointer and suspend_handled stays
  // unset.
  if (platform::SystemRoot() == "/") sessions = platform::CreateLogindSessionWatcher();
  std::shared_ptr<platform::DeviceWatcher> watcher = device::WatcherBackend();
  std::unique_ptr<platform::ServiceHost> host = platform::CreateSystemdServiceHost(watcher.get(), sessions.get());
  ServiceDependencies deps;
  deps.host = host.get();
  if (sessions) deps.suspend_handled = [s = sessions.get()] { s->ReleaseSleepDelay(); };
  SetServiceDependencies(std::move(deps));
  ServiceMain(static_cast<uint32_t>(argc), argv);
  const int code = ServiceMainExitCode();
  JY_KV_Service::ShutdownDigitizerOutputs();
  // The host was given the raw session pointer, so it goes first; otherwise it would be left with
  // a dangling one.
  host.reset();
  sessions.reset();
  GetBulkDeviceRegistry().Stop();
  return code;
}
