#include "tools/installer/DeviceAndProcessQueries.h"

#include <signal.h>

#include <memory>

#include "foundation/SystemUtilities.h"
#include "platform/Event.h"
#include "platform/ProcessQuery.h"
#include "tools/installer/InstallerCommandLine.h"

namespace installer {
namespace {

// The access the Part's open asks for: everything.
constexpr uint32_t kAllAccess = 0x1fffff;

// True when the device's hardware ids, each with its NUL, and the closing NUL fit the
// property buffer.
bool IdsFitBuffer(const std::vector<std::string>& ids) {
  size_t bytes = 1;
  for (const std::string& id : ids) bytes += id.size() + 1;
  return bytes <= kHardwareIdBuffer;
}

}  // namespace

int IsHidDeviceStarted(const std::string& hardware_id, const platform::PresentDeviceLister& devices) {
  const std::string upper = AsciiUpper(hardware_id);
  for (const platform::PresentDevice& device : devices()) {
    if (device.hardware_ids.empty() || !IdsFitBuffer(device.hardware_ids)) continue;
    const std::string& first = device.hardware_ids.front();
    const bool matches = EqualsIgnoringCase(first, hardware_id) || first.find(hardware_id) != std::string::npos ||
                         first.find(upper) != std::string::npos;
    if (!matches || !device.status_readable) continue;
    if ((device.status & platform::kDeviceNodeStarted) != 0 &&
        (device.status & platform::kDeviceNodeWillBeRemoved) == 0) {
      return 1;
    }
  }
  return 0;
}

ProcessLister DefaultProcessLister() {
  return [](const std::string& name, std::vector<int>& pids) { return FindProcessIdsByName(name, pids); };
}

platform::ProcessOpener OwnUserProcessOpener() {
  return [](int pid) -> std::unique_ptr<platform::ProcessHandle> {
    // The pidfd first: the owner read afterwards is that of the process it holds.
    std::unique_ptr<platform::ProcessHandle> handle = platform::OpenProcessHandle(pid);
    if (!handle) return nullptr;
    const auto uid = platform::ProcessUid(pid);
    if (!uid || *uid != platform::CurrentUid()) return nullptr;
    int opened = 0;
    if (!OpenProcessWithDebugPrivilege(pid, kAllAccess, opened)) return nullptr;
    return handle;
  };
}

int EndProcessesByName(const std::string& exe_name, const ProcessLister& lister,
                       const platform::ProcessOpener& opener) {
  std::vector<int> pids;
  if (!lister(WithoutExeSuffix(exe_name), pids)) return 1;
  bool all_ended = true;
  for (const int pid : pids) {
    std::unique_ptr<platform::ProcessHandle> process = opener(pid);
    // Not opened, or ended before it was examined: not ended by this call.
    if (!process || !process->IsRunning() || !process->Signal(SIGKILL)) {
      all_ended = false;
      continue;
    }
    if (!process->Wait(platform::kInfinite) && process->IsRunning()) all_ended = false;
  }
  return all_ended ? 1 : 0;
}

}  // namespace installer
