// The worker on real sockets in a temporary system folder, with clients in other
// processes and the touch engine's own link.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/ServicePipeLink.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "touchsvc/ServiceWorker.h"
#include "touchsvc/test/ServiceTestSupport.h"

namespace touchsvc_service_sockets_test {
namespace {

class RunningWorker {
 public:
  RunningWorker(svctest::RecordingFeed* feed, const std::string& folder) {
    ServiceWorkerSetup setup;
    setup.feed = feed;
    setup.relay = &keeper_;
    setup.pipes = &pipes_;
    setup.service_folder = folder + "/";
    worker_ = std::make_unique<ServiceWorker>(std::move(setup));
    thread_.Start([this] { worker_->Run(); }, "TestWorker");
    // The frame is opened before the service pipe is made; the first cycle begins only
    // once both are done, so a client started after it finds the pipe listening.
    for (int waited = 0; worker_->Cycles() == 0 && waited < 10000; waited += 5) platform::SleepMs(5);
  }
  ~RunningWorker() {
    worker_->StopEvent().Set();
    thread_.Join();
  }
  ServiceWorker& worker() { return *worker_; }

 private:
  svctest::RecordingKeeper keeper_;
  SystemServicePipes pipes_;
  std::unique_ptr<ServiceWorker> worker_;
  platform::Thread thread_;
};

class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = folder_.path() + "/run";
    ASSERT_EQ(mkdir(run_.c_str(), 0770), 0);
    setenv("KAVREL_SYSTEM_RUNTIME_DIR", run_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KAVREL_SYSTEM_RUNTIME_DIR"); }

  // Listens on the reply pipe until one message arrives; its bytes, or "" after 10 s.
  std::string NextReply() {
    auto reply = platform::CreatePipeServer(kServiceReplyPipeName, platform::PipeDirection::kInbound, nullptr,
                                            platform::PipeScope::kSystem);
    if (!reply || !reply->Connect(10000).ok()) return {};
    char buffer[64];
    const platform::PipeResult r = reply->Read(buffer, sizeof(buffer), 10000);
    return r.ok() ? std::string(buffer, r.bytes) : std::string();
  }

  svctest::TempFolder folder_{"touchsvc-sockets"};
  std::string run_;
  svctest::RecordingFeed feed_;
};

// Reads what the client writes into the FIFO at `path`, waiting up to 10 s.
std::string ReadFifo(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return {};
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST_F(SocketsTest, AClaimThatEndsAnyWayLeavesTheFrameUnclaimedWithinThreeCycles) {
  RunningWorker service(&feed_, folder_.path());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  for (const char* mode : {"exit", "hold", "die"}) {
    SCOPED_TRACE(mode);
    const std::string answer = folder_.path() + "/answer-" + mode;
    ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
    const int fifo = open(answer.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    feed_.closed_.Reset();
    std::unique_ptr<platform::Process> client =
        platform::Process::Start({KAVREL_TOUCHSVC_CLAIM_CLIENT, mode, answer});
    ASSERT_TRUE(client);
    ASSERT_TRUE(feed_.closed_.Wait(10000));  // the claim closed the frame
    feed_.opened_.Reset();
    if (std::string(mode) != "die") {
      EXPECT_EQ(ReadFifo(fifo), std::string("replyclosedevice\0", 17));
    }
    if (std::string(mode) == "hold") {
      EXPECT_EQ(service.worker().ClaimedProcessId(), static_cast<uint32_t>(client->Id()));
      ASSERT_TRUE(client->Terminate());
    }
    ASSERT_TRUE(client->Wait(10000));
    if (std::string(mode) == "exit") {
      EXPECT_EQ(client->ExitCode(), 0);
    }
    const uint64_t ended_at = service.worker().Cycles();
    ASSERT_TRUE(feed_.opened_.Wait(10000));  // reopened
    EXPECT_LE(service.worker().Cycles(), ended_at + 3);
    EXPECT_EQ(service.worker().ClaimedProcessId(), 0u);
    EXPECT_EQ(NextReply(), std::string("servicerunning\0", 15));
    close(fifo);
  }
}

TEST_F(SocketsTest, TheEnginesLinkClaimsGivesBackAndClaimsAgainAfterAServiceRestart) {
  // The service answers; a long wait only allows for a loaded machine.
  ServicePipeLink::Options options;
  options.reply_wait_ms = 20000;
  ServicePipeLink link(options);
  auto service = std::make_unique<RunningWorker>(&feed_, folder_.path());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  ASSERT_TRUE(link.Open(kServicePipeName, kServiceReplyPipeName));
  feed_.closed_.Reset();
  EXPECT_TRUE(link.SendCloseDevice());
  EXPECT_EQ(service->worker().ClaimedProcessId(), static_cast<uint32_t>(getpid()));
  // The service restarts while the link holds the frame: its "servicerunning" makes the
  // link claim again.
  service.reset();
  feed_.closed_.Reset();
  service = std::make_unique<RunningWorker>(&feed_, folder_.path());
  ASSERT_TRUE(feed_.closed_.Wait(10000));
  EXPECT_EQ(service->worker().ClaimedProcessId(), static_cast<uint32_t>(getpid()));
  feed_.opened_.Reset();
  EXPECT_TRUE(link.SendOpenDevice());
  EXPECT_EQ(service->worker().ClaimedProcessId(), 0u);
  link.Close();
}

}  // namespace
}  // namespace touchsvc_service_sockets_test
