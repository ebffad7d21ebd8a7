#include "records/test/TouchPointMaker.h"
#include "tracking/TouchEventBatch.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace tracking_touch_event_batch_test {
namespace {

TouchPointData Event(int32_t kind, int32_t id, uint32_t x = 0, uint32_t y = 0, uint32_t size = 0) {
  return records_test::TouchPoint(kind, id, x, y, size, size);
}

// Writes each event as kind letter, id and x: "B1" "D2@100" "M2@105" "U2@110" "E1".
std::string Describe(const std::vector<TouchPointData>& events) {
  std::string out;
  for (const TouchPointData& e : events) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case kFrameBegin:
        out += "B" + std::to_string(e.id);
        break;
      case kFrameEnd:
        out += "E" + std::to_string(e.id);
        break;
      default:
        out += std::string(1, "DMU?"[e.kind >= 0 && e.kind < 3 ? e.kind : 3]) + std::to_string(e.id) + "@" +
               std::to_string(e.x);
    }
  }
  return out;
}

class TouchEventBatchTest : public testing::Test {
 protected:
  static void Record(const TouchPointData* event, void* context) {
    static_cast<TouchEventBatchTest*>(context)->delivered_.push_back(*event);
  }

  void Send(const TouchPointData& e) { batch_.Entry(e, &Record, this); }

  // One device frame: its own begin (device frame number 900, time 4242), the
  // events, its own end. Returns what the consumer saw and forgets it.
  std::string Frame(const std::vector<TouchPointData>& events) {
    TouchPointData begin = Event(kFrameBegin, 900, 4242);
    Send(begin);
    for (const TouchPointData& e : events) Send(e);
    EXPECT_TRUE(delivered_.empty()) << "nothing leaves before the frame end";
    Send(Event(kFrameEnd, 900));
    std::string text = Describe(delivered_);
    last_frame_ = delivered_;
    delivered_.clear();
    return text;
  }

  TouchEventBatch batch_;
  std::vector<TouchPointData> delivered_;
  std::vector<TouchPointData> last_frame_;
};

TEST_F(TouchEventBatchTest, WithoutInterpolationEveryEventPassesAtOnce) {
  batch_.SetInterpolateCount(0);
  const std::vector<TouchPointData> events = {Event(kFrameBegin, 900, 4242), Event(kTouchMove, 1, 10),
                                              Event(kTouchDown, 2, 20), Event(3, 4, 5), Event(kFrameEnd, 900)};
  for (size_t i = 0; i < events.size(); ++i) {
    Send(events[i]);
    ASSERT_EQ(delivered_.size(), i + 1);
  }
  EXPECT_EQ(Describe(delivered_), "B900 M1@10 D2@20 ?4@5 E900");
  EXPECT_EQ(batch_.FrameCounter(), 0);
}

// Batching regroups a frame (downs, moves, ups, each in arrival order) between its
// own begin and end and drops kinds it does not know. None of these touches has a
// delivered earlier state, so no intermediate frame is made for them.
TEST_F(TouchEventBatchTest, FramesEveryEventAndOrdersDownsMovesUps) {
  batch_.SetInterpolateCount(2);
  EXPECT_EQ(Frame({Event(kTouchMove, 1, 10), Event(kTouchDown, 2, 20), Event(kTouchUp, 3, 30), Event(3, 9, 1),
                   Event(kTouchMove, 4, 40), Event(kTouchDown, 5, 50), Event(7, 9, 1)}),
            "B1 D2@20 D5@50 M1@10 M4@40 U3@30 E1");
  // The frame begin is the device's (its time in x) numbered by the batch; the end
  // is built from it with the values cleared.
  EXPECT_EQ(last_frame_.front().x, 4242u);
  const TouchPointData& end = last_frame_.back();
  EXPECT_EQ(end.x + end.y + end.width + end.height, 0u);
  EXPECT_EQ(batch_.KnownTouchCount(), 4u);  // downs and moves are remembered, the up is not
}

TEST_F(TouchEventBatchTest, IntermediateFramesStepTowardsTheNewPosition) {
  struct Case {
    int32_t count;
    uint32_t from;
    uint32_t to;
    const char* expected;
  };
  const Case cases[] = {
      {3, 100, 110, "B2 M1@103 E2 B3 M1@106 E3 B4 M1@109 E4 B5 M1@110 E5"},
      {1, 100, 110, "B2 M1@105 E2 B3 M1@110 E3"},
      {3, 110, 100, "B2 M1@108 E2 B3 M1@106 E3 B4 M1@104 E4 B5 M1@100 E5"},
      // A step below 0.5 never moves the intermediate value; the real frame carries it.
      {2, 100, 101, "B2 M1@100 E2 B3 M1@100 E3 B4 M1@101 E4"},
      {1, 5, 0, "B2 M1@3 E2 B3 M1@0 E3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << ": " << c.from << " -> " << c.to);
    batch_ = TouchEventBatch();
    batch_.SetInterpolateCount(c.count);
    EXPECT_EQ(Frame({Event(kTouchDown, 1, c.from, 50, 8)}), "B1 D1@" + std::to_string(c.from) + " E1");
    EXPECT_EQ(Frame({Event(kTouchMove, 1, c.to, 50, 8)}), c.expected);
    EXPECT_EQ(batch_.FrameCounter(), c.count + 2);
  }
}

// y, width and height step like x; a lifting touch is moved towards its up position
// as a move and then lifted in the real frame, after which it is forgotten.
TEST_F(TouchEventBatchTest, LiftingTouchIsInterpolatedAsMovesThenLifted) {
  batch_.SetInterpolateCount(1);
  Frame({Event(kTouchDown, 1, 100, 200, 10), Event(kTouchDown, 2, 300, 300, 10)});
  EXPECT_EQ(Frame({Event(kTouchUp, 1, 120, 180, 20), Event(kTouchMove, 2, 310, 300, 10)}),
            "B2 M2@305 M1@110 E2 B3 M2@310 U1@120 E3");
  const TouchPointData& lifted = last_frame_[2];
  EXPECT_EQ(lifted.kind, kTouchMove);
  EXPECT_EQ(lifted.y, 190u);
  EXPECT_EQ(lifted.width, 15u);
  EXPECT_EQ(lifted.height, 15u);
  EXPECT_EQ(batch_.KnownTouchCount(), 1u);
  // A frame of only a new down makes no intermediate frame.
  EXPECT_EQ(Frame({Event(kTouchDown, 3, 1, 1)}), "B4 D3@1 E4");
}

// A second down of a touch whose up was never seen starts from the new down.
TEST_F(TouchEventBatchTest, RepeatedDownReplacesTheStaleStart) {
  batch_.SetInterpolateCount(1);
  Frame({Event(kTouchDown, 1, 100)});
  Frame({Event(kTouchDown, 1, 500)});
  EXPECT_EQ(Frame({Event(kTouchMove, 1, 510)}), "B3 M1@505 E3 B4 M1@510 E4");
}

TEST_F(TouchEventBatchTest, FrameCounterWrapsAndBeginIsAlwaysAFrameBegin) {
  batch_.SetInterpolateCount(1);
  batch_.SetFrameCounterForTest(INT_MAX);
  // A frame end with no frame begin before it: the template is a default event.
  Send(Event(kFrameEnd, 900));
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_EQ(delivered_[0].kind, kFrameBegin);
  EXPECT_EQ(delivered_[0].id, INT_MIN);
  EXPECT_EQ(delivered_[1].kind, kFrameEnd);
  EXPECT_EQ(delivered_[1].id, INT_MIN);
}

// Switching the count changes only the entry: what a batching frame holds is
// delivered with that frame's end.
TEST_F(TouchEventBatchTest, SwitchingOffKeepsHeldEvents) {
  batch_.SetInterpolateCount(1);
  Send(Event(kFrameBegin, 900, 4242));
  Send(Event(kTouchDown, 1, 100));
  batch_.SetInterpolateCount(0);
  batch_.SetInterpolateCount(1);
  Send(Event(kFrameEnd, 900));
  EXPECT_EQ(Describe(delivered_), "B1 D1@100 E1");
}

}  // namespace
}  // namespace tracking_touch_event_batch_test
