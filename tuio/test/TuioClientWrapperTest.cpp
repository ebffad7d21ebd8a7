// The TUIO input client: how received items become frames of touch events.
#include "tuio/TuioClientWrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tuio/UdpTuioClientWrapper.h"

namespace tuio_tuio_client_wrapper_test {
namespace {

using JY_KV_Service::TuioClientWrapper;
using TUIO::SessionTime;
using Events = std::vector<std::string>;

// Writes every event as text: "begin N", "end N", or "<kind> id x y width height".
void Collect(const TouchPointData* e, void* user) {
  // The user pointer is the one given to SetCallback, and it must point to an Events.
  auto* out = static_cast<Events*>(user);
  if (e->kind == kFrameBegin) {
    out->push_back("begin " + std::to_string(e->id));
  } else if (e->kind == kFrameEnd) {
    out->push_back("end " + std::to_string(e->id));
  } else {
    // Indexed by the kind itself, so down, move and up must have the values 0, 1 and 2. The frame
    // marks are handled first because they have no entry here.
    static const char* kNames[] = {"down", "move", "up"};
    out->push_back(std::string(kNames[e->kind]) + " " + std::to_string(e->id) + " " +
                   std::to_string(e->x) + " " + std::to_string(e->y) + " " +
                   std::to_string(e->width) + " " + std::to_string(e->height));
  }
}

// Calls the listener methods directly, as a receiver would, and then asks for a frame. No socket
// or thread takes part, so the events are complete when Refresh returns.
class TuioClientWrapperTest : public ::testing::Test {
 protected:
  TuioClientWrapperTest() {
    client_.SetCoordMode(1);
    client_.SetCallback(Collect, &events_);
  }
  // Refresh sends the whole frame through Collect before it returns; the swap leaves the log empty
  // for the next frame.
  Events Frame() {
    client_.Refresh(SessionTime::Now());
    Events out;
    out.swap(events_);
    return out;
  }
  // The session id is 100 higher than the cursor id, so an event that used the wrong one would
  // show: cursor 2 must give touch 2, not 102.
  static TUIO::TuioCursor Cursor(int id, float x, float y) {
    return TUIO::TuioCursor(SessionTime{}, 100 + id, id, x, y);
  }
  static TUIO::TuioRect Rect(int session_id, float x) {
    TUIO::TuioRect r;
    r.session_id = session_id;
    r.x = x;
    r.y = 0.5f;
    return r;
  }

  JY_KV_Service::UdpTuioClientWrapper client_;  // not opened: fed by hand
  Events events_;
};

TEST_F(TuioClientWrapperTest, TouchesAreListedInEveryFrameUntilTheyLift) {
  client_.AddCursor(Cursor(2, 0.5f, 0.25f));
  // Positions are scaled so that 1.0 becomes 32768: 0.5 gives 16384 and 0.25 gives 8192.
  EXPECT_EQ(Frame(), (Events{"begin 0", "down 2 16384 8192 0 0", "end 0"}));
  EXPECT_EQ(Frame(), (Events{"begin 1", "move 2 16384 8192 0 0", "end 1"}));
  // The "up" takes its position from the removal call, so y becomes 16384 although the touch was
  // last listed at 8192.
  client_.RemoveCursor(Cursor(2, 0.5f, 0.5f));
  EXPECT_EQ(Frame(), (Events{"begin 2", "up 2 16384 16384 0 0", "end 2"}));
  EXPECT_EQ(Frame(), (Events{"begin 3", "end 3"}));
}

TEST_F(TuioClientWrapperTest, AnAddAndAnUpdateBeforeOneFrameGiveAMove) {
  client_.AddCursor(Cursor(1, 0.5f, 0.5f));
  client_.UpdateCursor(Cursor(1, 0.25f, 0.5f));
  // A touch holds one pending state per frame, and the update replaces the add's. A receiver can
  // therefore meet a touch first as a "move".
  EXPECT_EQ(Frame(), (Events{"begin 0", "move 1 8192 16384 0 0", "end 0"}));
}

TEST_F(TuioClientWrapperTest, CursorsAtRestAtTheOriginAndOutsideTheRangeAreIgnored) {
  client_.AddCursor(Cursor(1, 0.0f, 0.0f));
  // Just one coordinate is zero, so this one counts. Its y is 0.001 * 32768 = 32.768, cut to 32.
  client_.AddCursor(Cursor(2, 0.0f, 0.001f));
  const double range[4] = {0.1, 0.1, 0.9, 0.9};
  client_.SetAcceptRange(true, range);
  client_.AddCursor(Cursor(3, 0.95f, 0.5f));
  client_.UpdateCursor(Cursor(3, 0.5f, 0.5f));  // never accepted: stays out
  client_.AddCursor(Cursor(4, 0.9f, 0.1f));     // bounds included
  EXPECT_EQ(Frame(), (Events{"begin 0", "down 2 0 32 0 0", "down 4 29491 3276 0 0", "end 0"}));
  client_.SetAcceptRange(false, range);
  // Switching the range off does not bring cursor 3 in: an update does not create a touch, that
  // takes an add. Cursor 2 was accepted before the range was set and has stayed listed throughout.
  client_.UpdateCursor(Cursor(3, 0.5f, 0.5f));
  EXPECT_EQ(Frame(), (Events{"begin 1", "move 2 0 32 0 0", "move 4 29491 3276 0 0", "end 1"}));
}

TEST_F(TuioClientWrapperTest, ATouchThatLastRestedAtTheOriginIsStillLifted) {
  client_.AddCursor(Cursor(1, 0.5f, 0.5f));
  Frame();
  client_.UpdateCursor(Cursor(1, 0.0f, 0.0f));  // ignored: the touch keeps its place
  client_.RemoveCursor(Cursor(1, 0.0f, 0.0f));
  // Removals are not filtered as adds and updates are, so the lift gets through with the removal's
  // own position, 0,0. Otherwise the touch would be listed for ever.
  EXPECT_EQ(Frame(), (Events{"begin 1", "up 1 0 0 0 0", "end 1"}));
  EXPECT_EQ(Frame(), (Events{"begin 2", "end 2"}));
}

// Values outside 0..1 are held at the nearest edge: a negative one once became a huge
// unsigned position, which the relay put at the far (right or bottom) edge.
TEST_F(TuioClientWrapperTest, PositionsAndSizesOutsideTheTouchAreaAreHeldAtItsEdges) {
  struct Row {
    const char* label;
    float x, y, width, height;
    const char* want;  // "x y width height" of the down
  };
  // Values are limited to 0..1 before they become integers: -0.01 gives 0, 1.01 gives 32768, and
  // 1e30, which no int could hold, gives 32768 as well. NaN gives 0.
  const Row rows[] = {
      {"inside", 0.25f, 0.75f, 0.5f, 0.125f, "8192 24576 16384 4096"},
      {"just left of the area", -0.01f, 0.5f, 0.0f, 0.0f, "0 16384 0 0"},
      {"just above the area", 0.5f, -0.01f, 0.0f, 0.0f, "16384 0 0 0"},
      {"just right of and below the area", 1.01f, 1.5f, 0.0f, 0.0f, "32768 32768 0 0"},
      {"the area's far edges", 1.0f, 1.0f, 1.0f, 1.0f, "32768 32768 32768 32768"},
      {"negative and oversized extents", 0.5f, 0.5f, -0.1f, 2.0f, "16384 16384 0 32768"},
      {"beyond the int range", 1e30f, -1e30f, 1e30f, -1e30f, "32768 0 32768 0"},
      {"not a number", std::nanf(""), 0.5f, std::nanf(""), 0.5f, "0 16384 0 16384"},
  };
  int frame = 0;
  for (const Row& row : rows) {
    TUIO::TuioBlob blob(SessionTime{}, 7, 3, row.x, row.y, 0.0f, row.width, row.height, 0.0f);
    client_.AddBlob(blob);
    const std::string down = std::string("down 3 ") + row.want;
    const std::string n = std::to_string(frame);
    EXPECT_EQ(Frame(), (Events{"begin " + n, down, "end " + n})) << row.label;
    // Lifting the blob and using up the frame with its "up" lets the next row begin with a "down"
    // again. Each row thus takes two frames, hence the step of 2.
    client_.RemoveBlob(blob);
    Frame();
    frame += 2;
  }
  // Cursors go the same way.
  client_.AddCursor(Cursor(1, -0.01f, 1.01f));
  const std::string n = std::to_string(frame);
  EXPECT_EQ(Frame(), (Events{"begin " + n, "down 1 0 32768 0 0", "end " + n}));
}

TEST_F(TuioClientWrapperTest, CursorsHaveTheConfiguredSize) {
  client_.SetCursorSize(0.01, 0.02);
  TUIO::TuioCursor c = Cursor(1, 0.5f, 0.5f);
  c.UpdateGiven(SessionTime{}, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f);
  client_.AddCursor(c);
  // Fractions are cut off, not rounded: 0.01 * 32768 = 327.68 gives 327, and 0.02 gives 655.
  EXPECT_EQ(Frame(), (Events{"begin 0", "down 1 16384 16384 327 655", "end 0"}));
}

TEST_F(TuioClientWrapperTest, RectanglesGetTheLowestFreeTouchIds) {
  client_.AddRect(Rect(40, 0.25f));
  client_.AddRect(Rect(41, 0.5f));
  client_.AddRect(Rect(-1, 0.5f));  // negative keys are ignored
  EXPECT_EQ(Frame(), (Events{"begin 0", "down 0 8192 16384 0 0", "down 1 16384 16384 0 0", "end 0"}));
  // Frees touch id 0, which rectangle 42 takes over within the same frame. Events come in the
  // order of the keys 40, 41, 42, so the "up" of the old touch 0 precedes the "down" of the new
  // one.
  client_.RemoveRect(Rect(40, 0.25f));
  client_.AddRect(Rect(42, 0.75f));
  client_.AddRect(Rect(42, 0.75f));  // added again: keeps its id
  EXPECT_EQ(Frame(), (Events{"begin 1", "up 0 8192 16384 0 0", "move 1 16384 16384 0 0",
                             "down 0 24576 16384 0 0", "end 1"}));
  client_.AddRect(Rect(43, 0.1f));
  EXPECT_EQ(Frame(), (Events{"begin 2", "move 1 16384 16384 0 0", "move 0 24576 16384 0 0",
                             "down 2 3276 16384 0 0", "end 2"}));
}

TEST_F(TuioClientWrapperTest, RectangleAndBlobFieldsAreCarried) {
  // Collect's text leaves out pressure, angle, class and flags, so this test keeps copies of the
  // events themselves.
  std::vector<TouchPointData> raw;
  client_.SetCallback(
      [](const TouchPointData* e, void* user) {
        static_cast<std::vector<TouchPointData>*>(user)->push_back(*e);
      },
      &raw);
  TUIO::TuioRect r = Rect(5, 0.5f);
  r.width = 0.125f;
  r.height = 0.0625f;
  r.angle = 1.5f;
  r.extra_value = 0.75f;
  r.point_class = 2;
  r.status = 0x1203;
  client_.AddRect(r);
  client_.AddBlob(TUIO::TuioBlob(SessionTime{}, 9, 3, 0.25f, 0.25f, 0.5f, 0.25f, 0.5f, 0.125f));
  platform::FakeClock clock(777);
  platform::ScopedClockOverride use(clock);
  // The session time passed in is zero, so the 777 expected below can come just from the clock.
  client_.Refresh(SessionTime{});
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].x, 777u);  // frame begin: the millisecond tick
  const TouchPointData& blob = raw[1];  // key 3 before key 5
  EXPECT_EQ(blob.id, 3);
  EXPECT_EQ(blob.width, 8192u);
  EXPECT_EQ(blob.height, 16384u);
  EXPECT_FLOAT_EQ(blob.angle, 0.5f);
  const TouchPointData& rect = raw[2];
  // Rectangle 5 gets touch id 0, the lowest free one, while the blob keeps its own id 3.
  EXPECT_EQ(rect.id, 0);
  EXPECT_EQ(rect.width, 4096u);
  EXPECT_FLOAT_EQ(rect.pressure, 0.75f);
  EXPECT_FLOAT_EQ(rect.angle, 1.5f);
  EXPECT_EQ(rect.point_class, 2);
  // Of the status 0x1203 just the low byte arrives.
  EXPECT_EQ(rect.device_flags, 0x03);
}

TEST_F(TuioClientWrapperTest, DisconnectionLiftsEveryTouch) {
  client_.AddCursor(Cursor(1, 0.5f, 0.5f));
  client_.AddCursor(Cursor(2, 0.25f, 0.5f));
  Frame();
  client_.Disconnected();
  // The lifts are sent at once, outside any frame, and an empty frame follows. The log is read
  // directly because Frame would add one more refresh.
  EXPECT_EQ(events_, (Events{"up 1 16384 16384 0 0", "up 2 8192 16384 0 0", "begin 1", "end 1"}));
}

TEST(UdpTuioClientWrapperTest, OpensOnlyUdpOnAnAddressThatResolves) {
  JY_KV_Service::UdpTuioClientWrapper client;
  EXPECT_EQ(client.Open(1, "127.0.0.1", -1), -1);
  EXPECT_EQ(client.Open(2, "", -1), 0);  // every local address
  EXPECT_GT(client.LocalPort(), 0);
  // Opening again without a Close in between is allowed.
  EXPECT_EQ(client.Open(2, "127.0.0.1", -1), 0);
  EXPECT_EQ(client.Close(), 0);
  EXPECT_EQ(client.LocalPort(), 0);
  EXPECT_EQ(client.SetSourceHost("127.0.0.1"), 0);
}

}  // namespace
}  // namespace tuio_tuio_client_wrapper_test
