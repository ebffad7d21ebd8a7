/*
 * Drives a real client over loopback TCP and checks its connecting, message delivery, keep-alive,
 * reconnecting and shutdown. The client under test records its callbacks together with the thread
 * they ran on, and the tests wait for a recorded count before they look at the entries, because
 * most callbacks arrive on background threads. The far end is either a bare socket accepted from
 * the fixture's listener, which lets a test send exact bytes or hang up, or a full server object
 * that can be stopped and restarted on one port.
 */
#include "tuio/SocketClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tuio/TcpSocketServer.h"
#include "tuio/test/LoopbackPeers.h"

namespace tuio_socket_client_test {
namespace {

using looptest::Recorder;
using namespace std::string_literals;

// The give-up test also derives its waiting time from this reconnect_ms, so changing the value
// changes how long that test listens for an unwanted attempt.
constexpr JY_KV_Service::SocketClient::Timing kQuick{100, 50, 100};

class RecordingClient : public JY_KV_Service::SocketClient {
 public:
  explicit RecordingClient(bool give_up_on_loss = false)
      : SocketClient(kQuick), give_up_on_loss_(give_up_on_loss) {}
  // Disconnecting has to happen in this destructor: once it has finished, the recorders are
  // destroyed and virtual calls no longer reach the overrides below, while a client thread could
  // still be reporting.
  ~RecordingClient() override { Disconnect(); }

  Recorder<std::thread::id> connects;
  Recorder<std::thread::id> disconnects;
  Recorder<std::pair<std::string, std::thread::id>> messages;

  using SocketClient::OpenConnection;

 protected:
  void OnConnect() override { connects.Add(std::this_thread::get_id()); }
  int OnDisconnect() override {
    // Runs before the entry is added, so a test that sees one recorded disconnect knows that this
    // call has already returned.
    if (give_up_on_loss_) Disconnect();  // from the client's own receive thread
    disconnects.Add(std::this_thread::get_id());
    return 0;
  }
  int OnMessage(const std::string& text) override {
    messages.Add({text, std::this_thread::get_id()});
    return 0;
  }

 private:
  // Const because it is read on the client's receive thread while the test thread runs.
  const bool give_up_on_loss_;
};

class SocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = looptest::ListenOnFreePort(&port_);
    ASSERT_GE(listener_, 0);
  }
  void TearDown() override {
    // A test that closes the peer itself must set `peer_` back to -1, or the descriptor would be
    // closed twice here.
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
  }
  int listener_ = -1;
  int port_ = 0;
  int peer_ = -1;
};

TEST_F(SocketClientTest, DeliversWholeMessagesInOrderOnTheHandlerThread) {
  RecordingClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", port_), 0);
  peer_ = looptest::AcceptWithin(listener_);
  ASSERT_GE(peer_, 0);
  // The `s` suffix keeps the embedded NULs; a plain literal turned into a string would stop at the
  // first one.
  ASSERT_TRUE(looptest::SendAll(peer_, "abc\0"s));             // read as 3 + 1 bytes
  ASSERT_TRUE(looptest::SendAll(peer_, "\0first\0second\0"s));  // the lone NUL is dropped
  ASSERT_TRUE(client.messages.WaitForCount(3));
  const auto items = client.messages.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].first, "abc");
  EXPECT_EQ(items[1].first, "first");
  EXPECT_EQ(items[2].first, "second");
  // Every message must carry the same thread id, and that id must not be the test's own.
  for (const auto& item : items) {
    EXPECT_EQ(item.second, items[0].second);
    EXPECT_NE(item.second, std::this_thread::get_id());
  }
  EXPECT_EQ(client.connects.Items().at(0), std::this_thread::get_id());  // first connect: the caller
}

TEST_F(SocketClientTest, SendsAKeepAliveNulWhenTheLineIsQuiet) {
  RecordingClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", port_), 0);
  peer_ = looptest::AcceptWithin(listener_);
  ASSERT_GE(peer_, 0);
  // Starts as something other than NUL, so the final check proves that a byte was really received.
  char byte = 'x';
  pollfd entry{peer_, POLLIN, 0};
  ASSERT_EQ(poll(&entry, 1, looptest::kWaitMs), 1);
  ASSERT_EQ(recv(peer_, &byte, 1, 0), 1);
  EXPECT_EQ(byte, '\0');
}

TEST_F(SocketClientTest, ConnectsWhenTheServerComesUpAndReconnectsAfterALoss) {
  const int port = looptest::FreePort();
  RecordingClient client;
  // Returns 0 although nothing accepts the connection: the call starts the client, and later
  // attempts are made in the background.
  ASSERT_EQ(client.Connect("127.0.0.1", port), 0);  // nobody listens yet
  EXPECT_FALSE(client.IsConnected());

  JY_KV_Service::TcpSocketServer server;
  server.SetBindAddress("127.0.0.1");
  ASSERT_EQ(server.Start(port), 0);
  ASSERT_TRUE(client.connects.WaitForCount(1));
  EXPECT_NE(client.connects.Items()[0], std::this_thread::get_id());  // the reconnect thread

  server.Stop();  // closes the connection
  ASSERT_TRUE(client.disconnects.WaitForCount(1));
  ASSERT_EQ(server.Start(port), 0);
  ASSERT_TRUE(client.connects.WaitForCount(2));
  EXPECT_EQ(client.disconnects.Count(), 1u);
  // The client can report its connection before the server has listed it, and a broadcast sent in
  // that gap would miss it.
  ASSERT_TRUE(looptest::Eventually([&] { return server.ClientCount() == 1; }));
  server.Broadcast("back");
  ASSERT_TRUE(client.messages.WaitForCount(1));
  EXPECT_EQ(client.messages.Items()[0].first, "back");
  client.Disconnect();
  server.Stop();
}

TEST_F(SocketClientTest, GivingUpFromItsOwnThreadStopsReconnecting) {
  RecordingClient client(/*give_up_on_loss=*/true);
  ASSERT_EQ(client.Connect("127.0.0.1", port_), 0);
  peer_ = looptest::AcceptWithin(listener_);
  ASSERT_GE(peer_, 0);
  close(peer_);
  peer_ = -1;
  ASSERT_TRUE(client.disconnects.WaitForCount(1));
  EXPECT_FALSE(client.IsConnected());
  // No new attempt reaches the listener after several reconnect periods.
  EXPECT_LT(looptest::AcceptWithin(listener_, 5 * static_cast<int>(kQuick.reconnect_ms)), 0);
  // Still the first connect alone, so the wait above saw neither an accepted connection nor a
  // recorded one.
  EXPECT_EQ(client.connects.Count(), 1u);
  // And the client can be connected again by its owner.
  ASSERT_EQ(client.Connect("127.0.0.1", port_), 0);
  peer_ = looptest::AcceptWithin(listener_);
  EXPECT_GE(peer_, 0);
  EXPECT_TRUE(client.connects.WaitForCount(2));
}

TEST_F(SocketClientTest, ServerFloodingWithoutNulIsDropped) {
  RecordingClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", port_), 0);
  peer_ = looptest::AcceptWithin(listener_);
  ASSERT_GE(peer_, 0);
  const std::string block(64 * 1024, 'x');
  // The loop ends with more than kMaxPendingBytes sent, since `sent` must pass the cap to stop it.
  // A failed send also ends it, because the client may hang up midway.
  for (size_t sent = 0; sent <= TcpTextFraming::kMaxPendingBytes; sent += block.size()) {
    if (!looptest::SendAll(peer_, block)) break;
  }
  ASSERT_TRUE(client.disconnects.WaitForCount(1, 60000));
  EXPECT_TRUE(looptest::PeerClosedWithin(peer_));
  EXPECT_EQ(client.messages.Count(), 0u);
}

TEST_F(SocketClientTest, OnlyDottedAddressesAreTried) {
  RecordingClient client;
  // Calls the single connection attempt directly, so the result of each try is visible instead of
  // being hidden by retries. A host name fails even though the listener is up.
  EXPECT_NE(client.OpenConnection("localhost", port_), 0);
  EXPECT_NE(client.OpenConnection("127.0.0.1", looptest::FreePort()), 0);  // refused
  EXPECT_EQ(client.OpenConnection("127.0.0.1", port_), 0);
  EXPECT_TRUE(client.IsConnected());
}

TEST(SocketClientIdleTest, DisconnectWhileUnreachableAndWithoutConnect) {
  RecordingClient never;
  // Disconnecting a client that was never connected must simply return; its destructor then does
  // it a second time.
  never.Disconnect();
  RecordingClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", looptest::FreePort()), 0);
  // Stops a client that is still retrying against a port without a listener; the wait between
  // attempts must not hold this up for good.
  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.connects.Count(), 0u);
}

}  // namespace
}  // namespace tuio_socket_client_test
