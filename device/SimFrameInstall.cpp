/*
 * Reads the simulated-frame setting from the environment once, until a test resets it, and
 * installs back ends that play the frame if the setting yields one. The getters trigger that read
 * before asking the platform layer, so a caller gets the right set even when it runs ahead of the
 * start-up hook. One mutex-guarded state holds the frame and its watcher so that they can be
 * stopped at exit.
 */
#include "device/SimFrameInstall.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "platform/Win32Error.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrameSetting.h"
#include "platform/simframe/SimLog.h"

namespace device {
namespace {

struct InstallState {
  std::mutex mutex;
  bool read = false;
  std::shared_ptr<simframe::SimFrame> frame;
  std::shared_ptr<platform::DeviceWatcher> watcher;
};

InstallState& State() {
  // Never deleted, so StopAtExit can still lock the mutex while static objects are being
  // destroyed.
  static InstallState* state = new InstallState;  // lives for the whole process
  return *state;
}

void LogToErrorLog(simframe::SimLogLevel level, std::string_view line) {
  auto& log = ErrorLogImpl::Instance();
  if (level == simframe::SimLogLevel::kError) {
    log.Write("[ERROR]:");
    // The precision is needed because a string_view need not end in a NUL.
    std::fprintf(stderr, "simulated frame: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  log.Write("simulated frame: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Stops the frame's and the watcher's threads before static destruction.
void StopAtExit() {
  std::shared_ptr<simframe::SimFrame> frame;
  std::shared_ptr<platform::DeviceWatcher> watcher;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    frame = s.frame;
    watcher = s.watcher;
  }
  // Stopped outside the lock, so a thread that calls InstalledSimFrame while it winds down cannot
  // deadlock.
  if (watcher) watcher->Stop();
  if (frame) frame->Stop();
}

}  // namespace

// Tells whether a frame is installed, not whether this call installed it.
bool InstallSimFrameFromEnvironment() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.read) return s.frame != nullptr;
  // Set before the setting is examined, so a bad one is reported once and not on every getter
  // call.
  s.read = true;
  const char* value = std::getenv(simframe::kSimFrameVariable);
  if (!value) return s.frame != nullptr;
  simframe::SetSimLogSink(&LogToErrorLog);
  simframe::SimFrameSetting setting;
  std::string error;
  std::shared_ptr<simframe::SimFrame> frame;
  if (simframe::ParseSimFrameSetting(value, &setting, &error))
    frame = simframe::MakeSimFrame(setting, &error);
  if (!frame) {
    simframe::SimLog(simframe::SimLogLevel::kError, error + "; no simulated frame installed");
    return s.frame != nullptr;
  }
  const bool first = s.frame == nullptr;
  platform::DeviceBackendSet set = simframe::MakeSimBackends(frame);
  platform::InstallDeviceBackends(set);
  s.frame = frame;
  s.watcher = set.watcher;
  // A later install after a test reset needs no second handler, since StopAtExit reads the state
  // when it runs.
  if (first) std::atexit(&StopAtExit);
  simframe::SimLog(simframe::SimLogLevel::kInfo, "playing '" + setting.scene + "'");
  return true;
}

std::shared_ptr<simframe::SimFrame> InstalledSimFrame() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.frame;
}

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

// Clears only the flag; the current frame and back ends stay until a later read produces a new
// frame.
void ResetSimFrameInstallForTesting() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.read = false;
}

}  // namespace device

// Read at start-up in every program that links the device layer (device/CMakeLists.txt
// makes the linker keep this object), so that the environment chooses the back ends
// before any device code asks for one.
extern "C" {
// A const at namespace scope has internal linkage by default; this declaration makes the symbol
// visible to the linker.
extern const int kavrel_simframe_environment_hook;
const int kavrel_simframe_environment_hook = (device::InstallSimFrameFromEnvironment(), 1);
}
