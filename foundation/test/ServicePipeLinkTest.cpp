/*
 * Runs ServicePipeLink against a small service played by the fixture over real pipes. Requests go
 * from the link to service_, where Received picks them up; answers go back through Reply on the
 * pipe that the link itself serves. Claiming and releasing the frame block until an answer, a
 * failed write or a time limit, so tests that answer them start the call on another thread and
 * play the service on their own. SetUp points the system folder at a temporary one before any pipe
 * is made, and each test then chooses whether a service exists before the link opens.
 */
#include "foundation/ServicePipeLink.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "foundation/ErrorLogImpl.h"

namespace foundation_service_pipe_link_test {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::PipeDirection;
using platform::PipeScope;
// Upper limit for the polling loops. A passing test leaves them as soon as its condition holds, so
// a generous value costs nothing.
constexpr auto kPatience = std::chrono::seconds(10);

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Command and process id, each ended by a NUL: for pid 4242, "closedevice" gives 11 + 1 + 4 + 1 =
// 17 bytes. The link runs in this process, so getpid() is the id it must send.
Bytes PidMessage(const std::string& command) {
  Bytes bytes = Text(command);
  bytes.push_back(0);
  const Bytes pid = Text(std::to_string(getpid()));
  bytes.insert(bytes.end(), pid.begin(), pid.end());
  bytes.push_back(0);
  return bytes;
}

// A stand-in for the digitizer service on real sockets in a temporary system folder.
class ServicePipeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be a writable copy and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kavrel-svclink-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    runtime_ = dir_ + "/run";
    ASSERT_TRUE(std::filesystem::create_directory(runtime_));
    // Sets the mode to 0700 whatever the umask made of it.
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    // Must be set before a pipe is created or opened, or the test would use the machine's real
    // system folder.
    setenv("KAVREL_SYSTEM_RUNTIME_DIR", runtime_.c_str(), 1);
    ErrorLogImpl::Instance().StartLog(dir_, "svclink.log");
  }
  void TearDown() override {
    // The link goes first, while the log and the folder it uses still exist; removing the folder
    // comes last.
    link_.reset();
    ErrorLogImpl::Instance().StopLog();
    unsetenv("KAVREL_SYSTEM_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }

  void StartService() {
    // The direction is seen from the serving end: requests come in here, and the link writes them.
    service_ = platform::CreatePipeServer(kServicePipeName, PipeDirection::kInbound, nullptr,
                                          PipeScope::kSystem);
    ASSERT_TRUE(service_);
  }
  // Without an argument the link waits for an answer with no limit, so a test that passes shows
  // that something other than time ended the wait.
  void OpenLink(uint32_t reply_wait_ms = platform::kInfinite) {
    ServicePipeLink::Options options;
    options.reply_wait_ms = reply_wait_ms;
    options.cycle_ms = 5;
    link_ = std::make_unique<ServicePipeLink>(options);
    ASSERT_TRUE(link_->Open(kServicePipeName, kServiceReplyPipeName));
  }
  // The next message the service receives.
  // The next message the service receives; a link that closed its end is replaced by
  // the next one to connect, as the service does.
  Bytes Received() {
    // Each closed connection uses up one try. An empty result means that connecting or reading
    // failed or timed out, which no expected message equals.
    for (int tries = 0; tries < 3; ++tries) {
      if (!service_->IsConnected() && !service_->Connect(10000).ok()) return {};
      Bytes buffer(4096);
      const platform::PipeResult r = service_->Read(buffer.data(), buffer.size(), 10000);
      if (r.status == platform::PipeStatus::kBroken) {
        service_->Disconnect();
        continue;
      }
      if (!r.ok()) return {};
      // Cuts the buffer to what was read, so the comparison covers the length as well.
      buffer.resize(r.bytes);
      return buffer;
    }
    return {};
  }
  void Reply(const Bytes& bytes) {
    // Opened at the first reply and kept, because the link creates this pipe and it exists only
    // after OpenLink. The link reads from it, hence kInbound, and the test writes.
    if (!reply_) {
      reply_ = platform::OpenPipe(kServiceReplyPipeName, PipeDirection::kInbound, nullptr,
                                  PipeScope::kSystem);
    }
    ASSERT_TRUE(reply_);
    ASSERT_TRUE(reply_->Write(bytes.data(), bytes.size(), true).ok());
  }
  // Waits until the link has read `count` replies in all.
  bool RepliesRead(uint64_t count) {
    // The count covers every reply since the link was made, dropped ones too, so callers compare
    // with a total or with a value taken earlier.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (link_->RepliesRead() >= count) return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::string Log() {
    // Stops the log before reading, so the file is complete; whatever happens afterwards is no
    // longer logged.
    ErrorLogImpl::Instance().StopLog();
    std::ifstream in(dir_ + "/log/svclink.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string runtime_;
  std::shared_ptr<platform::PipeServer> service_;
  std::shared_ptr<platform::PipeEnd> reply_;
  std::unique_ptr<ServicePipeLink> link_;
};

TEST_F(ServicePipeLinkTest, ClaimsTheFrameAndReturnsOnTheServicesReply) {
  StartService();
  OpenLink();
  // launch::async is needed: a deferred call would start only at get(), and Received would wait
  // for a message nobody had sent.
  auto claimed = std::async(std::launch::async, [&] { return link_->SendCloseDevice(); });
  EXPECT_EQ(Received(), PidMessage("closedevice"));
  // A reply is recognised by its beginning; what follows does not matter.
  Reply(Text("replyclosedeviceXYZ"));
  EXPECT_TRUE(claimed.get());
  // Closing the device is the claim and opening it the release, so the link holds the frame
  // between the two answers.
  EXPECT_TRUE(link_->IsHolding());

  auto released = std::async(std::launch::async, [&] { return link_->SendOpenDevice(); });
  EXPECT_EQ(Received(), PidMessage("opendevice"));
  Reply(Text("replyopendevice"));
  EXPECT_TRUE(released.get());
  EXPECT_FALSE(link_->IsHolding());
}

TEST_F(ServicePipeLinkTest, AnIdleLinkSleepsUntilAMessageOrAReply) {
  StartService();
  OpenLink();  // a 5 ms cycle: a link that looked every cycle would wake 60 times below
  auto claimed = std::async(std::launch::async, [&] { return link_->SendCloseDevice(); });
  EXPECT_EQ(Received(), PidMessage("closedevice"));
  Reply(Text("replyclosedevice"));
  ASSERT_TRUE(claimed.get());
  // Taken after the claim has returned and no request is outstanding, so the count should stand
  // still through the 300 ms.
  const uint64_t wakes = link_->WakeCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(link_->WakeCount(), wakes);
  // A reply wakes the reply thread once; a restart while holding queues a claim.
  Reply(Text("servicerunning"));
  EXPECT_EQ(Received(), PidMessage("closedevice"));
  // One wake for the reply and one for sending the claim it queued. More are allowed, since only
  // the idle stretch above must be free of them.
  EXPECT_GE(link_->WakeCount(), wakes + 2);
}

TEST_F(ServicePipeLinkTest, AReplyPipeThatCannotBeMadeYetIsMadeOnceTheFolderIsThere) {
  std::filesystem::remove_all(runtime_);  // no service has made the system folder yet
  OpenLink();
  // Ten cycles of 5 ms, long enough for the link to have tried without a folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a few failed tries
  ASSERT_TRUE(std::filesystem::create_directory(runtime_));
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The link retries on its own schedule, so the test keeps trying to open the pipe until it
  // appears.
  while (!reply_ && std::chrono::steady_clock::now() < deadline) {
    reply_ = platform::OpenPipe(kServiceReplyPipeName, PipeDirection::kInbound, nullptr, PipeScope::kSystem);
    if (!reply_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(reply_);
  // Nobody asked for this answer; it only has to be read, which shows that the late pipe works.
  Reply(Text("replyopendevice"));
  EXPECT_TRUE(RepliesRead(1));
}

TEST_F(ServicePipeLinkTest, ARestartedServiceIsToldAgainOnlyWhileTheFrameIsHeld) {
  StartService();
  OpenLink();
  auto claimed = std::async(std::launch::async, [&] { return link_->SendCloseDevice(); });
  ASSERT_EQ(Received(), PidMessage("closedevice"));
  Reply(Text("replyclosedevice"));
  ASSERT_TRUE(claimed.get());

  // Stands for a service that has just started and knows nothing of the claim. The link must
  // repeat it unasked, with no caller waiting.
  Reply(Text("servicerunning"));
  EXPECT_EQ(Received(), PidMessage("closedevice"));

  auto released = std::async(std::launch::async, [&] { return link_->SendOpenDevice(); });
  ASSERT_EQ(Received(), PidMessage("opendevice"));
  Reply(Text("replyopendevice"));
  ASSERT_TRUE(released.get());
  // Taken before the announcement, so that the wait below is for that very reply.
  const uint64_t before = link_->RepliesRead();
  Reply(Text("servicerunning"));
  ASSERT_TRUE(RepliesRead(before + 1));
  // Anything queued after the announcement was handled arrives after what it queued.
  ASSERT_TRUE(link_->Queue("calibration", "1 2 3", 6));
  Bytes calibration = Text("calibration");
  calibration.push_back(0);
  const Bytes payload = {'1', ' ', '2', ' ', '3', 0};
  calibration.insert(calibration.end(), payload.begin(), payload.end());
  EXPECT_EQ(Received(), calibration);
}

TEST_F(ServicePipeLinkTest, OverlongAndUnknownRepliesAreDroppedAndTheLinkGoesOn) {
  StartService();
  OpenLink();
  auto claimed = std::async(std::launch::async, [&] { return link_->SendCloseDevice(); });
  ASSERT_EQ(Received(), PidMessage("closedevice"));
  Bytes long_reply = Text("replyclosedevice");
  // The beginning matches the awaited answer, so only the length can get this reply dropped. The
  // limit lies between 1024, also dropped, and 1023, accepted below.
  long_reply.resize(2000, 'x');
  Reply(long_reply);
  Bytes exactly_1024 = Text("replyclosedevice");
  exactly_1024.resize(1024, 'y');
  Reply(exactly_1024);
  Reply(Text("replyclose"));  // too short to be the answer
  Reply(Text("hello"));
  // Waits until all four have been read; otherwise the check that the claim is still waiting could
  // pass merely by being early.
  ASSERT_TRUE(RepliesRead(4));
  // A wait of zero only asks whether the call has finished: timeout means it is still blocked.
  EXPECT_EQ(claimed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  Bytes longest = Text("replyclosedevice");
  longest.resize(1023, 'z');
  Reply(longest);
  EXPECT_TRUE(claimed.get());
}

TEST_F(ServicePipeLinkTest, WithoutAServiceTheClaimReturnsAfterTwoFailedWrites) {
  OpenLink();  // no time limit: only the failed writes can end the wait
  EXPECT_FALSE(link_->SendCloseDevice());
  EXPECT_FALSE(link_->SendOpenDevice());
  // Closing comes before the log is read, so the link has nothing left to write to it.
  link_->Close();
  const std::string log = Log();
  size_t count = 0;
  size_t as_errors = 0;  // no service is normal for a standalone engine: not an error
  for (size_t at = log.find("write pipe fail:"); at != std::string::npos;
       at = log.find("write pipe fail:", at + 1)) {
    ++count;
    // Finds the start of the line holding this match, or 0 on the first line, because the level
    // stands before the text.
    const size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    if (log.substr(line, at - line).find("[ERROR]:") != std::string::npos) ++as_errors;
  }
  // Two calls with two failed writes each.
  EXPECT_EQ(count, 4u) << log;
  EXPECT_EQ(as_errors, 0u) << log;
}

TEST_F(ServicePipeLinkTest, TheWaitEndsAtItsLimitWhenTheServiceDoesNotAnswer) {
  StartService();
  OpenLink(20);
  // The limit is 20 ms and nobody answers. The request is nevertheless delivered: giving up the
  // wait does not take it back.
  EXPECT_FALSE(link_->SendCloseDevice());
  EXPECT_EQ(Received(), PidMessage("closedevice"));
}

TEST_F(ServicePipeLinkTest, ReopensAfterCloseAndRefusesOverlongMessages) {
  StartService();
  OpenLink();
  link_->Close();
  EXPECT_FALSE(link_->IsOpen());
  ASSERT_TRUE(link_->Open(kServicePipeName, kServiceReplyPipeName));
  // The payload alone is 4096 bytes and the command comes on top; the refusal shows at once in the
  // result of Queue.
  EXPECT_FALSE(link_->Queue("calibration", std::string(4096, 'x').data(), 4096));
  ASSERT_TRUE(link_->Queue("calibration", "", 0));
  // With a payload length of 0 just the command and its NUL are sent, 12 bytes, without a second
  // NUL.
  EXPECT_EQ(Received(), Bytes({'c', 'a', 'l', 'i', 'b', 'r', 'a', 't', 'i', 'o', 'n', 0}));
}

}  // namespace
}  // namespace foundation_service_pipe_link_test
