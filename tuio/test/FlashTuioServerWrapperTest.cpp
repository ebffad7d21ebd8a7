/*
 * Checks the XML packets a TUIO server sends to its TCP clients, byte for byte against stored
 * texts or by searching for single messages. Each fixture test starts a server, connects a plain
 * socket to it, pushes touch records framed by kinds 4 and 5, and reads back the packet the frame
 * produces. A client has to be counted by the server before records are pushed, since without one
 * they are dropped. The last test needs no client and covers the port settings and a failing
 * start.
 */
#include "tuio/FlashTuioServerWrapper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "tuio/test/LoopbackPeers.h"
#include "tuio/test/XmlTestSupport.h"

namespace tuio_flash_tuio_server_wrapper_test {
namespace {

using JY_KV_Service::FlashTuioServerWrapper;
using JY_KV_Service::TouchPoint;

TouchPoint Point(int kind, int id = 0, int x = 0, int y = 0, int width = 0, int height = 0) {
  TouchPoint p;
  p.kind = kind;
  p.id = static_cast<int16_t>(id);
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  return p;
}

class FlashTuioServerTest : public ::testing::Test {
 protected:
  // A value of -1 means no connection. A test that closes the socket itself has to reset peer_ to
  // -1, or the same number would be closed twice, perhaps after the system has given it to another
  // connection.
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }
  // Starts `server` on a free loopback port and connects one client to it.
  void StartWithClient(FlashTuioServerWrapper& server, int profile) {
    server.SetBindAddress("127.0.0.1");
    server.SetCoordMode(1);
    server.SetProfile(profile, false);
    ASSERT_EQ(server.Start(), 0);
    peer_ = looptest::ConnectTo(server.Port());
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(looptest::Eventually([&] { return server.ClientCount() == 1; }));
  }
  // Replaces the first occurrence of each placeholder. Both must be present, because replace
  // throws when find returns npos. The address filled in is the one GetLocalAddress reports, which
  // need not be the loopback address the server is bound to.
  std::string Golden(const std::string& file, int port) {
    std::string text = xmltest::ReadGolden(file);
    const auto replace = [&text](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
    };
    replace("@ADDRESS@", JY_KV_Service::GetLocalAddress());
    replace("@PORT@", std::to_string(port));
    return text;
  }
  // Returns an empty string when no packet comes in time. Further packets that arrive in the same
  // read are lost, so a test has to read the packet of one frame before it pushes the next.
  std::string ReadPacket() {
    const auto packets = looptest::ReadMessages(peer_, 1);
    return packets.empty() ? std::string() : packets[0];
  }

  int peer_ = -1;
};

TEST_F(FlashTuioServerTest, FramesAreSentAsPacketsInTouchIdOrder) {
  FlashTuioServerWrapper server;
  StartWithClient(server, 0);
  server.Push(Point(4));
  // The ids are pushed as 5, 2, 9, so a packet built in order of arrival would not match the
  // stored one.
  server.Push(Point(0, 5, 16384, 8192));
  server.Push(Point(0, 2, 8192, 24576));
  server.Push(Point(0, 9, 32767, 0));
  server.Push(Point(3, 6, 100, 100));  // kind 3 is ignored
  server.Push(Point(5));
  const std::string packet = ReadPacket();
  EXPECT_EQ(packet, Golden("xml_server_three_cursors.xml", server.Port()));
  EXPECT_TRUE(xmltest::XmllintAccepts(packet));

  // These releases come before the frame begins and still have to count, because the next packet
  // must list nothing as alive.
  for (int id : {2, 5, 9}) server.Push(Point(2, id));
  server.Push(Point(4));
  server.Push(Point(5));
  EXPECT_EQ(ReadPacket(), Golden("xml_server_empty_frame.xml", server.Port()));  // fseq 2, nothing alive
}

TEST_F(FlashTuioServerTest, RectAndBlobProfilesCarryTheirFields) {
  {
    FlashTuioServerWrapper server;
    StartWithClient(server, 1);
    TouchPoint rect = Point(0, 7, 16384, 16384, 328, 656);
    rect.angle = 0.5f;
    rect.extraValue = 1.25f;
    rect.pointClass = 3;
    rect.status = 2;
    server.Push(Point(4));
    server.Push(rect);
    server.Push(Point(5));
    const std::string packet = ReadPacket();
    EXPECT_EQ(packet, Golden("xml_server_rect.xml", server.Port()));
    EXPECT_TRUE(xmltest::XmllintAccepts(packet));
    // A move takes the record's size as well as its position.
    rect = Point(1, 7, 16384, 16384, 656, 328);
    server.Push(Point(4));
    server.Push(rect);
    server.Push(Point(5));
    // The sizes are divided by 32768: 656 gives 0.0200195 and 328 gives 0.0100098, in the order
    // width, height.
    EXPECT_NE(ReadPacket().find("VALUE=\"0.0200195\"/><ARGUMENT TYPE=\"f\" VALUE=\"0.0100098\"/>"), std::string::npos);
    close(peer_);
    peer_ = -1;
  }
  {
    FlashTuioServerWrapper server;
    StartWithClient(server, 2);
    TouchPoint blob = Point(0, 4, 8192, 8192, 4096, 2048);
    blob.angle = 1.5f;
    server.Push(Point(4));
    server.Push(blob);
    server.Push(Point(5));
    const std::string packet = ReadPacket();
    EXPECT_EQ(packet, Golden("xml_server_blob.xml", server.Port()));
    EXPECT_TRUE(xmltest::XmllintAccepts(packet));
  }
}

TEST_F(FlashTuioServerTest, StopSendsTheLastPacketThenTheEmptyPacketAndCloses) {
  FlashTuioServerWrapper server;
  StartWithClient(server, 0);
  server.Push(Point(4));
  for (int id = 0; id < 50; ++id) server.Push(Point(0, id, 100 * id, 100));
  server.Push(Point(5));
  // Read while the server is still running, because the expected last packet contains the port.
  const int port = server.Port();
  server.Stop();  // the queued frame is handled before the closing packets
  // All three packets are asked for in one call, because they may arrive together and a second
  // call would miss what the first had already taken from the socket.
  const auto packets = looptest::ReadMessages(peer_, 3);
  ASSERT_EQ(packets.size(), 3u);
  // The last frame goes out again unchanged, with the same frame number 1, before the packet
  // without touches.
  EXPECT_EQ(packets[0], packets[1]);
  EXPECT_NE(packets[0].find("VALUE=\"fseq\"/><ARGUMENT TYPE=\"i\" VALUE=\"1\"/>"), std::string::npos);
  std::string empty = xmltest::ReadGolden("xml_empty_packet.xml");
  empty.replace(empty.find("127.0.0.1"), 9, JY_KV_Service::GetLocalAddress());
  empty.replace(empty.find("3000"), 4, std::to_string(port));
  EXPECT_EQ(packets[2], empty);
  EXPECT_TRUE(looptest::PeerClosedWithin(peer_));
}

TEST_F(FlashTuioServerTest, RecordsWithoutAClientAreDroppedAndAProfileChangeKeepsStoredTouches) {
  FlashTuioServerWrapper server;
  server.SetBindAddress("127.0.0.1");
  ASSERT_EQ(server.Start(), 0);
  server.Push(Point(4));
  server.Push(Point(0, 1, 100, 100));  // nobody listens: dropped
  server.Push(Point(5));
  peer_ = looptest::ConnectTo(server.Port());
  ASSERT_TRUE(looptest::Eventually([&] { return server.ClientCount() == 1; }));
  server.Push(Point(4));
  server.Push(Point(0, 1, 100, 100));
  server.Push(Point(5));
  std::string packet = ReadPacket();
  // The closing tag right after the id shows that touch 1 is the only one alive. The frame number
  // 1 checked next shows that the dropped frame was not counted.
  EXPECT_NE(packet.find("VALUE=\"alive\"/><ARGUMENT TYPE=\"i\" VALUE=\"1\"/></MESSAGE>"), std::string::npos) << packet;
  EXPECT_NE(packet.find("VALUE=\"fseq\"/><ARGUMENT TYPE=\"i\" VALUE=\"1\"/>"), std::string::npos) << packet;

  // From here on alive and fseq go out under the rectangle profile. Touch 1 was stored as a
  // cursor, though, and its move must still be sent as a 2Dcur set message.
  server.SetProfile(1, false);
  server.Push(Point(4));
  server.Push(Point(1, 1, 200, 100));
  server.Push(Point(5));
  packet = ReadPacket();
  EXPECT_NE(packet.find("<MESSAGE NAME=\"/tuio/_rect\"><ARGUMENT TYPE=\"s\" VALUE=\"alive\"/>"), std::string::npos);
  EXPECT_NE(packet.find("<MESSAGE NAME=\"/tuio/2Dcur\"><ARGUMENT TYPE=\"s\" VALUE=\"set\"/>"), std::string::npos);
  EXPECT_NE(packet.find("<MESSAGE NAME=\"/tuio/_rect\"><ARGUMENT TYPE=\"s\" VALUE=\"fseq\"/>"), std::string::npos);
}

// Global because KeepNotice is a plain function that makes no use of its second argument. Nothing
// clears the list, so another test using it would have to do that first.
std::vector<NotifyMessage> g_notices;
void KeepNotice(const NotifyMessage& message, void*) { g_notices.push_back(message); }

TEST(FlashTuioServerSetupTest, EndpointPortAndStartRules) {
  FlashTuioServerWrapper server;
  EXPECT_EQ(server.SetEndpoint(nullptr, 0), 0);
  EXPECT_EQ(server.Port(), FlashTuioServerWrapper::kDefaultPort);
  // A host is refused here, and the refusal must leave the port as it was.
  EXPECT_EQ(server.SetEndpoint("ignored", 0), -1);
  EXPECT_EQ(server.Port(), FlashTuioServerWrapper::kDefaultPort);
  const int busy_port = looptest::FreePort();
  EXPECT_EQ(server.SetEndpoint(nullptr, busy_port), 0);
  EXPECT_EQ(server.Port(), busy_port);

  server.SetBindAddress("127.0.0.1");
  int taken_port = 0;
  // Listening on the port keeps it occupied, so Start has to fail. Once this socket is closed, the
  // same server starts on the same port without another SetEndpoint.
  const int taken = looptest::ListenOnFreePort(&taken_port);
  server.SetEndpoint(nullptr, taken_port);
  // Registered only around the Start that must fail, so the single notice expected below belongs
  // to that call.
  NotificationCenter::Instance().Register(KeepNotice, nullptr);
  EXPECT_EQ(server.Start(), -1);  // port occupied
  NotificationCenter::Instance().Unregister(KeepNotice, nullptr);
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].Category(), 259);
  EXPECT_EQ(g_notices[0].Code(), 1);
  EXPECT_EQ(g_notices[0].Text(), "flash tuio port occupied:" + std::to_string(taken_port));
  close(taken);
  EXPECT_EQ(server.Start(), 0);  // and it can be started again
  EXPECT_EQ(server.Start(), -1);  // already listening
  server.Stop();
}

}  // namespace
}  // namespace tuio_flash_tuio_server_wrapper_test
