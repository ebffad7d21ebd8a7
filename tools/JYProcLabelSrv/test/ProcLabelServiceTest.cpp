// The application-name service's registration, command line and service entry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/test/OutsideTool.h"
#include "foundation/UnitFiles.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceHost.h"
#include "tools/JYProcLabelSrv/ProcLabelService.h"

namespace proclabel_service_test {
namespace {

using platform::ServiceState;

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = testtools::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs ProcLabelMain against a system root in a temporary folder, with fakes for the service
// control and the host. What it prints, how long it sleeps and which services it stops or starts
// end up in members that the tests compare. The context's functions capture this fixture, so the
// context must not outlive it.
class ProcLabelServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash is needed: Unit() and Link() append "etc/..." directly.
    root_ = folder_.path() + "/root/";
    std::filesystem::create_directories(root_);
    setenv("KAVREL_SYSTEM_ROOT", root_.c_str(), 1);
    context_.print = [this](const std::string& text) { output_ += text + "\n"; };
    // The shared control reports back to control_, which is how Starts() and Stops() show what
    // ProcLabelMain asked for.
    context_.open_services = [this](const std::string&, int*) { return control_.Share(); };
    // Records the pause instead of taking it, so a wait for a stopping service costs the test no
    // time.
    context_.sleep = [this](uint32_t ms) { sleeps_.push_back(ms); };
    context_.program_path = "/opt/kavrel/bin/ProcLabelSrv";
    context_.host = &host_;
    context_.read_name = [](int) { return std::optional<std::string>("x"); };
  }
  // The environment belongs to the whole process, so the variable would otherwise carry over into
  // later tests.
  void TearDown() override { unsetenv("KAVREL_SYSTEM_ROOT"); }
  std::string Unit() const { return root_ + "etc/systemd/system/JYGetAppName.service"; }
  std::string Link() const { return root_ + "etc/systemd/system/multi-user.target.wants/JYGetAppName.service"; }
  std::string Golden(const char* name) const { return Text(std::string(KAVREL_TEST_DATA) + "/" + name); }

  testtools::TempDir folder_;
  std::string root_;
  std::string output_;
  std::vector<uint32_t> sleeps_;
  platform::FakeServiceControl control_;
  platform::FakeServiceHost host_;
  proclabel::ProcLabelContext context_;
};

TEST_F(ProcLabelServiceTest, InstallWritesTheUnitLinkAndSharedFiles) {
  EXPECT_EQ(proclabel::ProcLabelMain({"-i"}, context_), 0);
  std::string golden = Golden("JYGetAppName.service");
  // 9 is the length of "@PROGRAM@".
  golden.replace(golden.find("@PROGRAM@"), 9, context_.program_path);
  EXPECT_EQ(Text(Unit()), golden);
  // The package ships the unit this install writes for the package's program folder.
  EXPECT_EQ(Text(std::string(KAVREL_TEST_DATA) + "/../../../../config/JYGetAppName.service"), Text(Unit()));
  // The link names the path as the running system sees it, without the temporary root.
  EXPECT_EQ(std::filesystem::read_symlink(Link()), "/etc/systemd/system/JYGetAppName.service");
  EXPECT_EQ(Text(root_ + "etc/tmpfiles.d/kavrel.conf"), kTmpfilesLine);
  EXPECT_EQ(Text(root_ + "etc/sysusers.d/kavrel.conf"), kSysusersLine);
  EXPECT_TRUE(control_.Starts().empty());  // installed, not started

  // Drops the install's lines, so the comparison below covers the uninstall's text alone.
  output_.clear();
  EXPECT_EQ(proclabel::ProcLabelMain({"-uninstall"}, context_), 0);
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  // is_symlink looks at the link itself. exists() would follow it out of the test root and could
  // report a link left behind as gone.
  EXPECT_FALSE(std::filesystem::is_symlink(Link()));
  EXPECT_TRUE(std::filesystem::exists(root_ + "etc/tmpfiles.d/kavrel.conf"));  // shared: stays
  EXPECT_EQ(output_, " uninstall service JYGetAppName.service\n  removing the unit\n  removed\n");
}

TEST_F(ProcLabelServiceTest, ConsoleTextsOfAnAbsentAndARunningService) {
  EXPECT_EQ(proclabel::ProcLabelMain({"-U"}, context_), 0);
  EXPECT_EQ(output_, Golden("uninstall-absent.txt"));

  // Puts a unit in place first, so that the next install meets an existing service.
  ASSERT_EQ(proclabel::ProcLabelMain({"-I"}, context_), 0);
  // The service is running at first and then stopped, so the install over it should need one stop
  // and a single pause of 1000 ms.
  control_.Script("JYGetAppName.service", {ServiceState::kRunning, ServiceState::kStopped});
  output_.clear();
  EXPECT_EQ(proclabel::ProcLabelMain({"-install"}, context_), 0);
  EXPECT_EQ(output_, Golden("install-over-running.txt"));
  EXPECT_EQ(control_.Stops(), std::vector<std::string>{"JYGetAppName.service"});
  EXPECT_EQ(sleeps_, std::vector<uint32_t>{1000});
  EXPECT_TRUE(std::filesystem::exists(Unit()));
}

// Options are compared exactly: "-Install" and "i" are not accepted, and two valid options
// together count as neither. An empty command line does nothing either, as long as
// run_by_service_manager is not set.
TEST_F(ProcLabelServiceTest, OtherCommandLinesDoNothing) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-Install"}, {"i"}, {"-d"}, {"-debug"}, {}, {"-i", "-u"}}) {
    output_.clear();
    EXPECT_EQ(proclabel::ProcLabelMain(args, context_), 0);
    EXPECT_EQ(output_, "");
  }
  // The root starts out empty for each test, so a missing "etc" proves that none of these command
  // lines installed a thing.
  EXPECT_FALSE(std::filesystem::exists(root_ + "etc"));
  EXPECT_EQ(host_.RegisteredName(), "");  // not run by the service manager: no service
}

TEST_F(ProcLabelServiceTest, TheServiceReportsRunningAndStopsOnItsStopControl) {
  const std::string runtime = folder_.path() + "/run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0770);
  // Set before ProcLabelMain runs, so that the service's pipes are made in the temporary folder.
  setenv("KAVREL_SYSTEM_RUNTIME_DIR", runtime.c_str(), 1);
  // The host's loop stands for systemd: it delivers a stop at once.
  class StoppingHost : public platform::FakeServiceHost {
   public:
    // Delivering from inside Run puts the stop after the registration and lets Run return, so
    // ProcLabelMain ends without a second thread or a signal.
    void Run() override { Deliver(platform::kServiceControlStop, 0); }
  } host;
  context_.host = &host;
  // This sets the run apart from the empty command line in OtherCommandLinesDoNothing, which
  // registers no service.
  context_.run_by_service_manager = true;
  EXPECT_EQ(proclabel::ProcLabelMain({}, context_), 0);
  EXPECT_EQ(host.RegisteredName(), "JYGetAppName");
  // The order counts: running comes before the stop arrives, and stopped only after the pending
  // stop.
  EXPECT_EQ(host.Reports(), (std::vector<ServiceState>{ServiceState::kRunning, ServiceState::kStopPending,
                                                        ServiceState::kStopped}));
  EXPECT_FALSE(std::filesystem::exists(runtime + "/jyapppipein"));
  unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");

  // A handler that cannot be registered: a non-zero exit, and the registration stays.
  ASSERT_EQ(proclabel::ProcLabelMain({"-i"}, context_), 0);
  // run_by_service_manager is still true from above, so the same empty command line gets as far as
  // the registration and fails there with 1.
  platform::FakeServiceHost refusing;
  refusing.FailRegistration(true);
  context_.host = &refusing;
  EXPECT_EQ(proclabel::ProcLabelMain({}, context_), 1);
  EXPECT_TRUE(std::filesystem::exists(Unit()));
}

TEST_F(ProcLabelServiceTest, SystemdAcceptsTheUnit) {
  if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // systemd-analyze checks that the unit's program exists and is executable, so the unit must name
  // the built program instead of the fixture's path.
  context_.program_path = KAVREL_PROCLABEL_PROGRAM;
  ASSERT_EQ(proclabel::ProcLabelMain({"-i"}, context_), 0);
  const testtools::ToolResult result = testtools::RunTool({"/usr/bin/systemd-analyze", "verify", Unit()});
  EXPECT_EQ(result.status, 0) << result.output;
}

}  // namespace
}  // namespace proclabel_service_test
