// The service worker on fakes: in-memory pipes, a recording feed, a fake process
// table; every cycle is run by hand.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "device/test/ScopedEnv.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Process.h"
#include "platform/ProcessHandle.h"
#include "platform/Registry.h"
#include "touchsvc/ServiceWorker.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_service_worker_test {
namespace {

using svctest::Bytes;

constexpr long kUser = 1000;
// The lengths count the closing NUL, which is part of the message: 14 letters and the NUL make 15
// here.
const std::string kRunning("servicerunning\0", 15);
const std::string kReplyClose("replyclosedevice\0", 17);
const std::string kReplyOpen("replyopendevice\0", 16);

// The name with its NUL, the id in decimal and a closing NUL: Claim(100) is 12 + 3 + 1 = 16 bytes,
// Release(100) one byte less.
std::string Claim(long pid) { return std::string("closedevice\0", 12) + std::to_string(pid) + std::string(1, '\0'); }
std::string Release(long pid) { return std::string("opendevice\0", 11) + std::to_string(pid) + std::string(1, '\0'); }

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 100 and 200 are running processes from the start; a test that uses another id, such as 300
    // or 555, names a process the fake table does not hold unless it adds it.
    processes_.Add(100);
    processes_.Add(200);
    ServiceWorkerSetup setup;
    setup.feed = &feed_;
    setup.relay = &keeper_;
    setup.pipes = &pipes_;
    setup.open_process = processes_.Opener();
    // The closing slash belongs to the value: the relay path is expected as this folder followed
    // directly by the program's name.
    setup.service_folder = folder_.path() + "/";
    setup.suspend_handled = [this] { ++suspends_handled_; };
    setup.give_up = [this] { ++give_ups_; };
    worker_ = std::make_unique<ServiceWorker>(std::move(setup));
    worker_->Start();
    // Start has already opened the frame; dropping its record leaves each test with the operations
    // of its own cycles.
    feed_.TakeOps();
  }
  void TearDown() override { worker_->Exit(); }

  std::vector<std::string> Replies() {
    std::vector<std::string> out;
    for (const auto& r : pipes_.TakeReplies()) out.push_back(Bytes(r));
    return out;
  }
  // Sends `text` from `pid` and runs one cycle; returns the replies of the cycle, the
  // "servicerunning" of its start left out.
  std::vector<std::string> SendAndCycle(const std::string& text, long pid, long uid = kUser) {
    // The message is queued before the cycle runs, so this one cycle both reads and answers it.
    pipes_.SendText(text, pid, uid);
    worker_->RunCycle();
    std::vector<std::string> out;
    for (const std::string& r : Replies()) {
      if (r != kRunning) out.push_back(r);
    }
    return out;
  }
  std::vector<double> StoredCalibration() {
    std::vector<double> out;
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key) !=
        platform::RegistryResult::kOk) {
      return out;
    }
    // Param5 to Param20 hold table entries 0 to 15. The loop stops at the first value that cannot
    // be read, so a gap shows up as a shorter vector.
    for (int i = 5; i <= 20; ++i) {
      std::vector<uint8_t> bytes;
      if (key.ReadBinary("Param" + std::to_string(i), &bytes) != platform::RegistryResult::kOk) break;
      EXPECT_EQ(bytes.size(), 8u);
      uint64_t bits = 0;
      // Puts the double together from its lowest byte up, whatever the byte order of the machine.
      // For 1.5, F8 at index 6 and 3F at index 7 give 0x3FF8000000000000. The bound of 8 keeps the
      // shift below 64 bits when a value is too long.
      for (size_t b = 0; b < bytes.size() && b < 8; ++b) bits |= uint64_t{bytes[b]} << (8 * b);
      out.push_back(std::bit_cast<double>(bits));
    }
    return out;
  }

  // The worker holds pointers to the feed, keeper and pipes, so it is declared after them and
  // destroyed before them; the folder comes first and is removed last.
  svctest::TempFolder folder_{"touchsvc-worker"};
  svctest::RecordingFeed feed_;
  svctest::RecordingKeeper keeper_;
  MemoryServicePipes pipes_;
  platform::FakeProcesses processes_;
  std::unique_ptr<ServiceWorker> worker_;
  int suspends_handled_ = 0;
  int give_ups_ = 0;
};

TEST_F(WorkerTest, StartOpensTheFramePipesAndKeeper) {
  // No cycle has run yet, so the checks down to LastOpenFoundDevice show the work of Start alone.
  EXPECT_EQ(pipes_.Creations(), 1);
  EXPECT_EQ(keeper_.note_pipes.load(), 1);
  EXPECT_EQ(worker_->RelayPath(), folder_.path() + "/KavrelRelay");
  EXPECT_TRUE(worker_->LastOpenFoundDevice());
  worker_->RunCycle();
  EXPECT_EQ(Replies(), std::vector<std::string>{kRunning});
  EXPECT_EQ(keeper_.keeps.load(), 1);
}

TEST_F(WorkerTest, ClaimHoldsTheFrameUntilTheClaimerGivesItBack) {
  EXPECT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->ClaimedProcessId(), 100u);
  EXPECT_EQ(worker_->State(), ClaimState::kClaimed);
  feed_.TakeOps();
  // While claimed: no "servicerunning", no frame work, events dropped.
  worker_->QueueEvent(0);
  // Codes 0 and 2 both open the frame when nobody claims it, so an empty record below proves that
  // they were dropped.
  worker_->QueueEvent(2);
  worker_->RunCycle();
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(feed_.TakeOps().empty());
  EXPECT_EQ(SendAndCycle(Release(100), 100), std::vector<std::string>{kReplyOpen});
  EXPECT_EQ(worker_->ClaimedProcessId(), 0u);
  // The message itself reopens the frame within its cycle; the "prime" that comes before the
  // worker's own reopening is absent.
  EXPECT_EQ(feed_.TakeOps(), std::vector<std::string>{"open"});
  worker_->RunCycle();
  EXPECT_EQ(Replies(), std::vector<std::string>{kRunning});
}

TEST_F(WorkerTest, StrangersAndForgedIdsAreIgnoredWithoutReply) {
  ASSERT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  struct Row {
    const char* what;
    std::string text;
    long sender;
    long uid;
  } rows[] = {
      {"another process gives the frame back", Release(200), 200, kUser},
      {"a claim naming another process", Claim(300), 200, kUser},
      {"a claim naming the claimer", Claim(100), 200, kUser},
      {"an id too long for a process", std::string("closedevice\0", 12) + "99999999999", 200, kUser},
  };
  // No row may change the claim of process 100, so the rows share it and need no reset between
  // them.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(SendAndCycle(row.text, row.sender, row.uid).empty());
    EXPECT_EQ(worker_->ClaimedProcessId(), 100u);
  }
  // Root may give the frame back for anybody.
  EXPECT_EQ(SendAndCycle(Release(0), 300, 0), std::vector<std::string>{kReplyOpen});
  // Release(0) came from process 300 and names neither the sender nor the claimer, so it was user
  // 0 alone that made it count.
  EXPECT_EQ(worker_->ClaimedProcessId(), 0u);
}

TEST_F(WorkerTest, AnotherSendersOwnClaimReplacesTheClaimer) {
  ASSERT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  // Both senders run as kUser, which is why the second claim needs no release before it, although
  // process 100 is still running.
  EXPECT_EQ(SendAndCycle(Claim(200), 200), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->ClaimedProcessId(), 200u);
}

// Another member of the group claims with its own id and then gives the frame back:
// while the first claimer runs, neither step counts; each kind of refusal is logged
// on its own.
TEST_F(WorkerTest, AnotherUserCannotTakeOverALiveClaimAndEachRefusalIsLogged) {
  constexpr long kOtherUser = 2000;
  ErrorLogImpl::Instance().StartLog(folder_.path(), "refusals.log");
  ASSERT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  EXPECT_TRUE(SendAndCycle(Release(200), 200).empty());    // not the claimer
  EXPECT_TRUE(SendAndCycle(Claim(300), 200).empty());      // not the sender's id
  // The id is the sender's own this time, so the different user is the one ground left for
  // refusing it.
  EXPECT_TRUE(SendAndCycle(Claim(200), 200, kOtherUser).empty());
  EXPECT_TRUE(SendAndCycle(Release(200), 200, kOtherUser).empty());
  EXPECT_EQ(worker_->ClaimedProcessId(), 100u);
  // The log is stopped before the file is read back, so the checks see a finished file.
  ErrorLogImpl::Instance().StopLog();
  std::ifstream in(folder_.path() + "/log/refusals.log");
  std::stringstream log;
  log << in.rdbuf();
  // Four messages were refused but three lines are looked for: the two releases have the same
  // sender and the same holder, so one text fits both.
  for (const char* line : {"opendevice from process 200 ignored: process 100 holds the frame",
                           "closedevice from process 200 naming process 300 ignored",
                           "closedevice from process 200 of user 2000 refused: process 100 of user 1000 holds the frame"}) {
    EXPECT_NE(log.str().find(line), std::string::npos) << line << "\n" << log.str();
  }
  // Root may claim over anybody; once a claimer has ended, anybody may claim.
  EXPECT_EQ(SendAndCycle(Claim(200), 200, 0), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->ClaimedProcessId(), 200u);
  // Process 200 claimed as user 0, so user 2000 gets in because that process has ended, not
  // because the users match.
  processes_.End(200);
  processes_.Add(400);
  EXPECT_EQ(SendAndCycle(Claim(400), 400, kOtherUser), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->ClaimedProcessId(), 400u);
}

TEST_F(WorkerTest, AClaimerThatEndsGivesTheFrameBackAtTheNextCycle) {
  ASSERT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  feed_.TakeOps();
  processes_.End(100);
  worker_->RunCycle();
  EXPECT_EQ(worker_->ClaimedProcessId(), 0u);
  // The end of the claimer also drops the client on the service pipe, once, and reopens the frame
  // in the same cycle.
  EXPECT_EQ(pipes_.Disconnects(), 1);
  EXPECT_EQ(feed_.TakeOps(), std::vector<std::string>{"open"});
  worker_->RunCycle();
  EXPECT_EQ(Replies(), std::vector<std::string>{kRunning});
}

// The process ends and its id is in use again before the next cycle, so the worker gets no cycle
// in which the id is missing.
TEST_F(WorkerTest, AClaimerOpenedOnceIsNotMistakenForALaterProcessOfTheSameId) {
  ASSERT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(processes_.OpenCount(100), 1);
  processes_.End(100);
  processes_.Add(100);  // the id is given to a new process
  worker_->RunCycle();
  // The claim is watched through the handle opened with the claim, never by opening
  // the id again (which would now find the new process).
  EXPECT_EQ(processes_.OpenCount(100), 1);
}

// Process 555 is not in the fake table, so opening it fails. The claim is still answered and
// recorded, and it lasts until the next cycle looks at the claimer.
TEST_F(WorkerTest, AClaimerThatCannotBeOpenedCountsAsEnded) {
  ASSERT_EQ(SendAndCycle(Claim(555), 555), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->ClaimedProcessId(), 555u);
  worker_->RunCycle();
  EXPECT_EQ(worker_->ClaimedProcessId(), 0u);
}

// The name alone decides: 11 bytes for "closedevice", 10 for "opendevice". The id is read from
// byte 12 on, whatever byte 11 holds, so "closedeviceX100" claims for 100. A row gives the
// expected replies, claimer and frame operations.
TEST_F(WorkerTest, MessagesAreKnownByTheirFirstBytes) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::string> replies;
    uint32_t claim;
    std::vector<std::string> ops;
  } rows[] = {
      {"closedevice without an id claims nothing", std::string("closedevice\0", 12), {kReplyClose}, 0, {"close"}},
      {"closedevice with the id after a foreign byte 11", "closedeviceX100", {kReplyClose}, 100, {"close"}},
      {"closedevice with blanks before the id", std::string("closedevice\0", 12) + " \t100", {kReplyClose}, 100, {"close"}},
      {"opendevice followed by anything", "opendeviceXY", {kReplyOpen}, 0, {"open"}},
      {"a name cut short", "opendevic", {}, 0, {}},
      {"another message", "hello", {}, 0, {}},
      {"an empty message", "", {}, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    worker_->RunCycle();  // the frame is open again before each row
    Replies();
    feed_.TakeOps();
    EXPECT_EQ(SendAndCycle(row.text, 100), row.replies);
    EXPECT_EQ(worker_->ClaimedProcessId(), row.claim);
    EXPECT_EQ(feed_.TakeOps(), row.ops);
    // A row that left a claim gives it back, since the next row has to start unclaimed.
    if (worker_->ClaimedProcessId() != 0) SendAndCycle(Release(100), 100);
  }
}

// Without an id the frame is closed but nobody holds it, so the next cycle runs as unclaimed and
// opens it again. No "list" is expected because the last open had found a device.
TEST_F(WorkerTest, AClosedeviceWithoutIdIsFollowedByAReopen) {
  EXPECT_EQ(SendAndCycle(std::string("closedevice\0", 12), 100), std::vector<std::string>{kReplyClose});
  feed_.TakeOps();
  worker_->RunCycle();
  EXPECT_EQ(feed_.TakeOps(), (std::vector<std::string>{"prime", "open"}));
}

TEST_F(WorkerTest, AnOverlongMessageIsDroppedAndTheNextOneRead) {
  pipes_.Send(std::vector<uint8_t>(3000, 'c'), 100);
  // Everything waiting is read in one cycle.
  EXPECT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->ClaimedProcessId(), 100u);
  // 1023 bytes is still a message; 1024 is not.
  std::string longest = Claim(100);
  // The claim is 16 bytes long, so 1007 blanks are added after its closing NUL; the id is still
  // read as 100.
  longest.resize(1023, ' ');
  // Gives the first claim back, so that the claim checked next can come only from the longest
  // message.
  SendAndCycle(Release(100), 100);
  EXPECT_EQ(SendAndCycle(longest, 100), std::vector<std::string>{kReplyClose});
  std::string too_long = Release(100);
  // Had this release been read, it would have ended the claim; that the claim stays shows that the
  // message was dropped.
  too_long.resize(1024, ' ');
  EXPECT_TRUE(SendAndCycle(too_long, 100).empty());
  EXPECT_EQ(worker_->ClaimedProcessId(), 100u);
}

TEST_F(WorkerTest, ABrokenClientIsDroppedAndTheNextServed) {
  // The cycle that meets the broken client disconnects it; the claim after it is served without
  // the pipe being made anew by the test.
  pipes_.Break();
  worker_->RunCycle();
  EXPECT_EQ(pipes_.Disconnects(), 1);
  EXPECT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
}

TEST_F(WorkerTest, AnInvalidServicePipeIsMadeAgainInTheNextCycle) {
  pipes_.CloseServicePipe();
  pipes_.SendText(Claim(100), 100);
  worker_->RunCycle();
  // One creation belongs to Start and one to this cycle. A cycle that makes the pipe does not read
  // it yet, so the claim already waiting is taken in the following cycle.
  EXPECT_EQ(pipes_.Creations(), 2);
  EXPECT_EQ(worker_->ClaimedProcessId(), 0u);
  worker_->RunCycle();
  EXPECT_EQ(worker_->ClaimedProcessId(), 100u);
}

TEST_F(WorkerTest, APipeThatCannotBeMadeAgainGivesUpOnceAfterItsRetries) {
  pipes_.FailCreate(true);
  pipes_.CloseServicePipe();
  // Counting from 1 runs one cycle fewer than kPipeRetryCycles, so the next RunCycle is the one
  // that reaches the limit.
  for (uint32_t i = 1; i < kPipeRetryCycles; ++i) worker_->RunCycle();
  EXPECT_EQ(give_ups_, 0);
  worker_->RunCycle();
  EXPECT_EQ(give_ups_, 1);
  // Further failures do not call give_up again, but the cycles go on trying, so the pipe comes
  // back as soon as creation works.
  worker_->RunCycle();
  EXPECT_EQ(give_ups_, 1);
  pipes_.FailCreate(false);
  worker_->RunCycle();
  EXPECT_TRUE(pipes_.ServicePipeValid());
}

// The rows build on each other: code 0 opens, 1 closes, 7 is unknown, 3 suspends and 2 resumes.
// The resume has to follow the suspend, whose effect it undoes.
TEST_F(WorkerTest, FrameEventsWhileUnclaimed) {
  struct Row {
    int code;
    std::vector<std::string> ops;
    bool suspended;
  } rows[] = {{0, {"open"}, false}, {1, {"close"}, false}, {7, {}, false}, {3, {"close"}, true}, {2, {"open"}, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    worker_->QueueEvent(row.code);
    feed_.TakeOps();
    worker_->RunCycle();
    // An "open" at the front is dropped only while there are more operations than the row expects.
    // For code 7, a record of "prime", "open" shrinks to nothing; for code 2, a lone "open"
    // matches the expected count and stays.
    std::vector<std::string> ops = feed_.TakeOps();
    // Drop the cycle's own step-2 work (before the events).
    while (!ops.empty() && (ops.front() == "prime" || ops.front() == "list" ||
                            (ops.size() > row.ops.size() && ops.front() == "open"))) {
      ops.erase(ops.begin());
    }
    EXPECT_EQ(ops, row.ops);
    EXPECT_EQ(worker_->Suspended(), row.suspended);
  }
  // Out of the five codes, 3 alone calls suspend_handled, and it does so once.
  EXPECT_EQ(suspends_handled_, 1);
}

TEST_F(WorkerTest, SuspendedServiceIsSilentButStillAnswersTheClaimProtocol) {
  worker_->QueueEvent(3);
  worker_->RunCycle();
  // The suspending cycle has its own reply and its own "close"; both are taken away so that the
  // next cycle can be checked for silence.
  Replies();
  feed_.TakeOps();
  worker_->RunCycle();
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(feed_.TakeOps().empty());
  // "opendevice" still reopens the frame while suspended.
  EXPECT_EQ(SendAndCycle(Release(100), 100), std::vector<std::string>{kReplyOpen});
  EXPECT_EQ(feed_.TakeOps(), std::vector<std::string>{"open"});
  EXPECT_TRUE(worker_->Suspended());
  // Resume reopens a frame that is open.
  worker_->QueueEvent(2);
  worker_->RunCycle();
  EXPECT_EQ(feed_.TakeOps(), std::vector<std::string>{"open"});
  EXPECT_FALSE(worker_->Suspended());
  worker_->RunCycle();
  // Replies were last taken before the resume, so a single "servicerunning" after two cycles shows
  // that the resuming cycle wrote none.
  EXPECT_EQ(Replies(), std::vector<std::string>{kRunning});
}

// A claim made during a suspend has a state of its own. The resume must lead to kClaimed and not
// straight to kUnclaimed, or process 100 would lose the frame while it is still running.
TEST_F(WorkerTest, AResumeWhileClaimedWakesTheClaimWatch) {
  worker_->QueueEvent(3);
  worker_->RunCycle();
  ASSERT_EQ(SendAndCycle(Claim(100), 100), std::vector<std::string>{kReplyClose});
  EXPECT_EQ(worker_->State(), ClaimState::kSuspendedClaimed);
  worker_->QueueEvent(2);
  worker_->RunCycle();
  EXPECT_EQ(worker_->State(), ClaimState::kClaimed);
  processes_.End(100);
  worker_->RunCycle();
  EXPECT_EQ(worker_->State(), ClaimState::kUnclaimed);
  worker_->RunCycle();
  // Three cycles have run since the replies were last taken, yet just one message is there: the
  // last cycle alone began unclaimed.
  EXPECT_EQ(Replies(), std::vector<std::string>{kRunning});
}

// After an open that found nothing, the worker lists the devices first and opens only if the list
// is not empty. While the frame is open it does nothing, unless a reopen is requested.
TEST_F(WorkerTest, UnclaimedCycleOpensOnlyWhenAFrameCanBeThere) {
  feed_.SetOpenResult(kScreenNoDevice);
  worker_->QueueEvent(0);
  worker_->RunCycle();  // the open finds nothing
  EXPECT_FALSE(worker_->LastOpenFoundDevice());
  feed_.TakeOps();
  worker_->RunCycle();
  EXPECT_EQ(feed_.TakeOps(), (std::vector<std::string>{"prime", "list"}));
  feed_.SetListed(1);
  feed_.SetOpenResult(kScreenOpened);
  worker_->RunCycle();
  EXPECT_EQ(feed_.TakeOps(), (std::vector<std::string>{"prime", "list", "open"}));
  worker_->RunCycle();
  EXPECT_TRUE(feed_.TakeOps().empty());
  feed_.RequestReopen();
  worker_->RunCycle();
  // There is no "list" this time, because the last open had found a device.
  EXPECT_EQ(feed_.TakeOps(), (std::vector<std::string>{"close", "prime", "open"}));
}

TEST_F(WorkerTest, RepliesAreTriedTwiceAndNeverWait) {
  pipes_.SetReplyFull(true);
  // An empty result here means that the answer was lost, not that the claim was refused.
  EXPECT_TRUE(SendAndCycle(Claim(100), 100).empty());
  EXPECT_EQ(worker_->ClaimedProcessId(), 100u);  // carried out all the same
  pipes_.SetReplyFull(false);
  pipes_.SetReplyListener(false);
  EXPECT_NE(worker_->WriteServiceReply(ServiceReply::kServiceRunning), 0);
  pipes_.SetReplyListener(true);
  EXPECT_EQ(worker_->WriteServiceReply(ServiceReply::kServiceRunning), 0);
  // Neither the lost answer to the claim nor the write that failed without a listener turns up
  // later: a reply that could not be written is not kept.
  EXPECT_EQ(Replies(), std::vector<std::string>{kRunning});
}

TEST_F(WorkerTest, CalibrationChangesTheGivenEntriesAndStoresAllSixteen) {
  // Seventeen numbers for sixteen entries: the last one is left over and changes nothing.
  SendAndCycle(std::string("calibration\0", 12) + "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", 100);
  // Blanks before a number are skipped, an empty field uses up no entry, and reading stops at a
  // foreign letter. So 1.5, -2000 and 7 go to entries 0, 1 and 2, while entries 3 to 15 keep 4 to
  // 16.
  SendAndCycle(std::string("calibration\0", 12) + " 1.5,,\t-2e3,7x", 100);
  std::array<double, 16> expected{1.5, -2000, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(worker_->CalibrationTable(), expected);
  const std::vector<double> stored = StoredCalibration();
  EXPECT_EQ(stored, std::vector<double>(expected.begin(), expected.end()));
  // Byte-exact: 1.5 is 00 00 00 00 00 00 F8 3F.
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key),
            platform::RegistryResult::kOk);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(key.ReadBinary("Param5", &bytes), platform::RegistryResult::kOk);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // The table reaches a claim holder's messages too; refused values change nothing.
  for (const char* bad : {"nan", "1,inf", "1e300", "-1e10", "1e999"}) {
    SCOPED_TRACE(bad);
    SendAndCycle(std::string("calibration\0", 12) + bad, 100);
    EXPECT_EQ(worker_->CalibrationTable(), expected);
    EXPECT_EQ(StoredCalibration(), std::vector<double>(expected.begin(), expected.end()));
  }
}

// In this locale a locale-aware reader would stop at the point and read "1.5" as 1, so the test
// fails if the worker's parsing follows LC_NUMERIC.
TEST_F(WorkerTest, CalibrationIsReadTheSameUnderADecimalCommaLocale) {
  const std::string locales = folder_.path() + "/locales";
  std::filesystem::create_directory(locales);
  auto make = platform::Process::Start({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
  if (!make || !make->Wait(60000) || make->ExitCode() != 0) GTEST_SKIP() << "no de_DE locale can be made here";
  std::optional<device_test::ScopedEnv> locale_path;
  // LOCPATH has to be set before setlocale, which looks there for the locale just made.
  locale_path.emplace("LOCPATH", locales);
  // Copied into a string because a later setlocale call may overwrite the text it returned.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    locale_path.reset();
    GTEST_SKIP() << "the de_DE locale cannot be set";
  }
  SendAndCycle(std::string("calibration\0", 12) + "1.5,2.25", 100);
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  std::setlocale(LC_NUMERIC, previous.c_str());
  locale_path.reset();
  EXPECT_EQ(worker_->CalibrationTable()[0], 1.5);
  EXPECT_EQ(worker_->CalibrationTable()[1], 2.25);
}

TEST(WorkerStartTest, StoredCalibrationOfAWrongSizeOrNotFiniteIsSkipped) {
  // Declared first: it points the registry at the new folder, and the key below must be created
  // there.
  svctest::TempFolder folder("touchsvc-stored");
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::kLocalMachine, kVDeviceKey, &key),
            platform::RegistryResult::kOk);
  auto bytes_of = [](double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    std::vector<uint8_t> b(8);
    // Lowest byte first, the same order that StoredCalibration reads.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
    return b;
  };
  key.WriteBinary("Param5", bytes_of(2.5));
  key.WriteBinary("Param6", {1, 2, 3});
  key.WriteBinary("Param7", bytes_of(std::nan("")));
  key.WriteBinary("Param8", bytes_of(-4));
  svctest::RecordingFeed feed;
  svctest::RecordingKeeper keeper;
  MemoryServicePipes pipes;
  ServiceWorkerSetup setup;
  setup.feed = &feed;
  setup.relay = &keeper;
  setup.pipes = &pipes;
  setup.service_folder = folder.path() + "/";
  ServiceWorker worker(std::move(setup));
  worker.Start();
  EXPECT_EQ(worker.CalibrationTable()[0], 2.5);
  // A skipped value leaves its entry at 0 and does not end the loading: Param8, after two bad
  // ones, still reaches entry 3.
  EXPECT_EQ(worker.CalibrationTable()[1], 0);
  EXPECT_EQ(worker.CalibrationTable()[2], 0);
  EXPECT_EQ(worker.CalibrationTable()[3], -4);
  worker.Exit();
}

TEST(WorkerStartTest, OlderSystemsRunNoRelayKeeper) {
  svctest::TempFolder folder("touchsvc-win7");
  svctest::RecordingFeed feed;
  svctest::RecordingKeeper keeper;
  MemoryServicePipes pipes;
  ServiceWorkerSetup setup;
  setup.feed = &feed;
  setup.relay = &keeper;
  setup.pipes = &pipes;
  setup.windows8_or_later = false;
  setup.service_folder = folder.path() + "/";
  ServiceWorker worker(std::move(setup));
  worker.Start();
  worker.RunCycle();
  worker.Exit();
  // The counters only go up, so a sum of 0 over Start, a cycle and Exit means that none of the
  // three calls was made.
  EXPECT_EQ(keeper.note_pipes.load() + keeper.keeps.load() + keeper.stops.load(), 0);
}

}  // namespace
}  // namespace touchsvc_service_worker_test
