// The relay link: the TUIO ids of the merged sources, the primary device, and two
// devices' touches leaving as one TUIO stream over loopback UDP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DigitizerTestSupport.h"
#include "gestures/digitizer/DigitizerRelayLink.h"

namespace gestures_digitizer_relay_link_test {
namespace {

using namespace digitizertest;
using JY_KV_Service::PointItem;
using JY_KV_Service::RelaySource;

PointItem Item(int16_t id, int32_t kind, int32_t x = 0) {
  PointItem p;
  p.id = id;
  p.kind = kind;
  p.x = x;
  return p;
}

// id, action
using Sent = std::vector<std::pair<int16_t, int32_t>>;

Sent Ids(const std::vector<PointItem>& points) {
  Sent out;
  for (const PointItem& p : points) out.emplace_back(p.id, p.kind);
  return out;
}

TEST(DigitizerRelayLinkTest, SourceDiffsGiveLowestFreeIdsRepeatKeptTouchesAndHideShortOnes) {
  IdBitmap ids;
  RelaySource a(&ids);
  RelaySource b(&ids);
  struct Step {
    std::vector<PointItem> to_a, to_b;
    Sent expected;  // a's points, then b's
    std::vector<int16_t> released;
  };
  const std::vector<Step> steps = {
      // Both devices' touch 0 get different TUIO ids in the same frame.
      {{Item(0, 0)}, {Item(0, 0)}, {{0, 0}, {1, 0}}, {}},
      // Kept touches are repeated with action 1 even when they did not move.
      {{}, {}, {{0, 1}, {1, 1}}, {}},
      // A touch down and up between two sends never shows.
      {{Item(5, 0), Item(5, 2)}, {}, {{0, 1}, {1, 1}}, {}},
      // Gone: action 2 and the TUIO id is released.
      {{Item(0, 2)}, {}, {{0, 2}, {1, 1}}, {0}},
      // The freed id is the lowest again.
      {{Item(3, 0)}, {}, {{0, 0}, {1, 1}}, {}},
  };
  for (const Step& s : steps) {
    a.AddPoints(s.to_a);
    b.AddPoints(s.to_b);
    std::vector<PointItem> out;
    std::vector<int16_t> released;
    a.Diff(out, released);
    b.Diff(out, released);
    EXPECT_EQ(s.expected, Ids(out));
    EXPECT_EQ(s.released, released);
    a.Commit();
    b.Commit();
    for (int16_t id : released) ids.Release(id);
  }
}

// A loopback UDP socket on a free port, read with a time-out.
class UdpReader {
 public:
  UdpReader() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~UdpReader() { close(fd_); }
  int Port() const { return port_; }
  // One datagram; empty after the time-out.
  std::vector<uint8_t> Read() {
    std::vector<uint8_t> buffer(65536);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The int arguments of every "alive" message of `profile` in an OSC packet.
void CollectAlive(const uint8_t* p, size_t n, const std::string& profile, std::vector<std::vector<int32_t>>& out) {
  auto str = [&](size_t& at) {
    std::string s;
    while (at < n && p[at] != 0) s.push_back(static_cast<char>(p[at++]));
    at = (at + 4) & ~size_t{3};
    return s;
  };
  auto i32 = [&](size_t at) {
    return static_cast<int32_t>(uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3]);
  };
  if (n >= 16 && std::memcmp(p, "#bundle", 8) == 0) {
    for (size_t at = 16; at + 4 <= n;) {
      const auto size = static_cast<size_t>(i32(at));
      if (at + 4 + size > n) return;
      CollectAlive(p + at + 4, size, profile, out);
      at += 4 + size;
    }
    return;
  }
  size_t at = 0;
  const std::string address = str(at);
  const std::string tags = str(at);
  if (address != profile || tags.size() < 2 || tags[1] != 's') return;
  if (str(at) != "alive") return;
  std::vector<int32_t> ids;
  for (size_t t = 2; t < tags.size() && at + 4 <= n; ++t, at += 4) {
    if (tags[t] == 'i') ids.push_back(i32(at));
  }
  out.push_back(ids);
}

// Reads datagrams until an alive list of `count` ids of the rectangle profile comes.
bool ReadAlive(UdpReader& reader, size_t count) {
  for (int i = 0; i < 50; ++i) {
    const std::vector<uint8_t> packet = reader.Read();
    if (packet.empty()) return false;
    std::vector<std::vector<int32_t>> alive;
    CollectAlive(packet.data(), packet.size(), "/tuio/_rect", alive);
    for (const auto& ids : alive) {
      if (ids.size() == count) return true;
    }
  }
  return false;
}

TEST(DigitizerRelayLinkTest, TwoDevicesLeaveAsOneTuioStreamAndClosingLiftsTheirTouches) {
  UdpReader reader;
  Rig<> a(0);
  Rig<> b(1);
  b.device.SetRelayLinkForTesting(a.link);
  a.relay_running = b.relay_running = true;
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  a.device.SetMode(DigitizerMode{1, reader.Port()});
  b.device.SetMode(DigitizerMode{1, reader.Port()});
  a.Frame({Event(kDown, 0, 1000, 1000, 300, 300)});
  EXPECT_EQ(0, a.link.PrimaryId());  // a sent first: its frames trigger sending
  b.Frame({Event(kDown, 0, 20000, 20000, 300, 300)});  // the same device id, not sent yet
  a.Frame({Event(kMove, 0, 1010, 1000, 300, 300)});
  EXPECT_TRUE(ReadAlive(reader, 2));
  b.device.CloseDevice();  // its touch is lifted in one more frame
  EXPECT_TRUE(ReadAlive(reader, 1));
  EXPECT_TRUE(a.link.IsStarted());
  a.device.CloseDevice();  // the last source: lifted, then the link stops
  EXPECT_TRUE(ReadAlive(reader, 0));
  EXPECT_FALSE(a.link.IsStarted());
  EXPECT_TRUE(a.sink->Reports().size() == 1 && b.sink->Reports().size() == 1);  // only open reports
}

TEST(DigitizerRelayLinkTest, PortChangesRestartTheLinkAndTheDefaultPortIsKept) {
  auto owned = std::make_unique<DigitizerRelayLink>();
  DigitizerRelayLink& link = *owned;
  link.SetWanted(1, 0);
  link.Start();
  EXPECT_EQ(21777, link.PortInUse());
  link.SetWanted(1, 21777);
  link.Start();
  EXPECT_EQ(21777, link.PortInUse());
  link.SetWanted(1, 21778);
  link.Start();
  EXPECT_EQ(21778, link.PortInUse());
  link.Stop();
  EXPECT_EQ(0, link.PortInUse());
  // After the process's stop nothing starts or registers again.
  link.Shutdown();
  link.AddSource(3);
  link.Start();
  EXPECT_FALSE(link.IsStarted());
}

}  // namespace
}  // namespace gestures_digitizer_relay_link_test
