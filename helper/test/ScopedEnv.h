// Sets an environment variable for a test's lifetime.
//
// Reading the environment while another thread changes it is a data race, and the
// engine's tests leave process-wide threads behind that read it (the stylus manager
// polls the device list, which looks up the runtime folder; the process's bulk device
// registry probes frames). Each change is therefore made while those threads are
// stopped; they are started again afterwards when they ran.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "device/hid/StylusDevice.h"
#include "device/registry/BulkDeviceRegistry.h"

namespace helpertest {

inline void SetEnvWhileQuiet(const char* name, const std::optional<std::string>& value) {
  BulkDeviceRegistry& registry = GetBulkDeviceRegistry();
  StylusDeviceManager& stylus = GetStylusDevice();
  const bool registry_ran = registry.IsRunning();
  registry.ResetForTesting();
  stylus.Shutdown();
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
  stylus.Start();
  if (registry_ran) registry.Start();
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    SetEnvWhileQuiet(name_, value);
  }
  ~ScopedEnv() { SetEnvWhileQuiet(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace helpertest
