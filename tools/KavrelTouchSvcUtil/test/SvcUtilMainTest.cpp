// KavrelTouchSvcUtil: which service calls each command line makes, and the real
// program under a temporary system root and registry.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tools/KavrelTouchSvcUtil/SvcUtilMain.h"

namespace svcutil_main_test {
namespace {

// The recorders below are plain functions without captures, so they reach the current case's list
// through this pointer. They dereference it unchecked, so it must point to a live vector before
// SvcUtilMain runs.
std::vector<std::string>* g_calls = nullptr;

int RecordInstall(const char* name) {
  g_calls->push_back(std::string("install ") + name);
  return 0;
}
int RecordUninstall(const char* name) {
  g_calls->push_back(std::string("uninstall ") + name);
  return 0;
}
void RecordStop() { g_calls->push_back("stop"); }

TEST(SvcUtilMainTest, EachFormMakesItsCallsInOrder) {
  const std::vector<std::string> install = {"uninstall JYKavrelTouchSvc", "install KavrelTouchSvc"};
  const std::vector<std::string> uninstall = {"uninstall JYKavrelTouchSvc", "uninstall KavrelTouchSvc"};
  const std::vector<std::string> stop = {"stop"};
  const std::vector<std::string> none;
  // Spellings are matched exactly: "-I" is taken but "-Install" and "-INSTALL" are not, and a
  // trailing space, a missing dash or a second argument also leads to no call. The exit code is 0
  // in every case, so only the recorded calls tell the forms apart.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"-i"}, install},      {{"-I"}, install},      {{"-install"}, install},
      {{"-u"}, uninstall},    {{"-U"}, uninstall},    {{"-uninstall"}, uninstall},
      {{"-d"}, stop},         {{"-D"}, stop},         {{"-debug"}, stop},
      {{"-Install"}, none},   {{"-INSTALL"}, none},   {{"i"}, none},
      {{"-i "}, none},        {{""}, none},           {{}, none},
      {{"-i", "-u"}, none},
  };
  for (const auto& [args, expected] : cases) {
    std::vector<std::string> calls;
    g_calls = &calls;
    EXPECT_EQ(svcutil::SvcUtilMain(args, {RecordInstall, RecordUninstall, RecordStop}), 0);
    EXPECT_EQ(calls, expected) << (args.empty() ? "(none)" : args[0]);
  }
  // The last case's vector is destroyed with its loop pass, so the pointer is reset instead of
  // being left dangling.
  g_calls = nullptr;
}

class SvcUtilProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path() + "/root/";
    registry_ = folder_.path() + "/registry";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(registry_);
    // The two variables steer the child processes that Run starts, while
    // SetRegistryFolderForTesting redirects this process. Both name the same folder, so the values
    // the test writes are the ones the program finds.
    setenv("KAVREL_SYSTEM_ROOT", root_.c_str(), 1);
    setenv("KAVREL_REGISTRY_DIR", registry_.c_str(), 1);
    platform::SetRegistryFolderForTesting(registry_ + "/");
  }
  void TearDown() override {
    platform::SetRegistryFolderForTesting("");
    unsetenv("KAVREL_SYSTEM_ROOT");
    unsetenv("KAVREL_REGISTRY_DIR");
  }
  // Returns the program's exit code, or -1 when it cannot be started, the wait fails or there is
  // no exit code, so a comparison with 0 fails in those cases as well.
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KAVREL_SVCUTIL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<platform::Process> process = platform::Process::StartWithNullStreams(argv);
    if (!process || !process->Wait(60000)) return -1;
    return process->ExitCode().value_or(-1);
  }
  std::string Unit() const { return root_ + "etc/systemd/system/kavrel-touchsvc.service"; }
  std::string Link() const { return root_ + "etc/systemd/system/multi-user.target.wants/kavrel-touchsvc.service"; }

  testtools::TempDir folder_;
  std::string root_;
  std::string registry_;
};

TEST_F(SvcUtilProgramTest, InstallsTheServiceOfItsOwnFolderAndRemovesIt) {
  // Command lines that are not accepted also exit with 0; the absent etc folder is what shows that
  // they installed nothing.
  EXPECT_EQ(Run({"-Install"}), 0);
  EXPECT_EQ(Run({"-i", "-u"}), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "etc"));

  EXPECT_EQ(Run({"-i"}), 0);
  const std::vector<uint8_t> bytes = testtools::ReadBytes(Unit());
  const std::string unit(bytes.begin(), bytes.end());
  // The unit must start the service from the folder of the utility itself, so the expected
  // ExecStart line is built from the program's own path.
  const std::string folder = std::filesystem::path(KAVREL_SVCUTIL_PROGRAM).parent_path().string();
  EXPECT_NE(unit.find("ExecStart=" + folder + "/KavrelTouchSvc\n"), std::string::npos) << unit;
  EXPECT_TRUE(std::filesystem::is_symlink(Link()));
  EXPECT_FALSE(std::filesystem::exists(root_ + "etc/systemd/system/JYKavrelTouchSvc.service"));

  // This handle stays open across the uninstall and reads the values back afterwards: Param1 must
  // survive, while Param5 and Param20 must be gone.
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, "Software\\Ondrel\\VDevice", &key),
            platform::RegistryResult::kOk);
  ASSERT_EQ(key.WriteDword("Param1", 1), platform::RegistryResult::kOk);
  ASSERT_EQ(key.WriteDword("Param5", 5), platform::RegistryResult::kOk);
  ASSERT_EQ(key.WriteDword("Param20", 20), platform::RegistryResult::kOk);

  EXPECT_EQ(Run({"-u"}), 0);
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(std::filesystem::is_symlink(Link()));
  uint32_t value = 0;
  EXPECT_EQ(key.ReadDword("Param1", &value), platform::RegistryResult::kOk);
  EXPECT_EQ(key.ReadDword("Param5", &value), platform::RegistryResult::kNotFound);
  EXPECT_EQ(key.ReadDword("Param20", &value), platform::RegistryResult::kNotFound);
}

}  // namespace
}  // namespace svcutil_main_test
