// Taking the frame from the digitizer service, stopping the brand's services, and
// starting them again.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ServiceOps.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/ServiceControl.h"
#include "procguard/JYProcGuardImpl.h"

namespace JYProcGuard {
namespace {

// The last answer of the version gate; kept when the version cannot be read.
std::atomic<bool> g_gate_passes{false};

}  // namespace

// Passes from version 6.1 on: 6.0 fails, 6.1 passes by its minor number, and 10.0 by its major
// number alone. Until a version has been read once the answer is false.
bool JYProcGuardImpl::VersionGatePasses() {
  OsVersionInfo version;
  if (GetOsVersionInfo(&version)) {
    g_gate_passes.store(version.major_version > 6 ||
                        (version.major_version == 6 && version.minor_version >= 1));
  }
  return g_gate_passes.load();
}

// Uses the factory from the settings when there is one, otherwise the system's own control. A null
// result comes with a nonzero `error`, EIO if the factory gave no reason.
std::unique_ptr<platform::ServiceControl> JYProcGuardImpl::OpenControl(int* error) {
  *error = 0;
  std::unique_ptr<platform::ServiceControl> control =
      settings_.open_service_control ? settings_.open_service_control(error)
                                     : platform::OpenServiceControl(platform::SystemRoot(), error);
  if (!control) {
    if (*error == 0) *error = EIO;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("OpenSCManager fail:[%s]\n", std::strerror(*error));
  }
  return control;
}

// Opens the link on the first call and keeps it in `slot`; later calls only send the message
// again. True means that this call opened the link, so a repeated claim returns false.
bool JYProcGuardImpl::ClaimDevice(std::unique_ptr<ServicePipeLink>& slot, const std::string& service_pipe,
                                  const std::string& reply_pipe) {
  bool opened = false;
  if (!slot) {
    ServicePipeLink::Options options;
    options.scope = settings_.pipe_scope;
    options.reply_wait_ms = settings_.reply_wait_ms;
    slot = std::make_unique<ServicePipeLink>(options);
    opened = slot->Open(service_pipe, reply_pipe);
  }
  slot->SendCloseDevice();
  return opened;
}

void JYProcGuardImpl::ReleaseDevice(std::unique_ptr<ServicePipeLink>& slot) {
  if (!slot) return;
  // Sent before Close, since the message needs the open link. Emptying the slot afterwards lets
  // the next ClaimDevice open a new link and makes a second release do nothing.
  slot->SendOpenDevice();
  slot->Close();
  slot.reset();
}

// The result tells StopServices whether the service should be started again later. One that was
// already stopped or stopping gives false, because the guard did not stop it.
bool JYProcGuardImpl::StopServiceIfRunning(const std::string& service) {
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control = OpenControl(&error);
  platform::ServiceStatus status;
  if (!control || !QueryServiceState(service, *control, &status, &error)) {
    SetAdviceHint("Query %s service status fail:%s.\n", service.c_str(), std::strerror(error));
    return false;
  }
  switch (status.state) {
    case platform::ServiceState::kStopped:
    case platform::ServiceState::kStopPending:
      return false;
    case platform::ServiceState::kStartPending:
    case platform::ServiceState::kRunning:
      // Cleared so that the message below can't show a value left by an earlier call; if it is
      // still 0 after a failure, EIO is shown.
      errno = 0;
      if (!DoStopSvc(service, *control, settings_.service_waits)) {
        SetAdviceHint("Stop %s service fail:%s. \n", service.c_str(), std::strerror(errno != 0 ? errno : EIO));
        return false;
      }
      return true;
    case platform::ServiceState::kPaused:
      return true;
  }
  return false;
}

bool JYProcGuardImpl::StopServices(Brand brand) {
  // With the gate closed nothing is claimed or stopped, and this still counts as success.
  if (!VersionGatePasses()) return true;
  const ProcGuardBrand& row = settings_.brands[Index(brand)];
  // Comes before the loop, so the message goes out before any service is asked to stop.
  ClaimDevice(links_[Index(brand)], row.service_pipe, row.reply_pipe);
  for (const ProcGuardService& service : row.stopped_services) {
    if (!IsSuiteService(service.name, row)) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("%s is not a service of the suite: left alone\n", service.name.c_str());
      continue;
    }
    const bool stopped = StopServiceIfRunning(service.name);
    // Only ever set here, so a second run that finds the service already stopped keeps the record
    // of the first. The brand has one flag for all its recorded services.
    if (stopped && service.recorded) flags_[Index(brand)] = true;
  }
  // The stored value outlives this process, so RestoreService can act on it in a later one.
  if (flags_[Index(brand)]) WriteRestoreValue(row.flag_value, "true");
  return true;
}

bool JYProcGuardImpl::IsSuiteService(const std::string& service, const ProcGuardBrand& row) const {
  if (settings_.is_suite_service) return settings_.is_suite_service(service);
  // The unit file installed for it, whose program lies in a folder of the suite.
  const std::string unit = ServiceUnitName(service);
  if (unit.empty()) return false;
  // Only the first ExecStart line decides. Without a readable unit file, or without such a line,
  // the service is not the suite's and StopServices leaves it alone.
  std::ifstream in(platform::UnitFolder(platform::SystemRoot()) + unit);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    // 10 is the length of "ExecStart=". The loop then steps over prefix characters and blanks: for
    // "ExecStart=-/s/bin/svc --run", `at` moves to 11 and the program is "/s/bin/svc".
    size_t at = 10;
    while (at < line.size() && std::strchr("-@+!: \t", line[at]) != nullptr) ++at;
    const std::string program = line.substr(at, line.find_first_of(" \t", at) - at);
    return IsStartableImage(program, ProgramFolder(), SuiteFolders(row));
  }
  return false;
}

bool JYProcGuardImpl::StopJYServices() { return StopServices(Brand::kJY); }
bool JYProcGuardImpl::StopRMServices() { return StopServices(Brand::kRM); }
bool JYProcGuardImpl::StopRLServices() { return StopServices(Brand::kRL); }

// Starts the service only if it was recorded as stopped, either in `flag` by this process or in
// the stored `value` by an earlier one. With neither, it returns true without touching the
// service.
bool JYProcGuardImpl::RestoreService(const std::string& service, bool& flag, const std::string& value) {
  if (!flag) {
    std::string text;
    ReadRestoreValue(value, text);
    if (EqualsNoCase(text, "true")) flag = true;
  }
  if (!flag) return true;
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control = OpenControl(&error);
  const bool started = control && DoStartSvc(service, *control, settings_.service_waits);
  if (started) {
    // After a failed start the flag stays true, so another call in this process tries again
    // although the stored value is reset below.
    flag = false;
  } else {
    SetAdviceHint(
        "\"%s\" service restore fail.\nRestart it manually please.\nStartMenu -> enter \"services.msc\" int the "
        "search bar -> find \"%s\" service and start it.\n",
        service.c_str(), service.c_str());
  }
  WriteRestoreValue(value, "false");
  return started;
}

}  // namespace JYProcGuard
