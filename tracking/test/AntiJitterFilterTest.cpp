#include "tracking/AntiJitterFilter.h"

#include <gtest/gtest.h>

namespace tracking_anti_jitter_filter_test {
namespace {

using State = AntiJitterFilter::TouchState;

constexpr float kUnitsPerMm = 10.0f;
constexpr uint32_t kFrameMs = 10;

// The default settings converted the way the screen hands them over, at 10 units
// per millimetre: distance 50 units, speeds 10 and 20 units per 100 ms, the speed
// window one frame time unit (100 ms).
AntiJitterSettings ConvertedDefaults() {
  AntiJitterSettings s;
  s.use = true;
  s.interval_of_speed /= 100.0;
  s.speed_of_move = s.speed_of_move * kUnitsPerMm / static_cast<double>(0.01f);
  s.speed_of_immove = s.speed_of_immove * kUnitsPerMm / static_cast<double>(0.01f);
  s.distance_to_move *= kUnitsPerMm;
  return s;
}

FramePoint Point(int32_t id, float x, float y, float size = 80) {
  FramePoint p;
  p.id = id;
  p.x = x;
  p.y = y;
  p.width = size;
  p.height = size;
  return p;
}

class AntiJitterFilterTest : public testing::Test {
 protected:
  AntiJitterFilterTest() : filter_(clock_) {
    filter_.AssignSettings(ConvertedDefaults());
    filter_.SetFrameTime(kFrameMs / 100.0f);
  }

  // One frame later: returns the point as the filter lets it out.
  FramePoint Step(FramePoint p, int32_t kind = kTouchMove) {
    clock_.Advance(kFrameMs);
    filter_.Process(p, kind);
    return p;
  }

  State StateOf(int32_t id) {
    State s{};
    EXPECT_TRUE(filter_.StateOf(id, &s));
    return s;
  }

  platform::FakeClock clock_{5000};
  AntiJitterFilter filter_;
};

TEST_F(AntiJitterFilterTest, SwitchedOffLeavesPointsAndKeepsNoState) {
  AntiJitterSettings s = ConvertedDefaults();
  s.use = false;
  filter_.AssignSettings(s);
  FramePoint down = Point(1, 100, 100);
  filter_.Process(down, kTouchDown);
  EXPECT_EQ(Step(Point(1, 103, 98)).x, 103);
  State state;
  EXPECT_FALSE(filter_.StateOf(1, &state));
}

// A finger resting on the glass jitters by a quarter unit per frame for five seconds
// (through the initial wait, into the still state and past interval_of_immove): it
// is reported at its down position all the time. A clear move then passes at once.
TEST_F(AntiJitterFilterTest, RestingTouchStaysStillUntilItClearlyMoves) {
  FramePoint down = Point(3, 1000, 2000);
  filter_.Process(down, kTouchDown);
  for (int frame = 1; frame <= 500; ++frame) {
    const float wobble = (frame % 2) ? 0.25f : -0.25f;
    FramePoint out = Step(Point(3, 1000 + wobble, 2000 - wobble));
    ASSERT_EQ(out.x, 1000) << "frame " << frame;
    ASSERT_EQ(out.y, 2000) << "frame " << frame;
  }
  EXPECT_EQ(StateOf(3), State::kStill);

  FramePoint moved = Step(Point(3, 1050, 2000));  // exactly distance_to_move
  EXPECT_EQ(moved.x, 1050);
  EXPECT_EQ(StateOf(3), State::kMoving);
  // A sweep at 30 units a frame goes on: the output never lags by distance_to_move,
  // and once the speed window has seen the motion every point passes unchanged.
  for (int frame = 1; frame <= 20; ++frame) {
    const float x = 1050 + 30.0f * frame;
    const float out = Step(Point(3, x, 2000)).x;
    ASSERT_LT(x - out, 50) << "frame " << frame;
    if (frame > 12) {
      ASSERT_EQ(out, x) << "frame " << frame;
    }
  }
}

TEST_F(AntiJitterFilterTest, JustDownTouchIsHeldWithinDistanceWhateverTheTime) {
  FramePoint down = Point(1, 500, 500);
  filter_.Process(down, kTouchDown);
  EXPECT_EQ(Step(Point(1, 549, 451)).x, 500);  // 49 units off: still inside
  EXPECT_EQ(StateOf(1), State::kJustDown);
  clock_.Advance(2100 - 2 * kFrameMs);
  EXPECT_EQ(Step(Point(1, 520, 500)).x, 500);
  EXPECT_EQ(StateOf(1), State::kStill);  // wait_time_of_init reached
}

// A still touch that creeps by 0.2 units a frame stays below speed_of_move; it is
// held until its 10-unit box no longer covers the anchor, then passes at once.
TEST_F(AntiJitterFilterTest, CreepingStillTouchIsReleasedWhenItsBoxLeavesTheAnchor) {
  FramePoint down = Point(2, 300, 300, 10);
  filter_.Process(down, kTouchDown);
  clock_.Advance(2100);
  Step(Point(2, 300, 300, 10));
  ASSERT_EQ(StateOf(2), State::kStill);
  clock_.Advance(300);  // past interval_of_immove

  float x = 300;
  FramePoint out;
  do {
    x += 0.2f;
    out = Step(Point(2, x, 300, 10));
    if (out.x != 300) break;
    ASSERT_LE(x - 300, 5.0f);
  } while (x < 310);
  EXPECT_GT(x - 300, 5.0f);
  EXPECT_LT(x - 300, 5.3f);
  EXPECT_EQ(out.x, x);
  EXPECT_EQ(StateOf(2), State::kMoving);
}

// Within interval_of_immove of becoming still the keep-moving cover test decides: a
// point one unit off is held with ratio 0.5, while ratio 0 holds only a point that
// lies exactly on the anchor.
TEST_F(AntiJitterFilterTest, CoverRatioToKeepMovingDecidesShortlyAfterBecomingStill) {
  struct Case {
    double ratio;
    float offset;
    float expected_x;
  };
  for (const Case& c : {Case{0.5, 1, 400}, Case{0.0, 1, 401}, Case{0.0, 0, 400}}) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " offset " << c.offset);
    AntiJitterSettings s = ConvertedDefaults();
    s.cover_ratio_to_keep_moving = c.ratio;
    filter_.AssignSettings(s);
    FramePoint down = Point(4, 400, 400);
    filter_.Process(down, kTouchDown);
    clock_.Advance(2100);
    Step(Point(4, 400, 400));
    ASSERT_EQ(StateOf(4), State::kStill);
    EXPECT_EQ(Step(Point(4, 400 + c.offset, 400)).x, c.expected_x);
    FramePoint up = Point(4, 400, 400);
    filter_.Process(up, kTouchUp);
  }
}

TEST_F(AntiJitterFilterTest, UpOfHeldTouchCarriesAnchorAndForgetsIt) {
  FramePoint down = Point(5, 700, 800);
  filter_.Process(down, kTouchDown);
  FramePoint up = Step(Point(5, 710, 790), kTouchUp);
  EXPECT_EQ(up.x, 700);
  EXPECT_EQ(up.y, 800);
  State s;
  EXPECT_FALSE(filter_.StateOf(5, &s));
  // Gone: a later move of the id (its down unseen) passes unchanged, as do frame
  // ends and ids far outside the touch id range.
  EXPECT_EQ(Step(Point(5, 711, 790)).x, 711);
  EXPECT_EQ(Step(Point(5, 712, 790), kFrameEnd).x, 712);
  FramePoint odd = Point(100000, 1, 1);
  filter_.Process(odd, kTouchDown);
  EXPECT_EQ(Step(Point(100000, 60, 1)).x, 60);
}

TEST_F(AntiJitterFilterTest, InitialWaitIsMeasuredAcrossTheClockWrap) {
  clock_.Set(0xFFFFFFFFu - 1000);
  FramePoint down = Point(6, 100, 100);
  filter_.Process(down, kTouchDown);
  clock_.Advance(2000);
  Step(Point(6, 100, 100));
  EXPECT_EQ(StateOf(6), State::kJustDown);
  clock_.Advance(100);
  Step(Point(6, 100, 100));
  EXPECT_EQ(StateOf(6), State::kStill);
}

// A zero speed window with no frame time set never divides by zero: the averages
// stay zero and a resting touch is still held.
TEST_F(AntiJitterFilterTest, ZeroSpeedWindowWithoutFrameTime) {
  AntiJitterSettings s = ConvertedDefaults();
  s.interval_of_speed = 0;
  filter_.AssignSettings(s);
  filter_.SetFrameTime(0);
  FramePoint down = Point(7, 100, 100);
  filter_.Process(down, kTouchDown);
  clock_.Advance(2100);
  Step(Point(7, 101, 100));
  clock_.Advance(300);
  EXPECT_EQ(Step(Point(7, 101, 100)).x, 100);
  EXPECT_EQ(StateOf(7), State::kStill);
}

}  // namespace
}  // namespace tracking_anti_jitter_filter_test
