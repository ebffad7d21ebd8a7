/*
 * Installs and removes a service as a systemd unit below the system root. InstallService renders
 * the wanted configuration to unit text and compares it with the installed file: a match is only
 * stopped and written again, anything else goes through UnInstallService first. Uninstalling stops
 * the service and deletes the unit only once it is reported stopped. Both reload systemd after
 * changing files, and both return 1 only when a unit was really created or deleted.
 */
#include "touchsvc/ServiceInstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/ServiceOps.h"
#include "foundation/SystemServices.h"
#include "foundation/UnitFiles.h"
#include "platform/Registry.h"
#include "touchsvc/ServiceLog.h"
#include "touchsvc/ServiceWorker.h"

namespace {

std::mutex g_factory_mutex;
ServiceControlFactory g_factory;

std::unique_ptr<platform::ServiceControl> OpenControl(const std::string& root, int* error) {
  {
    std::lock_guard lock(g_factory_mutex);
    // The factory runs with the mutex held, so it must not call
    // SetServiceControlFactoryForTesting, which would deadlock.
    if (g_factory) return g_factory(root, error);
  }
  return platform::OpenServiceControl(root, error);
}

// Lets the suite's group start and stop the service (the application guard does);
// the same text as config/kavrel-touchsvc.rules.
constexpr char kPolkitRule[] = R"(// Members of the "kavrel" group may start and stop the digitizer service
// (kavrel-touchsvc.service), so that the application guard can hand the frame to a
// tool and back; nothing else. Installed with the service as
// /etc/polkit-1/rules.d/kavrel-touchsvc.rules.
polkit.addRule(function(action, subject) {
    if (action.id == "org.freedesktop.systemd1.manage-units" &&
        action.lookup("unit") == "kavrel-touchsvc.service" &&
        (action.lookup("verb") == "start" || action.lookup("verb") == "stop") &&
        subject.isInGroup("kavrel")) {
        return polkit.Result.YES;
    }
    return polkit.Result.NOT_HANDLED;
});
)";

// Where install puts the rule, and the unit it names: uninstalling that unit removes it.
std::string PolkitRulePath(const std::string& root) { return root + "etc/polkit-1/rules.d/kavrel-touchsvc.rules"; }
constexpr char kPolkitRuleUnit[] = "kavrel-touchsvc.service";

bool ReadFile(const std::string& path, std::string* text, int* error) {
  std::ifstream in(path, std::ios::binary);
  // A failed open that left errno at 0 is reported as ENOENT, which ServiceConfigMatches takes as
  // not installed.
  if (!in) {
    *error = errno != 0 ? errno : ENOENT;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// The shared group and runtime folder, and the unit with its link.
bool WriteServiceFiles(const std::string& root, const std::string& unit, const ServiceConfigRecord& record) {
  // The link is made only once the unit is written, so a failed write adds no link to a missing
  // unit.
  const bool unit_written = WriteFileAtomic(platform::UnitFolder(root) + unit, RenderServiceUnit(record)) &&
                            MakeUnitWantsLink(root, unit);
  std::vector<std::string> tool_errors;
  const bool shared_written = WriteSharedServiceFiles(root, &tool_errors) &&
                              WriteFileAtomic(PolkitRulePath(root), kPolkitRule);
  if (!unit_written || !shared_written) ServiceError("service files under %s could not all be written", root.c_str());
  for (const std::string& error : tool_errors) ServiceWarning("%s", error.c_str());
  // Only the unit and its link decide the result; trouble with the shared files or the rule is
  // logged and the install still counts.
  return unit_written;
}

void ReloadManager(const std::string& root, platform::ServiceControl* control) {
  // The running systemd reads its units from the real root, so files written below any other root
  // need no reload.
  if (root != "/" || control == nullptr) return;
  int error = 0;
  if (!control->Reload(&error)) ServiceError("systemd reload failed: %s", std::strerror(error));
}

}  // namespace

void SetServiceControlFactoryForTesting(ServiceControlFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

ServiceConfigRecord WantedServiceConfig(const std::string& name, const std::string& program_folder) {
  ServiceConfigRecord record;
  // RenderServiceUnit uses only the start type, error control, binary path and display name; the
  // type, tag and account do not reach the unit.
  record.service_type = 0x10;
  record.start_type = 2;
  record.error_control = 1;
  // Joined without a separator, so the folder must end in a slash.
  record.binary_path = program_folder + "KavrelTouchSvc";
  record.tag_id = 0;
  record.start_account = "LocalSystem";
  record.display_name = name;
  return record;
}

ServiceConfigRecord WantedServiceConfig(const std::string& name) {
  return WantedServiceConfig(name, GetExeDirectory());
}

// ServiceConfigMatches compares this text byte for byte. Changing any line here makes units
// already installed count as different, and the next install removes and recreates them.
std::string RenderServiceUnit(const ServiceConfigRecord& record) {
  std::string description;
  // A line break would start a new line in the unit and % begins a systemd specifier, so each
  // becomes a space: "a%b" gives "a b".
  for (char c : record.display_name) description += (c == '\n' || c == '\r' || c == '%') ? ' ' : c;
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + description + "\n";
  text += "After=systemd-tmpfiles-setup.service systemd-sysusers.service\n";
  text += "\n[Service]\n";
  // With this type systemd counts the service as started only when the program itself reports
  // ready.
  text += "Type=notify\n";
  text += "ExecStart=" + UnitExecPath(record.binary_path) + "\n";
  text += "Nice=-10\n";
  if (record.error_control != 0) text += "Restart=on-failure\n";
  text += "TimeoutStopSec=35\n";
  if (record.start_type == 2) text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

bool ServiceConfigMatches(const std::string& name, const ServiceConfigRecord& wanted) {
  const std::string root = platform::SystemRoot();
  struct stat st{};
  // A missing unit folder is tolerated as long as the root can be read, since a first install may
  // find none.
  if (::stat(platform::UnitFolder(root).c_str(), &st) != 0 && ::stat(root.c_str(), &st) != 0) {
    std::printf("the service manager's folder cannot be read (error %d)\n", errno);
    return false;
  }
  const std::string unit = ServiceUnitName(name);
  std::string text;
  int error = ENOENT;
  if (unit.empty() || !ReadFile(platform::UnitFolder(root) + unit, &text, &error)) {
    // Not installed yet (a first install) is no failure worth saying.
    if (error != ENOENT) std::printf("the unit %s cannot be read (error %d)\n", unit.c_str(), error);
    return false;
  }
  // The link counts too: a unit with the right text whose link is gone does not match and is
  // installed anew.
  return text == RenderServiceUnit(wanted) && UnitWantsLinkPointsAtUnit(root, unit);
}

extern "C" int InstallService(const char* name_text) {
  const std::string name = name_text ? name_text : "";
  const std::string root = platform::SystemRoot();
  const std::string unit = ServiceUnitName(name);
  const ServiceConfigRecord wanted = WantedServiceConfig(name);
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control = OpenControl(root, &error);
  bool create = false;
  if (ServiceConfigMatches(name, wanted)) {
    if (control) DoStopSvc(name, *control);
  } else {
    UnInstallService(name.c_str());
    create = true;
  }
  // A name that gives no unit name ends here with nothing written.
  if (unit.empty()) return 0;
  // Also runs after a match, which restores a missing rule or shared file.
  const bool written = WriteServiceFiles(root, unit, wanted);
  ReloadManager(root, control.get());
  std::printf(written ? " service %s installed\n" : " service %s could not be installed\n", unit.c_str());
  std::fflush(stdout);
  // A refreshed, matching service gives 0, just as a failed write does; the printed line tells
  // them apart.
  return create && written ? 1 : 0;
}

extern "C" int UnInstallService(const char* name_text) {
  const std::string name = name_text ? name_text : "";
  const std::string root = platform::SystemRoot();
  const std::string unit = ServiceUnitName(name);
  bool deleted = false;
  std::printf(" uninstall service %s\n", unit.empty() ? name.c_str() : unit.c_str());
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control;
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::printf("  service manager not reachable (error %d)\n", errno != 0 ? errno : ENOTDIR);
  } else if (!(control = OpenControl(root, &error))) {
    std::printf("  service manager not reachable (error %d)\n", error);
  } else {
    const std::string path = unit.empty() ? std::string() : platform::UnitFolder(root) + unit;
    // lstat looks at the entry itself, so a unit that is a dangling symlink is still found and
    // removed.
    if (unit.empty() || ::lstat(path.c_str(), &st) != 0) {
      const int open_error = unit.empty() ? ENOENT : errno;
      if (open_error != ENOENT) {
        std::printf("  the unit cannot be read (error %d)\n", open_error);
      } else {
        std::printf("  not installed\n");
      }
      // No unit: a rule left by an install that stopped half-way goes too.
      if (open_error == ENOENT && unit == kPolkitRuleUnit) ::unlink(PolkitRulePath(root).c_str());
    } else {
      StopServiceAndDependents(*control, unit);
      platform::ServiceStatus status;
      // A status that cannot be read counts like a service still running: the unit stays, so that
      // systemd keeps the file it manages the process by.
      if (control->QueryStatus(unit, &status, &error) && status.state == platform::ServiceState::kStopped) {
        // The link goes before the unit, so it never points at a file just deleted.
        std::printf("  removing the unit\n");
        ::unlink(UnitWantsLink(root, unit).c_str());
        if (::unlink(path.c_str()) == 0) {
          deleted = true;
          // The shared group and folder stay; the rule is this unit's alone.
          if (unit == kPolkitRuleUnit) ::unlink(PolkitRulePath(root).c_str());
          std::printf("  removed\n");
        } else {
          std::printf("  removing the unit failed (error %d)\n", errno);
        }
        // Needed even when deleting the unit failed, because its link may already be gone.
        ReloadManager(root, control.get());
      } else {
        std::printf("  the service did not stop: the unit stays\n");
      }
    }
  }
  std::fflush(stdout);
  platform::RegistryKey key;
  // Done however the removal ended. Open does not create the key, so a missing one is left
  // missing.
  if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key) ==
      platform::RegistryResult::kOk) {
    // Clears Param5 to Param20; Param1 to Param4, which the frame feed writes, are kept.
    for (int i = 5; i <= 20; ++i) (void)key.DeleteValue("Param" + std::to_string(i));
  }
  return deleted ? 1 : 0;
}
