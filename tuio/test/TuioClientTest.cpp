// The TUIO receiver: how bundles, nested bundles and bare messages become listener
// calls, late frames, the rectangle forms, and malformed input.
#include "tuio/TuioClient.h"

#include "tuio/OscPacketCheck.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>

#include "foundation/NotificationCenter.h"
#include "platform/Clock.h"
#include "tuio/test/TuioTestSupport.h"

namespace tuio_tuio_client_test {
namespace {

using tuio_test::Bytes;
using tuio_test::Osc;
using JY_KV_Service::IpEndpoint;
using JY_KV_Service::kLoopbackAddress;

// Writes every call as one line of text.
class RecordingListener : public TUIO::TuioListener {
 public:
  void AddObject(const TUIO::TuioObject& o) override {
    Note("add obj " + std::to_string(o.GetSessionId()) + " sym " + std::to_string(o.GetSymbolId()));
  }
  void UpdateObject(const TUIO::TuioObject& o) override {
    Note("update obj " + std::to_string(o.GetSessionId()));
  }
  void RemoveObject(const TUIO::TuioObject& o) override {
    Note("remove obj " + std::to_string(o.GetSessionId()));
  }
  void AddCursor(const TUIO::TuioCursor& c) override { Note("add cur " + Cursor(c)); }
  void UpdateCursor(const TUIO::TuioCursor& c) override { Note("update cur " + Cursor(c)); }
  void RemoveCursor(const TUIO::TuioCursor& c) override { Note("remove cur " + Cursor(c)); }
  void AddRect(const TUIO::TuioRect& r) override { Note("add rect " + Rect(r)); }
  void UpdateRect(const TUIO::TuioRect& r) override { Note("update rect " + Rect(r)); }
  void RemoveRect(const TUIO::TuioRect& r) override { Note("remove rect " + Rect(r)); }
  void AddBlob(const TUIO::TuioBlob& b) override { Note("add blob " + Blob(b)); }
  void UpdateBlob(const TUIO::TuioBlob& b) override { Note("update blob " + Blob(b)); }
  void RemoveBlob(const TUIO::TuioBlob& b) override { Note("remove blob " + Blob(b)); }
  void Refresh(const TUIO::SessionTime&) override { Note("refresh"); }
  void Disconnected() override { Note("disconnected"); }

  // Swapping the log out under the lock empties it, so a check sees just the calls made since the
  // previous Take. The lock matters in the socket test, where the client's own thread records
  // while the test thread reads.
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  // Waits (bounded) until `count` calls have been recorded.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so calls that came in earlier still count,
    // and a spurious wake-up does not end the wait. After five seconds without enough calls the
    // result is false.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
  }

 private:
  static std::string F(float v) {
    // A stream prints floats with up to six significant digits and no trailing zeros, so 0.6f
    // reads "0.6". std::to_string would give "0.600000", and the expected texts would no longer
    // match.
    std::ostringstream s;
    s << v;
    return s.str();
  }
  static std::string Cursor(const TUIO::TuioCursor& c) {
    return std::to_string(c.GetSessionId()) + " id " + std::to_string(c.GetCursorId()) + " at " +
           F(c.GetX()) + "," + F(c.GetY());
  }
  // Prints the fields that do not trigger an update as well, such as the status, so a test can see
  // which value the client holds for them.
  static std::string Rect(const TUIO::TuioRect& r) {
    return std::to_string(r.session_id) + " id " + std::to_string(r.id) + " " + F(r.x) + " " +
           F(r.y) + " " + F(r.width) + " " + F(r.height) + " " + F(r.angle) + " " +
           F(r.extra_value) + " " + std::to_string(r.point_class) + " " + std::to_string(r.status);
  }
  static std::string Blob(const TUIO::TuioBlob& b) {
    return std::to_string(b.GetSessionId()) + " id " + std::to_string(b.GetBlobId()) + " " +
           F(b.GetX()) + " " + F(b.GetWidth());
  }
  // The one place that appends to the log. It wakes WaitFor after each append, so a waiting test
  // rechecks its count at once.
  void Note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

// Adds one "i" tag per id, as OSC wants one type tag per argument: ids {1, 2} give tags "sii" and
// the values "alive", "1", "2". An empty list gives a bare "alive", which tells the client that no
// session of this profile is left.
Bytes Alive(const char* profile, std::vector<int> ids) {
  std::string tags = "s";
  std::vector<std::string> values = {"alive"};
  for (int id : ids) {
    tags += "i";
    values.push_back(std::to_string(id));
  }
  return Osc::Message(profile, tags, values);
}
// Ends a frame. The client holds back what "alive" and "set" said until this message comes, so a
// test that leaves it out gets no listener calls.
Bytes Fseq(const char* profile, int frame) {
  return Osc::Message(profile, "si", {"fseq", std::to_string(frame)});
}
// The defaults leave the last three values at zero, so a test that names just a session and a
// position describes a cursor that is not moving.
Bytes CurSet(int s, float x, float y, float xs = 0, float ys = 0, float m = 0) {
  return Osc::Message("/tuio/2Dcur", "sifffff",
                      {"set", std::to_string(s), std::to_string(x), std::to_string(y),
                       std::to_string(xs), std::to_string(ys), std::to_string(m)});
}

// Feeds hand-made packets straight to ProcessPacket, without Connect and so without a receiving
// thread. The listener calls have been made when Feed returns, and the tests need no waiting.
class TuioClientTest : public ::testing::Test {
 protected:
  TuioClientTest() { client_.AddListener(&listener_); }
  void Feed(const Bytes& packet) {
    client_.ProcessPacket(reinterpret_cast<const char*>(packet.data()),
                          static_cast<int>(packet.size()), {kLoopbackAddress, 40000});
  }
  // Puts the messages in the order of a TUIO frame: the live sessions, then their values, then the
  // frame number that puts them into effect. The sets are taken by value so that they can be moved
  // into the bundle.
  void CursorFrame(std::vector<int> alive, std::vector<Bytes> sets, int frame) {
    std::vector<Bytes> elements = {Alive("/tuio/2Dcur", alive)};
    for (Bytes& s : sets) elements.push_back(std::move(s));
    elements.push_back(Fseq("/tuio/2Dcur", frame));
    Feed(Osc::Bundle(elements));
  }

  // Any free port will do, because the packets do not come through the socket; a fixed port could
  // collide with another process or with a second client in the same test.
  TUIO::TuioClient client_{IpEndpoint::kAnyPort, kLoopbackAddress};
  RecordingListener listener_;
};

TEST_F(TuioClientTest, CursorLifeCycle) {
  CursorFrame({5}, {CurSet(5, 0.5f, 0.25f)}, 1);
  EXPECT_EQ(listener_.Take(), (Calls{"add cur 5 id 0 at 0.5,0.25", "refresh"}));

  CursorFrame({5}, {CurSet(5, 0.5f, 0.25f)}, 2);  // the same values: no update
  EXPECT_EQ(listener_.Take(), (Calls{"refresh"}));

  CursorFrame({5}, {CurSet(5, 0.6f, 0.25f, 1.0f)}, 3);
  EXPECT_EQ(listener_.Take(), (Calls{"update cur 5 id 0 at 0.6,0.25", "refresh"}));

  // No "set" is needed to remove a cursor: its absence from the alive list is enough. The call
  // carries the last known position, 0.6, from frame 3.
  CursorFrame({}, {}, 4);
  EXPECT_EQ(listener_.Take(), (Calls{"remove cur 5 id 0 at 0.6,0.25", "refresh"}));

  // Session 9 is new, yet it gets cursor id 0 again, because the removal in frame 4 freed that id.
  CursorFrame({9}, {CurSet(9, 0.1f, 0.1f)}, 5);
  EXPECT_EQ(listener_.Take(), (Calls{"add cur 9 id 0 at 0.1,0.1", "refresh"}));
}

TEST_F(TuioClientTest, LateFramesAreDropped) {
  struct Case {
    std::vector<int> before;
    int frame;
    bool accepted;
  };
  // A short step back counts as late: 200 after 250, or 5 after 11. A long one, such as 100 after
  // 250, is taken as a sender that started again. A frame numbered -1 and a repeated number are
  // accepted too.
  const Case cases[] = {
      {{250}, 200, false}, {{250}, 100, true}, {{250}, 0, true},  {{250}, -1, true},
      {{10, 11}, 5, false}, {{300, -1}, 1, true}, {{250}, 250, true},
  };
  for (const Case& c : cases) {
    TUIO::TuioClient client(IpEndpoint::kAnyPort, kLoopbackAddress);
    RecordingListener listener;
    client.AddListener(&listener);
    for (int f : c.before) {
      // These frames have an empty alive list, so they move the frame number on without creating a
      // cursor. The "refresh" calls they cause are thrown away before the frame under test is
      // sent.
      const Bytes b = Osc::Bundle({Alive("/tuio/2Dcur", {}), Fseq("/tuio/2Dcur", f)});
      client.ProcessPacket(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), {});
    }
    listener.Take();
    const Bytes b = Osc::Bundle({Alive("/tuio/2Dcur", {5}), CurSet(5, 0.5f, 0.5f),
                                 Fseq("/tuio/2Dcur", c.frame)});
    client.ProcessPacket(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), {});
    // A dropped frame is silent: it brings neither the cursor nor a "refresh".
    const Calls expected =
        c.accepted ? Calls{"add cur 5 id 0 at 0.5,0.5", "refresh"} : Calls{};
    EXPECT_EQ(listener.Take(), expected) << "frame " << c.frame << " after " << c.before.back();
  }
}

TEST_F(TuioClientTest, NestedBundlesAndBareMessages) {
  // There is no "fseq" here, so the cursor found two bundles deep stays pending. It is reported
  // when the bare "fseq" arrives in a packet of its own, which shows that a pending frame lives on
  // from one packet to the next.
  Feed(Osc::Bundle({Osc::Bundle({Alive("/tuio/2Dcur", {3}), CurSet(3, 0.25f, 0.75f)})}));
  EXPECT_TRUE(listener_.Take().empty());
  Feed(Fseq("/tuio/2Dcur", 1));
  EXPECT_EQ(listener_.Take(), (Calls{"add cur 3 id 0 at 0.25,0.75", "refresh"}));
  // Other addresses and commands are ignored.
  Feed(Osc::Message("/other", "si", {"fseq", "2"}));
  Feed(Osc::Message("/tuio/2Dcur", "s", {"source"}));
  EXPECT_TRUE(listener_.Take().empty());
}

TEST_F(TuioClientTest, RectangleSetsOfSevenNineAndTenValues) {
  struct Case {
    std::string tags;
    std::vector<std::string> values;
    std::string expected;  // empty: dropped
  };
  // The count leaves out the word "set": "siifffff" has two integers and five floats, so seven
  // values. Fields that a shorter form lacks read as 0. Eight values ("siiffffff") and six
  // ("siiffff") fit none of the forms, and such a set is dropped.
  const Case cases[] = {
      {"siiffffffii", {"set", "4", "7", "0.5", "0.25", "0.125", "0.0625", "1.5", "0.75", "2", "3"},
       "add rect 4 id 7 0.5 0.25 0.125 0.0625 1.5 0.75 2 3"},
      {"siifffff", {"set", "4", "7", "0.5", "0.25", "0.125", "0.0625", "1.5"},
       "add rect 4 id 7 0.5 0.25 0.125 0.0625 1.5 0 0 0"},
      {"siiffffffi", {"set", "4", "7", "0.5", "0.25", "0.125", "0.0625", "1.5", "0.75", "2"},
       "add rect 4 id 7 0.5 0.25 0.125 0.0625 1.5 0.75 2 0"},
      {"siiffffff", {"set", "4", "7", "0.5", "0.25", "0.125", "0.0625", "1.5", "0.75"}, ""},
      {"siiffff", {"set", "4", "7", "0.5", "0.25", "0.125", "0.0625"}, ""},
  };
  for (const Case& c : cases) {
    TUIO::TuioClient client(IpEndpoint::kAnyPort, kLoopbackAddress);
    RecordingListener listener;
    client.AddListener(&listener);
    // Captured anew for each row, so an error line is tied to the row that caused it and the
    // accepted rows can be checked for silence.
    testing::internal::CaptureStderr();
    const Bytes b = Osc::Bundle({Alive("/tuio/_rect", {4}), Osc::Message("/tuio/_rect", c.tags,
                                                                           c.values),
                                 Fseq("/tuio/_rect", 1)});
    client.ProcessPacket(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), {});
    const std::string errors = testing::internal::GetCapturedStderr();
    if (c.expected.empty()) {
      // Session 4 is in the alive list but never got values, so it is not added. The frame itself
      // still completes, hence the lone "refresh".
      EXPECT_EQ(listener.Take(), (Calls{"refresh"})) << c.tags;
      EXPECT_NE(errors.find("fail to parsing tuio message: /tuio/_rect - "), std::string::npos);
    } else {
      EXPECT_EQ(listener.Take(), (Calls{c.expected, "refresh"})) << c.tags;
      EXPECT_EQ(errors, "");
    }
  }
}

TEST_F(TuioClientTest, RectanglesAreUpdatedAndRemoved) {
  // The rectangle counterpart of CursorFrame, with the same order of messages.
  auto frame = [&](std::vector<int> alive, std::vector<Bytes> sets, int f) {
    std::vector<Bytes> elements = {Alive("/tuio/_rect", alive)};
    for (Bytes& s : sets) elements.push_back(std::move(s));
    elements.push_back(Fseq("/tuio/_rect", f));
    Feed(Osc::Bundle(elements));
  };
  // Sends the ten-value form. Position and status are passed as text, so each frame below can vary
  // one of them while the rest stays equal.
  auto set = [](const char* x, const char* status) {
    return Osc::Message("/tuio/_rect", "siiffffffii",
                        {"set", "4", "7", x, "0.5", "0.1", "0.1", "0", "0", "0", status});
  };
  frame({4}, {set("0.5", "0")}, 1);
  listener_.Take();
  frame({4}, {set("0.5", "9")}, 2);  // only the status differs: no update
  EXPECT_EQ(listener_.Take(), (Calls{"refresh"}));
  // Now x differs too, so the update is reported, and it carries the status 9 that caused no call
  // by itself in frame 2.
  frame({4}, {set("0.25", "9")}, 3);
  EXPECT_EQ(listener_.Take(), (Calls{"update rect 4 id 7 0.25 0.5 0.1 0.1 0 0 0 9", "refresh"}));
  frame({}, {}, 4);
  EXPECT_EQ(listener_.Take(), (Calls{"remove rect 4 id 7 0.25 0.5 0.1 0.1 0 0 0 9", "refresh"}));
}

TEST_F(TuioClientTest, BlobsAndObjects) {
  // Varies the session, x and width; the fixed values are y 0.5, angle 0, height 0.1, area 0.01
  // and five zeros for the motion.
  auto blob = [](const char* s, const char* x, const char* w) {
    return Osc::Message("/tuio/2Dblb", "sifffffffffff",
                        {"set", s, x, "0.5", "0", w, "0.1", "0.01", "0", "0", "0", "0", "0"});
  };
  Feed(Osc::Bundle({Alive("/tuio/2Dblb", {1, 2}), blob("1", "0.25", "0.1"),
                    blob("2", "0.75", "0.2"), Fseq("/tuio/2Dblb", 1)}));
  EXPECT_EQ(listener_.Take(),
            (Calls{"add blob 1 id 0 0.25 0.1", "add blob 2 id 1 0.75 0.2", "refresh"}));
  // Blob 1 is missing from the alive list while blob 2 has grown. The update is reported before
  // the removal, and blob 2 keeps id 1 although id 0 becomes free.
  Feed(Osc::Bundle({Alive("/tuio/2Dblb", {2}), blob("2", "0.75", "0.3"), Fseq("/tuio/2Dblb", 2)}));
  EXPECT_EQ(listener_.Take(), (Calls{"update blob 2 id 1 0.75 0.3", "remove blob 1 id 0 0.25 0.1",
                                     "refresh"}));

  // The frame numbers go on from the blob frames, so an object frame cannot be taken for a late
  // one. The second integer, 12, is the symbol id, which the sender chooses, whereas blob and
  // cursor ids are given out by the client.
  Feed(Osc::Bundle({Alive("/tuio/2Dobj", {6}),
                    Osc::Message("/tuio/2Dobj", "siiffffffff",
                                 {"set", "6", "12", "0.5", "0.5", "1", "0", "0", "0", "0", "0"}),
                    Fseq("/tuio/2Dobj", 3)}));
  EXPECT_EQ(listener_.Take(), (Calls{"add obj 6 sym 12", "refresh"}));
  Feed(Osc::Bundle({Alive("/tuio/2Dobj", {6}),
                    Osc::Message("/tuio/2Dobj", "siiffffffff",
                                 {"set", "6", "12", "0.6", "0.5", "1", "0", "0", "0", "0", "0"}),
                    Fseq("/tuio/2Dobj", 4)}));
  EXPECT_EQ(listener_.Take(), (Calls{"update obj 6", "refresh"}));
  Feed(Osc::Bundle({Alive("/tuio/2Dobj", {}), Fseq("/tuio/2Dobj", 5)}));
  EXPECT_EQ(listener_.Take(), (Calls{"remove obj 6", "refresh"}));
}

TEST_F(TuioClientTest, BadArgumentsAreReportedAndChangeNothing) {
  CursorFrame({5}, {CurSet(5, 0.5f, 0.25f)}, 1);
  listener_.Take();
  testing::internal::CaptureStderr();
  // This set has an integer where CurSet sends x as a float, and six arguments instead of seven.
  // The bundle has no "alive" message either, so the client keeps its earlier list and cursor 5 is
  // not removed.
  Feed(Osc::Bundle({Osc::Message("/tuio/2Dcur", "siifff", {"set", "5", "1", "0", "0", "0"}),
                    Fseq("/tuio/2Dcur", 2)}));
  const std::string errors = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match just at the start, so this is a "starts with"
  // test; the end of the line is left open.
  EXPECT_EQ(errors.rfind("fail to parsing tuio message: /tuio/2Dcur - ", 0), 0u) << errors;
  EXPECT_EQ(listener_.Take(), (Calls{"refresh"}));
}

TEST_F(TuioClientTest, MalformedPacketsAreDroppedAndReceptionGoesOn) {
  const Bytes good = Osc::Bundle({Alive("/tuio/2Dcur", {5}), CurSet(5, 0.5f, 0.25f),
                                  Fseq("/tuio/2Dcur", 1)});
  testing::internal::CaptureStderr();
  // An outer bundle whose element sizes do not add up.
  Bytes bad_size = good;
  // The bundle head takes 16 bytes, so bytes 16 to 19 are the first element's big-endian size and
  // byte 19 is its lowest part. The "alive" message has 28 bytes; with 32 claimed, the next size
  // is read from the letters "/tui", far more than is left.
  bad_size[19] += 4;
  Feed(bad_size);
  // A bundle whose second element is no message (its address has no end): the rest
  // of the bundle is skipped.
  Bytes bad_element = Osc::Bundle({Alive("/tuio/2Dcur", {5}), Bytes{'/', 't', 'u', 'i'},
                                   Fseq("/tuio/2Dcur", 1)});
  Feed(bad_element);
  // A bare message without type tags, and bytes that are not a multiple of four.
  Feed(Bytes{'/', 'a', 0, 0});
  Feed(Bytes{'x'});
  const std::string errors = testing::internal::GetCapturedStderr();
  // The two texts differ in one colon, and neither search can match the other's line: after the
  // first colon one has a second colon, the other a space.
  EXPECT_NE(errors.find("fail to parse osc bundle:: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("fail to parse osc bundle: "), std::string::npos) << errors;
  // The "alive" message ahead of the bad element was sound, but the "fseq" behind it was skipped,
  // so nothing was put into effect.
  EXPECT_TRUE(listener_.Take().empty());

  // Random damage to a valid bundle never crashes the receiver or reads beyond it.
  std::mt19937 random(7);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 2000; ++round) {
    Bytes damaged = good;
    // Overwrites one to four bytes; the same place may be hit twice, and a byte may happen to get
    // its old value.
    const int hits = 1 + static_cast<int>(random() % 4);
    for (int h = 0; h < hits; ++h) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    // About half of the rounds also cut the end off. The cut is at most the size minus one, so at
    // least one byte remains.
    damaged.resize(damaged.size() - (random() % 2 ? random() % damaged.size() : 0));
    Feed(damaged);
  }
  testing::internal::GetCapturedStderr();

  // A damaged packet may still have been valid enough to change client_'s sessions or frame
  // number. A new client shows that the undamaged bundle is accepted from a known state.
  TUIO::TuioClient fresh(IpEndpoint::kAnyPort, kLoopbackAddress);
  RecordingListener listener;
  fresh.AddListener(&listener);
  fresh.ProcessPacket(reinterpret_cast<const char*>(good.data()), static_cast<int>(good.size()), {});
  EXPECT_EQ(listener.Take(), (Calls{"add cur 5 id 0 at 0.5,0.25", "refresh"}));
}

TEST_F(TuioClientTest, ASecondSetInOneFrameUpdatesTheItemItSet) {
  // A new session set twice: one cursor, added and then updated; no ghost is left.
  CursorFrame({5}, {CurSet(5, 0.5f, 0.25f), CurSet(5, 0.75f, 0.25f)}, 1);
  EXPECT_EQ(listener_.Take(), (Calls{"add cur 5 id 0 at 0.5,0.25", "update cur 5 id 0 at 0.75,0.25",
                                     "refresh"}));
  // A held session moved and moved back within a frame ends where it was set last.
  CursorFrame({5}, {CurSet(5, 0.5f, 0.5f), CurSet(5, 0.75f, 0.25f)}, 2);
  // The cursor stood at 0.75,0.25 before this frame and ends there, yet both moves are reported:
  // the second set is compared with the first one, not with the state before the frame.
  EXPECT_EQ(listener_.Take(), (Calls{"update cur 5 id 0 at 0.5,0.5", "update cur 5 id 0 at 0.75,0.25",
                                     "refresh"}));
  // A single removal proves that the doubled set in frame 1 left one cursor, not two.
  CursorFrame({}, {}, 3);
  EXPECT_EQ(listener_.Take(), (Calls{"remove cur 5 id 0 at 0.75,0.25", "refresh"}));
  // Id 0 is free again, so the second set of a session did not use up an id of its own.
  CursorFrame({6}, {CurSet(6, 0.1f, 0.1f)}, 4);
  EXPECT_EQ(listener_.Take(), (Calls{"add cur 6 id 0 at 0.1,0.1", "refresh"}));

  // The same for rectangles; an equal second "set" changes nothing.
  auto rect = [](const char* x) {
    return Osc::Message("/tuio/_rect", "siifffff", {"set", "4", "7", x, "0.5", "0.1", "0.1", "0"});
  };
  // The second set differs from the first in x and gives an update; the third equals the second
  // and gives none.
  Feed(Osc::Bundle({Alive("/tuio/_rect", {4}), rect("0.5"), rect("0.25"), rect("0.25"),
                    Fseq("/tuio/_rect", 5)}));
  EXPECT_EQ(listener_.Take(), (Calls{"add rect 4 id 7 0.5 0.5 0.1 0.1 0 0 0 0",
                                     "update rect 4 id 7 0.25 0.5 0.1 0.1 0 0 0 0", "refresh"}));
  Feed(Osc::Bundle({Alive("/tuio/_rect", {}), Fseq("/tuio/_rect", 6)}));
  EXPECT_EQ(listener_.Take(), (Calls{"remove rect 4 id 7 0.25 0.5 0.1 0.1 0 0 0 0", "refresh"}));
}

// Takes an unsigned value so that a size can be written as its bit pattern: 0xfffffffc goes out as
// -4.
Bytes Word(uint32_t v) {
  Bytes out;
  Osc::Int(out, static_cast<int32_t>(v));
  return out;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Writes a complete OSC string, with its NUL and the padding to a multiple of four: ",b" takes 4
// bytes and "/tuio/2Dcur" takes 12.
Bytes Str(const std::string& s) {
  Bytes out;
  Osc::String(out, s);
  return out;
}
// Adds neither NUL nor padding, which is what the rows on missing ends and odd lengths need.
Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The 16 bytes that begin an OSC bundle: the padded "#bundle" and an eight-byte time tag, here the
// value 1, which OSC defines as "immediately".
const Bytes kBundleHead = Join({Str("#bundle"), Word(0), Word(1)});

// The name goes into the failure trace, since the bytes alone would not tell which row failed.
struct Malformed {
  const char* name;
  Bytes bytes;
};

// Shapes the OSC library would misread (the first two made it read far past the
// datagram and loop for ever); each is refused by our own check.
std::vector<Malformed> MalformedDatagrams() {
  const Bytes fseq = Fseq("/tuio/2Dcur", 1);
  Bytes nested = Join({kBundleHead, Word(static_cast<uint32_t>(fseq.size())), fseq});
  // One bundle exists before the loop, and the loop runs kMaxOscBundleNesting + 1 times, so that
  // many bundles lie inside the outermost one. The sizes are right at each level, which leaves the
  // depth as the one reason to refuse it.
  for (int level = 0; level <= TUIO::kMaxOscBundleNesting; ++level) {
    nested = Join({kBundleHead, Word(static_cast<uint32_t>(nested.size())), nested});
  }
  // Sizes are chosen to get past the simpler checks. "/tuio/2Dcur-no-end!!" has 20 bytes, a
  // multiple of four, so it is the missing NUL that counts. The "fseq" message has 28 bytes, and
  // "element beyond the bundle" claims 32. In the nested case the outer size of 24 is correct (16
  // + 4 + 4), so the fault is found just by descending. 0x80000000 is the one negative 32-bit size
  // that has no positive counterpart.
  return {
      {"28-byte message whose blob claims more than the datagram",
       Join({Str("/tuio/2Dcur"), Str(",b"), Word(0x7ffffff0), Raw("12345678")})},
      {"24-byte bundle with element size -4", Join({kBundleHead, Word(0xfffffffc), Raw("abcd")})},
      {"blob size -4", Join({Str("/tuio/2Dcur"), Str(",b"), Word(0xfffffffc), Raw("12345678")})},
      {"bundle of 18 bytes", Join({kBundleHead, Raw("ab")})},
      {"bundle shorter than its head", Join({Str("#bundle"), Word(0)})},
      {"bundle with another head", Join({Str("#bundlx"), Word(0), Word(1)})},
      {"element size 0", Join({kBundleHead, Word(0), fseq})},
      {"element size not a multiple of four", Join({kBundleHead, Word(6), Raw("/a\0\0,\0\0\0")})},
      {"element beyond the bundle", Join({kBundleHead, Word(static_cast<uint32_t>(fseq.size() + 4)), fseq})},
      {"most negative element size", Join({kBundleHead, Word(0x80000000), fseq})},
      {"bundles nested too deep", nested},
      {"bad element inside a nested bundle",
       Join({kBundleHead, Word(24), kBundleHead, Word(4), Raw("/abc")})},
      {"address without '/'", Join({Str("tuio"), Str(",i"), Word(1)})},
      {"address without its NUL", Raw("/tuio/2Dcur-no-end!!")},
      {"address padded with other bytes", Join({Raw(std::string("/a\0x", 4)), Str(",i"), Word(1)})},
      {"no type tags", Str("/tuio/2Dcur")},
      {"type tags without their NUL", Join({Str("/tuio/2Dcur"), Raw(",sss")})},
      {"unknown type tag", Join({Str("/tuio/2Dcur"), Str(",z"), Word(1)})},
      {"integer beyond the message", Join({Str("/tuio/2Dcur"), Str(",ii"), Word(1)})},
      {"double beyond the message", Join({Str("/tuio/2Dcur"), Str(",d"), Word(1)})},
      {"string argument without its NUL", Join({Str("/tuio/2Dcur"), Str(",s"), Raw("alive...")})},
      {"array begun and not ended", Join({Str("/tuio/2Dcur"), Str(",[i"), Word(1)})},
      {"array ended and not begun", Join({Str("/tuio/2Dcur"), Str(",]"), Word(1)})},
      {"message of 5 bytes", Raw(std::string("/a\0\0\0", 5))},
  };
}

TEST(OscPacketCheckTest, MalformedDatagramsAreRefusedAndReceptionGoesOn) {
  platform::FakeClock clock(1000);
  // Stands before the client, so it is undone after the client is destroyed, and the client sees
  // the fake time for its whole life.
  platform::ScopedClockOverride use_clock(clock);
  TUIO::TuioClient client(IpEndpoint::kAnyPort, kLoopbackAddress);
  RecordingListener listener;
  client.AddListener(&listener);
  for (const Malformed& m : MalformedDatagrams()) {
    SCOPED_TRACE(m.name);
    clock.Advance(1000);  // past the error lines' rate limit
    testing::internal::CaptureStderr();
    client.ProcessPacket(reinterpret_cast<const char*>(m.bytes.data()), static_cast<int>(m.bytes.size()), {});
    const std::string errors = testing::internal::GetCapturedStderr();
    // Each refusal must print a line. If the clock stood still, the rate limit could hold back the
    // later ones and this check would meet an empty text.
    EXPECT_EQ(errors.rfind("fail to parse osc ", 0), 0u) << errors;
    EXPECT_TRUE(listener.Take().empty());
  }
  // Goes to the same client that refused the whole table. Getting cursor id 0 from frame 1 shows
  // that the refused datagrams left no session or frame number behind.
  const Bytes good = Osc::Bundle({Alive("/tuio/2Dcur", {5}), CurSet(5, 0.5f, 0.25f), Fseq("/tuio/2Dcur", 1)});
  client.ProcessPacket(reinterpret_cast<const char*>(good.data()), static_cast<int>(good.size()), {});
  EXPECT_EQ(listener.Take(), (Calls{"add cur 5 id 0 at 0.5,0.25", "refresh"}));
}

TEST(OscPacketCheckTest, WellFormedShapesPass) {
  // Every argument kind once, an array, and strings that fill their four bytes.
  const Bytes all = Join({Str("/abc"), Str(",ifsbhtdScrmTFNI[i]"), Word(1), Word(2), Str("abc"), Word(3),
                          Raw(std::string("xyz\0", 4)), Word(0), Word(4), Word(0), Word(5), Word(0), Word(6),
                          Str("sym"), Word(7), Word(8), Word(9), Word(10)});
  EXPECT_EQ(TUIO::CheckOscMessage(reinterpret_cast<const char*>(all.data()), all.size()), nullptr);
  // A blob of size 0 is valid and has no bytes after its size, unlike a bundle element of size 0,
  // which is refused.
  const Bytes empty_blob = Join({Str("/a"), Str(",b"), Word(0)});
  EXPECT_EQ(TUIO::CheckOscMessage(reinterpret_cast<const char*>(empty_blob.data()), empty_blob.size()), nullptr);
  const Bytes bundle = Osc::Bundle({Alive("/tuio/2Dcur", {1, 2, 3}), Fseq("/tuio/2Dcur", 1)});
  EXPECT_EQ(TUIO::CheckOscBundleFrame(reinterpret_cast<const char*>(bundle.data()), bundle.size()), nullptr);
  // A head without elements is the smallest valid bundle: 16 bytes.
  EXPECT_EQ(TUIO::CheckOscBundleFrame(reinterpret_cast<const char*>(kBundleHead.data()), kBundleHead.size()),
            nullptr);
}

TEST(TuioClientSocketTest, ReceivesOnItsThreadAndReportsDisconnection) {
  TUIO::TuioClient client(IpEndpoint::kAnyPort, kLoopbackAddress);
  ASSERT_TRUE(client.HasSocket());
  RecordingListener listener;
  client.AddListener(&listener);
  client.Connect();
  ASSERT_TRUE(client.IsConnected());
  const Bytes b = Osc::Bundle({Alive("/tuio/2Dcur", {5}), CurSet(5, 0.5f, 0.25f),
                               Fseq("/tuio/2Dcur", 1)});
  tuio_test::UdpCapture::SendTo(client.LocalPort(), b.data(), b.size());
  // Two calls are expected, the add and the refresh. Waiting for them before Disconnect keeps the
  // receiving thread from being stopped before it has read the datagram.
  ASSERT_TRUE(listener.WaitFor(2));
  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  // Read without waiting, so "disconnected" must have been recorded by the time Disconnect
  // returns, and after the calls for the datagram.
  EXPECT_EQ(listener.Take(), (Calls{"add cur 5 id 0 at 0.5,0.25", "refresh", "disconnected"}));
}

TEST(TuioClientSocketTest, TakesOnlyTheConfiguredSource) {
  TUIO::TuioClient client(IpEndpoint::kAnyPort, kLoopbackAddress);
  RecordingListener listener;
  client.AddListener(&listener);
  client.SetSourceFilter(kLoopbackAddress + 1);  // 127.0.0.2
  const Bytes b = Osc::Bundle({Alive("/tuio/2Dcur", {5}), CurSet(5, 0.5f, 0.25f),
                               Fseq("/tuio/2Dcur", 1)});
  testing::internal::CaptureStderr();
  // The sender's address is passed in by hand, so no second network address is needed. The error
  // output is captured to keep the test log quiet and is not checked.
  client.ProcessPacket(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()),
                       {kLoopbackAddress, 40000});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(listener.Take().empty());
  // The same bytes from the configured source give the add and the refresh.
  client.ProcessPacket(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()),
                       {kLoopbackAddress + 1, 40000});
  EXPECT_EQ(listener.Take().size(), 2u);
}

std::vector<NotifyMessage> g_notices;
// Stores a copy, so the notice can be examined after the callback has returned.
void KeepNotice(const NotifyMessage& message, void*) { g_notices.push_back(message); }

TEST(TuioClientSocketTest, BusyPortLeavesTheClientWithoutSocket) {
  // Must stay alive through the whole test, because it is what keeps the port occupied.
  TUIO::TuioClient first(IpEndpoint::kAnyPort, kLoopbackAddress);
  const int port = first.LocalPort();
  EXPECT_EQ(first.LocalPort() > 0, true);
  NotificationCenter::Instance().Register(KeepNotice, nullptr);
  testing::internal::CaptureStderr();
  TUIO::TuioClient second(port, kLoopbackAddress);
  // Registration spans just the second constructor, so the notice counted below is the one raised
  // by the failed bind.
  NotificationCenter::Instance().Unregister(KeepNotice, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fail to bind udp port " + std::to_string(port) + "\n");
  ASSERT_EQ(g_notices.size(), 1u);
  EXPECT_EQ(g_notices[0].Category(), 259);
  EXPECT_EQ(g_notices[0].Code(), 1);
  EXPECT_EQ(g_notices[0].Text(), "socket port occupied:" + std::to_string(port));
  EXPECT_FALSE(second.HasSocket());
  // Connect may be called on a client without a socket; it simply stays unconnected.
  second.Connect();
  EXPECT_FALSE(second.IsConnected());
}

}  // namespace
}  // namespace tuio_tuio_client_test
