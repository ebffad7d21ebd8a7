// The installer library's readers of command lines: the option line (split, table,
// device query, process ending) on made-up devices and processes with a recording
// runner, and the same bytes as a program line (words, tool forms, program lookup in
// a folder that does not exist), so nothing is started, written or ended.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/FakeWindowMessenger.h"
#include "platform/ProcessHandle.h"
#include "platform/ServiceControl.h"
#include "tools/installer/InstallerCommandLine.h"
#include "tools/installer/OptionTable.h"
#include "tools/installer/ProgramLines.h"
#include "tools/installer/SystemToolLines.h"

namespace {

constexpr char kNoFolder[] = "/nonexistent-kavrel-fuzz/";

// Everything a program line would do, short of doing it.
int RecordLine(const std::string& line) {
  const std::vector<std::string> words = installer::SplitProgramWords(line);
  switch (installer::ClassifyLine(words)) {
    case installer::LineKind::kRefused: return -1;
    case installer::LineKind::kServiceTool: {
      installer::SystemToolContext context;
      context.system_root = "/nonexistent-kavrel-fuzz-root/";
      context.open_services = [](const std::string&, int*) -> std::unique_ptr<platform::ServiceControl> {
        return std::make_unique<platform::FakeServiceControl>();
      };
      return installer::RunServiceTool(words, context);
    }
    case installer::LineKind::kDeviceTool:
      return installer::RulesFileForHardwareId(words.back()).empty() ? -1 : 0;
    case installer::LineKind::kProgram: {
      const std::string path = installer::ResolveProgram(words[0], kNoFolder);
      FUZZ_CHECK(path.empty());
      return -1;
    }
  }
  return -1;
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  const std::string line(reinterpret_cast<const char*>(data), size);
  platform::FakeProcesses processes;
  processes.Add(101);
  platform::RecordingWindowMessenger messenger;
  installer::InstallerServices services;
  services.execute = RecordLine;
  services.devices = [] {
    return std::vector<platform::PresentDevice>{
        {{"USB\\VID_7A3C&PID_0001&REV_0100&MI_01"}, true, platform::kDeviceNodeStarted},
        {{"HID\\VID_7A3C&PID_0001&MI_00"}, true, platform::kDeviceNodeStarted | platform::kDeviceNodeWillBeRemoved},
        {{}, false, 0}};
  };
  services.processes = [](const std::string& name, std::vector<int>& pids) {
    pids.clear();
    if (!name.empty()) pids = {101, 102};
    return !pids.empty();
  };
  services.open_process = processes.Opener();
  services.messenger = [&messenger]() -> platform::WindowMessenger& { return messenger; };
  const int result = installer::RunOptionLine(line.c_str(), services);
  FUZZ_CHECK(line.find('\0') != std::string::npos || size <= installer::kMaxCommandLine || result == -1);
  (void)RecordLine(line);
  return 0;
}
