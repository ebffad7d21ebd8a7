/*
 * Carries out service and device tool lines by Linux means and turns each outcome into an exit
 * code. Both tool functions check the form of the whole line first, so an unknown form is logged
 * and answered with -1 before any service or file is touched. A service request goes to the
 * control object the context opens, while an install, update or remove changes one rules file and
 * then has udev apply it. The root, the service control and the runs of udevadm come from the
 * context, so another context redirects them.
 */
#include "tools/installer/SystemToolLines.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ServiceOps.h"
#include "foundation/UnitFiles.h"
#include "tools/installer/InstallerCommandLine.h"

namespace installer {
namespace {

constexpr int kToolFailed = 2;
constexpr char kUdevadm[] = "/usr/bin/udevadm";

struct RulesRow {
  const char* hardware_id;
  const char* rules_file;
};
// Ids share files: removing "ROOT\JYVHID" deletes the rules of the HID_DEVICE id too.
constexpr RulesRow kRulesRows[] = {
    {"USB\\VID_7A3C&PID_0001&MI_01", kFrameRulesFile},
    {"USB\\VID_7A3C&PID_0001&MI_02", kFrameRulesFile},
    {"ROOT\\JYVHID", kInputRulesFile},
    {"{F799DC6D-4A72-432e-862C-BF820CD4249B}\\HID_DEVICE", kInputRulesFile},
};

int NotAvailable(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s: not available on this platform\n", line.c_str());
  return -1;
}

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file still succeeds: inserting nothing sets the fail flag of s, not of the input
  // stream tested below.
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

// Under "/" only: udev reads its rules again and replays the devices' add events.
bool ApplyRules(const SystemToolContext& context, bool reload) {
  if (context.system_root != "/") return true;
  bool ok = true;
  if (reload) ok = context.run_tool({kUdevadm, "control", "--reload"}) && ok;
  // The call stands left of "&& ok", so the trigger runs even after a failed reload, and the
  // failure still shows in the result.
  ok = context.run_tool({kUdevadm, "trigger", "--action=add", "--subsystem-match=hidraw",
                         "--subsystem-match=usb", "--subsystem-match=misc"}) &&
       ok;
  return ok;
}

}  // namespace

SystemToolContext DefaultSystemToolContext(const std::string& program_folder) {
  SystemToolContext context;
  context.program_folder = program_folder;
  context.system_root = platform::SystemRoot();
  context.open_services = platform::OpenServiceControl;
  context.run_tool = [](const std::vector<std::string>& argv) { return RunSystemTool(argv); };
  return context;
}

std::string RulesFileForHardwareId(const std::string& hardware_id) {
  for (const RulesRow& row : kRulesRows) {
    if (EqualsIgnoringCase(hardware_id, row.hardware_id)) return row.rules_file;
  }
  return {};
}

int RunServiceTool(const std::vector<std::string>& words, const SystemToolContext& context) {
  if (words.size() != 3) return NotAvailable(words);
  const bool start = words[1] == "start";
  // Only the tool's name ignores case; "START" or "Stop" ends up as not available.
  if (!start && words[1] != "stop") return NotAvailable(words);
  const std::string unit = ServiceUnitName(words[2]);
  if (unit.empty()) return NotAvailable(words);
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control = context.open_services(context.system_root, &error);
  // A failure that left no errno becomes EIO, because 0 would read as a request taken.
  if (!control) return error != 0 ? error : EIO;
  error = 0;
  const bool taken = start ? control->Start(unit, &error) : control->Stop(unit, &error);
  if (taken) return 0;
  return error != 0 ? error : EIO;
}

int RunDeviceTool(const std::vector<std::string>& words, const SystemToolContext& context) {
  if (words.size() == 2 && words[1] == "rescan") return ApplyRules(context, /*reload=*/false) ? 0 : kToolFailed;
  const bool remove = words.size() == 3 && words[1] == "remove";
  const bool install = words.size() == 4 && (words[1] == "install" || words[1] == "update");
  if (!remove && !install) return NotAvailable(words);
  // The id is the last word in both forms: words[2] after "remove", words[3] after "install INF".
  // The INF name itself is not used.
  const std::string file = RulesFileForHardwareId(words.back());
  if (file.empty()) return NotAvailable(words);
  const std::string installed = context.system_root + "etc/udev/rules.d/" + file;
  if (remove) {
    // A file that was already missing still goes on to the reload and the trigger below.
    if (::unlink(installed.c_str()) != 0 && errno != ENOENT) return kToolFailed;
  } else {
    std::string text;
    if (!ReadWhole(context.program_folder + file, &text) || !WriteFileAtomic(installed, text, 0644)) {
      return kToolFailed;
    }
  }
  return ApplyRules(context, /*reload=*/true) ? 0 : kToolFailed;
}

}  // namespace installer
