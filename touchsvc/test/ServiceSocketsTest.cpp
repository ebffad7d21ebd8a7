// The worker on real sockets in a temporary system folder, with clients in other
// processes and the touch engine's own link.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/test/ScopedEnv.h"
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
  RunningWorker(svctest::RecordingFeed* feed, const std::string& folder, ServicePipeTakeOver take_over = nullptr)
      : pipes_(platform::PipeScope::kSystem, std::move(take_over)) {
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
  const SystemServicePipes& pipes() const { return pipes_; }

 private:
  svctest::RecordingKeeper keeper_;
  SystemServicePipes pipes_;
  std::unique_ptr<ServiceWorker> worker_;
  platform::Thread thread_;
};

// A SOCK_SEQPACKET socket bound at `path` and listening: another process's server
// under one of the service's names. -1 when it cannot be made.
int ListeningSocketAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = folder_.path() + "/run";
    ASSERT_EQ(mkdir(run_.c_str(), 0770), 0);
    runtime_env_.emplace("KAVREL_SYSTEM_RUNTIME_DIR", run_);
  }
  void TearDown() override { runtime_env_.reset(); }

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
  std::optional<device_test::ScopedEnv> runtime_env_;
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

// An earlier client's reply connection stays open after its server is gone (a child
// it forked holds it): a new claimer that serves the reply pipe still gets its answer.
TEST_F(SocketsTest, ANewClaimerIsAnsweredThoughAnOldReplyConnectionLivesOn) {
  RunningWorker service(&feed_, folder_.path());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  const std::string reply_path = run_ + "/" + kServiceReplyPipeName;
  const int old_server = ListeningSocketAt(reply_path);
  ASSERT_GE(old_server, 0);
  pollfd waiting{old_server, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 10000), 1);  // the service's "servicerunning" comes
  const int old_connection = accept4(old_server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(old_connection, 0);
  close(old_server);
  unlink(reply_path.c_str());

  auto reply = platform::CreatePipeServer(kServiceReplyPipeName, platform::PipeDirection::kInbound, nullptr,
                                          platform::PipeScope::kSystem);
  ASSERT_TRUE(reply);
  auto claimer = platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                                    platform::PipeScope::kSystem);
  ASSERT_TRUE(claimer);
  const std::string claim = "closedevice" + std::string(1, '\0') + std::to_string(getpid()) + std::string(1, '\0');
  ASSERT_TRUE(claimer->Write(claim.data(), claim.size(), true).ok());
  ASSERT_TRUE(reply->Connect(10000).ok()) << "the answer went to the old connection";
  char buffer[64];
  const platform::PipeResult r = reply->Read(buffer, sizeof(buffer), 10000);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buffer, r.bytes), std::string("replyclosedevice\0", 17));
  EXPECT_EQ(service.worker().ClaimedProcessId(), static_cast<uint32_t>(getpid()));
  close(old_connection);
}

// One client connects and says nothing; the next one's claim is still read at once,
// and the silent one learns it was let go when it writes.
TEST_F(SocketsTest, ASilentClientDoesNotHoldThePipe) {
  SystemServicePipes pipes;
  std::string error;
  ASSERT_TRUE(pipes.CreateServicePipe(&error)) << error;
  auto silent = platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                                   platform::PipeScope::kSystem);
  ASSERT_TRUE(silent);
  EXPECT_EQ(pipes.ReadServiceMessage(1024).kind, ServicePipeRead::Kind::kNone);  // the silent one is served
  auto claimer = platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                                    platform::PipeScope::kSystem);
  ASSERT_TRUE(claimer);
  const std::string claim("closedevice\0" "42\0", 15);
  ASSERT_TRUE(claimer->Write(claim.data(), claim.size(), true).ok());
  const ServicePipeRead read = pipes.ReadServiceMessage(1024);
  ASSERT_EQ(read.kind, ServicePipeRead::Kind::kMessage);
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), claim);
  EXPECT_EQ(read.peer_pid, getpid());
  EXPECT_EQ(silent->Write("x", 1, false).status, platform::PipeStatus::kBroken);
  pipes.CloseServicePipe();
}

// A member of the group serves a socket under the service's name while the service
// is away. The service's rule decides: here it takes the name from this test's own
// user, which stands for a member that is not root (the real rule takes it from any
// holder but root, and only when the service runs as root).
TEST_F(SocketsTest, TheServiceTakesItsNameBackFromAMemberWhoHeldIt) {
  const std::string service_path = run_ + "/" + kServicePipeName;
  const int squatter = ListeningSocketAt(service_path);
  ASSERT_GE(squatter, 0);

  // The default rule leaves the name to a holder that is root, or to anyone when the
  // service is not root.
  EXPECT_FALSE(RootTakesNameFromUsers(platform::PipeNameHolder{1, 0}));
  EXPECT_FALSE(RootTakesNameFromUsers(platform::PipeNameHolder{1, -1}));
  EXPECT_EQ(RootTakesNameFromUsers(platform::PipeNameHolder{1, 1000}), geteuid() == 0);
  {
    SystemServicePipes plain;
    std::string error;
    EXPECT_FALSE(plain.CreateServicePipe(&error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
  }

  std::vector<platform::PipeNameHolder> asked;
  std::mutex asked_mutex;
  RunningWorker service(&feed_, folder_.path(), [&](const platform::PipeNameHolder& holder) {
    std::lock_guard lock(asked_mutex);
    asked.push_back(holder);
    return holder.uid == static_cast<long>(geteuid());
  });
  ASSERT_TRUE(service.worker().PipeHeld());
  {
    std::lock_guard lock(asked_mutex);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].pid, static_cast<long>(getpid()));
  }
  feed_.closed_.Reset();
  auto claimer = platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                                    platform::PipeScope::kSystem);
  ASSERT_TRUE(claimer);
  const std::string claim = "closedevice" + std::string(1, '\0') + std::to_string(getpid()) + std::string(1, '\0');
  ASSERT_TRUE(claimer->Write(claim.data(), claim.size(), true).ok());
  ASSERT_TRUE(feed_.closed_.Wait(10000)) << "the claim went to the old holder";
  EXPECT_EQ(service.worker().ClaimedProcessId(), static_cast<uint32_t>(getpid()));
  close(squatter);
}

// The machine's load, for the failure messages of waits that allow for it.
std::string Load() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) return "load unknown";
  return "load " + std::to_string(load[0]) + " " + std::to_string(load[1]) + " " + std::to_string(load[2]);
}

// Ends a child this test started, however the test ends.
struct EndsChild {
  ~EndsChild() {
    if (child && child->IsRunning()) {
      child->Terminate();
      child->Wait(10000);
    }
  }
  platform::Process* child;
};

// One process opens and closes about 500 connections a second; a claim from another
// process is still read and answered, and the flooder is logged once while each of
// its later connections is dropped unread.
TEST_F(SocketsTest, AClaimGetsThroughAFloodOfConnectionsAndTheFlooderIsLoggedOnce) {
  RunningWorker service(&feed_, folder_.path());
  ASSERT_TRUE(feed_.opened_.Wait(10000));
  std::unique_ptr<platform::Process> flooder = platform::Process::Start({KAVREL_TOUCHSVC_CLAIM_CLIENT, "flood", "-"});
  ASSERT_TRUE(flooder);
  const EndsChild end_flooder{flooder.get()};
  const PipeFloodGate& gate = service.pipes().FloodGate();
  // Generous limits: they only allow for a loaded machine.
  for (int waited = 0; gate.Dropped() < 200 && waited < 60000; waited += 10) platform::SleepMs(10);
  ASSERT_GE(gate.Dropped(), 200u) << Load();

  const std::string answer = folder_.path() + "/answer-flood";
  ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
  const int fifo = open(answer.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  feed_.closed_.Reset();
  std::unique_ptr<platform::Process> client = platform::Process::Start({KAVREL_TOUCHSVC_CLAIM_CLIENT, "exit", answer});
  ASSERT_TRUE(client);
  const EndsChild end_client{client.get()};
  ASSERT_TRUE(feed_.closed_.Wait(30000)) << "the claim was not read under the flood; " << Load();
  EXPECT_EQ(ReadFifo(fifo), std::string("replyclosedevice\0", 17));
  EXPECT_EQ(service.worker().ClaimedProcessId(), static_cast<uint32_t>(client->Id()));
  ASSERT_TRUE(client->Wait(30000));
  EXPECT_EQ(client->ExitCode(), 0);
  const uint64_t dropped = gate.Dropped();
  for (int waited = 0; gate.Dropped() < dropped + 100 && waited < 60000; waited += 10) platform::SleepMs(10);
  EXPECT_GE(gate.Dropped(), dropped + 100) << "the flood went on, and so do its drops; " << Load();
  EXPECT_EQ(gate.FloodsLogged(), 1u);
  ASSERT_TRUE(flooder->Terminate());
  ASSERT_TRUE(flooder->Wait(10000));
  close(fifo);
}

// The system folder is shared with the group: what a member may leave under the
// service's names is never followed or served, and a removed socket is made again.
TEST_F(SocketsTest, NamesInTheSystemFolderAreCheckedNotFollowed) {
  const std::string service_path = run_ + "/" + kServicePipeName;
  const std::string reply_path = run_ + "/" + kServiceReplyPipeName;
  // A socket of a private folder elsewhere, reachable only through a link.
  const std::string hidden = folder_.path() + "/hidden";
  ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
  device_test::SetEnvWhileQuiet("KAVREL_SYSTEM_RUNTIME_DIR", hidden);
  auto target = platform::CreatePipeServer(kServiceReplyPipeName, platform::PipeDirection::kInbound, nullptr,
                                           platform::PipeScope::kSystem);
  ASSERT_TRUE(target);
  const std::string target_file = hidden + "/secret";
  ASSERT_EQ(close(open(target_file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  device_test::SetEnvWhileQuiet("KAVREL_SYSTEM_RUNTIME_DIR", run_);

  // The reply pipe: a link to a socket, a plain file, another user's socket.
  SystemServicePipes pipes;
  ASSERT_EQ(symlink((hidden + "/" + kServiceReplyPipeName).c_str(), reply_path.c_str()), 0);
  EXPECT_NE(pipes.OpenReplyPipe(), 0);
  EXPECT_FALSE(target->Connect(0).ok());  // nothing reached the socket behind the link
  ASSERT_EQ(unlink(reply_path.c_str()), 0);
  ASSERT_EQ(close(open(reply_path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_NE(pipes.OpenReplyPipe(), 0);
  ASSERT_EQ(unlink(reply_path.c_str()), 0);
  {
    auto stranger = platform::CreatePipeServer(kServiceReplyPipeName, platform::PipeDirection::kInbound, nullptr,
                                               platform::PipeScope::kSystem);
    ASSERT_TRUE(stranger);
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(reply_path.c_str(), 65534, 65534), 0);
      EXPECT_NE(pipes.OpenReplyPipe(), 0);
      ASSERT_EQ(lchown(reply_path.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(pipes.OpenReplyPipe(), 0);  // the same socket, owned by the service's own user
    pipes.CloseReplyPipe();
  }

  // The service pipe: a link under its name is neither replaced nor followed.
  ASSERT_EQ(symlink(target_file.c_str(), service_path.c_str()), 0);
  std::string error;
  EXPECT_FALSE(pipes.CreateServicePipe(&error));
  struct stat st{};
  ASSERT_EQ(stat(target_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(unlink(service_path.c_str()), 0);

  ASSERT_TRUE(pipes.CreateServicePipe(&error)) << error;
  ASSERT_EQ(lstat(service_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_TRUE(pipes.ServicePipeValid());
  // Removed: the server knows it, and the one made again is reachable.
  ASSERT_EQ(unlink(service_path.c_str()), 0);
  EXPECT_FALSE(pipes.ServicePipeValid());
  ASSERT_TRUE(pipes.CreateServicePipe(&error)) << error;
  EXPECT_TRUE(pipes.ServicePipeValid());
  EXPECT_TRUE(platform::OpenPipe(kServicePipeName, platform::PipeDirection::kInbound, nullptr,
                                 platform::PipeScope::kSystem));
  pipes.CloseServicePipe();
  EXPECT_EQ(lstat(service_path.c_str(), &st), -1);
}

}  // namespace
}  // namespace touchsvc_service_sockets_test
