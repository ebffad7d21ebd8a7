// The Linux forms of "sc.exe" and "devcon.exe" under a temporary root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "tools/installer/InstallerCommandLine.h"
#include "tools/installer/SystemToolLines.h"

namespace installer_system_tools_test {
namespace {

using installer::SplitProgramWords;

// The contents come back as a string so that a failed comparison prints the two texts.
std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = testtools::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Forwards to a fake the test keeps.
class SystemToolTest : public ::testing::Test {
 protected:
  // Wires the context to the temporary folder and to recording fakes. The lambdas capture the
  // fixture and read open_error_ and tool_result_ when they are called, so a test may change
  // either one between two command lines.
  void SetUp() override {
    context_.program_folder = std::string(KAVREL_CONFIG_DIR) + "/";
    context_.system_root = folder_.path() + "/";
    context_.open_services = [this](const std::string& root, int* error) -> std::unique_ptr<platform::ServiceControl> {
      // The root is recorded before the error check, so a failed open is listed in roots_ as well.
      roots_.push_back(root);
      if (open_error_ != 0) {
        *error = open_error_;
        return nullptr;
      }
      return control_.Share();
    };
    // Nothing is started: the words are kept for comparison and the result is whatever the test
    // has chosen.
    context_.run_tool = [this](const std::vector<std::string>& argv) {
      tools_.push_back(argv);
      return tool_result_;
    };
  }
  int Devcon(const std::string& line) { return installer::RunDeviceTool(SplitProgramWords(line), context_); }
  int Sc(const std::string& line) { return installer::RunServiceTool(SplitProgramWords(line), context_); }
  std::string Installed(const char* file) const { return folder_.path() + "/etc/udev/rules.d/" + file; }

  testtools::TempDir folder_;
  installer::SystemToolContext context_;
  platform::FakeServiceControl control_;
  std::vector<std::string> roots_;
  std::vector<std::vector<std::string>> tools_;
  int open_error_ = 0;
  bool tool_result_ = true;
};

// The USB id leads to the frame rules file and ROOT\JYVHID to the input rules file. Each is
// compared with its source in the program folder, and the other file is checked to show that one
// id does not disturb the other's rules.
TEST_F(SystemToolTest, InstallAndRemoveWriteEachIdsOwnRulesFile) {
  const std::string frame = installer::kFrameRulesFile;
  const std::string input = installer::kInputRulesFile;
  EXPECT_EQ(Devcon(R"(devcon.exe update "jykvdrvplus.inf" "usb\vid_7a3c&pid_0001&mi_02")"), 0);
  EXPECT_EQ(Text(Installed(installer::kFrameRulesFile)), Text(context_.program_folder + frame));
  EXPECT_FALSE(std::filesystem::exists(Installed(installer::kInputRulesFile)));
  EXPECT_EQ(Devcon(R"(devcon.exe install jykvdrv.inf "ROOT\JYVHID")"), 0);
  EXPECT_EQ(Text(Installed(installer::kInputRulesFile)), Text(context_.program_folder + input));
  // The mask 07777 drops the file type bits from st_mode and keeps the permissions with the set-id
  // and sticky bits, so 0644 must match exactly.
  struct stat st{};
  ASSERT_EQ(::stat(Installed(installer::kInputRulesFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A different id from the one installed, yet it leads to the same input rules file. The frame
  // rules must survive it.
  EXPECT_EQ(Devcon(R"(devcon.exe remove "{F799DC6D-4A72-432e-862C-BF820CD4249B}\HID_DEVICE")"), 0);
  EXPECT_FALSE(std::filesystem::exists(Installed(installer::kInputRulesFile)));
  EXPECT_TRUE(std::filesystem::exists(Installed(installer::kFrameRulesFile)));
  EXPECT_EQ(Devcon(R"(devcon.exe remove "ROOT\JYVHID")"), 0);  // gone already: removed
  EXPECT_EQ(Devcon("devcon.exe rescan"), 0);
  EXPECT_TRUE(std::filesystem::exists(Installed(installer::kFrameRulesFile)));
  EXPECT_TRUE(tools_.empty());  // udev is asked only under "/"
}

TEST_F(SystemToolTest, FailuresAndOtherFormsGiveTheirCodes) {
  context_.program_folder = folder_.path() + "/no-such-folder/";
  EXPECT_EQ(Devcon(R"(devcon.exe update x.inf "USB\VID_7A3C&PID_0001&MI_01")"), 2);  // nothing to copy
  // In order: no verb, a word too many, a foreign USB id, an id without its product part, an
  // unknown verb, and a known verb in capitals. Verbs are thus matched by case, while the USB ids
  // are accepted in either case.
  const char* refused[] = {
      "devcon.exe",
      "devcon.exe rescan now",
      R"(devcon.exe remove "USB\VID_1234&PID_0001")",
      R"(devcon.exe install x.inf "USB\VID_7A3C")",
      R"(devcon.exe hwids "ROOT\JYVHID")",
      R"(devcon.exe REMOVE "ROOT\JYVHID")",
  };
  for (const char* line : refused) EXPECT_EQ(Devcon(line), -1) << line;
  // Neither the failed copy nor a refused line may leave even an empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/etc"));
}

TEST_F(SystemToolTest, UnderTheRealRootUdevReadsTheRulesAgain) {
  // Only "rescan" here: it writes nothing, so the real root is never touched.
  context_.system_root = "/";
  EXPECT_EQ(Devcon("devcon.exe rescan"), 0);
  // The whole list is compared, so a second tool call or a changed word order fails the test too.
  const std::vector<std::vector<std::string>> trigger = {
      {"/usr/bin/udevadm", "trigger", "--action=add", "--subsystem-match=hidraw", "--subsystem-match=usb",
       "--subsystem-match=misc"}};
  EXPECT_EQ(tools_, trigger);
  // A tool that reports failure gives 2, the same code as an update with no source file.
  tool_result_ = false;
  EXPECT_EQ(Devcon("devcon.exe rescan"), 2);
}

TEST_F(SystemToolTest, ServiceLinesReachTheServiceControlOfTheRoot) {
  EXPECT_EQ(Sc("sc.exe start KavrelTouchSvc"), 0);
  EXPECT_EQ(Sc("SC.EXE stop JYGetAppName"), 0);
  // Service names are translated to unit names: KavrelTouchSvc becomes kavrel-touchsvc.service,
  // while JYGetAppName only gains the suffix.
  EXPECT_EQ(control_.Starts(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"JYGetAppName.service"});
  EXPECT_EQ(roots_, (std::vector<std::string>{context_.system_root, context_.system_root}));

  control_.FailStops(true);
  EXPECT_EQ(Sc("sc.exe stop KavrelTouchSvc"), EPERM);
  open_error_ = EACCES;
  EXPECT_EQ(Sc("sc.exe start KavrelTouchSvc"), EACCES);
  // open_error_ is still EACCES here, so the -1 shows that a malformed line is judged by its form
  // and does not report the open error. The last name is refused for its path characters.
  for (const char* line : {"sc.exe", "sc.exe start", "sc.exe query KavrelTouchSvc", "sc.exe start a b",
                           "sc.exe start ../x"}) {
    EXPECT_EQ(Sc(line), -1) << line;
  }
}

}  // namespace
}  // namespace installer_system_tools_test
