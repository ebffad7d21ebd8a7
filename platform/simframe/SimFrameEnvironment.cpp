/*
 * Installs a simulated device frame as the process's back ends when the environment asks for one.
 * The installer reads the variable, parses it, makes the frame, wraps it in back ends and hands
 * those to the platform layer; frame, watcher and refusal text go into one mutex-guarded state
 * that the getters read. An exit handler later takes both pointers from that state and stops them.
 */
#include "platform/simframe/SimFrameEnvironment.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/DeviceBackends.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrameSetting.h"
#include "platform/simframe/SimLog.h"

namespace simframe {
namespace {

struct InstallState {
  std::mutex mutex;
  bool read = false;
  std::shared_ptr<SimFrame> frame;
  std::shared_ptr<platform::DeviceWatcher> watcher;
  std::string refusal;  // why the setting installed nothing
};

InstallState& State() {
  static InstallState* state = new InstallState;  // lives for the whole process
  return *state;
}

// Stops the frame's and the watcher's threads before static destruction.
void StopAtExit() {
  std::shared_ptr<SimFrame> frame;
  std::shared_ptr<platform::DeviceWatcher> watcher;
  {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    frame = s.frame;
    watcher = s.watcher;
  }
  // Both are stopped through the local copies after the lock is released, so neither Stop runs
  // with the mutex held here.
  if (watcher) watcher->Stop();
  if (frame) frame->Stop();
}

}  // namespace

bool InstallSimFrameFromEnvironment() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.read) return s.frame != nullptr;
  // Set before parsing, so a refused setting is not tried again on the next call.
  s.read = true;
  const char* value = std::getenv(kSimFrameVariable);
  if (!value) return s.frame != nullptr;
  SimFrameSetting setting;
  std::string error;
  std::shared_ptr<SimFrame> frame;
  if (ParseSimFrameSetting(value, &setting, &error)) frame = MakeSimFrame(setting, &error);
  if (!frame) {
    s.refusal = error;
    SimLog(SimLogLevel::kError, error + "; no simulated frame installed");
    return s.frame != nullptr;
  }
  const bool first = s.frame == nullptr;
  platform::DeviceBackendSet set = MakeSimBackends(frame);
  platform::InstallDeviceBackends(set);
  s.frame = frame;
  s.watcher = set.watcher;
  // The handler looks up the state when it runs, so one registration also covers a frame installed
  // after a test reset.
  if (first) std::atexit(&StopAtExit);
  SimLog(SimLogLevel::kInfo, "playing '" + setting.scene + "'");
  return true;
}

std::string SimFrameSettingRefusal() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.refusal;
}

std::shared_ptr<SimFrame> InstalledSimFrame() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return s.frame;
}

void ResetSimFrameEnvironmentForTesting() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.read = false;
  s.refusal.clear();
}

}  // namespace simframe
