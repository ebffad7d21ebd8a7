// The diagnostics routines end to end: medic_console on the simulated frame (model A)
// played in real time, each case a scene.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/protocol/RawDataObfuscation.h"
#include "device/test/ScopedEnv.h"
#include "foundation/ArchivePassword.h"
#include "foundation/test/OutsideTool.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_console_test {
namespace {

// The exit status and the output text of one console run; the tests expect 0 for a pass, 1 for a
// failed check and 2 for a bad command line.
struct ConsoleRun {
  int status;
  std::string output;
};

class MedicConsoleTest : public ::testing::Test {
 protected:
  // The scene reaches the console through a file named in an environment variable, which must be
  // set before the tool starts and stays set until it has returned. The arguments are taken by
  // value because the program's path is put in front of them.
  ConsoleRun Run(const std::string& scene, std::vector<std::string> args) {
    const std::string scene_path = dir_.path() + "/scene.txt";
    medic_test::WriteFile(scene_path, scene);
    args.insert(args.begin(), KAVREL_MEDIC_CONSOLE);
    const device_test::ScopedEnv scene_env("KAVREL_SIMFRAME", scene_path + ",lossless");
    const testtools::ToolResult r = testtools::RunTool(args);
    return {r.status, r.output};
  }

  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  medic_test::TempDataDir dir_;
};

TEST_F(MedicConsoleTest, IdleFramePassesAndLeavesAHundredFrameDump) {
  const ConsoleRun r = Run("60000 end\n", {"diagnose"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[DiagnoseHardware SUCCESS]"), std::string::npos) << r.output;

  std::vector<uint8_t> bytes = testtools::ReadBytes(dir_.Report("KSIMB00000001.jyg"));
  ASSERT_GE(bytes.size(), 4u);
  // The head of the dump is stored masked. This call turns it back in memory, after which the
  // bytes must begin with a zip entry's signature; the file itself is left alone.
  device::MaskRecordHead(bytes.data(), bytes.size());
  ASSERT_EQ(std::memcmp(bytes.data(), "PK\x03\x04", 4), 0);
  const std::string zip = dir_.path() + "/dump.zip";
  testtools::WriteBytes(zip, bytes);
  // The -p option writes the unpacked text to standard output, where it can be counted without
  // another file.
  const testtools::ToolResult text =
      testtools::RunTool({"/usr/bin/unzip", "-p", "-P", ArchivePassword(), zip});
  EXPECT_EQ(text.status, 0) << text.output.substr(0, 200);
  // This row label stands for one frame, so 100 matches mean 100 frames.
  EXPECT_EQ(Count(text.output, "LEDX   0\t"), 100u);
}

TEST_F(MedicConsoleTest, FiveDarkLedsStayWeakAfterTheReset) {
  const ConsoleRun r = Run("0 dark x 60 5\n60000 end\n", {"diagnose"});
  EXPECT_EQ(r.status, 1) << r.output;
  const size_t reset = r.output.find("Resetting Touchscreen Data result:success");
  ASSERT_NE(reset, std::string::npos) << r.output;
  // The search starts at the reset message, so the weak result found before the reset cannot
  // satisfy it.
  EXPECT_NE(r.output.find("some_lights_weak", reset), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[advice] Touchscreen data check failed."), std::string::npos);
}

TEST_F(MedicConsoleTest, StrongAmbientLightFailsTheLightStepOnly) {
  const ConsoleRun r = Run("0 ambient 240\n60000 end\n", {"diagnose"});
  EXPECT_EQ(r.status, 1) << r.output;
  // The data step must still pass, so that only the light step's image shows the failure.
  EXPECT_NE(r.output.find("[image 1020] pass"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[image 1019] fail"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[advice] Ambient light is too strong."), std::string::npos);
}

TEST_F(MedicConsoleTest, LowPowerOfAFrameThatReportsItFailsThePowerStep) {
  const ConsoleRun r = Run("firmware 11.05.1005\n0 power 1\n60000 end\n",
                           {"diagnose", "--admission-tries", "2"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("[PowerFailed]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[image 1022] fail"), std::string::npos) << r.output;
}

TEST_F(MedicConsoleTest, UsbCheckOfAnUntouchedConnectionIsStable) {
  const ConsoleRun r = Run("60000 end\n", {"usb", "--usb-seconds", "3"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("USB Cable Connection is stable."), std::string::npos) << r.output;
}

TEST_F(MedicConsoleTest, UnplugDuringTheUsbCheckEndsItAsUnplugged) {
  // The unplug at 1500 falls inside the 30 seconds asked for, so the check has to end early.
  const ConsoleRun r = Run("1500 unplug\n60000 end\n", {"usb", "--usb-seconds", "30"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("[advice] Device plugged out or user canceled."), std::string::npos)
      << r.output;
}

TEST_F(MedicConsoleTest, CommandLineIsChecked) {
  // In turn: no command, an unknown command, an option without its value, a duration of 0, and an
  // unknown option. No scene is set, since each must be refused with status 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"cure"}, {"usb", "--usb-seconds"}, {"usb", "--usb-seconds", "0"},
        {"diagnose", "--fast", "1"}}) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), KAVREL_MEDIC_CONSOLE);
    EXPECT_EQ(testtools::RunTool(argv).status, 2) << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace medic_console_test
