// The UDP socket layer: reconnect after a failed send, sendto failures, binding,
// oversized datagrams, the receive loop, and broadcast.
#include "tuio/UdpSocket.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "tuio/TuioSender.h"
#include "tuio/UdpListeningReceiveSocket.h"
#include "tuio/test/TuioTestSupport.h"

namespace tuio_udp_socket_test {
namespace {

using JY_KV_Service::IpEndpoint;
using JY_KV_Service::kLoopbackAddress;
using tuio_test::LogCapture;
using tuio_test::UdpCapture;

// Waits (bounded) until the socket has an error from its peer pending.
bool WaitForPendingError(int fd) {
  pollfd p{fd, 0, 0};
  return poll(&p, 1, 5000) > 0 && (p.revents & POLLERR) != 0;
}

TEST(UdpSocketTest, ConnectedSocketReconnectsOnceAfterAFailedSend) {
  const int port = tuio_test::FreeUdpPort();
  std::string error;
  auto socket = JY_KV_Service::UdpTransmitSocket::Create({kLoopbackAddress, port}, &error);
  ASSERT_TRUE(socket) << error;
  EXPECT_EQ(socket->Send("a", 1), 1);  // nobody listens: the peer answers with an error
  ASSERT_TRUE(WaitForPendingError(socket->Handle()));

  UdpCapture target(port);
  ASSERT_TRUE(target.Bound());
  LogCapture log;
  EXPECT_EQ(socket->Send("b", 1), 1);  // fails once, reconnects, goes out
  const std::optional<tuio_test::Bytes> got = target.Receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, tuio_test::Bytes{'b'});
  const std::string text = log.Text();
  EXPECT_EQ(LogCapture::Count(text, "send failed; -1, lastError: "), 1) << text;
  // Nobody listening yet is normal for a sender: logged, not as an error.
  EXPECT_EQ(LogCapture::Count(text, "[1]:send failed; -1, lastError: " + std::to_string(ECONNREFUSED)), 1) << text;
  EXPECT_EQ(LogCapture::Count(text, "[ERROR]:[1]:send failed"), 0) << text;
  EXPECT_EQ(LogCapture::Count(text, "connect failed"), 0) << text;
  EXPECT_TRUE(socket->IsConnected());
}

// With nobody to take them every datagram fails; the log gets the first failure at
// once and then at most one line per ten seconds with the count it stands for.
TEST(UdpSocketTest, SendFailuresAreLoggedAtMostOncePerTenSeconds) {
  platform::FakeClock clock;
  platform::ScopedClockOverride clock_override(clock);
  uint32_t address = 1;
  EXPECT_FALSE(JY_KV_Service::ResolveHostName("", &address));
  EXPECT_EQ(address, 0u);
  std::string error;
  auto by_sendto = JY_KV_Service::UdpTransmitSocketBySendTo::Create({address, 3333}, &error);
  ASSERT_TRUE(by_sendto);
  // A datagram larger than UDP carries fails on a connected socket every time (and
  // again after its reconnect).
  const int port = tuio_test::FreeUdpPort();
  auto connected = JY_KV_Service::UdpTransmitSocket::Create({kLoopbackAddress, port}, &error);
  ASSERT_TRUE(connected) << error;
  const std::string oversized(70000, 'x');

  LogCapture log;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(by_sendto->Send("x", 1), 0);
    EXPECT_LT(connected->Send(oversized.data(), oversized.size()), 0);
  }
  clock.Advance(9999);
  by_sendto->Send("x", 1);
  connected->Send(oversized.data(), oversized.size());
  clock.Advance(1);
  by_sendto->Send("x", 1);
  connected->Send(oversized.data(), oversized.size());
  clock.Advance(10000);
  by_sendto->Send("x", 1);  // one failure since the last line
  const std::string text = log.Text();
  const std::string sendto = "sendto failed; -1, lastError: " + std::to_string(EDESTADDRREQ);
  const std::string send = "send failed; -1, lastError: " + std::to_string(EMSGSIZE);
  EXPECT_EQ(LogCapture::Count(text, "sendto failed"), 3) << text;
  EXPECT_EQ(LogCapture::Count(text, "[ERROR]:[1]:" + sendto + "\n"), 2) << text;
  EXPECT_EQ(LogCapture::Count(text, sendto + " (101 times since the last report)\n"), 1) << text;
  EXPECT_EQ(LogCapture::Count(text, "send failed"), 2) << text;
  EXPECT_EQ(LogCapture::Count(text, "[ERROR]:[1]:" + send + "\n"), 1) << text;
  EXPECT_EQ(LogCapture::Count(text, send + " (101 times since the last report)\n"), 1) << text;
  EXPECT_EQ(LogCapture::Count(text, "connect failed"), 0) << text;

  // A connected socket refuses such a target at once.
  EXPECT_FALSE(JY_KV_Service::UdpTransmitSocket::Create({0, 3333}, &error));
  EXPECT_EQ(error, "unable to connect udp socket\n");
}

class RecordingPacketListener : public JY_KV_Service::PacketListener {
 public:
  void ProcessPacket(const char*, int size, const IpEndpoint& source) override {
    std::lock_guard lock(mutex_);
    sizes_.push_back(size);
    last_source_ = source;
    cv_.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sizes_.size() >= count; });
  }
  std::vector<int> Sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }
  IpEndpoint LastSource() {
    std::lock_guard lock(mutex_);
    return last_source_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> sizes_;
  IpEndpoint last_source_;
};

TEST(UdpSocketTest, BindingAPortInUseFails) {
  UdpCapture holder;
  RecordingPacketListener listener;
  std::string error;
  EXPECT_FALSE(JY_KV_Service::UdpListeningReceiveSocket::Create(
      {kLoopbackAddress, holder.Port()}, &listener, &error));
  EXPECT_EQ(error, "unable to bind udp socket\n");
}

TEST(UdpSocketTest, OversizedDatagramsAreNotDelivered) {
  RecordingPacketListener listener;
  std::string error;
  auto socket = JY_KV_Service::UdpListeningReceiveSocket::Create(
      {kLoopbackAddress, IpEndpoint::kAnyPort}, &listener, &error);
  ASSERT_TRUE(socket) << error;
  const int port = socket->LocalEndpoint().port;
  EXPECT_EQ(socket->LocalEndpoint().address, kLoopbackAddress);

  platform::Thread loop;
  ASSERT_TRUE(loop.Start([&] { socket->Run(); }));
  const std::vector<char> big(5000, 'x');
  for (size_t size : {size_t{5000}, size_t{4099}, size_t{4098}, size_t{8}}) {
    UdpCapture::SendTo(port, big.data(), size);
  }
  EXPECT_TRUE(listener.WaitFor(2));
  socket->Break();
  loop.Join();
  EXPECT_EQ(listener.Sizes(), (std::vector<int>{4098, 8}));
  EXPECT_EQ(listener.LastSource().address, kLoopbackAddress);
  EXPECT_EQ(fcntl(socket->Handle(), F_GETFL) & O_NONBLOCK, 0);  // still blocking

  // A break that comes before the loop runs is not lost.
  socket->Break();
  socket->Run();
}

// Runs `body` on a thread of its own inside a new network namespace with only the
// loopback interface (up). False when the system does not allow one.
bool RunInOwnNetworkNamespace(const std::function<void()>& body) {
  std::atomic<bool> made{false};
  platform::Thread thread;
  thread.Start([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    close(fd);
    if (!up) return;
    made = true;
    body();
  });
  thread.Join();
  return made;
}

TEST(UdpSocketTest, SenderDeliversToABroadcastAddress) {
  size_t received = 0;
  const bool ran = RunInOwnNetworkNamespace([&] {
    UdpCapture everyone(0, INADDR_ANY);
    for (bool sendto : {false, true}) {
      TUIO::TuioSender sender;
      ASSERT_TRUE(sender.Open({{"127.255.255.255", everyone.Port()}}, sendto));
      for (int i = 0; i < 4; ++i) received += everyone.Receive() ? 1 : 0;
    }
  });
  if (!ran) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(received, 8u);
}

}  // namespace
}  // namespace tuio_udp_socket_test
