#include "device/base/SimFrameInstall.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/ErrorEcho.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Win32Error.h"
#include "platform/simframe/SimFrameEnvironment.h"
#include "platform/simframe/SimFrameSetting.h"
#include "platform/simframe/SimLog.h"

namespace device {
namespace {

void LogToErrorLog(simframe::SimLogLevel level, std::string_view line) {
  auto& log = ErrorLogImpl::Instance();
  // Errors and warnings reach the user: through the logger's echo when standard error
  // is a terminal or the journal, else printed here.
  const bool echoed = ErrorEcho::Instance().Enabled();
  if (level == simframe::SimLogLevel::kError) log.Write("[ERROR]:");
  if (level == simframe::SimLogLevel::kWarning && echoed) {
    ErrorEcho::Instance().Echo(EchoPriority::kWarning, "simulated frame: " + std::string(line));
  }
  if (level != simframe::SimLogLevel::kInfo && !echoed) {
    std::fprintf(stderr, "simulated frame: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  log.Write("simulated frame: %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

bool InstallSimFrameFromEnvironment() {
  // A frame chosen by the environment logs into the program's log.
  if (std::getenv(simframe::kSimFrameVariable)) simframe::SetSimLogSink(&LogToErrorLog);
  return simframe::InstallSimFrameFromEnvironment();
}

std::shared_ptr<simframe::SimFrame> InstalledSimFrame() { return simframe::InstalledSimFrame(); }

platform::DeviceBackendSet DeviceBackends() {
  InstallSimFrameFromEnvironment();
  return platform::CurrentDeviceBackends();
}

std::shared_ptr<platform::HidEnumerator> HidBackend() {
  InstallSimFrameFromEnvironment();
  return platform::HidBackend();
}

std::shared_ptr<platform::DeviceTopology> TopologyBackend() {
  InstallSimFrameFromEnvironment();
  return platform::TopologyBackend();
}

std::shared_ptr<platform::DeviceWatcher> WatcherBackend() {
  InstallSimFrameFromEnvironment();
  return platform::WatcherBackend();
}

std::shared_ptr<platform::BulkChannel> OpenBulkChannel(const std::wstring& path, uint32_t* error) {
  InstallSimFrameFromEnvironment();
  const platform::BulkChannelFactory factory = platform::BulkFactory();
  if (!factory) {
    if (error) *error = platform::kErrorFileNotFound;
    return nullptr;
  }
  return factory(path, error);
}

void ResetSimFrameInstallForTesting() { simframe::ResetSimFrameEnvironmentForTesting(); }

}  // namespace device

// Read at start-up in every program that links the device layer (device/CMakeLists.txt
// makes the linker keep this object), so that the environment chooses the back ends
// before any device code asks for one.
extern "C" {
extern const int kavrel_simframe_environment_hook;
const int kavrel_simframe_environment_hook = (device::InstallSimFrameFromEnvironment(), 1);
}
