// Two-finger gesture sequences through the whole recogniser: second-finger taps,
// near-parallel taps, pinch (split) and rotation, on a fake clock with the queue run by
// hand; and the hand-over rules of the two-finger move handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "gestures/base/GestureTolerance.h"
#include "gestures/recognizer/TwoPointsStateHandler.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/RecognizerHarness.h"

namespace gesturetest {
namespace gestures_two_point_gesture_test {
namespace {

using namespace JY_KV_Service;

class TwoPointGestureTest : public GestureStateTest {};

// A pinch: A at 8000 and B at 24000 on one line, still until 300, then `frames` frames
// 10 ms apart from 310 in which A moves +100 and B -100 on x.
std::vector<TouchRow> Pinch(int frames) {
  std::vector<TouchRow> rows{{0, 1, D, 8000, 16384}, {100, 2, D, 24000, 16384}};
  for (int k = 1; k <= frames; ++k) {
    const uint32_t t = 300 + 10 * static_cast<uint32_t>(k);
    rows.push_back({t, 1, M, 8000 + 100 * k, 16384});
    rows.push_back({t, 2, M, 24000 - 100 * k, 16384});
  }
  return rows;
}

// B circling anticlockwise (on screen) about A by 3 degrees every 10 ms from 310.
TouchRow RotateRow(int k) {
  const double angle = 3.0 * k * std::numbers::pi / 180.0;
  return {300 + 10 * static_cast<uint32_t>(k), 2, M, static_cast<int32_t>(std::lround(16384 + 4000 * std::cos(angle))),
          static_cast<int32_t>(std::lround(16384 - 4000 * std::sin(angle)))};
}

void FeedRowsAsFrames(RecognizerHarness& h, const std::vector<TouchRow>& rows) {
  // Rows with the same time form one frame.
  size_t i = 0;
  while (i < rows.size()) {
    std::vector<TouchRow> frame{rows[i]};
    size_t j = i + 1;
    while (j < rows.size() && rows[j].t == rows[i].t) frame.push_back(rows[j++]);
    h.FeedFrame(rows[i].t, frame);
    i = j;
  }
}

Codes Repeat(Codes codes, const Codes& part, int times) {
  for (int i = 0; i < times; ++i) codes.insert(codes.end(), part.begin(), part.end());
  return codes;
}

TEST_F(TwoPointGestureTest, TapsPlayExactly) {
  const CodesCase cases[] = {
      {"two-finger tap",
       {{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}, {100, 2, U, 25000, 16384}, {120, 1, U, 10000, 16384}},
       {86, 0, 25, 26, 27, 64, 89, 90}},
      {"first finger lifted",
       {{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}, {100, 1, U, 10000, 16384}, {500, 2, U, 25000, 16384}},
       {86, 0, 25, 88, 26, 27, 64, 29, 89, 31, 90}},
      {"second finger 100 ms later",
       {{0, 1, D, 16000, 16384}, {100, 2, D, 18000, 16384}, {150, 2, U, 18000, 16384}, {170, 1, U, 16000, 16384}},
       {86, 0, 1, 7, 25, 26, 27, 64, 89, 90}},
      {"near-parallel tap",
       {{0, 1, D, 16000, 16384}, {20, 2, D, 18000, 16384}, {100, 2, U, 18000, 16384}, {120, 1, U, 16000, 16384}},
       {86, 0, 40, 46, 47, 64, 89, 90}},
      {"near-parallel up at 259 still clicks",
       {{0, 1, D, 16000, 16384}, {20, 2, D, 18000, 16384}, {259, 2, U, 18000, 16384}, {270, 1, U, 16000, 16384}},
       {86, 0, 40, 46, 47, 64, 89, 90}},
      {"near-parallel up at 260 does not",
       {{0, 1, D, 16000, 16384}, {20, 2, D, 18000, 16384}, {260, 2, U, 18000, 16384}, {270, 1, U, 16000, 16384}},
       {86, 0, 40, 46, 64, 89, 90}},
      {"near-parallel in the left-top corner",
       {{0, 1, D, 1000, 1000}, {20, 2, D, 3000, 1000}, {100, 2, U, 3000, 1000}, {120, 1, U, 1000, 1000}},
       {86, 0, 2, 40, 41, 46, 47, 64, 89, 90}},  // the one-finger corner code stays
      {"double two-finger tap",
       {{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}, {100, 2, U, 25000, 16384}, {110, 1, U, 10000, 16384},
        {150, 1, D, 10000, 16384}, {180, 2, D, 25200, 16484}, {230, 2, U, 25200, 16484}, {250, 1, U, 10000, 16384}},
       // The first finger's down of the second tap ends the hold-back of secondclick.
       {86, 0, 25, 26, 27, 64, 89, 90, 86, 0, 85, 25, 26, 28, 64, 89, 90}},
  };
  ExpectPlayedCodes(cases);
}

TEST_F(TwoPointGestureTest, TwoFingerTapPlaysAtItsTimesWithTheSecondFingerFirst) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}, {100, 2, U, 25000, 16384}, {120, 1, U, 10000, 16384}});
  h.Settle();
  ASSERT_EQ(h.PlayedCodes(), (Codes{86, 0, 25, 26, 27, 64, 89, 90}));
  const uint32_t at[] = {0, 0, 90, 100, 300, 300, 300, 300};
  for (size_t i = 0; i < h.Played().size(); ++i) EXPECT_EQ(h.Played()[i].at, at[i]) << h.Played()[i];
  EXPECT_EQ(h.Find(25)->args, Args({25000, 16384, 10000, 16384}));
  EXPECT_EQ(h.Find(26)->args, Args({25000, 16384, 10000, 16384}));
  EXPECT_EQ(h.Find(27)->args, Args({25000, 16384, 10000, 16384}));
  EXPECT_EQ(h.Find(64)->args, Args({10000, 16384, 25000, 16384}));
  EXPECT_EQ(h.Find(26)->keep, 1);
  EXPECT_EQ(h.manager().CurrentIndex(), kStateWait);
}

TEST_F(TwoPointGestureTest, NearParallelDownAtTheMidpoint) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 16000, 16384}, {20, 2, D, 18000, 16384}, {100, 2, U, 18000, 16384}, {120, 1, U, 16000, 16384}});
  h.Settle();
  const PlayedGesture* down = h.Find(40);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->at, 80u);
  EXPECT_EQ(down->args, Args({17000, 16384, 16000, 16384, 18000, 16384}));
  EXPECT_EQ(h.Find(47)->args, Args({17000, 16384, 16000, 16384, 18000, 16384}));
  EXPECT_EQ(h.Find(25), nullptr);
}

TEST_F(TwoPointGestureTest, PinchIsASplitClosing) {
  RecognizerHarness h;
  std::vector<TouchRow> rows = Pinch(30);
  rows.push_back({700, 2, U, 21000, 16384});
  rows.push_back({720, 1, U, 11000, 16384});
  FeedRowsAsFrames(h, rows);
  h.Settle();
  const Codes expected =
      Then(Repeat({86, 0, 1, 7, 25, 87, 87, 87, 26, 32, 34}, {87, 34, 34}, 27), {35, 64, 89, 90});
  EXPECT_EQ(h.PlayedCodes(), expected);
  EXPECT_EQ(h.Find(32)->args, Args({8300, 16384, 24000 - 200, 16384}));
  int closes = 0;
  for (const PlayedGesture& played : h.Played()) {
    if (played.code != 34) continue;
    ASSERT_EQ(played.args.size(), 6u);
    EXPECT_EQ(played.args[0], 100);
    EXPECT_DOUBLE_EQ(played.args[1], 100.0 / 15500);
    EXPECT_EQ(played.keep, 0);
    ++closes;
  }
  EXPECT_EQ(closes, 55);
  EXPECT_EQ(h.Find(34, 54)->args, Args({100, 100.0 / 15500, 11000, 16384, 21000, 16384}));
  EXPECT_EQ(h.Find(35)->args, Args({11000, 16384, 21000, 16384}));
  EXPECT_EQ(h.Find(33), nullptr);
}

TEST_F(TwoPointGestureTest, RotationAboutAStillFinger) {
  RecognizerHarness h;
  std::vector<TouchRow> rows{{0, 1, D, 16384, 16384}, {100, 2, D, 20384, 16384}};
  for (int k = 1; k <= 30; ++k) rows.push_back(RotateRow(k));
  rows.push_back({700, 2, U, RotateRow(30).x, RotateRow(30).y});
  rows.push_back({720, 1, U, 16384, 16384});
  h.Feed(rows);
  h.Settle();
  // The first step, with the start, carries the 12 degrees turned before the rotation
  // was told from other moves; each later step 3 degrees.
  const Codes expected = Then(Repeat({86, 0, 1, 7, 25, 26, 36}, {37}, 27), {39, 64, 89, 90});
  EXPECT_EQ(h.PlayedCodes(), expected);
  EXPECT_EQ(h.Find(36)->args, Args({16384, 16384, static_cast<double>(RotateRow(4).x), static_cast<double>(RotateRow(4).y)}));
  for (int n = 0; n < 27; ++n) {
    const PlayedGesture* step = h.Find(37, n);
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(step->args.size(), 5u);
    EXPECT_NEAR(step->args[0], (n == 0 ? 12.0 : 3.0) * std::numbers::pi / 180, 2e-4) << *step;
    EXPECT_EQ(step->args[1], 16384);
    EXPECT_EQ(step->args[2], 16384);
    EXPECT_EQ(step->args[3], RotateRow(4 + n).x);
    EXPECT_EQ(step->args[4], RotateRow(4 + n).y);
  }
  EXPECT_EQ(h.Find(38), nullptr);
}

// A still A and a B that turns clockwise: the mirror image posts rotateclockwise, and a
// single step back the other way posts nothing opposite.
TEST_F(TwoPointGestureTest, OneReversedStepDoesNotTurnTheRotation) {
  RecognizerHarness h;
  std::vector<TouchRow> rows{{0, 1, D, 16384, 16384}, {100, 2, D, 20384, 16384}};
  auto clockwise = [](int k) {
    TouchRow row = RotateRow(k);
    row.y = 2 * 16384 - row.y;
    return row;
  };
  for (int k = 1; k <= 10; ++k) rows.push_back(clockwise(k));
  TouchRow back = clockwise(9);
  back.t = 410;
  rows.push_back(back);
  TouchRow on = clockwise(11);
  on.t = 420;
  rows.push_back(on);
  h.Feed(rows);
  EXPECT_NE(h.Find(38), nullptr);
  EXPECT_EQ(h.Find(37), nullptr);
}

// The guard against changing the handler on one noisy move: within move_stable_time of
// entering Rotate or Split a change is made at once, later at the third ask in a row;
// Wait always needs three, an active near-parallel handler five.
TEST_F(TwoPointGestureTest, IsRepeatedNeedsRepeatsAfterTheStableTime) {
  struct Case {
    const char* what;
    std::vector<TouchRow> rows;  // bring the state to the handler
    int32_t handler;
    uint32_t askAt;  // ms after the last row
    std::vector<bool> answers;  // to asks for the same candidate in a row
  };
  const std::vector<TouchRow> split = Pinch(3);  // Split from the third frame on
  const std::vector<TouchRow> npd{{0, 1, D, 16000, 16384}, {20, 2, D, 18000, 16384}};
  const std::vector<TouchRow> wait{{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}};
  const Case cases[] = {
      {"split at once", split, TwoPointsStateHandler::kHandlerSplit, 1499, {true, true}},
      {"split later", split, TwoPointsStateHandler::kHandlerSplit, 1500, {false, false, true, true}},
      {"wait", wait, TwoPointsStateHandler::kHandlerWait, 0, {false, false, true}},
      {"near-parallel", npd, TwoPointsStateHandler::kHandlerNpd, 0, {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h;
    FeedRowsAsFrames(h, c.rows);
    auto* state = static_cast<TwoPointsStateHandler*>(h.manager().Handler(kStateTwoPoints));
    ASSERT_EQ(state->CurrentMoveHandler(), c.handler);
    h.AdvanceTo(c.rows.back().t + c.askAt);
    std::vector<bool> answers;
    for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(state->Handler(c.handler)->IsRepeated(1));
    EXPECT_EQ(answers, c.answers);
    // Another candidate starts the count again.
    if (c.askAt >= 1500 || c.handler != TwoPointsStateHandler::kHandlerSplit) {
      EXPECT_FALSE(state->Handler(c.handler)->IsRepeated(2));
    }
  }
}

TEST_F(TwoPointGestureTest, TwoFingersDraggedTogetherMoveNearParallel) {
  RecognizerHarness h;
  std::vector<TouchRow> rows{{0, 1, D, 10000, 16384}, {20, 2, D, 12000, 16384}};
  for (int k = 1; k <= 6; ++k) {
    const uint32_t t = 400 + 10 * static_cast<uint32_t>(k);
    rows.push_back({t, 1, M, 10000 + 600 * k, 16384});
    rows.push_back({t, 2, M, 12000 + 600 * k, 16384});
  }
  rows.push_back({500, 2, U, 15600, 16384});
  rows.push_back({520, 1, U, 13600, 16384});
  FeedRowsAsFrames(h, rows);
  h.Settle();
  // Every change of the midpoint is a move; a directional move as soon as the midpoint
  // is more than move_dir_dis from the last reference, from the first step on.
  EXPECT_EQ(h.PlayedCodes(), (Codes{86, 0, 40, 87, 45, 45, 87, 45, 45, 49, 87, 45, 45, 87, 45, 45, 49, 87, 45, 45,
                                    87, 45, 45, 49, 46, 64, 89, 90}));
  EXPECT_EQ(h.Find(49)->args, Args({12200, 16384, 11200, 16384, 13200, 16384, 1200, 0}));
}

// Two fingers landing together and scrolling down slowly (60 units a frame) at once:
// the first finger's initial hold ends as the second lands, so both move together and
// the scroll is near-parallel only, never a rotation of the second finger about a
// first one held at its down position.
TEST_F(TwoPointGestureTest, SlowScrollFromTheDownStaysNearParallel) {
  RecognizerHarness h;
  std::vector<TouchRow> rows{{0, 1, D, 16000, 16384}, {10, 2, D, 18000, 16384}};
  for (int k = 1; k <= 20; ++k) {
    const uint32_t t = 10 + 10 * static_cast<uint32_t>(k);
    rows.push_back({t, 1, M, 16000, 16384 + 60 * k});
    rows.push_back({t, 2, M, 18000, 16384 + 60 * k});
  }
  rows.push_back({300, 1, U, 16000, 17584});
  rows.push_back({300, 2, U, 18000, 17584});
  FeedRowsAsFrames(h, rows);
  h.Settle();
  Codes codes;
  for (int16_t code : h.PlayedCodes()) {
    if (code != 87 && code != 45 && code != 52) codes.push_back(code);
  }
  EXPECT_EQ(codes, (Codes{86, 0, 40, 88, 46, 64, 89, 90}));
  EXPECT_NE(h.Find(52), nullptr);  // nearparallelmovedown
}

// Two fingers landing together to scroll down, the second held where it landed (as the
// engine's output holds a new touch) while the first is on its way: for 200 ms only the
// first moves, at right angles to the line between them, then both go on. While the
// second may still be held the uneven move is no turn of the first about it (a pivot
// about a finger resting longer still turns: RotationAboutAStillFinger).
TEST_F(TwoPointGestureTest, AnUnevenMoveIsNoTurnWhileAFingerMayBeHeld) {
  RecognizerHarness h;
  std::vector<TouchRow> rows{{0, 1, D, 16000, 16384}, {10, 2, D, 18000, 16384}};
  for (int k = 1; k <= 40; ++k) {
    const uint32_t t = 10 + 10 * static_cast<uint32_t>(k);
    rows.push_back({t, 1, M, 16000, 16384 + 60 * k});
    if (k > 19) rows.push_back({t, 2, M, 18000, 16384 + 60 * (k - 19)});
  }
  rows.push_back({500, 1, U, 16000, 16384 + 2400});
  rows.push_back({500, 2, U, 18000, 16384 + 1260});
  FeedRowsAsFrames(h, rows);
  h.Settle();
  EXPECT_EQ(h.Find(36), nullptr);  // rotatestart
  EXPECT_NE(h.Find(52), nullptr);  // nearparallelmovedown
}

// Two fingers landing together to scroll left along the line between them, the second
// held where it landed (as a frame's device points hold a new touch) while the first is
// on its way: for `held` frames only the first moves, 150 units every 10 ms, then both
// go on. The fingers' distance does not change: no split nor turn, whichever finger
// leads.
TEST_F(TwoPointGestureTest, OneFingersMoveWhileTheOtherIsHeldIsNoSplit) {
  struct Case {
    const char* name;
    int32_t apart;
    int32_t direction;  // -1: the first finger leads, away from the second
    int held;           // frames
  };
  const Case cases[] = {{"near, the leading finger moves", 2000, -1, 3},
                        {"near, the trailing finger moves", 2000, 1, 3},
                        {"near, held five frames", 3000, -1, 5},
                        {"landing apart, the trailing finger moves", 3600, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerHarness h;
    std::vector<TouchRow> rows{{0, 1, D, 16000, 16384}, {10, 2, D, 16000 + c.apart, 16384}};
    for (int k = 1; k <= 30; ++k) {
      const uint32_t t = 10 + 10 * static_cast<uint32_t>(k);
      rows.push_back({t, 1, M, 16000 + c.direction * 150 * k, 16384});
      if (k > c.held) rows.push_back({t, 2, M, 16000 + c.apart + c.direction * 150 * (k - c.held), 16384});
    }
    rows.push_back({400, 1, U, 16000 + c.direction * 4500, 16384});
    rows.push_back({400, 2, U, 16000 + c.apart + c.direction * 150 * (30 - c.held), 16384});
    FeedRowsAsFrames(h, rows);
    h.Settle();
    EXPECT_EQ(h.Find(32), nullptr);  // splitstart
    EXPECT_EQ(h.Find(36), nullptr);  // rotatestart
  }
}

// A second finger turning about a resting first one from the moment it lands, 1 degree
// every 10 ms for 650 ms: the rotation waits until the first finger's hold has passed
// (it may be held where it landed), and the angles it reports add up to the whole
// 65-degree turn, its first step carrying the turn made while it waited.
TEST_F(TwoPointGestureTest, ARotationReportsTheTurnSinceTheFingersCameDown) {
  RecognizerHarness h;
  auto at = [](uint32_t t, int k) {
    const double angle = k * std::numbers::pi / 180.0;
    return TouchRow{t, 2, M, static_cast<int32_t>(std::lround(16384 + 4000 * std::cos(angle))),
                    static_cast<int32_t>(std::lround(16384 - 4000 * std::sin(angle)))};
  };
  std::vector<TouchRow> rows{{0, 1, D, 16384, 16384}, {10, 2, D, 20384, 16384}};
  for (int k = 1; k <= 65; ++k) rows.push_back(at(10 + 10 * static_cast<uint32_t>(k), k));
  TouchRow up = at(700, 65);
  up.action = U;
  rows.push_back(up);
  rows.push_back({720, 1, U, 16384, 16384});
  h.Feed(rows);
  h.Settle();
  const PlayedGesture* start = h.Find(36);
  ASSERT_NE(start, nullptr);
  EXPECT_GE(start->at, 300u);  // after the hold
  double turned = 0;
  for (const PlayedGesture& played : h.Played()) {
    EXPECT_NE(played.code, 38);
    if (played.code == 37) turned += played.args[0];
  }
  // Within the 2-degree threshold of the last unreported steps.
  EXPECT_NEAR(turned * 180 / std::numbers::pi, 65, 2.5);
}

// The split, rotate and near-parallel codes a run played, in order, each start and
// end once and each step once per run of steps (so a sequence reads as its gestures).
Codes GestureOutline(const RecognizerHarness& h) {
  Codes out;
  for (int16_t code : h.PlayedCodes()) {
    const bool step = code == 33 || code == 34 || code == 37 || code == 38;
    const bool kept = code == 32 || code == 35 || code == 36 || code == 39 || step;
    if (!kept || (step && !out.empty() && out.back() == code)) continue;
    out.push_back(code);
  }
  return out;
}

// Two fingers on crossing paths at right angles, the second ahead of the first's path:
// the first moves along x, the second along y, both 120 units every 10 ms, and the
// line between them turns by about 80 degrees as the first passes the second's x. They
// do not go round each other (neither moves against the other), so the split that
// starts holds until the lift.
TEST_F(TwoPointGestureTest, FingersOnCrossingPathsAreOneSplit) {
  for (const bool second_along_y : {true, false}) {
    SCOPED_TRACE(second_along_y);
    RecognizerHarness h;
    std::vector<TouchRow> rows{{0, 1, D, 12000, 16384}, {100, 2, D, 18000, 4000}};
    for (int k = 1; k <= 80; ++k) {
      const uint32_t t = 300 + 10 * static_cast<uint32_t>(k);
      const int32_t step = 120 * k;
      if (second_along_y) {
        rows.push_back({t, 1, M, 12000 + step, 16384});
        rows.push_back({t, 2, M, 18000, 4000 + step});
      } else {
        rows.push_back({t, 1, M, 12000 + step, 16384});
        rows.push_back({t, 2, M, 18000, 4000 + step / 2});
      }
    }
    rows.push_back({1200, 1, U, 12000 + 9600, 16384});
    rows.push_back({1200, 2, U, 18000, second_along_y ? 4000 + 9600 : 4000 + 4800});
    FeedRowsAsFrames(h, rows);
    h.Settle();
    const Codes outline = GestureOutline(h);
    ASSERT_FALSE(outline.empty());
    EXPECT_EQ(outline.front(), 32);
    EXPECT_EQ(outline.back(), 35);
    EXPECT_EQ(std::count(outline.begin(), outline.end(), 32), 1);
  }
}

}  // namespace
}  // namespace gestures_two_point_gesture_test
}  // namespace gesturetest
