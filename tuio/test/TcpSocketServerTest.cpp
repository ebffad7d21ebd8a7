#include "tuio/TcpSocketServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tuio/test/LoopbackPeers.h"
#include "tuio/test/TuioTestSupport.h"

namespace tuio_tcp_socket_server_test {
namespace {

using looptest::Recorder;
using namespace std::string_literals;

struct Received {
  int socket;
  std::string text;
  std::thread::id thread;
};

class RecordingServer : public JY_KV_Service::TcpSocketServer {
 public:
  RecordingServer() { SetBindAddress("127.0.0.1"); }
  ~RecordingServer() override { Stop(); }

  Recorder<int> connects;
  Recorder<int> disconnects;
  Recorder<Received> messages;

 protected:
  void OnConnect(int socket) override { connects.Add(socket); }
  void OnDisconnect(int socket) override { disconnects.Add(socket); }
  void OnMessage(int socket, const std::string& text) override {
    messages.Add({socket, text, std::this_thread::get_id()});
  }
};

class TcpSocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.Start(0), 0); }
  void TearDown() override {
    server_.Stop();
    for (int fd : peers_) close(fd);
  }
  int Connect() {
    const int fd = looptest::ConnectTo(server_.Port());
    EXPECT_GE(fd, 0);
    peers_.push_back(fd);
    return fd;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Received& r : server_.messages.Items()) texts.push_back(r.text);
    return texts;
  }

  RecordingServer server_;
  std::vector<int> peers_;
};

TEST_F(TcpSocketServerTest, MessagesArriveWholeAndInOrderOnOneThread) {
  const int peer = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(1));
  ASSERT_TRUE(looptest::SendAll(peer, "ab"));
  ASSERT_TRUE(looptest::SendAll(peer, "c\0de"s));
  ASSERT_TRUE(looptest::SendAll(peer, "\0"s));
  ASSERT_TRUE(looptest::SendAll(peer, "one\0two\0\0"s));
  ASSERT_TRUE(server_.messages.WaitForCount(5));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"abc", "de", "one", "two", ""}));
  const auto items = server_.messages.Items();
  for (const Received& r : items) EXPECT_EQ(r.thread, items[0].thread);
  EXPECT_NE(items[0].thread, std::this_thread::get_id());
}

TEST_F(TcpSocketServerTest, PolicyRequestIsAnsweredToAnOutsideClient) {
  // socat sends the request in capitals with its NUL and prints what comes back.
  const std::string command = "printf '<POLICY-FILE-REQUEST/>\\000' | socat -t 1 - TCP:127.0.0.1:" +
                              std::to_string(server_.Port()) + " 2>/dev/null";
  const std::string reply = looptest::RunCommand(command);
  EXPECT_EQ(reply, "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"" +
                       std::to_string(server_.Port()) + "\"/></cross-domain-policy>" + "\0"s);
  ASSERT_TRUE(server_.disconnects.WaitForCount(1));
  EXPECT_EQ(server_.messages.Count(), 0u);

  // With a trailing blank it is an ordinary message.
  const int peer = Connect();
  ASSERT_TRUE(looptest::SendAll(peer, "<policy-file-request/> \0"s));
  ASSERT_TRUE(server_.messages.WaitForCount(1));
  EXPECT_EQ(Texts()[0], "<policy-file-request/> ");
}

TEST_F(TcpSocketServerTest, BroadcastReachesEveryClientAndNothingBeforeStart) {
  RecordingServer idle;
  EXPECT_EQ(idle.Broadcast("nobody"), 0);

  const int a = Connect();
  const int b = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(2));
  server_.Broadcast("first");
  server_.Broadcast("second");
  for (int peer : {a, b}) {
    EXPECT_EQ(looptest::ReadMessages(peer, 2), (std::vector<std::string>{"first", "second"}));
  }
}

TEST_F(TcpSocketServerTest, PeerSendingEndlessTextWithoutNulIsDropped) {
  const int peer = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(1));
  ASSERT_TRUE(looptest::SendAll(peer, "kept\0"s));
  const std::string block(64 * 1024, 'x');
  for (size_t sent = 0; sent <= TcpTextFraming::kMaxPendingBytes; sent += block.size()) {
    if (!looptest::SendAll(peer, block)) break;  // the server may close while we still send
  }
  EXPECT_TRUE(looptest::PeerClosedWithin(peer));
  ASSERT_TRUE(server_.disconnects.WaitForCount(1));
  EXPECT_EQ(Texts(), std::vector<std::string>{"kept"});
  EXPECT_EQ(server_.ClientCount(), 0u);
}

TEST_F(TcpSocketServerTest, SixtyFifthClientIsAcceptedOnlyAfterOneLeaves) {
  std::vector<int> peers;
  for (size_t i = 0; i < JY_KV_Service::TcpSocketServer::kMaxClients; ++i) {
    peers.push_back(Connect());
    ASSERT_TRUE(server_.connects.WaitForCount(i + 1));  // stay within the listen backlog
  }
  const int extra = Connect();  // completes in the listen backlog
  ASSERT_GE(extra, 0);
  // A message from a listed client is handled after the extra connection was
  // pending, so had the listening socket been watched the extra one would be in.
  ASSERT_TRUE(looptest::SendAll(peers[0], "ping\0"s));
  ASSERT_TRUE(server_.messages.WaitForCount(1));
  EXPECT_EQ(server_.connects.Count(), 64u);
  EXPECT_EQ(server_.ClientCount(), 64u);

  close(peers[5]);
  peers_.erase(std::find(peers_.begin(), peers_.end(), peers[5]));
  ASSERT_TRUE(server_.connects.WaitForCount(65));
  EXPECT_EQ(server_.disconnects.Count(), 1u);
  EXPECT_EQ(server_.ClientCount(), 64u);
  server_.Broadcast("welcome");
  EXPECT_EQ(looptest::ReadMessages(extra, 1), std::vector<std::string>{"welcome"});
}

TEST_F(TcpSocketServerTest, SlowReaderGetsEveryByteOnceAndInOrder) {
  const int peer = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(1));
  // Far more than the socket buffers hold, so sends go partial and queue up.
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(std::to_string(i) + ":" + std::string(50000 + i, static_cast<char>('a' + i % 26)));
    server_.Broadcast(sent.back());
  }
  EXPECT_EQ(looptest::ReadMessages(peer, sent.size(), 60000), sent);
}

TEST_F(TcpSocketServerTest, PartSentTextsAreFinishedOnceAndInOrder) {
  // A reader with a small receive buffer that reads nothing yet. A text larger than
  // every socket buffer together cannot leave in one send: its unsent rest is put
  // back at the front of the queue, and what is broadcast meanwhile waits behind it.
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  peers_.push_back(peer);
  const int small = 4096;
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server_.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_TRUE(server_.connects.WaitForCount(1));

  auto pattern = [](int seed, size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
    return text;
  };
  const std::vector<std::string> sent = {pattern(1, 8u << 20), "short", pattern(2, 8u << 20), "end"};
  server_.Broadcast(sent[0]);
  // The first text went out in part; its rest is queued, and nothing moves while
  // the reader waits.
  EXPECT_TRUE(looptest::Eventually([&] { return server_.PendingCount() == 1; }));
  for (size_t i = 1; i < sent.size(); ++i) server_.Broadcast(sent[i]);
  EXPECT_TRUE(looptest::Eventually([&] { return server_.PendingCount() == 4; }));
  // The reader starts: every byte arrives once, in order.
  EXPECT_EQ(looptest::ReadMessages(peer, sent.size(), 60000), sent);
  EXPECT_TRUE(looptest::Eventually([&] { return server_.PendingCount() == 0; }));
}

// A client that reads nothing: once its cache is full every further message is
// dropped, and the log says so once, not once per message.
TEST_F(TcpSocketServerTest, CacheOverflowOfAClientThatNeverReadsIsLoggedRateLimited) {
  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  peers_.push_back(peer);
  const int small = 4096;
  ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server_.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_TRUE(server_.connects.WaitForCount(1));
  // A text larger than every socket buffer stays partly sent, so what follows waits.
  server_.Broadcast(std::string(8u << 20, 'x'));
  ASSERT_TRUE(looptest::Eventually([&] { return server_.PendingCount() == 1; }));

  tuio_test::LogCapture log;
  const size_t beyond = 300;
  for (size_t i = 0; i < JY_KV_Service::TcpSocketServer::kMaxCachedMessages + beyond; ++i) server_.Broadcast("m");
  EXPECT_EQ(static_cast<int>(JY_KV_Service::TcpSocketServer::kMaxCachedMessages), server_.PendingCount());
  const std::string text = log.Text();
  EXPECT_EQ(1, tuio_test::LogCapture::Count(text, "socket cache overflow of socket:")) << text;
}

TEST_F(TcpSocketServerTest, AResetSeenByBothThreadsIsAnnouncedOnce) {
  const int peer = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(1));
  // Fill the socket buffers so that messages wait in the send queue, then reset.
  const std::string big(200000, 'z');
  for (int i = 0; i < 40; ++i) server_.Broadcast(big);
  const linger reset_on_close{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof(reset_on_close));
  close(peer);
  peers_.clear();
  ASSERT_TRUE(server_.disconnects.WaitForCount(1));
  for (int i = 0; i < 5; ++i) server_.Broadcast(big);  // nobody to send to any more

  // A new client that gets a message shows that both threads have moved on.
  const int next = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(2));
  server_.Broadcast("after");
  EXPECT_EQ(looptest::ReadMessages(next, 1), std::vector<std::string>{"after"});
  EXPECT_EQ(server_.disconnects.Count(), 1u);
  EXPECT_EQ(server_.ClientCount(), 1u);
}

TEST_F(TcpSocketServerTest, StopAnnouncesEveryClientOnceAndClosesIt) {
  const int a = Connect();
  const int b = Connect();
  ASSERT_TRUE(server_.connects.WaitForCount(2));
  server_.Stop();
  EXPECT_EQ(server_.disconnects.Count(), 2u);
  EXPECT_TRUE(looptest::PeerClosedWithin(a));
  EXPECT_TRUE(looptest::PeerClosedWithin(b));
  EXPECT_FALSE(server_.IsListening());
  server_.Stop();
  EXPECT_EQ(server_.disconnects.Count(), 2u);

  // A restarted server serves again, and a reused socket number starts clean.
  ASSERT_EQ(server_.Start(0), 0);
  const int c = Connect();
  ASSERT_TRUE(looptest::SendAll(c, "half"));
  close(c);
  peers_.pop_back();
  ASSERT_TRUE(server_.disconnects.WaitForCount(3));
  const int d = Connect();
  ASSERT_TRUE(looptest::SendAll(d, "whole\0"s));
  ASSERT_TRUE(server_.messages.WaitForCount(1));
  EXPECT_EQ(Texts(), std::vector<std::string>{"whole"});
}

TEST(TcpSocketServerStartTest, RefusesABusyPortAndABadAddress) {
  RecordingServer first;
  ASSERT_EQ(first.Start(0), 0);
  RecordingServer second;
  EXPECT_EQ(second.Start(first.Port()), -1);
  EXPECT_FALSE(second.IsListening());

  RecordingServer named;
  named.SetBindAddress("localhost");  // an address, not a name, is expected
  EXPECT_EQ(named.Start(0), -1);
}

TEST(TcpSocketServerStartTest, LocalAddressIsDottedOrEmpty) {
  const std::string address = JY_KV_Service::GetLocalAddress();
  if (!address.empty()) {
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  }
}

}  // namespace
}  // namespace tuio_tcp_socket_server_test
