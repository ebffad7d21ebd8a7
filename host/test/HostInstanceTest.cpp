/*
 * Runs the single-instance logic with real processes: a child program acts as the first instance,
 * and RunHostInstance called in this process acts as a later one. The child appends what it
 * receives to a record file, as "ready", one "code value" line per request and "end", and the
 * tests compare that file as a whole. Child and test meet through the data and runtime folders of
 * HostTestHome, which the child inherits, so the folders must be set up before a child starts. A
 * test waits for the child's exit before it reads the final record. The wait hook in the options
 * lets the tests count polls and shorten them.
 */
#include "host/HostInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
#include "host/StartupFlag.h"
#include "host/test/HostTestHome.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"

namespace host_host_instance_test {
namespace {

using host::HostInstanceOutcome;

class HostInstanceTest : public hosttest::HostTestHome {
 protected:
  // Children still running after a failed test are ended before the base class restores the
  // environment and deletes the folders they use.
  void TearDown() override {
    for (auto& child : children_) {
      if (child->IsRunning()) child->Terminate();
    }
    hosttest::HostTestHome::TearDown();
  }

  // Starts the test program as a first instance with `args`; it records what it
  // receives in Root(record). Returns once its dialog runs (its channel listens).
  platform::Process* StartFirst(const std::vector<std::string>& args, const std::string& record,
                                const std::string& release = "") {
    // The child gets these variables when it is started, so a second StartFirst can replace them
    // without disturbing the first child.
    record_env_.emplace("KAVREL_HOST_TEST_RECORD", Root(record));
    release_env_.emplace("KAVREL_HOST_TEST_RELEASE",
                         release.empty() ? std::nullopt : std::optional<std::string>(Root(release)));
    std::vector<std::string> argv = {KAVREL_HOST_INSTANCE_CHILD};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    auto child = platform::Process::Start(argv, &error);
    EXPECT_TRUE(child) << error;
    // EXPECT_TRUE does not leave the function, so a failed start needs this return before the
    // pointer is used.
    if (!child) return nullptr;
    children_.push_back(std::move(child));
    // Polls another process's progress; no time is simulated here.
    for (int i = 0; i < 2000 && Records(record).find("ready\n") == std::string::npos; ++i)
      platform::SleepMs(10);
    // Up to 2000 polls of 10 ms give the child about 20 seconds. The comparison is exact, so a
    // request recorded this early would fail here too.
    EXPECT_EQ(Records(record), "ready\n") << "the first instance did not start";
    return children_.back().get();
  }

  std::string Records(const std::string& record) const { return hosttest::ReadText(Root(record)); }

  // A later instance in this process; it must never run a dialog.
  HostInstanceOutcome Later(std::vector<std::string> args, std::vector<uint32_t>* waits = nullptr) {
    args.insert(args.begin(), "KavrelHost");
    host::HostInstanceOptions options;
    // Notes the time asked for but sleeps only 5 ms, so retry and poll loops run fast while the
    // tests can still check the requested intervals.
    options.wait = [waits](uint32_t ms) {
      if (waits) waits->push_back(ms);
      platform::SleepMs(5);
    };
    return host::RunHostInstance(
        args, [](const host::HostCommandLine&) { ADD_FAILURE() << "a later instance ran the dialog"; },
        options);
  }

  // Returns -1 for a null child, for one still running after 20 seconds and for one without an
  // exit code, so a comparison with 0 or 100 and up fails instead of hanging.
  static int ExitCode(platform::Process* child) {
    if (!child || !child->Wait(20000)) return -1;
    return child->ExitCode().value_or(-1);
  }

  // Owns the children. StartFirst hands out raw pointers, which stay valid when the vector grows
  // because only the unique_ptrs move.
  std::vector<std::unique_ptr<platform::Process>> children_;
  // The children's settings, given back their previous values after the test.
  std::optional<device_test::ScopedEnv> record_env_;
  std::optional<device_test::ScopedEnv> release_env_;
};

// The record shows which calls reached the first instance: /param 1 gives "4 1", /setautoboot
// without a value gives "0 0", the oversized number arrives clamped as 2147483647, and /q gives "1
// 0". The two calls with /s leave no line, even the one that also has /calibrate.
TEST_F(HostInstanceTest, LaterInstancesHandTheirRequestToTheFirstOnce) {
  platform::Process* first = StartFirst({}, "first");
  ASSERT_TRUE(first);
  EXPECT_EQ(Later({"/param", "1"}), HostInstanceOutcome::kForwarded);
  EXPECT_EQ(Later({"/s"}), HostInstanceOutcome::kSentNothing);
  EXPECT_EQ(Later({"/calibrate", "/s"}), HostInstanceOutcome::kSentNothing);
  EXPECT_EQ(Later({"/setautoboot"}), HostInstanceOutcome::kForwarded);  // code 0: show
  EXPECT_EQ(Later({"/SETAUTOBOOT", "99999999999"}), HostInstanceOutcome::kForwarded);
  std::vector<uint32_t> waits;
  EXPECT_EQ(Later({"/q"}, &waits), HostInstanceOutcome::kQuitAfterWait);
  EXPECT_EQ(ExitCode(first), 0);
  EXPECT_EQ(Records("first"), "ready\n4 1\n0 0\n6 2147483647\n1 0\nend\n");
  // The number of polls depends on how fast the child ends, so only their length is checked.
  for (uint32_t ms : waits) EXPECT_EQ(ms, host::kQuitPollMs);
}

// The child is given a release file to wait for, which keeps its lock held after it has received
// the quit request.
TEST_F(HostInstanceTest, QuitReturnsOnlyAfterTheFirstInstanceReleasedItsLock) {
  platform::Process* first = StartFirst({}, "first", "release");
  ASSERT_TRUE(first);
  int polls = 0;
  host::HostInstanceOptions options;
  options.wait = [&](uint32_t ms) {
    EXPECT_EQ(ms, host::kQuitPollMs);
    // The first instance has the quit request but holds its lock until told.
    if (++polls == 3) hosttest::WriteText(Root("release"), "");
    platform::SleepMs(10);
  };
  // The dialog callback is empty because this instance must not get as far as running one.
  EXPECT_EQ(host::RunHostInstance({"KavrelHost", "/q"}, {}, options), HostInstanceOutcome::kQuitAfterWait);
  // The release file appears only on the third poll, so fewer polls would mean that the call
  // returned while the lock was still held.
  EXPECT_GE(polls, 3);
  EXPECT_EQ(Records("first"), "ready\n1 0\nend\n");
  // Taking the lock at the first try shows that it was free on return. It is released again before
  // the child's exit is awaited.
  platform::InstanceLock lock(host::InstanceLockName(false));
  EXPECT_EQ(lock.TryAcquire(), platform::InstanceLockStatus::kAcquired);
  lock.Release();
  EXPECT_EQ(ExitCode(first), 0);
}

// Server and client each have their own lock and channel, chosen by /client. The two records show
// that no request crosses over: "6 1" reaches only the server and "5 3" only the client.
TEST_F(HostInstanceTest, ServerAndClientInstancesRunSideBySide) {
  platform::Process* server = StartFirst({}, "server");
  platform::Process* client = StartFirst({"/client"}, "client");
  ASSERT_TRUE(server && client);
  EXPECT_EQ(Later({"/setautoboot", "1"}), HostInstanceOutcome::kForwarded);
  EXPECT_EQ(Later({"/client", "/setcalibrationprofile", "3"}), HostInstanceOutcome::kForwarded);
  EXPECT_EQ(Later({"/q", "/client"}), HostInstanceOutcome::kQuitAfterWait);
  EXPECT_EQ(ExitCode(client), 0);
  // The client's quit must leave the server running, which is why this is checked before the
  // server gets its own /q.
  EXPECT_TRUE(server->IsRunning());
  EXPECT_EQ(Later({"/q"}), HostInstanceOutcome::kQuitAfterWait);
  EXPECT_EQ(ExitCode(server), 0);
  EXPECT_EQ(Records("server"), "ready\n6 1\n1 0\nend\n");
  EXPECT_EQ(Records("client"), "ready\n5 3\n1 0\nend\n");
}

// /startup is decided before anything else, wherever it stands among the arguments. A missing flag
// file counts the same as a stored 0; only after a 1 is written does /calibrate arrive, as "2 0".
TEST_F(HostInstanceTest, StartAtLogonWithoutTheFlagEndsBeforeTheLock) {
  platform::Process* first = StartFirst({}, "first");
  ASSERT_TRUE(first);
  // Were the lock reached, these would send quit and a code to the running instance.
  EXPECT_EQ(Later({"/startup", "/q"}), HostInstanceOutcome::kNotAtLogon);
  EXPECT_EQ(Later({"/param", "1", "/startup"}), HostInstanceOutcome::kNotAtLogon);
  ASSERT_TRUE(host::WriteStartupFlag(0));
  EXPECT_EQ(Later({"/startup", "/calibrate"}), HostInstanceOutcome::kNotAtLogon);
  ASSERT_TRUE(host::WriteStartupFlag(1));
  EXPECT_EQ(Later({"/startup", "/calibrate"}), HostInstanceOutcome::kForwarded);
  EXPECT_EQ(Later({"/q"}), HostInstanceOutcome::kQuitAfterWait);
  EXPECT_EQ(ExitCode(first), 0);
  EXPECT_EQ(Records("first"), "ready\n2 0\n1 0\nend\n");
}

// Roles are swapped here: this process is the first instance, and the child programs send to it.
TEST_F(HostInstanceTest, FirstInstanceRunsTheDialogAndTakesRequestsOfAnotherProcess) {
  // Quit with nothing running ends at once, without a dialog or a wait.
  EXPECT_EQ(Later({"/q"}), HostInstanceOutcome::kNothingToQuit);

  platform::Event quit(platform::Event::Mode::kManualReset);
  std::vector<std::pair<int32_t, int32_t>> requests;  // written on the channel's thread before `quit`
  host::HostInstanceOptions options;
  options.on_request = [&](int32_t code, int32_t value) {
    requests.emplace_back(code, value);
    if (code == host::kRequestQuit) quit.Set();
  };
  int dialogs = 0;
  // Declared outside the dialog callback because this program can end only after RunHostInstance
  // has returned and given up the lock.
  std::unique_ptr<platform::Process> later;
  const HostInstanceOutcome outcome = host::RunHostInstance(
      {"KavrelHost", "/s"},
      [&](const host::HostCommandLine& line) {
        ++dialogs;
        EXPECT_TRUE(line.hidden_start);
        EXPECT_TRUE(host::HiddenStart());
        EXPECT_FALSE(host::ClientMode());
        // A second program sends code 5 and ends; a third quits this one and waits.
        auto second = platform::Process::Start({KAVREL_HOST_INSTANCE_CHILD, "/setcalibrationprofile", "9"});
        // ASSERT_TRUE leaves only the callback, not the test. If it fails, `later` stays null and
        // ExitCode turns that into -1 below.
        ASSERT_TRUE(second);
        // The child reports an outcome as 100 plus its enum value, which keeps it apart from the
        // plain 0 of a child that ran as first instance.
        EXPECT_EQ(ExitCode(second.get()), 100 + static_cast<int>(HostInstanceOutcome::kForwarded));
        later = platform::Process::Start({KAVREL_HOST_INSTANCE_CHILD, "/q"});
        ASSERT_TRUE(later);
        EXPECT_TRUE(quit.Wait(20000));
        EXPECT_TRUE(later->IsRunning());  // it waits for this instance to end
      },
      options);
  EXPECT_EQ(outcome, HostInstanceOutcome::kRanDialog);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(ExitCode(later.get()), 100 + static_cast<int>(HostInstanceOutcome::kQuitAfterWait));
  EXPECT_EQ(requests, (std::vector<std::pair<int32_t, int32_t>>{{5, 9}, {1, 0}}));
  // The hidden-start state is process-wide and outlives RunHostInstance, so it is cleared here to
  // keep it from later tests.
  host::ClearHiddenStart();
  EXPECT_FALSE(host::HiddenStart());
}

TEST_F(HostInstanceTest, LaterInstanceGivesUpWhenTheLockHolderTakesNoRequest) {
  // The lock is held but no channel listens: two seconds of tries, then the end.
  platform::InstanceLock holder(host::InstanceLockName(false));
  ASSERT_EQ(holder.TryAcquire(), platform::InstanceLockStatus::kAcquired);
  std::vector<uint32_t> waits;
  EXPECT_EQ(Later({"/calibrate"}, &waits), HostInstanceOutcome::kNoChannel);
  // Checks both the number of retries, the limit divided by the interval, and that each one asks
  // for the same interval.
  EXPECT_EQ(waits, std::vector<uint32_t>(host::kChannelRetryLimitMs / host::kChannelRetryMs,
                                         host::kChannelRetryMs));
  EXPECT_EQ(Later({"/q"}), HostInstanceOutcome::kNoChannel);  // no endless wait either
}

}  // namespace
}  // namespace host_host_instance_test
