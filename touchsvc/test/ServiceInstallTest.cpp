// Installing and removing the service under a temporary root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <sstream>

#include "device/test/ScopedEnv.h"
#include "foundation/SystemServices.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "touchsvc/ServiceInstall.h"
#include "touchsvc/ServiceWorker.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_service_install_test {
namespace {

// Runs install, uninstall and config matching against a temporary directory tree that takes the
// place of the file system root, then checks return codes, printed text and the files left behind.
// The fixture points KAVREL_SYSTEM_ROOT at that tree and swaps in a fake service control, whose
// scripted states and recorded stops replace a live manager. Tests that need an existing service
// install it first and then alter the tree or the fake before the call under test. The tests
// without the fixture compare rendered unit text with the shipped files and hand it to
// systemd-analyze. A file that cannot be opened reads as empty text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The expected unit comes from a stored file rather than from RenderServiceUnit, so a change in
// rendering shows up as a difference. Only the first marker is replaced, and the marker must be
// there: with find returning npos, replace throws std::out_of_range.
std::string Golden(const std::string& program_dir) {
  std::string text = ReadAll(std::string(KAVREL_TEST_DATA) + "/kavrel-touchsvc.service");
  const std::string mark = "@PROGRAM_DIR@";
  text.replace(text.find(mark), mark.size(), program_dir);
  return text;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash matters, because the path helpers append "etc/..." directly.
    root_ = folder_.path() + "/root/";
    std::filesystem::create_directories(root_);
    root_env_.emplace("KAVREL_SYSTEM_ROOT", root_);
    // Each control the service code asks for shares the one fake, so what a test scripts reaches
    // that code and the stops it makes can be read back.
    SetServiceControlFactoryForTesting([this](const std::string&, int*) {
      return control_.Share();
    });
  }
  void TearDown() override {
    // The factory captured this fixture's pointer, so it must be gone before the fixture is
    // destroyed.
    SetServiceControlFactoryForTesting(nullptr);
    root_env_.reset();
  }
  std::string Unit() const { return root_ + "etc/systemd/system/kavrel-touchsvc.service"; }
  std::string Rule() const { return root_ + "etc/polkit-1/rules.d/kavrel-touchsvc.rules"; }
  std::string Link() const { return root_ + "etc/systemd/system/multi-user.target.wants/kavrel-touchsvc.service"; }
  // Returns 1 when the unit was written and 0 when a matching one was already in place, so 0 is
  // not a failure here. Only one stdout capture can be active at a time, so callers must not hold
  // their own around this.
  int Install(std::string* output) {
    testing::internal::CaptureStdout();
    const int result = InstallService("KavrelTouchSvc");
    *output = testing::internal::GetCapturedStdout();
    return result;
  }
  // Returns 1 only when a unit was removed; nothing installed, a refused stop and an unreachable
  // root all give 0 and differ in the printed text.
  int Uninstall(const char* name, std::string* output) {
    testing::internal::CaptureStdout();
    const int result = UnInstallService(name);
    *output = testing::internal::GetCapturedStdout();
    return result;
  }

  // Declared first and so destroyed last: the folder outlives the members that refer to paths in
  // it.
  svctest::TempFolder folder_{"touchsvc-install"};
  std::string root_;
  std::optional<device_test::ScopedEnv> root_env_;
  platform::FakeServiceControl control_;
};

TEST_F(InstallTest, FirstInstallWritesTheUnitItsLinkAndTheSharedFiles) {
  std::string output;
  EXPECT_EQ(Install(&output), 1);
  // A first install still passes through the uninstall step, which accounts for the first two
  // lines.
  EXPECT_EQ(output, " uninstall service kavrel-touchsvc.service\n  not installed\n service kavrel-touchsvc.service installed\n");
  EXPECT_EQ(ReadAll(Unit()), Golden(GetExeDirectory()));
  // The link text is the absolute path without the temporary root. read_symlink returns that text
  // and does not resolve it.
  EXPECT_EQ(std::filesystem::read_symlink(Link()), "/etc/systemd/system/kavrel-touchsvc.service");
  // Mode 3770 is setgid (2000) plus sticky (1000) plus full access for owner and group: new
  // entries take the folder's group, and members cannot remove each other's files.
  EXPECT_EQ(ReadAll(root_ + "etc/tmpfiles.d/kavrel.conf"), "d /run/kavrel 3770 root kavrel\n");
  EXPECT_EQ(ReadAll(root_ + "etc/sysusers.d/kavrel.conf"), "g kavrel\n");
  EXPECT_EQ(control_.Reloads(), 0);  // no manager under a temporary root
  EXPECT_TRUE(ServiceConfigMatches("KavrelTouchSvc", WantedServiceConfig("KavrelTouchSvc")));
}

// The polkit rule installed with the unit is the shipped one, and a JavaScript engine
// reading it (as polkitd does) grants exactly start and stop of the unit to the group.
TEST_F(InstallTest, ThePolkitRuleLetsTheGroupStartAndStopTheServiceOnly) {
  std::string output;
  ASSERT_EQ(Install(&output), 1);
  const std::string rule = root_ + "etc/polkit-1/rules.d/kavrel-touchsvc.rules";
  const std::string shipped = std::string(KAVREL_TEST_DATA) + "/../../../config/kavrel-touchsvc.rules";
  EXPECT_EQ(ReadAll(rule), ReadAll(shipped));
  // Skipping only here keeps the file comparison above active on machines without node.
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed";
  const std::string script = folder_.path() + "/check.js";
  {
    // The inner scope closes the stream, so the script is fully on disk before node reads it.
    std::ofstream out(script);
    // A stub polkit object catches the function given to addRule, and ask() calls it with a
    // made-up action and subject. After the two permitted requests, each of the other four changes
    // one thing: verb, group, unit or action id. JSON.stringify writes an undefined array element
    // as null too, so a rule that returns nothing counts as not handled.
    out << "const fs = require('fs');\n"
           "let rule = null;\n"
           "const polkit = {Result: {YES: 'yes', NOT_HANDLED: null}, addRule: (f) => { rule = f; }};\n"
           "eval(fs.readFileSync(process.argv[2], 'utf8'));\n"
           "const ask = (id, unit, verb, group) => rule({id: id, lookup: (k) => ({unit: unit, verb: verb})[k]},\n"
           "                                           {isInGroup: (g) => g === group});\n"
           "const m = 'org.freedesktop.systemd1.manage-units';\n"
           "const got = [ask(m, 'kavrel-touchsvc.service', 'start', 'kavrel'),\n"
           "             ask(m, 'kavrel-touchsvc.service', 'stop', 'kavrel'),\n"
           "             ask(m, 'kavrel-touchsvc.service', 'restart', 'kavrel'),\n"
           "             ask(m, 'kavrel-touchsvc.service', 'start', 'users'),\n"
           "             ask(m, 'ssh.service', 'stop', 'kavrel'),\n"
           "             ask('org.freedesktop.systemd1.manage-unit-files', 'kavrel-touchsvc.service', 'start', 'kavrel')];\n"
           "process.stdout.write(JSON.stringify(got));\n";
  }
  std::unique_ptr<FILE, int (*)(FILE*)> node(popen(("/usr/bin/node " + script + " " + rule).c_str(), "r"), pclose);
  ASSERT_TRUE(node);
  char buffer[256] = {};
  // fread keeps reading until node closes its output or 255 bytes have come, so the short answer
  // arrives whole.
  const size_t n = fread(buffer, 1, sizeof(buffer) - 1, node.get());
  EXPECT_EQ(std::string(buffer, n), R"(["yes","yes",null,null,null,null])");
}

TEST_F(InstallTest, InstallingOverAMatchingServiceStopsItAndReturnsZero) {
  std::string output;
  ASSERT_EQ(Install(&output), 1);
  // Running and then stopped: the stop that install requests is seen to take effect.
  control_.Script("kavrel-touchsvc.service", {platform::ServiceState::kRunning, platform::ServiceState::kStopped});
  EXPECT_EQ(Install(&output), 0);
  EXPECT_EQ(output, " service kavrel-touchsvc.service installed\n");
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_EQ(ReadAll(Unit()), Golden(GetExeDirectory()));
}

TEST_F(InstallTest, AChangedUnitOrAMissingLinkIsReplaced) {
  std::string output;
  ASSERT_EQ(Install(&output), 1);
  { std::ofstream(Unit(), std::ios::trunc) << "[Service]\nExecStart=/bin/false\n"; }
  EXPECT_EQ(Install(&output), 1);
  EXPECT_NE(output.find("  removing the unit\n  removed\n service kavrel-touchsvc.service installed\n"), std::string::npos) << output;
  EXPECT_EQ(ReadAll(Unit()), Golden(GetExeDirectory()));
  // Removes the link itself, not the unit, so the failed match below is due to the link alone.
  std::filesystem::remove(Link());
  EXPECT_FALSE(ServiceConfigMatches("KavrelTouchSvc", WantedServiceConfig("KavrelTouchSvc")));
  EXPECT_EQ(Install(&output), 1);
  // is_symlink looks at the link itself; exists would follow its absolute target out of the
  // temporary root.
  EXPECT_TRUE(std::filesystem::is_symlink(Link()));
}

TEST_F(InstallTest, UninstallingNothingPrintsTheStepsAndRemovesTheTransformOnly) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key),
            platform::RegistryResult::kOk);
  for (int i = 1; i <= 20; ++i) key.WriteBinary("Param" + std::to_string(i), std::vector<uint8_t>(8, 1));
  std::string output;
  EXPECT_EQ(Uninstall("KavrelTouchSvc", &output), 0);
  EXPECT_EQ(output, " uninstall service kavrel-touchsvc.service\n  not installed\n");
  for (int i = 1; i <= 20; ++i) {
    std::vector<uint8_t> value;
    // Readable must equal i <= 4: Param4 has to survive and Param5 has to be gone, although no
    // unit was found.
    EXPECT_EQ(key.ReadBinary("Param" + std::to_string(i), &value) == platform::RegistryResult::kOk, i <= 4) << i;
  }
  // The old name of the service finds nothing, as quietly.
  EXPECT_EQ(Uninstall("JYKavrelTouchSvc", &output), 0);
  // The old name is used unchanged with ".service" added, while KavrelTouchSvc maps to
  // kavrel-touchsvc.service.
  EXPECT_EQ(output, " uninstall service JYKavrelTouchSvc.service\n  not installed\n");
}

// Uninstall removes what install wrote for the unit (the unit, its link, its polkit
// rule); the group and runtime folder files are shared with the suite's other service.
TEST_F(InstallTest, UninstallStopsAndDeletesTheUnitItsLinkAndRuleButKeepsTheSharedFiles) {
  std::string output;
  ASSERT_EQ(Install(&output), 1);
  ASSERT_TRUE(std::filesystem::exists(Rule()));
  // The old name finds no unit and leaves the rule of the current one.
  EXPECT_EQ(Uninstall("JYKavrelTouchSvc", &output), 0);
  EXPECT_TRUE(std::filesystem::exists(Rule()));
  control_.Script("kavrel-touchsvc.service", {platform::ServiceState::kRunning, platform::ServiceState::kStopped});
  EXPECT_EQ(Uninstall("KavrelTouchSvc", &output), 1);
  EXPECT_EQ(output, " uninstall service kavrel-touchsvc.service\n  removing the unit\n  removed\n");
  // One entry in total, so the earlier call with the old name stopped nothing.
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"kavrel-touchsvc.service"});
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(std::filesystem::is_symlink(Link()));
  EXPECT_FALSE(std::filesystem::exists(Rule()));
  EXPECT_TRUE(std::filesystem::exists(root_ + "etc/tmpfiles.d/kavrel.conf"));
  EXPECT_TRUE(std::filesystem::exists(root_ + "etc/sysusers.d/kavrel.conf"));
}

TEST_F(InstallTest, AServiceThatWillNotStopIsNotDeleted) {
  std::string output;
  ASSERT_EQ(Install(&output), 1);
  // No stopped state is scripted and stops fail, so uninstall never sees the service end.
  control_.Script("kavrel-touchsvc.service", {platform::ServiceState::kRunning});
  control_.FailStops(true);
  EXPECT_EQ(Uninstall("KavrelTouchSvc", &output), 0);
  EXPECT_EQ(output, " uninstall service kavrel-touchsvc.service\n  the service did not stop: the unit stays\n");
  EXPECT_TRUE(std::filesystem::exists(Unit()));
  EXPECT_TRUE(std::filesystem::exists(Rule()));  // the service stays, and so does its rule
}

TEST_F(InstallTest, UninstallRemovesARuleLeftWithoutItsUnit) {
  std::string output;
  ASSERT_EQ(Install(&output), 1);
  std::filesystem::remove(Unit());
  // The result is 0 because no unit was found, yet the rule is still cleaned up.
  EXPECT_EQ(Uninstall("KavrelTouchSvc", &output), 0);
  EXPECT_FALSE(std::filesystem::exists(Rule()));
}

TEST_F(InstallTest, AMissingRootIsReportedAndNothingIsInstalled) {
  device_test::SetEnvWhileQuiet("KAVREL_SYSTEM_ROOT", root_ + "missing");
  std::string output;
  EXPECT_EQ(Uninstall("KavrelTouchSvc", &output), 0);
  // Error 2 is ENOENT on Linux: the root folder was never created.
  EXPECT_EQ(output, " uninstall service kavrel-touchsvc.service\n  service manager not reachable (error 2)\n");
  testing::internal::CaptureStdout();
  // An unreadable folder counts as no match, and the reason goes to stdout, hence the capture.
  EXPECT_FALSE(ServiceConfigMatches("KavrelTouchSvc", WantedServiceConfig("KavrelTouchSvc")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "the service manager's folder cannot be read (error 2)\n");
}

TEST(ServiceUnitTest, TheShippedFilesAreTheInstalledOnes) {
  const std::string config = std::string(KAVREL_TEST_DATA) + "/../../../config/";
  // The shipped unit is the rendering for /opt/kavrel/bin/, so a change to the template or the
  // wanted config needs the shipped file changed with it.
  EXPECT_EQ(ReadAll(config + "kavrel-touchsvc.service"),
            RenderServiceUnit(WantedServiceConfig("KavrelTouchSvc", "/opt/kavrel/bin/")));
  EXPECT_EQ(ReadAll(config + "kavrel-touchsvc.tmpfiles.conf"), kTmpfilesLine);
  EXPECT_EQ(ReadAll(config + "kavrel-touchsvc.sysusers.conf"), kSysusersLine);
}

TEST(ServiceUnitTest, PathsWithSpecialsAreQuotedForSystemd) {
  const std::string unit = RenderServiceUnit(WantedServiceConfig("KavrelTouchSvc", "/opt/my suite/100%/"));
  // systemd expands % specifiers in ExecStart, so a literal one is doubled: 100% becomes 100%%.
  // The quotes keep the path with its space a single word.
  EXPECT_NE(unit.find("ExecStart=\"/opt/my suite/100%%/KavrelTouchSvc\"\n"), std::string::npos) << unit;
}

TEST(ServiceUnitTest, SystemdAnalyzeAcceptsTheUnit) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  svctest::TempFolder folder("touchsvc-verify");
  const std::string program = KAVREL_TOUCHSVC_PROGRAM;
  const std::string path = folder.path() + "/kavrel-touchsvc.service";
  {
    std::ofstream out(path);
    // Cuts after the last slash and keeps it: "/a/b/prog" gives "/a/b/". The unit names the built
    // program because verify also checks that the ExecStart command exists.
    out << RenderServiceUnit(WantedServiceConfig("KavrelTouchSvc", program.substr(0, program.rfind('/') + 1)));
  }
  std::unique_ptr<platform::Process> verify = platform::Process::Start({"/usr/bin/systemd-analyze", "verify", path});
  ASSERT_TRUE(verify);
  // The exit code is read only after the wait confirms that the process has ended.
  ASSERT_TRUE(verify->Wait(120000));
  EXPECT_EQ(verify->ExitCode(), 0);
}

}  // namespace
}  // namespace touchsvc_service_install_test
