// Three and more fingers through the whole recogniser: the hand's down, click, move and
// directional moves, the whole-hand pinch and the cases that must not form one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gestures/base/GestureTolerance.h"
#include "gestures/recognizer/MultiPointSet.h"
#include "gestures/recognizer/MultiPointsStateHandler.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/RecognizerHarness.h"

namespace gesturetest {
namespace gestures_multi_point_gesture_test {
namespace {

using namespace JY_KV_Service;

// TEST_F takes the suite name from its fixture class, so this empty subclass gives the tests here
// their own suite while they inherit whatever GestureStateTest sets up.
class MultiPointGestureTest : public GestureStateTest {};

// Downs in id order (ids from 1) at 10 ms apart from 0.
std::vector<TouchRow> Downs(const std::vector<std::pair<int32_t, int32_t>>& at, uint32_t every = 10) {
  std::vector<TouchRow> rows;
  for (size_t i = 0; i < at.size(); ++i) {
    // With every at 20, three fingers land at 0, 20 and 40 with ids 1, 2 and 3.
    rows.push_back({every * static_cast<uint32_t>(i), static_cast<int16_t>(i + 1), D, at[i].first, at[i].second});
  }
  return rows;
}

// One frame at `t` in which every finger moves by (dx, dy) from `from` (ids from 1).
std::vector<TouchRow> HandStep(std::vector<std::pair<int32_t, int32_t>>& from, int32_t dx, int32_t dy) {
  std::vector<TouchRow> frame;
  for (size_t i = 0; i < from.size(); ++i) {
    // The caller's array is moved in place, so calls in a loop carry the hand on and leave its
    // last position for LiftInOrder: x 10000 with dx 400 is 10400 after one call and 18000 after
    // twenty.
    from[i].first += dx;
    from[i].second += dy;
    // The row's own time stays 0 because callers give the time of the frame to FeedFrame.
    frame.push_back({0, static_cast<int16_t>(i + 1), M, from[i].first, from[i].second});
  }
  return frame;
}

// Every finger `step` closer to the centre (16384, 16384) on both axes.
std::vector<TouchRow> CloseStep(std::vector<std::pair<int32_t, int32_t>>& at, int32_t step) {
  std::vector<TouchRow> frame;
  for (size_t i = 0; i < at.size(); ++i) {
    // A coordinate on the centre stays there, and a negative step opens the hand instead. The step
    // is not clamped, so one larger than the remaining distance would cross the centre; 14384
    // lands exactly on 16384 after five steps of 400 and then rests.
    at[i].first += at[i].first < 16384 ? step : (at[i].first > 16384 ? -step : 0);
    at[i].second += at[i].second < 16384 ? step : (at[i].second > 16384 ? -step : 0);
    frame.push_back({0, static_cast<int16_t>(i + 1), M, at[i].first, at[i].second});
  }
  return frame;
}

// Ids follow the array order, as in Downs, so pass the same array the move helpers updated; each
// finger then lifts where it last was. From 700 with every at 10, the ups come at 700, 710 and
// 720.
void LiftInOrder(RecognizerHarness& h, const std::vector<std::pair<int32_t, int32_t>>& at, uint32_t from,
                 uint32_t every) {
  for (size_t i = 0; i < at.size(); ++i) {
    h.FeedRow({from + every * static_cast<uint32_t>(i), static_cast<int16_t>(i + 1), U, at[i].first, at[i].second});
  }
}

// isfinite rejects NaN as well as the infinities, so a ratio or direction computed from a zero
// size shows up here.
void ExpectAllFinite(const RecognizerHarness& h) {
  for (const PlayedGesture& played : h.Played()) {
    for (double arg : played.args) EXPECT_TRUE(std::isfinite(arg)) << played;
  }
}

TEST_F(MultiPointGestureTest, ThreeFingerTapIsAMultiClick) {
  RecognizerHarness h;
  h.Feed(Downs({{10000, 16384}, {12000, 16384}, {14000, 16384}}, 20));
  h.Feed({{100, 1, U, 10000, 16384}, {120, 2, U, 12000, 16384}, {140, 3, U, 14000, 16384}});
  h.Settle();
  EXPECT_EQ(h.PlayedCodes(), (Codes{86, 0, 64, 65, 88, 71, 72, 64, 89, 90}));
  // The leading pair equals the first finger's position, and the three fingers follow in id order.
  EXPECT_EQ(h.Find(65)->args, Args({10000, 16384, 10000, 16384, 12000, 16384, 14000, 16384}));
  // multiup is held back 60 ms, then multiclick its 200 ms.
  EXPECT_EQ(h.Find(72)->at, 360u);
  EXPECT_EQ(h.Find(72)->args, Args({10000, 16384, 10000, 16384, 12000, 16384, 14000, 16384}));
  EXPECT_EQ(h.Find(71)->keep, 1);
}

TEST_F(MultiPointGestureTest, DownAndClickCornersAndDoubleTap) {
  // The first two cases differ in their corner codes: near 1000 both 66 and 73 play, while from
  // 5000 only 73 does. In the last case the lift starts at 400, so 71 still plays but 72 does not.
  const CodesCase cases[] = {
      // Fingers far apart: no near-parallel down, the second finger's down cancelled.
      {"left-top corner down and click",
       {{0, 1, D, 1000, 1000}, {10, 2, D, 6000, 1000}, {20, 3, D, 1000, 5000}, {100, 3, U, 1000, 5000},
        {110, 2, U, 6000, 1000}, {120, 1, U, 1000, 1000}},
       {86, 0, 2, 64, 65, 66, 71, 72, 73, 64, 89, 90}},
      {"click corner reaches farther than the down corner",
       {{0, 1, D, 5000, 5000}, {10, 2, D, 12000, 5000}, {20, 3, D, 5000, 12000}, {100, 3, U, 5000, 12000},
        {110, 2, U, 12000, 5000}, {120, 1, U, 5000, 5000}},
       {86, 0, 64, 65, 71, 72, 73, 64, 89, 90}},
      {"three-finger double tap",
       {{0, 1, D, 10000, 16384}, {20, 2, D, 12000, 16384}, {40, 3, D, 14000, 16384}, {100, 1, U, 10000, 16384},
        {110, 2, U, 12000, 16384}, {120, 3, U, 14000, 16384}, {150, 1, D, 10100, 16384}, {170, 2, D, 12100, 16384},
        {190, 3, D, 14100, 16384}, {230, 1, U, 10100, 16384}, {240, 2, U, 12100, 16384}, {250, 3, U, 14100, 16384}},
       // The first finger's down of the second tap ends the hold-back of multiclick.
       {86, 0, 64, 65, 88, 71, 72, 64, 89, 90, 86, 0, 64, 85, 65, 88, 71, 77, 64, 89, 90}},
      {"hand held too long",
       {{0, 1, D, 10000, 16384}, {20, 2, D, 12000, 16384}, {40, 3, D, 14000, 16384}, {400, 1, U, 10000, 16384},
        {410, 2, U, 12000, 16384}, {420, 3, U, 14000, 16384}},
       {86, 0, 64, 65, 88, 71, 64, 89, 90}},
  };
  ExpectPlayedCodes(cases);
}

TEST_F(MultiPointGestureTest, HandMovingRight) {
  RecognizerHarness h;
  std::vector<std::pair<int32_t, int32_t>> at{{10000, 16384}, {14000, 16384}, {18000, 16384}};
  h.Feed(Downs(at));
  // Twenty frames from 400 to 590 move the hand 8000 units in all.
  for (uint32_t k = 1; k <= 20; ++k) h.FeedFrame(390 + 10 * k, HandStep(at, 400, 0));
  LiftInOrder(h, at, 700, 10);
  h.Settle();
  Codes expected{86, 0, 64, 65};
  for (int frame = 1; frame <= 20; ++frame) {
    // Each frame gives one 87 and one 70 although it holds three rows, one per finger.
    expected.insert(expected.end(), {87, 70});
    // 78 follows the 70 of frames 10, 13, 16 and 19, so it plays four times.
    if (frame >= 10 && (frame - 10) % 3 == 0) expected.push_back(78);
  }
  expected = Then(expected, {88, 71, 64, 89, 90});
  EXPECT_EQ(h.PlayedCodes(), expected);
  EXPECT_EQ(h.Find(70, 0)->args, Args({10400, 16384, 10400, 16384, 14400, 16384, 18400, 16384}));
  // At frame 10 the first finger is at 10000 + 10 * 400 = 14000. The last pair is the step: 1200
  // is three frames of 400, not the 4000 travelled since the down.
  EXPECT_EQ(h.Find(78, 0)->args,
            Args({14000, 16384, 14000, 16384, 18000, 16384, 22000, 16384, 1200, 0}));
  ExpectAllFinite(h);
}

TEST_F(MultiPointGestureTest, FourFingerPinch) {
  RecognizerHarness h;
  std::vector<std::pair<int32_t, int32_t>> at{{11384, 11384}, {21384, 11384}, {11384, 21384}, {21384, 21384}};
  h.Feed(Downs(at));
  // Each side of the square shrinks by 500 a frame, from 10000 to 8000 after the fourth.
  for (uint32_t k = 0; k < 4; ++k) h.FeedFrame(400 + 10 * k, CloseStep(at, 250));
  auto* state = static_cast<MultiPointsStateHandler*>(h.manager().Handler(kStateMultiPoints));
  // The state is read before the fingers lift, while the pinch is still in progress.
  EXPECT_TRUE(state->Pinched());
  EXPECT_EQ(state->AreaState(), 1);
  LiftInOrder(h, at, 600, 10);
  h.Settle();
  // The four frames give 87 but no 70, so the hand's move is not reported while it closes.
  EXPECT_EQ(h.PlayedCodes(), (Codes{86, 0, 64, 65, 87, 87, 87, 87, 82, 88, 89, 71, 90}));
  const PlayedGesture* pinch = h.Find(82);
  ASSERT_NE(pinch, nullptr);
  ASSERT_EQ(pinch->args.size(), 1u);
  // The argument is the relative change of area: (8000 / 10000)^2 - 1 = -0.36. One frame earlier
  // the side was 8500 and the change -0.2775, and no pinch had played, hence the time 430.
  EXPECT_DOUBLE_EQ(pinch->args[0], -0.36);
  EXPECT_EQ(pinch->at, 430u);
}

// Five fingers closing, then opening: multipinch, multiarearestore, and on opening
// further multiareaextend.
TEST_F(MultiPointGestureTest, AreaStatesCycle) {
  RecognizerHarness h;
  std::vector<std::pair<int32_t, int32_t>> at{
      {11384, 11384}, {21384, 11384}, {11384, 21384}, {21384, 21384}, {16384, 11384}};
  h.Feed(Downs(at));
  for (uint32_t k = 0; k < 4; ++k) h.FeedFrame(400 + 10 * k, CloseStep(at, 250));
  // Closing took the half side from 5000 to 4000; six steps outward bring it to 5500, past the
  // starting size, so both the restore and the extend thresholds are crossed.
  for (uint32_t k = 0; k < 6; ++k) h.FeedFrame(500 + 10 * k, CloseStep(at, -250));
  h.Settle();
  Codes areas;
  for (const PlayedGesture& played : h.Played()) {
    if (played.code >= 82 && played.code <= 84) areas.push_back(played.code);
  }
  // Ten frames give three area gestures, so one is reported when the state changes and not on
  // every frame.
  EXPECT_EQ(areas, (Codes{82, 83, 84}));
  auto* state = static_cast<MultiPointsStateHandler*>(h.manager().Handler(kStateMultiPoints));
  EXPECT_FALSE(state->Pinched());
  EXPECT_EQ(state->AreaState(), 2);
}

TEST_F(MultiPointGestureTest, GroupsThatMustNotPinch) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> at;
    uint32_t every;  // ms between the downs
  };
  // Each group breaks one condition. The x of 3384 lies left of 4096, the cover rectangle's left
  // edge in PointSetBookkeeping, and the wide group spans 20000 units where the pinching hand
  // spans 10000.
  const Case cases[] = {
      {"three fingers", {{11384, 11384}, {21384, 11384}, {11384, 21384}}, 10},
      {"one finger outside the cover rectangle", {{3384, 11384}, {21384, 11384}, {11384, 21384}, {21384, 21384}}, 10},
      {"four fingers on one line", {{10384, 16384}, {14384, 16384}, {18384, 16384}, {22384, 16384}}, 10},
      {"too wide apart", {{6000, 11384}, {26000, 11384}, {6000, 21384}, {26000, 21384}}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h;
    std::vector<std::pair<int32_t, int32_t>> at = c.at;
    h.Feed(Downs(at, c.every));
    // Eight steps of 400 close each side by up to 6400, far more than the 2000 that was enough in
    // FourFingerPinch, so a missing pinch is not due to too little movement.
    for (uint32_t k = 0; k < 8; ++k) h.FeedFrame(400 + 10 * k, CloseStep(at, 400));
    LiftInOrder(h, at, 600, 10);
    h.Settle();
    for (const PlayedGesture& played : h.Played()) {
      EXPECT_FALSE(played.code >= 82 && played.code <= 84) << played;
    }
    // Fingers on one line enclose a box of zero height, where a relative area would divide by
    // zero.
    ExpectAllFinite(h);
  }
}

// A fourth finger later than max_point_down_interval outside the reference box.
TEST_F(MultiPointGestureTest, LateDownOutsideTheReferenceBoxEndsThePinch) {
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside);
    RecognizerHarness h;
    std::vector<std::pair<int32_t, int32_t>> at{{11384, 11384}, {21384, 11384}, {11384, 21384}};
    h.Feed(Downs(at));
    // (21384, 21384) is the corner of the box spanned by the first three fingers and still counts
    // as outside, so the reference box is not simply that span.
    const std::pair<int32_t, int32_t> late = inside ? std::pair{20000, 20000} : std::pair{21384, 21384};
    h.FeedRow({2500, 4, D, late.first, late.second});
    // As the fourth entry it gets id 4 from CloseStep and LiftInOrder, matching the row just fed.
    at.push_back(late);
    auto* state = static_cast<MultiPointsStateHandler*>(h.manager().Handler(kStateMultiPoints));
    // The verdict is already there after the down, before a finger has moved.
    EXPECT_EQ(state->PointSet().NotPinch(), !inside);
    for (uint32_t k = 0; k < 8; ++k) h.FeedFrame(2600 + 10 * k, CloseStep(at, 400));
    LiftInOrder(h, at, 2800, 10);
    h.Settle();
    Codes areas;
    for (const PlayedGesture& played : h.Played()) {
      if (played.code >= 82 && played.code <= 84) areas.push_back(played.code);
    }
    EXPECT_EQ(areas, inside ? Codes{82} : Codes{});
    ExpectAllFinite(h);
  }
}

TEST_F(MultiPointGestureTest, PointSetBookkeeping) {
  MultiPointSet set;
  set.Reset();
  set.Begin({{1, {1, 10000, 10000, 1, 1}}, {2, {2, 12000, 9000, 1, 1}}, {3, {3, 11000, 12000, 1, 1}}},
            {{1, 5000}, {2, 5000}, {3, 5020}});
  // Begin takes the contacts and their down times, both keyed by id.
  EXPECT_EQ(set.CoverRect(), (MultiRect{4096, 4096, 28672, 28672}));
  EXPECT_EQ(set.Bounds(), (MultiRect{10000, 9000, 12000, 12000}));
  EXPECT_FALSE(set.NotPinch());
  set.ChooseReferencePoints({{1, 5000}, {2, 5000}, {3, 5020}});
  // Finger 2 has the smallest y, 9000, and y grows downwards.
  EXPECT_EQ(set.TopId(), 2);
  EXPECT_EQ(set.EarliestId(), 1);  // equal times: the lowest id
  EXPECT_EQ(set.LatestId(), 3);
  // Only the position is filled in: the id is -1 and the size 0. An unknown id gives (0, 0), which
  // cannot be told from a finger at the origin.
  EXPECT_EQ(set.PositionOf(2), (ContactPoint{-1, 12000, 9000, 0, 0}));
  EXPECT_EQ(set.PositionOf(9), (ContactPoint{-1, 0, 0, 0, 0}));
  // A touch the set does not hold joins it without a displacement.
  set.MovePoint({7, 11000, 11000, 1, 1});
  EXPECT_EQ(set.MoveSumX(), 0);
  // The newcomer raises Size to 4 but is not in the move count.
  EXPECT_EQ(set.MovePointCount(), 3);
  EXPECT_EQ(set.Size(), 4u);
  set.MovePoint({7, 11500, 10000, 1, 1});
  // Now its earlier position is known, so the signed differences count: 11500 - 11000 = 500 and
  // 10000 - 11000 = -1000.
  EXPECT_EQ(set.MoveSumX(), 500);
  EXPECT_EQ(set.MoveSumY(), -1000);
  set.RemovePoint(7);
  EXPECT_EQ(set.Size(), 3u);
}

}  // namespace
}  // namespace gestures_multi_point_gesture_test
}  // namespace gesturetest
