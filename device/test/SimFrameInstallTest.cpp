#include "device/base/SimFrameInstall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "device/test/ScopedEnv.h"

namespace device {
namespace device_sim_frame_install_test {
namespace {

// Each case runs in a child process: the installation is process-wide.
int InstallAndCount(const char* setting) {
  device_test::SetEnvWhileQuiet("KAVREL_SIMFRAME", setting);
  ResetSimFrameInstallForTesting();  // start-up read the environment without it
  if (!InstallSimFrameFromEnvironment()) return 100;
  auto frame = InstalledSimFrame();
  int count = static_cast<int>(HidBackend()->Enumerate().size());
  std::vector<platform::UsbDeviceInfo> devices;
  TopologyBackend()->ListUsbDevices(&devices);
  count = count * 10 + static_cast<int>(devices.size());
  uint32_t error = 0;
  if (OpenBulkChannel(frame->Identity().bulk, &error) == nullptr) return 101;
  return count;
}

TEST(SimFrameInstallDeathTest, EnvironmentInstallsTheFrameOnFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Model B: two HID collections and one USB device; model A: no HID.
  EXPECT_EXIT(std::exit(InstallAndCount("drag,hid")), ::testing::ExitedWithCode(21), "");
  EXPECT_EXIT(std::exit(InstallAndCount("drag")), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(std::exit(InstallAndCount("no-such-scene")), ::testing::ExitedWithCode(100),
              "no-such-scene");
  EXPECT_EXIT(std::exit(InstallAndCount("tap,turbo")), ::testing::ExitedWithCode(100),
              "unknown flag");
}

// A program started with the variable has the frame before main runs.
TEST(SimFrameInstallDeathTest, StartUpInstallsFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  device_test::ScopedEnv setting("KAVREL_SIMFRAME", "tap,hid");
  EXPECT_EXIT(std::exit(InstalledSimFrame() != nullptr &&
                                platform::HidBackend()->Enumerate().size() == 2
                            ? 0
                            : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(SimFrameInstallTest, WithoutTheVariableNothingIsInstalled) {
  device_test::ScopedEnv no_setting("KAVREL_SIMFRAME", std::nullopt);
  ResetSimFrameInstallForTesting();
  EXPECT_FALSE(InstallSimFrameFromEnvironment());
  EXPECT_EQ(InstalledSimFrame(), nullptr);
}

}  // namespace
}  // namespace device_sim_frame_install_test
}  // namespace device
