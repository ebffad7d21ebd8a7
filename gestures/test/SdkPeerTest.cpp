// Who may change the engine over the SDK port: the peer address check.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/SocketPeer.h"
#include "platform/TcpConnection.h"
#include "tuio/TcpSocketServer.h"

namespace gestures_sdk_peer_test {
namespace {

// The table pins the accepted forms: an address in 127.x.x.x, ::1, and an IPv4 loopback address
// behind the ::ffff: prefix. Near misses count as remote, such as the shortened 127.1, the
// overlong 127.0.0.1.5, the unfinished ::ffff: and the name localhost.
TEST(SdkPeerTest, LoopbackAddresses) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},       {"127.255.3.9", true},      {"::1", true},      {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false},       {"::ffff:10.0.0.1", false}, {"0.0.0.0", false}, {"128.0.0.1", false},
      {"", false},               {"localhost", false},       {"::2", false},     {"::", false},
      {"127.0.0.1.5", false},    {"::ffff:", false},         {"fe80::1", false}, {"127.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.loopback, platform::IsLoopbackAddress(c.address)) << c.address;
}

class PeerRecorder : public JY_KV_Service::TcpSocketServer {
 public:
  // Stop has to run here and not be left to the base destructor: OnConnect uses mutex_ and peer_,
  // which are already destroyed when the base destructor runs.
  ~PeerRecorder() override { Stop(); }
  std::string Peer() {
    std::lock_guard<std::mutex> guard(mutex_);
    return peer_;
  }
  platform::Event connected;

 protected:
  void OnConnect(int socket) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      peer_ = platform::SocketPeerAddress(socket);
    }
    // Set after peer_ is stored, so a test that returns from Wait finds the address filled in.
    connected.Set();
  }

 private:
  std::mutex mutex_;
  std::string peer_;
};

TEST(SdkPeerTest, PeerOfALoopbackConnection) {
  PeerRecorder server;
  // Port 0 lets the system pick a free port, which the client then asks for through Port().
  ASSERT_EQ(0, server.Start(0));
  platform::TcpConnection client;
  int error = 0;
  ASSERT_EQ(platform::TcpConnection::ConnectResult::kConnected,
            client.Connect("127.0.0.1", static_cast<uint16_t>(server.Port()), 5000, &error));
  ASSERT_TRUE(server.connected.Wait(5000));
  EXPECT_EQ("127.0.0.1", server.Peer());
  EXPECT_TRUE(platform::IsLoopbackAddress(server.Peer()));
  // A descriptor that is no socket gives an empty address, which the table above treats as not
  // loopback.
  EXPECT_EQ("", platform::SocketPeerAddress(-1));
}

}  // namespace
}  // namespace gestures_sdk_peer_test
