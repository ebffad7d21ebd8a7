#include "helper/JYProcGuardImpl.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "platform/ProcessQuery.h"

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
  std::string dir_;
};

TEST_F(JYProcGuardImplTest, EndsCompanionProgramsByExactNameButNeverItself) {
  auto medic = StartCopy("/bin/sleep", "KavrelMedic", {"30"});
  auto brevik = StartCopy("/bin/sleep", "Brevik", {"30"});
  auto other = StartCopy("/bin/sleep", "KavrelMedicOther", {"30"});
  ASSERT_TRUE(medic && brevik && other);
  auto& guard = JYProcGuard::JYProcGuardImpl::Instance();
  EXPECT_TRUE(guard.TerminateByName("kavrelmedic"));
  EXPECT_TRUE(guard.TerminateByName("Brevik"));
  EXPECT_TRUE(medic->Wait(10000));
  EXPECT_TRUE(brevik->Wait(10000));
  EXPECT_TRUE(other->IsRunning());  // a longer name is another program

  // This process under its own name is left alone.
  const auto self = platform::ProcessExePath(getpid());
  ASSERT_TRUE(self);
  EXPECT_TRUE(guard.TerminateByName(std::filesystem::path(*self).filename().string()));
  EXPECT_TRUE(platform::ProcessExePath(getpid()).has_value());
  EXPECT_EQ(guard.StatusText(), "");
  other->Terminate();
}

TEST_F(JYProcGuardImplTest, AProgramThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  // A shell that ignores SIGTERM, says so with a file, and then keeps running.
  const std::string ready = dir_ + "/ready";
  auto stubborn = StartCopy("/bin/sh", "Brevik", {"-c", "trap '' TERM; : > " + ready + "; while :; do :; done"});
  ASSERT_TRUE(stubborn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  auto& guard = JYProcGuard::JYProcGuardImpl::Instance();
  guard.SetGracePeriodForTesting(200);
  EXPECT_TRUE(guard.TerminateByName("Brevik"));
  ASSERT_TRUE(stubborn->Wait(10000));
  EXPECT_EQ(stubborn->ExitCode(), 128 + 9);  // ended by SIGKILL
}

TEST_F(JYProcGuardImplTest, NoMatchingProgramIsNotAFailure) {
  EXPECT_TRUE(JYProcGuard::JYProcGuardImpl::Instance().TerminateByName("NoSuchKavrelProgram"));
}

}  // namespace
