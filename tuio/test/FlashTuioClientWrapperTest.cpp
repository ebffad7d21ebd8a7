/*
 * Checks how the XML form of TUIO is read and turned into listener calls and touch events. The
 * parse tests hand packet texts directly to OnMessage of a client that logs its listener calls,
 * and compare the log. The loopback test connects a real client to a real server over TCP and
 * compares the events given to the callback, including those that follow when the server stops.
 * The small packet builders at the top put alive, set and fseq messages together in the order a
 * frame needs.
 */
#include "tuio/FlashTuioClientWrapper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tuio/FlashTuioServerWrapper.h"
#include "tuio/TuioXmlPacket.h"
#include "tuio/test/LoopbackPeers.h"

namespace tuio_flash_tuio_client_wrapper_test {
namespace {

using JY_KV_Service::FlashTuioClientWrapper;
using TuioXmlPacket::Arguments;
using TuioXmlPacket::Message;

// Writes every listener call as a line of text.
class ListeningClient : public FlashTuioClientWrapper {
 public:
  // The tests call OnMessage directly and read this list after it returns, so it needs no lock.
  std::vector<std::string> calls;

  void AddCursor(const TUIO::TuioCursor& c) override { calls.push_back("add " + Cursor(c)); }
  void UpdateCursor(const TUIO::TuioCursor& c) override { calls.push_back("update " + Cursor(c)); }
  void RemoveCursor(const TUIO::TuioCursor& c) override { calls.push_back("remove " + Cursor(c)); }
  void AddBlob(const TUIO::TuioBlob& b) override { calls.push_back("add " + Blob(b)); }
  void UpdateBlob(const TUIO::TuioBlob& b) override { calls.push_back("update " + Blob(b)); }
  void RemoveBlob(const TUIO::TuioBlob& b) override { calls.push_back("remove " + Blob(b)); }
  void AddRect(const TUIO::TuioRect& r) override { calls.push_back("add " + Rect(r)); }
  void UpdateRect(const TUIO::TuioRect& r) override { calls.push_back("update " + Rect(r)); }
  void RemoveRect(const TUIO::TuioRect& r) override { calls.push_back("remove " + Rect(r)); }
  void Refresh(const TUIO::SessionTime&) override { calls.push_back("refresh"); }

 private:
  // The tests compare this text exactly: s is the session id from the message, c the id the client
  // gave the cursor. %g prints up to six significant digits, so 0.1f comes out as 0.1 and -2
  // without a decimal point.
  static std::string Cursor(const TUIO::TuioCursor& c) {
    char text[160];
    std::snprintf(text, sizeof(text), "cursor s%d c%d %g,%g speed %g,%g accel %g", c.GetSessionId(),
                  c.GetCursorId(), c.GetX(), c.GetY(), c.GetXSpeed(), c.GetYSpeed(), c.GetMotionAccel());
    return text;
  }
  static std::string Blob(const TUIO::TuioBlob& b) {
    char text[200];
    std::snprintf(text, sizeof(text), "blob s%d b%d %g,%g angle %g size %gx%g area %g speed %g,%g", b.GetSessionId(),
                  b.GetBlobId(), b.GetX(), b.GetY(), b.GetAngle(), b.GetWidth(), b.GetHeight(), b.GetArea(),
                  b.GetXSpeed(), b.GetYSpeed());
    return text;
  }
  // Prints state and status separately, because status is a value carried by the message while
  // state differs between add, update and remove.
  static std::string Rect(const TUIO::TuioRect& r) {
    char text[200];
    std::snprintf(text, sizeof(text), "rect s%d id%d state%d %g,%g size %gx%g angle %g extra %g class %d status %d",
                  r.session_id, r.id, r.state, r.x, r.y, r.width, r.height, r.angle, r.extra_value, r.point_class,
                  r.status);
    return text;
  }
};

std::string Packet(const std::string& messages) { return "<OSCPACKET>" + messages + "</OSCPACKET>"; }

// Lists the session ids that are still down. With no ids, the client is expected to remove what it
// holds for that profile, and nothing of the other profiles.
std::string Alive(std::string_view profile, std::initializer_list<int> ids) {
  Arguments a;
  a.Text("alive");
  for (int id : ids) a.Int(id);
  return Message(profile, a);
}

// The frame number is 1 in all packets built here, and the tests still expect each packet to take
// effect, so the client must not skip a repeated number.
std::string Fseq(std::string_view profile) { return Message(profile, Arguments().Text("fseq").Int(1)); }

// The shortest position message: session id, x and y. Speeds and acceleration are left out and are
// expected to read as 0.
std::string CursorSet(int s, float x, float y) {
  return Message(TuioXmlPacket::kCursorProfile, Arguments().Text("set").Int(s).Float(x).Float(y));
}

// The order matters: fseq goes last because it ends the frame, and anything after it would count
// as another one.
std::string CursorFrame(std::initializer_list<int> alive, const std::string& sets) {
  return Packet(Alive(TuioXmlPacket::kCursorProfile, alive) + sets + Fseq(TuioXmlPacket::kCursorProfile));
}

using Calls = std::vector<std::string>;

TEST(FlashTuioClientParseTest, CursorsAreAddedUpdatedAndRemovedPerPacket) {
  ListeningClient client;
  ASSERT_EQ(client.OnMessage(CursorFrame({1}, CursorSet(1, 0.5f, 0.25f))), 0);
  // The five floats are x, y, x speed, y speed and acceleration.
  ASSERT_EQ(client.OnMessage(CursorFrame({1}, Message(TuioXmlPacket::kCursorProfile, Arguments()
                                                          .Text("set").Int(1).Float(0.5f).Float(0.5f)
                                                          .Float(1.5f).Float(-2).Float(0.25f)))),
            0);
  ASSERT_EQ(client.OnMessage(CursorFrame({1}, CursorSet(1, 0.75f, 0.5f))), 0);  // three values: no speeds
  ASSERT_EQ(client.OnMessage(CursorFrame({}, "")), 0);
  // Each packet ends with one refresh, even the last, which has no set message. The removal
  // repeats the last position received, 0.75,0.5.
  EXPECT_EQ(client.calls, (Calls{"add cursor s1 c0 0.5,0.25 speed 0,0 accel 0", "refresh",
                                 "update cursor s1 c0 0.5,0.5 speed 1.5,-2 accel 0.25", "refresh",
                                 "update cursor s1 c0 0.75,0.5 speed 0,0 accel 0", "refresh",
                                 "remove cursor s1 c0 0.75,0.5 speed 0,0 accel 0", "refresh"}));
}

TEST(FlashTuioClientParseTest, CursorIdsAreTheLowestFree) {
  ListeningClient client;
  client.OnMessage(CursorFrame({10, 11}, CursorSet(10, 0.1f, 0.1f) + CursorSet(11, 0.2f, 0.2f)));
  client.OnMessage(CursorFrame({11, 99}, CursorSet(11, 0.2f, 0.2f)));  // 10 leaves; 99 was never set
  client.OnMessage(CursorFrame({11, 12}, CursorSet(11, 0.2f, 0.2f) + CursorSet(12, 0.3f, 0.3f)));
  // In the third packet the add is delivered before the update, although the set messages come the
  // other way round. Session 12 gets id 0, which session 10 gave up one packet earlier. Session 99
  // is listed as alive but has no position, so it causes no call.
  EXPECT_EQ(client.calls, (Calls{"add cursor s10 c0 0.1,0.1 speed 0,0 accel 0",
                                 "add cursor s11 c1 0.2,0.2 speed 0,0 accel 0", "refresh",
                                 "update cursor s11 c1 0.2,0.2 speed 0,0 accel 0",
                                 "remove cursor s10 c0 0.1,0.1 speed 0,0 accel 0", "refresh",
                                 "add cursor s12 c0 0.3,0.3 speed 0,0 accel 0",
                                 "update cursor s11 c1 0.2,0.2 speed 0,0 accel 0", "refresh"}));
}

TEST(FlashTuioClientParseTest, DocumentAndArgumentRules) {
  struct Case {
    const char* name;
    std::string text;
    // The return value of OnMessage. The calls that follow are the complete expected log in order;
    // an empty list means that nothing may be delivered, not even a refresh.
    int result;
    Calls calls;
  };
  const std::string unknown_type =
      "<MESSAGE NAME=\"/tuio/2Dcur\"><ARGUMENT TYPE=\"s\" VALUE=\"set\"/><ARGUMENT TYPE=\"I\" VALUE=\"99\"/>"
      "<ARGUMENT TYPE=\"i\" VALUE=\"4\"/><ARGUMENT TYPE=\"f\" VALUE=\"0.5\"/><ARGUMENT VALUE=\"7\"/>"
      "<ARGUMENT TYPE=\"f\" VALUE=\"0.25\"/></MESSAGE>";
  // Several cases send a set message without any alive message. The cursor is still added and
  // kept, so a missing alive list must not be treated like an empty one.
  const Case cases[] = {
      {"not XML", "<OSCPACKET><MESSAGE", -1, {}},
      {"another root", "<PACKET/>", -1, {}},
      {"nested too deep to parse safely", [] {
         std::string t = "<OSCPACKET>";
         // A parser that calls itself once per level could run out of stack here, so the text has
         // to be refused with -1 before that happens.
         for (int i = 0; i < 100000; ++i) t += "<a>";
         return t;
       }(), -1, {}},
      {"lower-case root is read", "<oscpacket>" + CursorSet(1, 0.5f, 0.5f) + Fseq("/tuio/2Dcur") + "</oscpacket>", 0,
       {"add cursor s1 c0 0.5,0.5 speed 0,0 accel 0", "refresh"}},
      {"lower-case messages are not", "<OSCPACKET><message NAME=\"/tuio/2Dcur\"/></OSCPACKET>", 0, {}},
      {"profile name without case", Packet("<MESSAGE NAME=\"/TUIO/2DCUR\"><ARGUMENT TYPE=\"s\" VALUE=\"fseq\"/></MESSAGE>"),
       0, {"refresh"}},
      {"unknown and missing types are left out", Packet(unknown_type + Fseq("/tuio/2Dcur")), 0,
       {"add cursor s4 c0 0.5,0.25 speed 0,0 accel 0", "refresh"}},
      {"a wrong kind counts as 0", Packet(Message("/tuio/2Dcur", Arguments().Text("set").Int(2).Int(1).Float(0.5f)) +
                                          Fseq("/tuio/2Dcur")),
       0, {"add cursor s2 c0 0,0.5 speed 0,0 accel 0", "refresh"}},
      {"other names and commands are ignored",
       Packet(Message("/tuio/2Dobj", Arguments().Text("fseq")) + Message("/tuio/2Dcur", Arguments().Text("bogus")) +
              Message("/tuio/2Dcur", Arguments().Int(1)) + "<MESSAGE/>"),
       0, {}},
      {"a packet without fseq ends its frame", Packet(CursorSet(1, 0.5f, 0.5f)), 0,
       {"add cursor s1 c0 0.5,0.5 speed 0,0 accel 0", "refresh"}},
      {"what follows the last fseq is a frame of its own",
       Packet(CursorSet(1, 0.5f, 0.5f) + Fseq("/tuio/2Dcur") + CursorSet(1, 0.75f, 0.5f)), 0,
       {"add cursor s1 c0 0.5,0.5 speed 0,0 accel 0", "refresh",
        "update cursor s1 c0 0.75,0.5 speed 0,0 accel 0", "refresh"}},
      {"an end tag in a value does not hide depth", "<OSCPACKET>" + [] {
         std::string t;
         // The quoted value contains the characters that end an empty element, but the tag still
         // opens a level. A depth count that ignored quotes would see almost no nesting in 100000
         // levels.
         for (int i = 0; i < 100000; ++i) t += "<a b=\"/>\">";
         return t;
       }(), -1, {}},
      {"an end tag in a comment does not hide depth", "<OSCPACKET>" + [] {
         std::string t;
         // The end tag inside the comment closes nothing, so the depth grows by one in each round.
         // Counting it would bring the depth back down each time and let the text through.
         for (int i = 0; i < 100000; ++i) t += "<a><!-- </a> -->";
         return t;
       }(), -1, {}},
  };
  for (const Case& c : cases) {
    // A new client for each case keeps cursors apart: several cases use session 1, and a cursor
    // left from an earlier case would turn the expected add into an update.
    ListeningClient client;
    EXPECT_EQ(client.OnMessage(c.text), c.result) << c.name;
    EXPECT_EQ(client.calls, c.calls) << c.name;
  }
}

TEST(FlashTuioClientParseTest, ItemsOfAPacketWithoutFseqAreDeliveredAndLaterRemoved) {
  ListeningClient client;
  // Ends after width and height, so the area and the speeds are expected as 0.
  const std::string blob_set = Message(TuioXmlPacket::kBlobProfile, Arguments().Text("set").Int(3).Float(0.5f)
                                                                     .Float(0.5f).Float(0).Float(0.1f).Float(0.1f));
  // Two profiles share this packet and neither has an fseq. Each one still ends its own frame,
  // which gives two refresh calls, the cursor's first.
  ASSERT_EQ(client.OnMessage(Packet(Alive(TuioXmlPacket::kCursorProfile, {1}) + CursorSet(1, 0.5f, 0.25f) +
                                    Alive(TuioXmlPacket::kBlobProfile, {3}) + blob_set)),
            0);
  // Empties the cursor list only. The blob stays until the next packet brings an empty alive list
  // for its own profile.
  ASSERT_EQ(client.OnMessage(CursorFrame({}, "")), 0);
  ASSERT_EQ(client.OnMessage(Packet(Alive(TuioXmlPacket::kBlobProfile, {}) + Fseq(TuioXmlPacket::kBlobProfile))), 0);
  EXPECT_EQ(client.calls, (Calls{"add cursor s1 c0 0.5,0.25 speed 0,0 accel 0", "refresh",
                                 "add blob s3 b0 0.5,0.5 angle 0 size 0.1x0.1 area 0 speed 0,0", "refresh",
                                 "remove cursor s1 c0 0.5,0.25 speed 0,0 accel 0", "refresh",
                                 "remove blob s3 b0 0.5,0.5 angle 0 size 0.1x0.1 area 0 speed 0,0", "refresh"}));
}

TEST(FlashTuioClientParseTest, BlobsAndRectanglesCarryTheirFields) {
  ListeningClient client;
  // After the session id come x, y, angle, width, height, area and the two speeds. The area sent
  // is 0.125 times 0.0625, which is 0.0078125. The last three zeros do not appear in the logged
  // text.
  const auto blob_set = [](float x) {
    return Message(TuioXmlPacket::kBlobProfile, Arguments()
                                                    .Text("set").Int(3).Float(x).Float(0.5f).Float(1.5f)
                                                    .Float(0.125f).Float(0.0625f).Float(0.0078125f)
                                                    .Float(0.5f).Float(0).Float(0).Float(0).Float(0));
  };
  client.OnMessage(Packet(Alive("/tuio/2Dblb", {3}) + blob_set(0.25f) + Fseq("/tuio/2Dblb")));
  client.OnMessage(Packet(Alive("/tuio/2Dblb", {3}) + blob_set(0.75f) + Fseq("/tuio/2Dblb")));
  client.OnMessage(Packet(Alive("/tuio/2Dblb", {}) + Fseq("/tuio/2Dblb")));

  // A rectangle brings its own id, 7 here, whereas cursors and blobs are numbered by the client.
  // Then follow x, y, width, height, angle, extra value, class and status.
  const auto rect_set = [](float width) {
    return Message(TuioXmlPacket::kRectProfile, Arguments()
                                                    .Text("set").Int(8).Int(7).Float(0.5f).Float(0.25f)
                                                    .Float(width).Float(0.02f).Float(0.5f).Float(1.25f)
                                                    .Int(3).Int(2));
  };
  client.OnMessage(Packet(Alive("/tuio/_rect", {8}) + rect_set(0.01f) + Fseq("/tuio/_rect")));
  client.OnMessage(Packet(Alive("/tuio/_rect", {8}) + rect_set(0.03f) + Fseq("/tuio/_rect")));
  client.OnMessage(Packet(Alive("/tuio/_rect", {}) + Fseq("/tuio/_rect")));
  // The state goes from 0 on add to 2 on update and 6 on removal, while the status stays 2 as
  // sent. The removals carry the last values received: x 0.75 for the blob and width 0.03 for the
  // rectangle.
  EXPECT_EQ(client.calls,
            (Calls{"add blob s3 b0 0.25,0.5 angle 1.5 size 0.125x0.0625 area 0.0078125 speed 0,0", "refresh",
                   "update blob s3 b0 0.75,0.5 angle 1.5 size 0.125x0.0625 area 0.0078125 speed 0.5,0", "refresh",
                   "remove blob s3 b0 0.75,0.5 angle 1.5 size 0.125x0.0625 area 0.0078125 speed 0.5,0", "refresh",
                   "add rect s8 id7 state0 0.5,0.25 size 0.01x0.02 angle 0.5 extra 1.25 class 3 status 2", "refresh",
                   "update rect s8 id7 state2 0.5,0.25 size 0.03x0.02 angle 0.5 extra 1.25 class 3 status 2",
                   "refresh",
                   "remove rect s8 id7 state6 0.5,0.25 size 0.03x0.02 angle 0.5 extra 1.25 class 3 status 2",
                   "refresh"}));
}

// ---- over TCP ---------------------------------------------------------------

struct Event {
  // Uses the same numbers as the records pushed into the server: 0 for down, 1 for move, 2 for up,
  // 4 and 5 for the begin and end of a frame.
  int kind;
  int id;
  uint32_t x, y, width, height;
};

// The client calls this with the Recorder passed through user; its lock lets the test wait on
// another thread. For frame marks, id and x are replaced by 0 and so not checked, while y, width
// and height are kept and have to arrive as 0.
void Collect(const TouchPointData* event, void* user) {
  auto* events = static_cast<looptest::Recorder<Event>*>(user);
  const bool frame = event->kind == kFrameBegin || event->kind == kFrameEnd;
  events->Add({event->kind, frame ? 0 : event->id, frame ? 0 : event->x, event->y, event->width, event->height});
}

// Needed to compare whole event lists. Like PrintTo, it has to stay in the namespace of Event,
// where argument-dependent lookup finds it.
bool operator==(const Event& a, const Event& b) {
  return a.kind == b.kind && a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// gtest calls this to show an event when a comparison fails, instead of printing its raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.kind << " id" << e.id << " " << e.x << "," << e.y << " " << e.width << "x" << e.height << "}";
}

JY_KV_Service::TouchPoint Point(int kind, int id = 0, int x = 0, int y = 0) {
  JY_KV_Service::TouchPoint p;
  p.kind = kind;
  p.id = static_cast<int16_t>(id);
  p.x = x;
  p.y = y;
  return p;
}

TEST(FlashTuioClientLoopbackTest, TouchesTravelFromTheServerToTheClientAndAreReleasedOnLoss) {
  JY_KV_Service::FlashTuioServerWrapper server;
  server.SetBindAddress("127.0.0.1");
  server.SetCoordMode(1);
  ASSERT_EQ(server.Start(), 0);

  // Declared before the client and therefore destroyed after it, so a callback made while the
  // client closes still has a recorder to write to.
  looptest::Recorder<Event> events;
  FlashTuioClientWrapper client;
  client.SetCoordMode(1);
  // The client reports this size for each cursor: 0.01 and 0.02 of 32768 are 327.68 and 655.36,
  // expected below as 327 and 655 with the fraction dropped.
  client.SetCursorSize(0.01, 0.02);
  client.SetCallback(&Collect, &events);
  ASSERT_EQ(client.Open(2, "127.0.0.1", server.Port()), -1);  // not this transport
  ASSERT_EQ(client.Open(1, "127.0.0.1", server.Port()), 0);
  // The connection can be complete on the client's side before the server counts it. Records
  // pushed while the server has no client are dropped, so the first frame would be lost without
  // this wait.
  ASSERT_TRUE(looptest::Eventually([&] { return server.ClientCount() == 1; }));

  // Touch 3 goes down at 0.5,0.25 and moves to x 0.75; in the last frame it lifts while touch 8
  // goes down.
  const std::vector<JY_KV_Service::TouchPoint> frames[] = {
      {Point(4), Point(0, 3, 16384, 8192), Point(5)},
      {Point(4), Point(1, 3, 24576, 8192), Point(5)},
      {Point(4), Point(0, 8, 8192, 8192), Point(2, 3), Point(5)},
  };
  for (const auto& frame : frames) {
    for (const auto& point : frame) server.Push(point);
  }
  // Touch 3 is reported as id 0, because the client does its own numbering. In the last frame the
  // release comes before the new press, and touch 8 gets id 1: id 0 is not given out again in the
  // frame that lifts it.
  const std::vector<Event> expected = {
      {4, 0, 0, 0, 0, 0}, {0, 0, 16384, 8192, 327, 655}, {5, 0, 0, 0, 0, 0},
      {4, 0, 0, 0, 0, 0}, {1, 0, 24576, 8192, 327, 655}, {5, 0, 0, 0, 0, 0},
      {4, 0, 0, 0, 0, 0}, {2, 0, 24576, 8192, 327, 655}, {0, 1, 8192, 8192, 327, 655}, {5, 0, 0, 0, 0, 0},
  };
  ASSERT_TRUE(events.WaitForCount(expected.size()));
  EXPECT_EQ(events.Items(), expected);

  // The server stops: its closing packets lift the touch, then the lost connection
  // releases everything (a frame of ups, here empty, then an empty frame) and the
  // client gives the connection up.
  server.Stop();
  ASSERT_TRUE(looptest::Eventually([&] { return !client.IsConnected(); }));
  // The six events are two frames of three: the server repeats its last packet, which arrives as a
  // move to the same place, and then sends one without touches, which arrives as the release. The
  // other four are the two empty frames caused by the lost connection.
  ASSERT_TRUE(events.WaitForCount(expected.size() + 6 + 4));
  const std::vector<Event> all = events.Items();
  const std::vector<Event> closing(all.begin() + static_cast<long>(expected.size()), all.end());
  EXPECT_EQ(closing, (std::vector<Event>{{4, 0, 0, 0, 0, 0}, {1, 1, 8192, 8192, 327, 655}, {5, 0, 0, 0, 0, 0},
                                         {4, 0, 0, 0, 0, 0}, {2, 1, 8192, 8192, 327, 655}, {5, 0, 0, 0, 0, 0},
                                         {4, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0},
                                         {5, 0, 0, 0, 0, 0}}));
  EXPECT_FALSE(client.IsConnected());
  // Close has to succeed even though the client has already given up the connection.
  EXPECT_EQ(client.Close(), 0);
}

}  // namespace
}  // namespace tuio_flash_tuio_client_wrapper_test
