/*
 * Feeds scripted touches through TouchIdFilterTable and compares the value returned for each
 * point, then checks its touch count, parameters and slot reset, and AngleAtVertex on its own. The
 * sequences are a table of steps run by one parameterised test. State builds up from step to step,
 * so the order of steps within a sequence matters, while each sequence starts with a new table.
 */
#include "records/TouchIdFilterTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "records/AngleAtVertex.h"

namespace records_touch_id_filter_table_test {
namespace {

using Table = TouchIdFilterTable;

constexpr int32_t kOther = 7;  // an event kind outside down, move and up

// One point fed to the table and the value it must return: 1 for the jump, 2 for a point that then
// stays or turns back, 0 for the rest.
struct Step {
  int32_t id;
  int32_t kind;
  float x;
  float y;
  int32_t expected;
};

struct Sequence {
  const char* name;
  Table::Parameters parameters;
  std::vector<Step> steps;
};

// Still within 3, a jump beyond 20, turning back within 30 degrees (in radians).
Table::Parameters Checking(int32_t point_count_limit = 0, double angle = std::numbers::pi / 6) {
  // With these distances a move of 50 after the down is a jump (50 > 20), and a following move of
  // 1 counts as staying (1 < 3).
  SmoothConfig config;
  config.check_alternate_tap = true;
  config.immove_distance = 3;
  config.move_far_distance = 20;
  config.move_back_angle = angle;
  config.disable_on_point_count = point_count_limit;
  return Table::ParametersFrom(config);
}

FramePoint Point(int32_t id, int32_t kind, float x, float y) {
  FramePoint p;
  p.id = id;
  p.kind = kind;
  p.x = x;
  p.y = y;
  return p;
}

// A worked case, the turn back: the move from 0 to 50 returns 1. The next, from 50 to 10, is 40
// long, more than the span of 20 - 3 = 17, and its angle at 50 towards the start is 0, within 30
// degrees, so it returns 2. At a right angle the same length returns 0, and so does a move of 10,
// which is beyond 3 but within the span. In the speeding drag, the step from 2 to 6 is neither
// still nor a jump, and the later step of 24 no longer counts as one.
const std::vector<Sequence>& Sequences() {
  static const std::vector<Sequence> sequences = {
      {"jump far, then stay at the new place",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 1}, {5, kTouchMove, 51, 0, 2},
        {5, kTouchMove, 52, 0, 0}}},
      {"jump far, then turn back towards the start",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 1}, {5, kTouchMove, 10, 0, 2},
        {5, kTouchMove, 11, 0, 2}}},
      {"turn back along an exactly straight line with uneven coordinates",
       Checking(),
       {{5, kTouchDown, 0.1f, 0.3f, 0}, {5, kTouchMove, 100.1f, 300.3f, 1},
        {5, kTouchMove, 10.1f, 30.3f, 2}}},
      {"jump far, then carry on at a right angle",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 1}, {5, kTouchMove, 50, 40, 0},
        {5, kTouchMove, 50, 41, 0}, {5, kTouchMove, 50, 55, 0}}},
      {"jump far, then a move within the span",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 1}, {5, kTouchMove, 60, 0, 0}}},
      {"a drag that speeds up is never a jump",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 2, 0, 0}, {5, kTouchMove, 6, 0, 0},
        {5, kTouchMove, 30, 0, 0}, {5, kTouchMove, 80, 0, 0}}},
      {"the up is classified, then the slot waits for the next down",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 1}, {5, kTouchUp, 51, 0, 2},
        {5, kTouchMove, 0, 0, 0}, {5, kTouchMove, 90, 0, 0}, {5, kTouchDown, 0, 0, 0},
        {5, kTouchMove, 50, 0, 1}}},
      {"check not in use",
       Table::Parameters{},
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 0}, {5, kTouchMove, 51, 0, 0}}},
      {"another event kind idles the slot",
       Checking(),
       {{5, kTouchDown, 0, 0, 0}, {5, kOther, 50, 0, 0}, {5, kTouchMove, 100, 0, 0},
        {5, kTouchMove, 101, 0, 0}}},
      {"with two touches down every point restarts the check; one up resumes it",
       Checking(2),
       {{1, kTouchDown, 0, 0, 0}, {2, kTouchDown, 500, 0, 0}, {1, kTouchMove, 50, 0, 0},
        {1, kTouchMove, 51, 0, 0}, {2, kTouchMove, 500, 90, 0}, {2, kTouchUp, 500, 90, 0},
        {1, kTouchMove, 120, 0, 1}, {1, kTouchMove, 200, 0, 0}}},
      {"an angle limit of 30 taken as radians counts every turn as turning back",
       Checking(0, 30.0),
       {{5, kTouchDown, 0, 0, 0}, {5, kTouchMove, 50, 0, 1}, {5, kTouchMove, 50, 40, 2}}},
      {"ids outside 0..127 are ignored",
       Checking(),
       {{-1, kTouchDown, 0, 0, 0}, {-1, kTouchMove, 50, 0, 0}, {128, kTouchDown, 0, 0, 0},
        {128, kTouchMove, 50, 0, 0}, {1000, kTouchMove, 90, 0, 0}, {127, kTouchDown, 0, 0, 0},
        {127, kTouchMove, 50, 0, 1}}},
  };
  return sequences;
}

// The parameter is an index into Sequences(); the sequence's name is put in the trace so that a
// failure can be told apart.
class TouchIdFilterSequenceTest : public testing::TestWithParam<size_t> {};

TEST_P(TouchIdFilterSequenceTest, Classifies) {
  const Sequence& sequence = Sequences()[GetParam()];
  SCOPED_TRACE(sequence.name);
  Table table;
  table.SetParameters(sequence.parameters);
  for (size_t i = 0; i < sequence.steps.size(); ++i) {
    const Step& s = sequence.steps[i];
    EXPECT_EQ(table.ProcessPoint(Point(s.id, s.kind, s.x, s.y)), s.expected) << "step " << i;
  }
}

// The range ends at the size of the list, so a new sequence is run without a change here.
INSTANTIATE_TEST_SUITE_P(AlternateTap, TouchIdFilterSequenceTest,
                         testing::Range<size_t>(0, Sequences().size()));

TEST(TouchIdFilterTableTest, CountsTouchesOnlyWhileInUseAndNeverBelowZero) {
  Table table;
  table.ProcessPoint(Point(1, kTouchDown, 0, 0));
  // Without parameters the check is not in use, and even a valid down is not counted.
  EXPECT_EQ(table.touches_down(), 0);

  table.SetParameters(Checking());
  table.ProcessPoint(Point(1, kTouchUp, 0, 0));  // an up whose down came before the check
  EXPECT_EQ(table.touches_down(), 0);
  table.ProcessPoint(Point(1, kTouchDown, 0, 0));
  table.ProcessPoint(Point(2, kTouchDown, 9, 9));
  table.ProcessPoint(Point(3, kOther, 9, 9));
  table.ProcessPoint(Point(200, kTouchDown, 9, 9));
  // Two, not four: the other event kind and the id 200, outside 0..127, add nothing.
  EXPECT_EQ(table.touches_down(), 2);
  table.ProcessPoint(Point(2, kTouchUp, 9, 9));
  EXPECT_EQ(table.touches_down(), 1);
  // The up put slot 2 back to idle; slot 3 never saw a down.
  EXPECT_EQ(table.slot(2).state, Table::kIdle);
  EXPECT_EQ(table.slot(3).state, Table::kIdle);
}

TEST(TouchIdFilterTableTest, ParametersAreSquaredDistances) {
  const Table::Parameters p = Checking(3);
  EXPECT_TRUE(p.use);
  EXPECT_EQ(p.near_squared, 9.0);
  EXPECT_EQ(p.far_squared, 400.0);
  // The span is the far distance less the near one, then squared: (20 - 3) * (20 - 3) = 289, not
  // 400 - 9.
  EXPECT_EQ(p.span_squared, 289.0);
  EXPECT_EQ(p.point_count_limit, 3);
}

TEST(TouchIdFilterTableTest, ResetSlotRestartsOneTouch) {
  Table table;
  table.SetParameters(Checking());
  table.ProcessPoint(Point(4, kTouchDown, 0, 0));
  table.ProcessPoint(Point(4, kTouchMove, 50, 0));
  // The touch has just jumped to 50. Without the reset, the move to 51 below would return 2.
  table.ResetSlot(4);
  // Ids outside the table must be ignored here as well, not used as an index.
  table.ResetSlot(-3);
  table.ResetSlot(128);
  EXPECT_EQ(table.slot(4).state, Table::kStart);
  EXPECT_EQ(table.ProcessPoint(Point(4, kTouchMove, 51, 0)), 0);  // starts afresh
}

TEST(AngleAtVertexTest, KnownAngles) {
  // The vertex is the last pair of arguments. A side of length zero has no direction, and the
  // result is then 0.
  EXPECT_EQ(AngleAtVertex(1, 0, 5, 5, 1, 0), 0.0);  // first point on the vertex
  EXPECT_NEAR(AngleAtVertex(1, 0, 0, 1, 0, 0), std::numbers::pi / 2, 1e-6);
  EXPECT_NEAR(AngleAtVertex(-1, 0, 1, 0, 0, 0), std::numbers::pi, 1e-3);
  // Points on one ray from the vertex: 0, never not-a-number.
  for (float k : {0.1f, 0.3f, 0.7f, 1.3f, 3.7f}) {
    // The vertex lies 173 and 519 away from the first point, and the second point is between them
    // for each k: with 3.7 it is 64.01 and 192.03 along. Both are thus seen in the same direction,
    // with coordinates that floats cannot hold exactly.
    const double angle = AngleAtVertex(100.1f, 300.3f, 100.1f + 17.3f * k, 300.3f + 51.9f * k,
                                       100.1f + 173.0f, 300.3f + 519.0f);
    EXPECT_FALSE(std::isnan(angle)) << k;
    EXPECT_NEAR(angle, 0.0, 1e-3) << k;
  }
}

}  // namespace
}  // namespace records_touch_id_filter_table_test
