// White-box tests of the candidate geometry on hand-made run lists.
#include <gtest/gtest.h>

#include "panelmath/PanelEngine.h"
#include "panelmath/ShadowGeometry.h"

namespace panelmath_geometry_test {
namespace {

using panelmath::Axis;
using panelmath::PanelEngine;
using panelmath::PanelParams;
using panelmath::PointCandidate;
using panelmath::PointF;
using panelmath::ShadowGeometry;

// A 30 x 30 receiver panel without margins: both lengths 1620.
class GeometryTest : public ::testing::Test {
 protected:
  // The lists are cleared after Configure so that each test starts empty and adds its own runs.
  // The slanted shifts used below are multiples of 108, two receivers of 54.
  void SetUp() override {
    PanelParams p;
    p.nx = p.ny = 30;
    p.kX = p.kY = 9;
    p.step = 2;
    engine_.Configure(p);
    engine_.ClearLists();
  }
  PanelEngine engine_;
  ShadowGeometry geometry_;
};

// The X shadow 540..810 has its centre at 675 and is 270 / 54 = 5 cells wide; the Y shadow
// 324..432 has its centre at 378 and covers 2 cells. The score adds both cell counts.
TEST_F(GeometryTest, CrossedStraightShadowsGiveTheirRectangle) {
  engine_.CloseShadow(Axis::kX, 540, 810, 0, true);
  engine_.CloseShadow(Axis::kY, 324, 432, 0, true);
  geometry_.BuildCandidates(engine_);
  ASSERT_EQ(geometry_.Candidates().Size(), 1);
  const PointCandidate& c = geometry_.Candidates()[0];
  EXPECT_FLOAT_EQ(c.x, 675);
  EXPECT_FLOAT_EQ(c.y, 378);
  EXPECT_EQ(c.width, 270);
  EXPECT_EQ(c.height, 108);
  EXPECT_EQ(c.area, 270 * 108);
  EXPECT_EQ(c.score, 5 + 2);  // every cell of both shadows
  EXPECT_EQ(c.priority, 4);   // no other candidate reaches its cells
  EXPECT_EQ(engine_.Shadows(Axis::kX).Size(), 0);  // explained shadows leave the lists
  EXPECT_EQ(engine_.Shadows(Axis::kY).Size(), 0);
}

// A beam with shift 108 moves 108 units in x over the full height of 1620, or 1 per 15 units of y.
// The band's left edge at y 540 is 620 + 36 = 656 and its right edge at y 810 is 640 + 54 = 694.
// Light passed there, so no touch can cover it.
TEST_F(GeometryTest, LitSlantedBandAcrossTheMiddleSplitsTheRectangle) {
  engine_.CloseShadow(Axis::kX, 540, 810, 0, true);
  engine_.CloseShadow(Axis::kY, 540, 810, 0, true);
  // Shift 108: at y 540..810 the band lies at x 656..694.
  engine_.CloseLit(Axis::kX, 620, 640, 108);
  geometry_.BuildCandidates(engine_);
  ASSERT_EQ(geometry_.Candidates().Size(), 2);
  const PointCandidate& a = geometry_.Candidates()[0];
  const PointCandidate& b = geometry_.Candidates()[1];
  // The pieces may come in either order, hence min and max. One must end before 700 and the other
  // begin after 650, while the outer edges stay at 540 and 810.
  EXPECT_LT(std::min(a.max_x, b.max_x), 700);
  EXPECT_GT(std::max(a.min_x, b.min_x), 650);
  EXPECT_FLOAT_EQ(std::min(a.min_x, b.min_x), 540);
  EXPECT_FLOAT_EQ(std::max(a.max_x, b.max_x), 810);
}

// Width and height are raised from 4 and 6 to 10, but the area stays the true 4 * 6 = 24, so it is
// not the product of the two.
TEST(PolygonStatsTest, SmallPolygonReportsAtLeastTen) {
  const PointF square[4] = {{100, 200}, {104, 200}, {104, 206}, {100, 206}};
  const PointCandidate c = panelmath::PolygonStats(square, 4);
  EXPECT_EQ(c.width, 10);
  EXPECT_EQ(c.height, 10);
  EXPECT_EQ(c.area, 24);
  EXPECT_FLOAT_EQ(c.x, 102);
  EXPECT_FLOAT_EQ(c.y, 203);
}

// A line is a point followed by a direction, and the part to the left of that direction is kept.
// The return value is the number of points left.
TEST(ClipPolygonTest, HalfPlaneCutsAndDropsNearPoints) {
  const PointF square[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  PointF out[8];
  bool whole = false;
  // Inside: x < 50 (line through (50, 0) going up).
  EXPECT_EQ(panelmath::ClipPolygon({50, 0, 0, 1}, square, 4, out, &whole), 4);
  EXPECT_FALSE(whole);
  for (int i = 0; i < 4; ++i) EXPECT_LE(out[i].x, 50.001f);
  // The line at x = 150 misses the square, so all four points return and whole tells that nothing
  // was cut.
  EXPECT_EQ(panelmath::ClipPolygon({150, 0, 0, 1}, square, 4, out, &whole), 4);
  EXPECT_TRUE(whole);
  // A sliver thinner than the point-merge distance vanishes.
  EXPECT_EQ(panelmath::ClipPolygon({2, 0, 0, 1}, square, 4, out, &whole), 0);
}

// The small candidate lies entirely inside the big one and has a lower score. A dropped candidate
// keeps its place in the list and only its score becomes 0, so index 1 is still valid afterwards.
TEST_F(GeometryTest, GhostRuleRunsBelowFiftyCandidates) {
  for (int total : {49, 50}) {
    geometry_.Begin(engine_);
    auto& list = geometry_.MutableCandidates();
    PointCandidate big;
    big.x = big.y = 400, big.width = big.height = 300, big.area = 90000, big.score = 5;
    big.min_x = big.min_y = 250, big.max_x = big.max_y = 550;
    list.Append(big);
    PointCandidate small;
    small.x = small.y = 450, small.width = small.height = 20, small.area = 400, small.score = 1;
    small.min_x = small.min_y = 440, small.max_x = small.max_y = 460;
    list.Append(small);
    // The fillers stand far from both candidates and only bring the list up to the wanted length.
    while (list.Size() < total) {
      PointCandidate far;
      far.x = 1500, far.y = 1500, far.width = far.height = 20, far.area = 400, far.score = 3;
      far.min_x = far.min_y = 1490, far.max_x = far.max_y = 1510;
      list.Append(far);
    }
    geometry_.DropGhosts();
    EXPECT_EQ(geometry_.Candidates()[1].score, total == 49 ? 0 : 1) << total << " candidates";
  }
}

TEST_F(GeometryTest, VoteCandidateKeptUpToTwelveCellsOfUnexplainedShadow) {
  for (int w : {12, 13}) {
    engine_.ClearLists();
    // Four X and three Y slanted shadows through (810, 810), no straight ones.
    for (int t : {-216, -108, 108, 216}) engine_.CloseShadow(Axis::kX, 783 - t / 2, 783 - t / 2 + 54, t, false);
    for (int t : {-108, 108, 216}) engine_.CloseShadow(Axis::kY, 783 - t / 2, 783 - t / 2 + 54, t, false);
    // Ends at 702 or 756, short of x = 810, so the voted point cannot explain it.
    engine_.CloseShadow(Axis::kX, 54, 54 + 54 * w, 0, false);  // left over after the vote
    geometry_.BuildCandidates(engine_);
    ASSERT_EQ(geometry_.Candidates().Size(), w == 12 ? 1 : 0) << "W = " << w;
    if (w == 12) {
      const PointCandidate& c = geometry_.Candidates()[0];
      EXPECT_NEAR(c.x, 810, 1);
      EXPECT_NEAR(c.y, 810, 1);
      EXPECT_EQ(c.priority, 3);
      // A voted point has no rectangle to measure and gets a square of half a pitch, 27 * 27 =
      // 729.
      EXPECT_EQ(c.width, 27);
      EXPECT_EQ(c.area, 729);
    }
    // Only the leftover shadow counts, in cells, whether or not the candidate was kept.
    EXPECT_EQ(geometry_.RemainingWidth(), w);
  }
}

}  // namespace
}  // namespace panelmath_geometry_test
