// One-finger gesture sequences through the whole recogniser: touch manager, wait and
// one-point states, move modes and the gesture queue, on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "gestures/base/GestureTolerance.h"
#include "gestures/recognizer/OnePointStateHandler.h"
#include "gestures/recognizer/WaitStateHandler.h"
#include "gestures/test/GestureTestSupport.h"
#include "gestures/test/RecognizerHarness.h"

namespace gesturetest {
namespace gestures_one_point_gesture_test {
namespace {

using namespace JY_KV_Service;

class OnePointGestureTest : public GestureStateTest {};

// Expects `played` to carry (x, y) first.
void ExpectAt(const PlayedGesture* played, double x, double y) {
  // A fatal assertion returns from this helper alone, so the calling test goes on; it does keep a
  // null gesture from being dereferenced below.
  ASSERT_NE(played, nullptr);
  ASSERT_GE(played->args.size(), 2u) << *played;
  EXPECT_EQ(played->args[0], x) << *played;
  EXPECT_EQ(played->args[1], y) << *played;
}

// The up comes one interval after the last move and at the same place. DragRight(8000, 12, 1000,
// 16) moves from 16 to 192 ms, ends at x 20000 and lifts at 208.
std::vector<TouchRow> DragRight(int32_t from_x, int moves, int32_t step, uint32_t every) {
  std::vector<TouchRow> rows{{0, 1, D, from_x, 16384}};
  for (int i = 1; i <= moves; ++i) rows.push_back({every * i, 1, M, from_x + step * i, 16384});
  rows.push_back({every * (moves + 1), 1, U, from_x + step * moves, 16384});
  return rows;
}

// Much of the table turns on the 60 ms for which the down (1) is held back. A contact that grows
// big at 40 plays 10, 11 and 12 instead of 1, 6 and 7, while one that grows at 80 stays an
// ordinary touch. Likewise a second finger at 30 suppresses 1, but at 80 the down has played and 7
// must close it before 25.
TEST_F(OnePointGestureTest, SequencesPlayExactly) {
  // The click (8) waits 200 ms after the up at 100. A second down at 250 arrives in time, so 8 is
  // dropped and 9 ends the second tap; one at 320 finds 8 already played at 300 and starts a new
  // click.
  const CodesCase cases[] = {
      {"tap", {{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}}, {86, 0, 1, 89, 7, 8, 90}},
      {"double tap",
       {{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}, {250, 1, D, 16484, 16434}, {350, 1, U, 16484, 16434}},
       {86, 0, 1, 89, 7, 90, 86, 0, 85, 1, 89, 7, 9, 90}},
      {"second tap too late is a new click",
       {{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}, {320, 1, D, 16384, 16384}, {400, 1, U, 16384, 16384}},
       {86, 0, 1, 89, 7, 8, 90, 86, 0, 1, 89, 7, 8, 90}},
      {"tap held past click_interval",
       {{0, 1, D, 16384, 16384}, {250, 1, U, 16384, 16384}},
       {86, 0, 1, 89, 7, 90}},
      {"drag right",
       DragRight(8000, 12, 1000, 16),
       {86, 0, 1, 87, 6, 87, 6, 87, 6, 87, 6, 17, 87, 6, 87, 6, 17, 87, 6, 87, 6, 17, 87, 6, 87, 6, 17, 87, 6,
        87, 6, 17, 89, 7, 90}},
      {"drag right to the edge",
       DragRight(26000, 6, 1000, 16),
       {86, 0, 1, 87, 6, 87, 6, 87, 6, 87, 6, 17, 87, 6, 87, 6, 17, 6, 89, 7, 90}},
      {"drag up", {{0, 1, D, 16384, 16384}, {16, 1, M, 16384, 14000}, {32, 1, M, 16384, 11000},
                   {48, 1, M, 16384, 8000}, {300, 1, U, 16384, 8000}},
       {86, 0, 1, 87, 6, 87, 6, 18, 87, 6, 18, 89, 7, 90}},
      {"contact grows big at 40",
       {{0, 1, D, 16384, 16384}, {40, 1, M, 16384, 16384, 1700, 1700}, {60, 1, M, 16484, 16384, 1700, 1700},
        {80, 1, M, 16584, 16384, 1700, 1700}, {100, 1, U, 16584, 16384, 1700, 1700}},
       {86, 0, 87, 10, 87, 11, 87, 11, 89, 12, 90}},
      {"contact grows big at 80",
       {{0, 1, D, 16384, 16384}, {80, 1, M, 16384, 16384, 1700, 1700}, {100, 1, U, 16384, 16384, 1700, 1700}},
       {86, 0, 1, 87, 6, 89, 7, 8, 90}},
      {"first contact already big",
       {{0, 1, D, 16384, 16384, 1700, 1700}, {100, 1, U, 16384, 16384, 1700, 1700}},
       {86, 0, 10, 89, 12, 90}},
      {"corner", {{0, 1, D, 1000, 1000}, {100, 1, U, 1000, 1000}}, {86, 0, 1, 2, 89, 7, 8, 90}},
      {"right-bottom corner", {{0, 1, D, 32000, 32000}, {100, 1, U, 32000, 32000}}, {86, 0, 1, 5, 89, 7, 8, 90}},
      {"second finger at 30",
       {{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}, {100, 1, U, 10000, 16384}, {120, 2, U, 25000, 16384}},
       {86, 0, 25, 88, 26, 27, 64, 89, 90}},
      {"second finger after the down played",
       {{0, 1, D, 10000, 16384}, {80, 2, D, 25000, 16384}, {100, 1, U, 10000, 16384}, {120, 2, U, 25000, 16384}},
       {86, 0, 1, 7, 25, 88, 26, 27, 64, 89, 90}},
  };
  ExpectPlayedCodes(cases);
}

// On a 16:9 touch area (999 x 562 mm, a touch unit 1.25 gesture units across and 0.70
// down) the click distance (800) is one distance in every direction: a tap that
// wanders 1000 units down (703) clicks, one that wanders 700 across (875) does not.
TEST_F(OnePointGestureTest, ClickDistanceIsTheSameAcrossAndDown) {
  struct Case {
    const char* what;
    int32_t dx;
    int32_t dy;
    bool click;
  };
  // Compared in raw touch units, both expectations would flip: 1000 exceeds the click distance of
  // 800 and 700 does not.
  const Case cases[] = {{"1000 units down", 0, 1000, true}, {"700 units across", 700, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecognizerHarness h(999, 562);
    h.Feed({{0, 1, D, 16384, 16384}, {50, 1, M, 16384 + c.dx, 16384 + c.dy}, {100, 1, U, 16384 + c.dx, 16384 + c.dy}});
    h.Settle();
    // Settle has let the held-back gestures play, so a null result means no click and not one
    // still waiting.
    EXPECT_EQ(h.Find(kGestureClick) != nullptr, c.click);
  }
}

TEST_F(OnePointGestureTest, TapPlaysAtItsTimesAndPosition) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}});
  h.Settle();
  // This must be fatal, because the loop below indexes a table of seven times by the played
  // gestures.
  ASSERT_EQ(h.PlayedCodes(), (Codes{86, 0, 1, 89, 7, 8, 90}));
  // The down plays at 0 + 60, and the click at 100 + 200, followed at once by 90.
  const uint32_t at[] = {0, 0, 60, 100, 100, 300, 300};
  for (size_t i = 0; i < h.Played().size(); ++i) {
    const PlayedGesture& played = h.Played()[i];
    EXPECT_EQ(played.at, at[i]) << played;
    if (played.code != 0 && played.code != 90) ExpectAt(&played, 16384, 16384);
  }
  EXPECT_EQ(h.Find(89)->keep, 1);
  EXPECT_EQ(h.Find(7)->keep, 1);
  EXPECT_EQ(h.Find(8)->keep, 0);
}

TEST_F(OnePointGestureTest, DoubleTapReportsTheFirstTapsPosition) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}, {250, 1, D, 16484, 16434}, {350, 1, U, 16484, 16434}});
  h.Settle();
  ASSERT_EQ(h.PlayedCodes(), (Codes{86, 0, 1, 89, 7, 90, 86, 0, 85, 1, 89, 7, 9, 90}));
  // The second tap's down is held back like the first: 250 + 60 = 310.
  EXPECT_EQ(h.Find(1, 1)->at, 310u);
  // The second tap landed at (16484, 16434), but its down, up and double click all take the
  // position of the first.
  ExpectAt(h.Find(1, 1), 16384, 16384);
  ExpectAt(h.Find(7, 1), 16384, 16384);
  ExpectAt(h.Find(9), 16384, 16384);
  ExpectAt(h.Find(86, 1), 16484, 16434);  // the primary gestures keep the real position
}

TEST_F(OnePointGestureTest, DirectionalMovesCarryTheStepMoved) {
  RecognizerHarness h;
  h.Feed(DragRight(8000, 12, 1000, 16));
  h.Settle();
  for (int n = 0; n < 5; ++n) {
    const PlayedGesture* right = h.Find(17, n);
    ASSERT_NE(right, nullptr);
    // The first report comes with the fourth move, at 8000 + 4 * 1000 = 12000, and then one with
    // every second move up to 20000. The last two arguments are the step since the previous
    // report, 2000 across and 0 down.
    EXPECT_EQ(right->args, (std::vector<double>{12000.0 + 2000 * n, 16384, 2000, 0}));
  }
  // The twelve moves give five reports and no more.
  EXPECT_EQ(h.Find(17, 5), nullptr);
}

TEST_F(OnePointGestureTest, MoveToEdgeReachesTheBorder) {
  RecognizerHarness h;
  h.Feed(DragRight(26000, 6, 1000, 16));
  h.Settle();
  // Six moves give six of code 6, the last at 32000; this seventh has no 87 before it and is added
  // at the up to reach the border at 32768, which the finger itself did not touch.
  const PlayedGesture* edge = h.Find(6, 6);
  ExpectAt(edge, 32768, 16384);
}

TEST_F(OnePointGestureTest, InitialHoldKeepsTheDownPositionOnlyAtFirst) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 16384, 16384},
          {100, 1, M, 16684, 16384},
          {250, 1, M, 16384, 16684},
          {350, 1, M, 16784, 16384},  // near, but after initial_move_wait_time: free
          {400, 1, M, 16484, 16384},  // back near the down: not held again
          {500, 1, U, 16484, 16384}});
  h.Settle();
  ASSERT_EQ(h.PlayedCodes(), (Codes{86, 0, 1, 87, 6, 87, 6, 87, 6, 87, 6, 89, 7, 90}));
  ExpectAt(h.Find(87, 0), 16684, 16384);
  // While the hold lasts, 6 repeats the down point although 87 shows the real one, 300 units away.
  ExpectAt(h.Find(6, 0), 16384, 16384);
  ExpectAt(h.Find(87, 1), 16384, 16684);
  ExpectAt(h.Find(6, 1), 16384, 16384);
  // 400 units away at 350 ms the real position comes through, and from then on closeness to the
  // down no longer matters.
  ExpectAt(h.Find(6, 2), 16784, 16384);
  ExpectAt(h.Find(6, 3), 16484, 16384);
}

TEST_F(OnePointGestureTest, MoveFilterDropsSmallMovesOfSmallContacts) {
  // The distance is set before the harness is built and put back to 0 before the first check, so a
  // failing check cannot leave 500 in force.
  SetMoveDistance(500);
  RecognizerHarness h;
  h.Feed({{0, 1, D, 16384, 16384},
          {400, 1, M, 16684, 16384},              // small: dropped after its primarymove
          {450, 1, M, 16684, 16384, 1700, 1700},  // as small, but a big contact
          {500, 1, M, 17384, 16384},              // 1000 from the last accepted
          {600, 1, U, 17384, 16384}});
  h.Settle();
  SetMoveDistance(0);
  // Two 87 in a row mark the dropped move: the primary gesture is posted even when the filter
  // holds back the 6.
  EXPECT_EQ(h.PlayedCodes(), (Codes{86, 0, 1, 87, 87, 6, 87, 6, 89, 7, 90}));
  ExpectAt(h.Find(6, 1), 17384, 16384);
}

TEST_F(OnePointGestureTest, BigContactReportsItsSize) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 16384, 16384}, {40, 1, M, 16384, 16384, 1700, 1800}, {100, 1, M, 17384, 16384, 1700, 1800},
          {120, 1, U, 17384, 16384, 1700, 1800}});
  h.Settle();
  ASSERT_EQ(h.PlayedCodes(), (Codes{86, 0, 87, 10, 87, 11, 89, 12, 90}));
  // Big-contact gestures carry x, y, width and height; the unequal 1700 and 1800 would reveal a
  // swap of the last two.
  EXPECT_EQ(h.Find(10)->args, (std::vector<double>{16384, 16384, 1700, 1800}));
  EXPECT_EQ(h.Find(11)->args, (std::vector<double>{17384, 16384, 1700, 1800}));
  EXPECT_EQ(h.Find(12)->args, (std::vector<double>{17384, 16384, 1700, 1800}));
}

TEST_F(OnePointGestureTest, SecondFingerEntersTheTwoPointState) {
  RecognizerHarness h;
  h.Feed({{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}});
  // The state changes while the second down is being fed, without waiting for Settle.
  EXPECT_EQ(h.manager().CurrentIndex(), kStateTwoPoints);
  auto* one = static_cast<OnePointStateHandler*>(h.manager().Handler(kStateOnePoint));
  EXPECT_EQ(one->CurrentMoveMode(), kMoveModeWait);
  // At 30 ms the down was still held back, so it was not reported and no up is owed; the final
  // list has neither 1 nor 7.
  EXPECT_FALSE(one->DownReported());
  EXPECT_EQ(one->GetDownPoint(), ContactPoint{});  // the clicker's last down is cleared
  h.Settle();
  EXPECT_EQ(h.PlayedCodes(), (Codes{86, 0, 25}));
}

// Mode 3 is never chosen by the recogniser; forced, it reports long presses.
TEST_F(OnePointGestureTest, LongTimeModeWhenForced) {
  RecognizerHarness h;
  // Only the down is fed first, so that the mode can be forced between it and the first move.
  h.Feed({{0, 1, D, 16384, 16384}});
  auto* one = static_cast<OnePointStateHandler*>(h.manager().Handler(kStateOnePoint));
  GestureContext& context = h.manager().Context();
  // No touch event supplies the context for a forced switch, so the test fills in the finger's id
  // and position by hand.
  context.id = 1;
  context.x = 16384;
  context.y = 16384;
  one->SwitchMoveMode(kMoveModeLongTime, context, true);
  h.Feed({{400, 1, M, 16884, 16384},
          {416, 1, M, 18584, 16384},   // 1700 from the last point: longtimemoveright
          {432, 1, M, 16384, 16384},   // back on the down point: longtimemoveleft, longtimebackcenter
          {448, 1, M, 16384, 16384},   // still there: nothing more
          {500, 1, U, 16384, 16384}});
  h.Settle();
  ASSERT_EQ(h.PlayedCodes(), (Codes{86, 0, 1, 13, 87, 16, 87, 16, 21, 87, 16, 23, 15, 87, 16, 89, 14, 7, 90}));
  ExpectAt(h.Find(13), 16384, 16384);
  EXPECT_EQ(h.Find(21)->args, (std::vector<double>{18584, 16384, 1700, 0}));
  // The step is a distance without sign: 18584 to 16384 is 2200 to the left, and the direction is
  // carried by the code alone.
  EXPECT_EQ(h.Find(23)->args, (std::vector<double>{16384, 16384, 2200, 0}));
  ExpectAt(h.Find(15), 16384, 16384);
  ExpectAt(h.Find(14), 16384, 16384);
  // The up takes the handler out of the forced mode, so the next touch starts from waiting again.
  EXPECT_EQ(one->CurrentMoveMode(), kMoveModeWait);
}

// State 4, the near-slope family, entered directly: a wait state that sends the
// first touch there instead of to state 1.
class WaitIntoNearSlope : public WaitStateHandler {
 public:
  // The action is kept by reference and so must outlive this handler; the harness owns both sides
  // in the test below.
  explicit WaitIntoNearSlope(TouchAction& action) : WaitStateHandler(action), action_(action) {}
  int OnDown(GestureContext&, TouchManager& manager) override {
    // Posted before the state change, so that it precedes whatever the new state posts on entry.
    action_.Post(kGestureTouchStart);
    manager.ChangeState(StateChange{kStateNearSlope, true});
    return 0;
  }

 private:
  TouchAction& action_;
};

TEST_F(OnePointGestureTest, NearSlopeStatePostsTheNsdCodes) {
  // Four moves of one step each and an up at 80; the directional code plays once, after the fourth
  // move.
  auto drag = [](int32_t dx, int32_t dy) {
    std::vector<TouchRow> rows{{0, 1, D, 16384, 16384}};
    // 16u keeps the time unsigned, since an int variable would be a narrowing conversion inside
    // the braces.
    for (int i = 1; i <= 4; ++i) rows.push_back({16u * i, 1, M, 16384 + dx * i, 16384 + dy * i});
    rows.push_back({80, 1, U, 16384 + dx * 4, 16384 + dy * 4});
    return rows;
  };
  // Compared with the one-point state, 55, 57, 58 and 59 stand where 1, 7, 8 and 9 did, while 6
  // and the corner code 2 are shared.
  const CodesCase cases[] = {
      {"tap", {{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}}, {86, 0, 55, 89, 57, 58, 90}},
      {"double tap",
       {{0, 1, D, 16384, 16384}, {100, 1, U, 16384, 16384}, {250, 1, D, 16384, 16384}, {350, 1, U, 16384, 16384}},
       {86, 0, 55, 89, 57, 90, 86, 0, 85, 55, 89, 57, 59, 90}},
      {"corner", {{0, 1, D, 1000, 1000}, {100, 1, U, 1000, 1000}}, {86, 0, 55, 2, 89, 57, 58, 90}},
      {"right", drag(1000, 0), {86, 0, 55, 87, 6, 87, 6, 87, 6, 87, 6, 60, 89, 57, 90}},
      {"up", drag(0, -1000), {86, 0, 55, 87, 6, 87, 6, 87, 6, 87, 6, 61, 89, 57, 90}},
      {"left", drag(-1000, 0), {86, 0, 55, 87, 6, 87, 6, 87, 6, 87, 6, 62, 89, 57, 90}},
      {"down", drag(0, 1000), {86, 0, 55, 87, 6, 87, 6, 87, 6, 87, 6, 63, 89, 57, 90}},
      // The up forced by a second finger is up (7), not nsdup; the two-point state follows.
      {"second finger", {{0, 1, D, 10000, 16384}, {30, 2, D, 25000, 16384}}, {86, 0, 55, 7, 25}},
  };
  for (const CodesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case keeps a tap in one from pairing up as a double tap with the
    // next.
    RecognizerHarness h;
    // The wait state is replaced while another state is current (it posts nothing kept).
    h.manager().ChangeState(StateChange{kStateOneSecondPoint, true});
    ASSERT_TRUE(h.manager().InstallHandler(kStateWait, std::make_unique<WaitIntoNearSlope>(h.action())));
    // Going back to the wait state puts the newly installed handler in charge before the first
    // touch.
    h.manager().ChangeState(StateChange{kStateWait, false});
    h.action().RunDue();
    // What the state changes themselves played is run and then discarded, so the list holds just
    // the case's own rows.
    h.ClearPlayed();
    h.Feed(c.rows);
    h.Settle();
    EXPECT_EQ(h.PlayedCodes(), c.expected);
  }
}

}  // namespace
}  // namespace gestures_one_point_gesture_test
}  // namespace gesturetest
