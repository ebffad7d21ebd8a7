// The Linux forms of the two system tools the installer's table names.
//
// "sc.exe start NAME" and "sc.exe stop NAME" ask the service manager of the system
// root (platform::ServiceControl) to start or stop the unit of service NAME: 0 when
// the request was taken, else its errno.
//
// "devcon.exe" stands for the access the frame and the input devices need, which udev
// rules give on Linux. For the table's hardware ids only (case ignored):
//   install INF ID, update INF ID   write the program folder's rules file of ID to
//                                   <root>etc/udev/rules.d/ (0644, atomically)
//   remove ID                       delete that file (a missing file is removed)
//   rescan                          write nothing
// The frame's interfaces (vendor 7A3C) use 70-kavrel-touch.rules, the virtual
// digitizer's ids 71-kavrel-input.rules. Then, only under "/", udev reads its rules
// again (not for rescan) and replays the add events of hidraw, usb and misc devices.
// 0 done, 2 failed.
//
// Any other form of either tool gives -1 and logs that it is not available on this
// platform.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"

namespace installer {

inline constexpr char kFrameRulesFile[] = "70-kavrel-touch.rules";
inline constexpr char kInputRulesFile[] = "71-kavrel-input.rules";

// What the tool forms reach; tests give a temporary root and fakes.
struct SystemToolContext {
  std::string program_folder;  // holds the shipped rules files; ends with '/'
  std::string system_root;     // ends with '/'
  std::function<std::unique_ptr<platform::ServiceControl>(const std::string& root, int* error)> open_services;
  // Runs a system tool (argv[0] absolute) to its end; true when it ended with 0.
  std::function<bool(const std::vector<std::string>& argv)> run_tool;
};

// The real context: the given program folder, platform::SystemRoot(), the real
// service control and programs.
SystemToolContext DefaultSystemToolContext(const std::string& program_folder);

// The rules file of a table hardware id; "" for any other id.
std::string RulesFileForHardwareId(const std::string& hardware_id);

// `words` is a whole program line, its first word "sc.exe" (any case).
int RunServiceTool(const std::vector<std::string>& words, const SystemToolContext& context);
// `words` is a whole program line, its first word "devcon.exe" (any case).
int RunDeviceTool(const std::vector<std::string>& words, const SystemToolContext& context);

}  // namespace installer
