// The relay keeper on a fake session launcher, a fake process table and an in-memory
// note pipe. A relay started with "/s" runs from its path; one started with "/q" tells
// the relay of its session to quit (unless the test makes the relay deaf to it).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ProcessHandle.h"
#include "platform/SessionLauncher.h"
#include "touchsvc/RelayKeeper.h"

namespace touchsvc_relay_keeper_test {
namespace {

using platform::FakeSessionLauncher;
using touchsvc::MemoryNotePipe;
using touchsvc::RelayKeeper;

constexpr char kRelay[] = "/opt/kavrel/KavrelRelay";
constexpr long kUser = 1000;

std::vector<uint8_t> Note(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
const std::vector<uint8_t> kLogoff = Note(std::string("notifylogoff\0", 13));

class RelayKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_.SetActiveSession(2);
    launcher_.SetSessionUser(2, kUser);
    launcher_.SetSessionUser(3, kUser + 1);
    launcher_.OnStart([this](const FakeSessionLauncher::Start& start) {
      if (start.argv.size() == 2 && start.argv[1] == "/s") {
        processes_.Add(start.pid);
        paths_[start.pid] = start.argv[0];
        owners_[start.pid] = launcher_.SessionUser(start.session).value_or(-1);
      } else if (start.argv.size() == 2 && start.argv[1] == "/q" && relays_listen_) {
        for (const auto& [pid, path] : paths_) {
          if (path == start.argv[0] && launcher_.SessionOfProcess(pid) == start.session) processes_.End(pid);
        }
      }
    });
    touchsvc::RelayKeeperSetup setup;
    setup.launcher = &launcher_;
    setup.open_process = processes_.Opener();
    setup.list_processes = [this] {
      std::vector<int> running;
      for (const auto& [pid, path] : paths_) {
        if (processes_.Opener()(pid)) running.push_back(pid);
      }
      return std::optional<std::vector<int>>(running);
    };
    setup.process_path = [this](int pid) -> std::optional<std::string> {
      auto it = paths_.find(pid);
      if (it == paths_.end()) return std::nullopt;
      return it->second;
    };
    setup.process_user = [this](int pid) -> std::optional<long> {
      auto it = owners_.find(pid);
      if (it == owners_.end()) return std::nullopt;
      return it->second;
    };
    setup.process_unit = [this](int pid) -> std::optional<std::string> {
      auto it = units_.find(pid);
      if (it == units_.end()) return std::string("session-2.scope");
      return it->second;
    };
    setup.note_pipe = &notes_;
    keeper_ = std::make_unique<RelayKeeper>(std::move(setup));
    keeper_->SetRelayPath(kRelay);
  }

  // The starts since the last call, as "session:switch".
  std::vector<std::string> Starts() {
    std::vector<std::string> out;
    for (const FakeSessionLauncher::Start& s : launcher_.TakeStarts()) {
      EXPECT_EQ(s.argv.front(), kRelay);
      out.push_back(std::to_string(s.session) + ":" + s.argv.back());
    }
    return out;
  }
  bool Running(int pid) { return processes_.Opener()(pid) != nullptr; }
  // A relay somebody started by hand from `path` in `session`.
  void HandStarted(int pid, long uid, uint32_t session, const std::string& path = kRelay) {
    processes_.Add(pid);
    paths_[pid] = path;
    owners_[pid] = uid;
    launcher_.SetProcessSession(pid, session);
  }

  FakeSessionLauncher launcher_;
  platform::FakeProcesses processes_;
  std::map<int, std::string> paths_;
  std::map<int, long> owners_;
  std::map<int, std::string> units_;
  bool relays_listen_ = true;
  MemoryNotePipe notes_;
  std::unique_ptr<RelayKeeper> keeper_;
};

using List = std::vector<std::string>;

TEST_F(RelayKeeperTest, FirstCycleStartsWithoutStoppingAndAnEndedRelayIsBackInOneCycle) {
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/s"}));
  EXPECT_EQ(keeper_->RelayProcessId(), 1000);
  EXPECT_EQ(keeper_->RelaySession(), 2u);
  EXPECT_EQ(notes_.Creations(), 1);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), List{});

  processes_.End(1000);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/s"}));
  EXPECT_EQ(keeper_->RelayProcessId(), 1001);
}

TEST_F(RelayKeeperTest, AnotherUsersRelayFromThePathIsStoppedAndReplaced) {
  keeper_->KeepRelayRunning();
  Starts();
  processes_.End(1000);
  HandStarted(555, kUser + 5, 2);                   // another user's: replaced
  HandStarted(556, kUser, 2, std::string(kRelay) + "2");  // another program: left alone
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/q", "2:/s"}));
  EXPECT_FALSE(Running(555));
  EXPECT_TRUE(Running(556));
  EXPECT_EQ(keeper_->RelayProcessId(), 1002);
  std::vector<int> found;
  EXPECT_TRUE(keeper_->FindProcessByPath(kRelay, &found));
  EXPECT_EQ(found, std::vector<int>{1002});
}

// The console user's own relay from the path is kept and watched, whether it runs at
// the first cycle or turns up after the keeper's relay ended; the keeper starts its own
// only once that one is gone, and the service's end stops only the relay it started.
TEST_F(RelayKeeperTest, TheConsoleUsersRelayIsKeptAndWatched) {
  HandStarted(777, kUser, 2);
  keeper_->KeepRelayRunning();
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), List{});
  EXPECT_EQ(keeper_->RelayProcessId(), 777);
  EXPECT_TRUE(keeper_->RelayAdopted());
  EXPECT_TRUE(Running(777));

  processes_.End(777);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/s"}));
  EXPECT_EQ(keeper_->RelayProcessId(), 1000);
  EXPECT_FALSE(keeper_->RelayAdopted());

  // The keeper's relay ends and the user starts one before the next cycle: kept.
  processes_.End(1000);
  HandStarted(778, kUser, 2);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), List{});
  EXPECT_EQ(keeper_->RelayProcessId(), 778);

  // The service ends: the kept relay stays.
  keeper_->StopRelayProgram();
  EXPECT_EQ(Starts(), List{});
  EXPECT_TRUE(Running(778));
}

// After a restart of the service the relay an earlier keeper started (in one of the
// launcher's units) is kept as the keeper's own: the service's end stops it.
TEST_F(RelayKeeperTest, ARelayAnEarlierKeeperStartedIsItsOwnAgain) {
  HandStarted(777, kUser, 2);
  units_[777] = "kavrel-relay-41-3.service";
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), List{});
  EXPECT_EQ(keeper_->RelayProcessId(), 777);
  EXPECT_FALSE(keeper_->RelayAdopted());
  keeper_->StopRelayProgram();
  EXPECT_EQ(Starts(), (List{"2:/q"}));
  EXPECT_FALSE(Running(777));
}

TEST_F(RelayKeeperTest, AKeptRelayIsMovedWithTheConsoleSession) {
  HandStarted(777, kUser, 2);
  keeper_->KeepRelayRunning();
  launcher_.SetActiveSession(3);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/q", "3:/s"}));
  EXPECT_FALSE(Running(777));
  EXPECT_FALSE(keeper_->RelayAdopted());
  keeper_->StopRelayProgram();
  EXPECT_EQ(Starts(), (List{"3:/q"}));
}

TEST_F(RelayKeeperTest, LogoffNotePausesUntilASessionEvent) {
  keeper_->KeepRelayRunning();
  Starts();
  notes_.Send(kLogoff, kUser);
  keeper_->KeepRelayRunning();
  EXPECT_TRUE(keeper_->LogoffNoted());
  EXPECT_TRUE(Running(1000));  // left alone
  processes_.End(1000);
  keeper_->KeepRelayRunning();
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), List{});
  keeper_->ClearLogoffFlag();
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/s"}));
}

TEST_F(RelayKeeperTest, NotesCountOnlyFromRootOrTheConsoleUser) {
  keeper_->KeepRelayRunning();
  struct Row {
    std::vector<uint8_t> bytes;
    long uid;
    bool noted;
  };
  const std::vector<Row> rows = {
      {kLogoff, kUser + 7, false},                                 // another user
      {Note("notifylogof"), kUser, false},                          // too short
      {Note("notifylogoffXYZ"), kUser, true},                       // 12 bytes compared
      {kLogoff, 0, true},                                           // root
      {std::vector<uint8_t>(5000, 'n'), kUser, false},              // overlong: drained
      {Note(std::string("notifylogoff") + std::string(1100, 'x')), kUser, false},
  };
  for (const Row& r : rows) {
    keeper_->ClearLogoffFlag();
    notes_.Send(r.bytes, r.uid);
    keeper_->KeepRelayRunning();
    EXPECT_EQ(keeper_->LogoffNoted(), r.noted) << r.bytes.size() << " bytes from " << r.uid;
  }
  // Without a console session no note counts but root's.
  keeper_->ClearLogoffFlag();
  launcher_.SetActiveSession(platform::kNoSession);
  notes_.Send(kLogoff, kUser);
  keeper_->KeepRelayRunning();
  EXPECT_FALSE(keeper_->LogoffNoted());
  // A broken pipe is dropped and listened on.
  notes_.Break();
  keeper_->KeepRelayRunning();
  EXPECT_EQ(notes_.Disconnects(), 1);
}

TEST_F(RelayKeeperTest, SessionChangeMovesTheRelayAndADeafRelayIsKilled) {
  keeper_->KeepRelayRunning();
  Starts();
  launcher_.SetActiveSession(3);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"2:/q", "3:/s"}));
  EXPECT_FALSE(Running(1000));
  EXPECT_EQ(keeper_->RelaySession(), 3u);
  const int moved = keeper_->RelayProcessId();
  EXPECT_TRUE(Running(moved));

  relays_listen_ = false;  // the quit request is not heard: killed after the wait
  launcher_.SetActiveSession(2);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), (List{"3:/q", "2:/s"}));
  EXPECT_FALSE(Running(moved));

  // No console session: nothing happens.
  launcher_.SetActiveSession(platform::kNoSession);
  processes_.End(keeper_->RelayProcessId());
  keeper_->KeepRelayRunning();
  EXPECT_EQ(Starts(), List{});
}

TEST_F(RelayKeeperTest, FailedStartsAreTriedAgainAndAStopThatCannotBeAskedKills) {
  launcher_.FailStarts(true);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(keeper_->RelayProcessId(), 0);
  EXPECT_EQ(keeper_->RelaySession(), 2u);
  launcher_.FailStarts(false);
  keeper_->KeepRelayRunning();
  EXPECT_EQ(keeper_->RelayProcessId(), 1000);
  Starts();

  launcher_.FailStarts(true);
  keeper_->StopRelayProgram(1000, 2);
  EXPECT_FALSE(Running(1000));  // no quit request could be started: killed at once
}

TEST_F(RelayKeeperTest, WorkerExitStopsTheRelayAndClosesTheNotePipe) {
  keeper_->KeepRelayRunning();
  Starts();
  keeper_->StopRelayProgram();
  EXPECT_EQ(Starts(), (List{"2:/q"}));
  EXPECT_FALSE(Running(1000));
  EXPECT_FALSE(notes_.Valid());
  EXPECT_FALSE(keeper_->IsProcessRunning(1000));
  EXPECT_FALSE(keeper_->IsProcessRunning(0));
}

}  // namespace
}  // namespace touchsvc_relay_keeper_test
