// Changes the environment of a test process without racing the threads that read it.
//
// Reading the environment while another thread changes it is a data race, and tests
// leave process-wide threads behind that read it: the stylus manager polls the device
// list, which looks up the runtime folder, and the process's bulk device registry
// probes frames. Each change is therefore made while those threads are stopped, and
// each thread is started again afterwards only when it ran before: a manager or a
// registry not made yet is not made here, and a stopped one stays stopped.
//
// Stopping them empties their listener lists (as their Shutdown and Stop do), so
// change the environment where no screen listens: before a test opens its screens or
// after it has closed them.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "device/hid/StylusDevice.h"
#include "device/registry/BulkDeviceRegistry.h"

namespace device_test {

// Sets `name` to `value`, or removes it when `value` is empty, while the threads
// above are stopped.
inline void SetEnvWhileQuiet(const char* name, const std::optional<std::string>& value) {
  BulkDeviceRegistry* registry = FindBulkDeviceRegistry();
  StylusDeviceManager* stylus = FindStylusDevice();
  const bool registry_ran = registry != nullptr && registry->IsRunning();
  const bool stylus_ran = stylus != nullptr && stylus->IsRunning();
  // The registry first: its probe screens may use the stylus manager.
  if (registry_ran) registry->Stop();
  if (stylus_ran) stylus->Shutdown();
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
  if (stylus_ran) stylus->Start();
  if (registry_ran) registry->Start();
}

// Sets (or, given std::nullopt, removes) an environment variable for the object's
// lifetime; the destructor gives it back the value it had before, or removes it when
// it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = getenv(name)) before_ = before;
    SetEnvWhileQuiet(name_.c_str(), value);
  }
  ~ScopedEnv() { SetEnvWhileQuiet(name_.c_str(), before_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace device_test
