// Installing and removing KavrelTouchSvc as a systemd service.
//
// Everything is written under the system root (platform::SystemRoot(): "/" unless
// KAVREL_SYSTEM_ROOT names another folder):
//   etc/systemd/system/<unit>                          the unit (Type=notify)
//   etc/systemd/system/multi-user.target.wants/<unit>  the enable link (start type 2)
//   etc/tmpfiles.d/kavrel.conf                         "d /run/kavrel 3770 root kavrel"
//   etc/sysusers.d/kavrel.conf                         "g kavrel"
//   etc/polkit-1/rules.d/kavrel-touchsvc.rules         the group may start and stop the unit
// The unit's ExecStart names KavrelTouchSvc in the folder of the program that installs.
// Only under "/" are systemd's reload, systemd-sysusers and systemd-tmpfiles run.
// Uninstalling removes the unit, its link and the polkit rule, never the shared group
// or folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/UnitFiles.h"
#include "platform/ServiceControl.h"

// The wanted configuration of the service, in the service manager's terms.
struct ServiceConfigRecord {
  uint32_t service_type = 0;   // 0x10: a process of its own
  uint32_t start_type = 0;     // 2: automatic (enabled)
  uint32_t error_control = 0;  // 1: normal (restarted on failure)
  std::string binary_path;
  std::string load_order_group;
  uint32_t tag_id = 0;
  std::string dependencies;
  std::string start_account;  // "LocalSystem": root
  std::string display_name;
};

// The record InstallService wants for `name`: the program folder's KavrelTouchSvc.
ServiceConfigRecord WantedServiceConfig(const std::string& name);
ServiceConfigRecord WantedServiceConfig(const std::string& name, const std::string& program_folder);
// The unit file text for `record`.
std::string RenderServiceUnit(const ServiceConfigRecord& record);

// The shared group and runtime folder files (kTmpfilesLine, kSysusersLine) are
// foundation/UnitFiles.h's.

// True when the installed unit of `name` equals the wanted record's text byte for
// byte and its enable link is there. Prints why when the service manager's folder or
// an existing unit cannot be read (a unit not installed yet is said nothing of).
bool ServiceConfigMatches(const std::string& name, const ServiceConfigRecord& wanted);

// How the installer reaches the service manager; tests put a fake in (null: the real one).
using ServiceControlFactory = std::function<std::unique_ptr<platform::ServiceControl>(const std::string& root, int* error)>;
void SetServiceControlFactoryForTesting(ServiceControlFactory factory);

extern "C" {
// 1 when the service was installed by this call; 0 when it was there already (it was
// stopped and its files written again) or could not be installed.
int InstallService(const char* name);
// Stops and removes the service, printing its progress; the calibration values
// "Param5".."Param20" are removed too. 1 only when the unit was deleted.
int UnInstallService(const char* name);
}
