// The quiet environment setter stops the process's stylus manager only around the
// change itself: afterwards the manager is as the setter found it (not made, stopped
// or running), and a scoped change gives the variable back its previous value.
#include "device/test/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace device_scoped_env_test {
namespace {

enum StylusState { kNotMade = 0, kStopped = 1, kRunning = 2 };

constexpr char kVariable[] = "KAVREL_SCOPED_ENV_TEST";

int CurrentState() {
  const StylusDeviceManager* manager = FindStylusDevice();
  if (manager == nullptr) return kNotMade;
  return manager->IsRunning() ? kRunning : kStopped;
}

// Run in a child of its own, which starts with no manager made: brings the process's
// manager to `state`, changes the variable for a scope and returns the state found
// afterwards, plus 10 when the variable lost its earlier value, or 20 plus the state
// found inside the scope when that differs already.
int ChangeTheEnvironmentWith(int state) {
  if (state != kNotMade) {
    StylusDeviceManager& manager = GetStylusDevice();  // made and started
    if (state == kStopped) manager.Shutdown();
  }
  device_test::SetEnvWhileQuiet(kVariable, "before");
  {
    device_test::ScopedEnv during(kVariable, "during");
    if (CurrentState() != state) return 20 + CurrentState();
  }
  const char* value = getenv(kVariable);
  const bool restored = value != nullptr && std::string(value) == "before";
  return CurrentState() + (restored ? 0 : 10);
}

TEST(ScopedEnvDeathTest, StylusManagerIsLeftAsFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int state : {kNotMade, kStopped, kRunning}) {
    EXPECT_EXIT(std::exit(ChangeTheEnvironmentWith(state)), ::testing::ExitedWithCode(state), "")
        << "manager state " << state;
  }
}

}  // namespace
}  // namespace device_scoped_env_test
