#include "helper/JYProcGuardImpl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Process.h"
#include "platform/ProcessQuery.h"
#include "platform/test/OtherUserProcess.h"

namespace helper_jy_proc_guard_impl_test {
namespace {

class JYProcGuardImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavrel-guard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    JYProcGuard::JYProcGuardImpl::Instance().SetGracePeriodForTesting(2000);
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<platform::Process> StartCopy(const std::string& source, const std::string& name,
                                               const std::vector<std::string>& args) {
    const std::string path = dir_ + "/" + name;
    std::filesystem::copy_file(source, path);
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::Process::Start(argv);
  }
  // Ending by name reaches every process of the machine: the copies' names carry this
  // process's id, so test programs running beside this one (other shards, other
  // checkouts) never end each other's copies.
  static std::string UniqueTag() { return std::to_string(getpid()); }
  std::string dir_;
};

TEST_F(JYProcGuardImplTest, EndsCompanionProgramsByExactName) {
  const std::string tag = UniqueTag();
  auto medic = StartCopy("/bin/sleep", "KavrelMedic" + tag, {"30"});
  auto brevik = StartCopy("/bin/sleep", "Brevik" + tag, {"30"});
  auto other = StartCopy("/bin/sleep", "KavrelMedic" + tag + "Other", {"30"});
  ASSERT_TRUE(medic && brevik && other);
  auto& guard = JYProcGuard::JYProcGuardImpl::Instance();
  EXPECT_TRUE(guard.TerminateByName("kavrelmedic" + tag));
  EXPECT_TRUE(guard.TerminateByName("Brevik" + tag));
  EXPECT_TRUE(medic->Wait(10000));
  EXPECT_TRUE(brevik->Wait(10000));
  EXPECT_TRUE(other->IsRunning());  // a longer name is another program

  EXPECT_EQ(guard.StatusText(), "");
  other->Terminate();
}

TEST_F(JYProcGuardImplTest, AProgramThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  // A shell that ignores SIGTERM, says so with a file, and then keeps running.
  const std::string ready = dir_ + "/ready";
  const std::string name = "Brevik" + UniqueTag();
  auto stubborn = StartCopy("/bin/sh", name, {"-c", "trap '' TERM; : > " + ready + "; while :; do :; done"});
  ASSERT_TRUE(stubborn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  auto& guard = JYProcGuard::JYProcGuardImpl::Instance();
  guard.SetGracePeriodForTesting(200);
  EXPECT_TRUE(guard.TerminateByName(name));
  ASSERT_TRUE(stubborn->Wait(10000));
  EXPECT_EQ(stubborn->ExitCode(), 128 + 9);  // ended by SIGKILL
}

// Run in a copy of this test program under a name of its own (so that no other test
// program running beside it shares the name): ending every process of its own name
// leaves itself alone.
TEST_F(JYProcGuardImplTest, DISABLED_EndsNothingWhenTheNameIsItsOwn) {
  const auto self = platform::ProcessExePath(getpid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(JYProcGuard::JYProcGuardImpl::Instance().TerminateByName(
      std::filesystem::path(*self).filename().string()));
}

TEST_F(JYProcGuardImplTest, NeverEndsTheCallingProcess) {
  const auto self = platform::ProcessExePath(getpid());
  ASSERT_TRUE(self);
  auto copy = StartCopy(*self, "GuardSelf" + std::to_string(getpid()),
                        {"--gtest_also_run_disabled_tests",
                         "--gtest_filter=JYProcGuardImplTest.DISABLED_EndsNothingWhenTheNameIsItsOwn"});
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copy->Wait(60000));
  EXPECT_EQ(copy->ExitCode(), 0);  // ended on its own, not by a signal
}

// Another user's program of the name (a child that became nobody) is left
// running: the result is false, the advice names it and the refusal is logged.
TEST_F(JYProcGuardImplTest, AnotherUsersProgramIsKeptAndReported) {
  const std::string name = "Brevik" + UniqueTag();
  const std::string path = dir_ + "/" + name;
  std::filesystem::copy_file("/bin/sleep", path);
  ::chmod(dir_.c_str(), 0755);
  std::string why;
  auto other = platformtest::OtherUserProcess::Start(path, {"60"}, &why);
  // Without root no process of another user bears a name only this test uses.
  if (!other && platform::CurrentUid() != 0) GTEST_SKIP() << why;
  ASSERT_TRUE(other) << why;
  ErrorLogImpl::Instance().StartLog(dir_, "guard.log");
  auto& guard = JYProcGuard::JYProcGuardImpl::Instance();
  EXPECT_FALSE(guard.TerminateByName(name));
  ErrorLogImpl::Instance().StopLog();
  EXPECT_TRUE(other->Running());
  EXPECT_NE(guard.StatusText().find("Terminate JYKV Application with pid:[" + std::to_string(other->Id()) + "] fail."),
            std::string::npos)
      << guard.StatusText();
  std::ifstream in(dir_ + "/log/guard.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find(" ***** get app error,@@:"), std::string::npos) << log.str();
  EXPECT_NE(log.str().find(" ***** after look up privilege, get app error,@@:"), std::string::npos);
}

TEST_F(JYProcGuardImplTest, CompanionToolNamesComeFromTheSettingWhenGiven) {
  const char* saved = std::getenv("KAVREL_COMPANION_TOOLS");
  const std::optional<std::string> kept = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* setting;  // nullptr: unset
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{nullptr, {"Brevik", "KavrelMedic"}}, Case{"", {}}, Case{"off", {}},
                        Case{"Brevik-1,KavrelMedic-1", {"Brevik-1", "KavrelMedic-1"}},
                        Case{",a,,/bin/b,c", {"a", "c"}}}) {
    device_test::SetEnvWhileQuiet("KAVREL_COMPANION_TOOLS",
                                  c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    EXPECT_EQ(JYProcGuard::JYProcGuardImpl::CompanionToolNames(), c.names) << (c.setting ? c.setting : "(unset)");
  }
  device_test::SetEnvWhileQuiet("KAVREL_COMPANION_TOOLS", kept);
}

TEST_F(JYProcGuardImplTest, NoMatchingProgramIsNotAFailure) {
  EXPECT_TRUE(JYProcGuard::JYProcGuardImpl::Instance().TerminateByName("NoSuchKavrelProgram"));
}

}  // namespace
}  // namespace helper_jy_proc_guard_impl_test
