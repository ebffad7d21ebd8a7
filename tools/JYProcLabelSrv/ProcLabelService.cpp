/*
 * Registers the program as a systemd unit, removes it again, and runs the service when systemd
 * starts it. ProcLabelMain picks the path: one argument can select installing, uninstalling or
 * stopping, and with any other argument count the service entry runs if the context says a service
 * manager started the program. ProcLabelServiceMain publishes its host and worker in globals under
 * g_mutex, where the control handler and StopProcLabelWorker find them, and clears them before its
 * locals go away.
 */
#include "tools/JYProcLabelSrv/ProcLabelService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ServiceOps.h"
#include "foundation/UnitFiles.h"
#include "platform/Clock.h"
#include "platform/ProcessQuery.h"

namespace proclabel {
namespace {

// The running service's parts, set by ProcLabelServiceMain for its control handler.
std::mutex g_mutex;
platform::ServiceHost* g_host = nullptr;
ProcLabelSrvWorker* g_worker = nullptr;
std::function<void(uint32_t ms)> g_sleep;

bool IsOneOf(const std::string& arg, const char* a, const char* b, const char* c) {
  return arg == a || arg == b || arg == c;
}

std::string UnitName() { return ServiceUnitName(kServiceName); }

void Reload(const std::string& root, platform::ServiceControl& control) {
  // With another root the unit files lie in a tree that the running systemd does not load from, so
  // there is nothing to reload.
  if (root != "/") return;
  int error = 0;
  if (!control.Reload(&error)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("systemd reload failed: %d\n", error);
  }
}

}  // namespace

ProcLabelContext DefaultProcLabelContext() {
  ProcLabelContext context;
  context.print = [](const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  context.open_services = platform::OpenServiceControl;
  context.sleep = platform::SleepMs;
  context.program_path = platform::ProcessExePath(platform::CurrentPid()).value_or(std::string());
  const char* invocation = std::getenv("INVOCATION_ID");
  // A variable that is set but empty counts as not set.
  context.run_by_service_manager = invocation != nullptr && *invocation != '\0';
  context.read_name = platform::ProcessShortName;
  return context;
}

std::string RenderProcLabelUnit(const std::string& program_path) {
  std::string text;
  text += "[Unit]\n";
  text += std::string("Description=") + kServiceName + "\n";
  // The group and the runtime folder that the unit names below must exist before it starts.
  text += "After=systemd-tmpfiles-setup.service systemd-sysusers.service\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + UnitExecPath(program_path) + "\n";
  text += "DynamicUser=yes\n";
  text += "SupplementaryGroups=kavrel\n";
  text += "NoNewPrivileges=yes\n";
  // An empty assignment clears the whole set, leaving the service no capabilities to gain.
  text += "CapabilityBoundingSet=\n";
  text += "ProtectSystem=strict\n";
  // ProtectSystem=strict makes the file system read-only for the service, so the folder it works
  // in has to be exempted here.
  text += "ReadWritePaths=/run/kavrel\n";
  text += "ProtectHome=yes\n";
  text += "PrivateNetwork=yes\n";
  // Unix sockets stay allowed because the readiness message of Type=notify travels over one.
  text += "RestrictAddressFamilies=AF_UNIX\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

void InstallProcLabelService(const ProcLabelContext& context) {
  context.print(" find old and uninstall...");
  // Clears a previous installation first, so installing twice replaces the unit. When there is
  // none this just prints "not installed" and the installation goes on.
  UninstallProcLabelService(context);
  const std::string unit = UnitName();
  context.print(" install service " + unit);
  const std::string root = platform::SystemRoot();
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control = context.open_services(root, &error);
  if (!control) {
    context.print("  service manager not reachable (error " + std::to_string(error) + ")");
    return;
  }
  context.print("  writing the unit...");
  bool created = WriteFileAtomic(platform::UnitFolder(root) + unit, RenderProcLabelUnit(context.program_path)) &&
                 MakeUnitWantsLink(root, unit);
  error = errno;
  // The call stands before "&& created" so that the shared files are written even when the unit
  // was not; the other order would skip them.
  created = WriteSharedServiceFiles(root) && created;
  if (created) {
    Reload(root, *control);
    context.print("  installed");
  } else {
    context.print("  writing the unit failed (error " + std::to_string(error != 0 ? error : EIO) + ")");
  }
}

void UninstallProcLabelService(const ProcLabelContext& context) {
  const std::string unit = UnitName();
  context.print(" uninstall service " + unit);
  const std::string root = platform::SystemRoot();
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    context.print("  service manager not reachable (error " + std::to_string(errno != 0 ? errno : ENOTDIR) + ")");
    return;
  }
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control = context.open_services(root, &error);
  if (!control) {
    context.print("  service manager not reachable (error " + std::to_string(error) + ")");
    return;
  }
  const std::string path = platform::UnitFolder(root) + unit;
  // lstat does not follow links, so a unit path that is a dangling symlink still counts as
  // installed and gets removed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      context.print("  the unit cannot be read (error " + std::to_string(errno) + ")");
    } else {
      context.print("  not installed");
    }
  } else {
    platform::ServiceStatus status;
    if (control->QueryStatus(unit, &status, &error)) {
      if (status.state != platform::ServiceState::kStopped) {
        context.print("  stopping the service");
        (void)control->Stop(unit, &error);
        context.sleep(1000);
      }
      // The enable link goes before the unit it points to. Its unlink result is ignored, since a
      // unit that was never enabled has no link.
      context.print("  removing the unit");
      ::unlink(UnitWantsLink(root, unit).c_str());
      if (::unlink(path.c_str()) != 0) {
        context.print("  removing the unit failed (error " + std::to_string(errno) + ")");
      } else {
        context.print("  removed");
      }
      Reload(root, *control);
    }
  }
}

uint32_t ProcLabelControlHandler(uint32_t control) {
  platform::ServiceHost* host = nullptr;
  std::function<void(uint32_t)> sleep;
  {
    // The parts are copied and the lock released before anything is called: StopProcLabelWorker
    // takes the same mutex, which is not recursive, so holding it here would deadlock.
    std::lock_guard lock(g_mutex);
    host = g_host;
    sleep = g_sleep;
  }
  // No service is running in this process: either it has not published its host yet or it has
  // already cleared it.
  if (host == nullptr) return 0;
  if (control == platform::kServiceControlStop) {
    host->ReportStatus(platform::ServiceState::kStopPending);
    (void)StopProcLabelWorker(1, sleep ? sleep : platform::SleepMs);
    // Reported even when the worker did not end within its second; ProcLabelServiceMain still
    // joins the thread before it returns.
    host->ReportStatus(platform::ServiceState::kStopped);
  } else {
    host->ReportStatus(host->CurrentStatus());
  }
  return 0;
}

bool StopProcLabelWorker(int limit_seconds, const std::function<void(uint32_t ms)>& sleep) {
  // Held through the whole wait, so ProcLabelServiceMain cannot get past clearing g_worker and
  // destroy the worker while it is in use here.
  std::lock_guard lock(g_mutex);
  if (g_worker == nullptr) return true;
  g_worker->RequestStop();
  // With a limit of 1 an unfinished worker gets one sleep of 1000 ms and then the last check
  // below; a worker that has already finished costs no sleep.
  for (int i = 0; i < limit_seconds && !g_worker->Finished(); ++i) sleep(1000);
  if (!g_worker->Finished()) return false;
  g_worker->Join();
  return true;
}

int ProcLabelServiceMain(const ProcLabelContext& context) {
  std::unique_ptr<platform::ServiceHost> own_host;
  platform::ServiceHost* host = context.host;
  if (host == nullptr) {
    own_host = platform::CreateSystemdServiceHost(nullptr, nullptr);
    host = own_host.get();
  }
  ProcLabelSrvWorker worker(context.read_name ? context.read_name : platform::ProcessShortName);
  {
    // Published before the handler is registered, so that a control arriving right after
    // registration finds its host and worker.
    std::lock_guard lock(g_mutex);
    g_host = host;
    g_worker = &worker;
    g_sleep = context.sleep;
  }
  const auto forget = [] {
    std::lock_guard lock(g_mutex);
    g_host = nullptr;
    g_worker = nullptr;
    g_sleep = nullptr;
  };
  int code = 0;
  if (!host->RegisterControlHandler(kServiceName, [](uint32_t control, uint32_t, const void*) {
        return ProcLabelControlHandler(control);
      })) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("%s: the control handler cannot be registered\n", kServiceName);
    code = 1;
  } else if (!worker.Start()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("%s: the worker cannot be started\n", kServiceName);
    host->ReportStatus(platform::ServiceState::kStopped);
    code = 1;
  } else {
    host->ReportStatus(platform::ServiceState::kRunning);
    host->Run();
  }
  // All three outcomes pass through here. If the thread was never started, the stop only sets a
  // flag and Join does nothing.
  worker.RequestStop();
  worker.Join();
  // Must come before the return: worker and own_host live in this frame, and the globals would
  // otherwise point at destroyed objects.
  forget();
  return code;
}

int ProcLabelMain(const std::vector<std::string>& args, const ProcLabelContext& context) {
  if (args.size() == 1) {
    const std::string& arg = args[0];
    if (IsOneOf(arg, "-i", "-I", "-install")) {
      InstallProcLabelService(context);
    } else if (IsOneOf(arg, "-u", "-U", "-uninstall")) {
      UninstallProcLabelService(context);
    } else if (IsOneOf(arg, "-d", "-D", "-debug")) {
      (void)StopProcLabelWorker(1, context.sleep);
    }
    // A single argument ends here with 0 even if it is unknown or its action failed; failures show
    // only in the printed or logged text.
    return 0;
  }
  // Started by hand without the service manager: nothing to serve.
  if (!context.run_by_service_manager) return 0;
  return ProcLabelServiceMain(context);
}

}  // namespace proclabel
