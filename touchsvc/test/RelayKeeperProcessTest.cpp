// The relay keeper with real processes: a stand-in relay program copied into the
// test's folder as "KavrelRelay", started by a stand-in launcher that runs programs as
// this user in one console session, and found, watched and ended through /proc and
// process handles as on a user's machine. Every process here is one the test (or its
// launcher) started; whatever still runs at the end is ended by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/ProcessQuery.h"
#include "platform/SessionLauncher.h"
#include "touchsvc/RelayKeeper.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_relay_keeper_process_test {
namespace {

constexpr uint32_t kSession = 2;

// Runs programs as this user, in one console session, and keeps what it started.
class StandInLauncher : public platform::SessionLauncher {
 public:
  uint32_t ActiveConsoleSession() override { return kSession; }
  std::optional<long> SessionUser(uint32_t session) override {
    if (session != kSession) return std::nullopt;
    return platform::CurrentUid();
  }
  std::optional<uint32_t> SessionOfProcess(int) override { return kSession; }
  bool StartInSession(uint32_t session, const std::vector<std::string>& argv, int* pid,
                      std::string* error) override {
    if (session != kSession) return false;
    std::unique_ptr<platform::Process> process = platform::Process::Start(argv, error);
    if (!process) return false;
    *pid = process->Id();
    std::lock_guard lock(mutex_);
    started_.push_back(argv.back() + ":" + std::to_string(process->Id()));
    processes_.push_back(std::move(process));
    return true;
  }

  // The starts so far, as "switch:pid".
  std::vector<std::string> Starts() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  platform::Process* Find(int pid) {
    std::lock_guard lock(mutex_);
    for (const auto& p : processes_) {
      if (p->Id() == pid) return p.get();
    }
    return nullptr;
  }
  void EndAll() {
    std::lock_guard lock(mutex_);
    for (const auto& p : processes_) p->Terminate();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> started_;
  std::vector<std::unique_ptr<platform::Process>> processes_;
};

class RelayKeeperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    relay_ = folder_.path() + "/KavrelRelay";
    std::filesystem::copy_file(KAVREL_TOUCHSVC_RELAY_STANDIN, relay_);
  }
  void TearDown() override {
    launcher_.EndAll();
    if (hand_) hand_->Terminate();
  }

  std::unique_ptr<touchsvc::RelayKeeper> MakeKeeper() {
    touchsvc::RelayKeeperSetup setup;
    setup.launcher = &launcher_;
    setup.note_pipe = &notes_;
    auto keeper = std::make_unique<touchsvc::RelayKeeper>(std::move(setup));
    keeper->SetRelayPath(relay_);
    return keeper;
  }
  std::string Start(const std::string& command, int pid) { return command + ":" + std::to_string(pid); }

  svctest::TempFolder folder_{"kavrel-relay-keeper"};
  std::string relay_;
  StandInLauncher launcher_;
  touchsvc::MemoryNotePipe notes_;
  std::unique_ptr<platform::Process> hand_;
};

using List = std::vector<std::string>;

// Started, ended from outside and started again in the next cycle; the service's end
// asks the relay it started to quit, and it quits (no kill: it ends with code 0).
TEST_F(RelayKeeperProcessTest, StartsRestartsAndEndsItsOwnRelay) {
  std::unique_ptr<touchsvc::RelayKeeper> keeper = MakeKeeper();
  keeper->KeepRelayRunning();
  const int first = keeper->RelayProcessId();
  ASSERT_EQ(launcher_.Starts(), (List{Start("/s", first)}));
  keeper->KeepRelayRunning();
  EXPECT_EQ(launcher_.Starts().size(), 1u);
  std::vector<int> found;
  EXPECT_TRUE(keeper->FindProcessByPath(relay_, &found));
  EXPECT_EQ(found, std::vector<int>{first});

  ASSERT_TRUE(launcher_.Find(first)->Terminate());
  keeper->KeepRelayRunning();
  const int second = keeper->RelayProcessId();
  EXPECT_NE(second, first);
  EXPECT_FALSE(keeper->RelayAdopted());
  ASSERT_EQ(launcher_.Starts().size(), 2u);

  keeper->StopRelayProgram();
  const List starts = launcher_.Starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2].substr(0, 3), "/q:");
  platform::Process* relay = launcher_.Find(second);
  ASSERT_TRUE(relay->Wait(platform::kInfinite));
  EXPECT_EQ(relay->ExitCode(), 0);
}

// A relay the user started from the program folder before the service is kept: no
// second one is started, and the service's end leaves it running. Once it is gone the
// keeper starts its own.
TEST_F(RelayKeeperProcessTest, AHandStartedRelayIsKeptUntilItEnds) {
  hand_ = platform::Process::Start({relay_, "/s"});
  ASSERT_TRUE(hand_);
  std::unique_ptr<touchsvc::RelayKeeper> keeper = MakeKeeper();
  keeper->KeepRelayRunning();
  keeper->KeepRelayRunning();
  EXPECT_EQ(launcher_.Starts(), List{});
  EXPECT_EQ(keeper->RelayProcessId(), hand_->Id());
  EXPECT_TRUE(keeper->RelayAdopted());

  keeper->StopRelayProgram();
  EXPECT_EQ(launcher_.Starts(), List{});
  EXPECT_TRUE(hand_->IsRunning());

  std::unique_ptr<touchsvc::RelayKeeper> next = MakeKeeper();
  next->KeepRelayRunning();
  EXPECT_EQ(next->RelayProcessId(), hand_->Id());
  ASSERT_TRUE(hand_->Terminate());
  next->KeepRelayRunning();
  EXPECT_EQ(launcher_.Starts(), (List{Start("/s", next->RelayProcessId())}));
  EXPECT_FALSE(next->RelayAdopted());
}

}  // namespace
}  // namespace touchsvc_relay_keeper_process_test
