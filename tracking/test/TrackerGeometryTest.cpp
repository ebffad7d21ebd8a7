// Distances, path crossing, the assignment solver, clusters, line spans and the
// cross finder.
#include "tracking/TrackerGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <iterator>
#include <random>

#include "tracking/test/TrackerTestSupport.h"

namespace tracking_tracker_geometry_test {
namespace {

using touchlib::IntPoint;
using touchlib::kForbiddenWeight;

TEST(TrackerGeometryTest, DistanceHooks) {
  touchlib::CFinger previous;
  previous.x = 10;
  previous.y = 10;
  previous.predicted_x = 13;
  previous.predicted_y = 14;
  previous.velocity_x = 1;
  touchlib::CFinger current;
  current.x = 16;
  current.y = 18;
  EXPECT_FLOAT_EQ(touchlib::PredictedPositionDistance(previous, current, 99.0f), 5.0f);
  // dt 2: ax = (6/2 - 1)/2 = 1, ay = (8/2 - 0)/2 = 2.
  EXPECT_FLOAT_EQ(touchlib::AccelerationDistance(previous, current, 2.0f), std::sqrt(5.0f));
  // A time of 0 is taken as 1e-5, never a division by zero.
  EXPECT_TRUE(std::isfinite(touchlib::AccelerationDistance(previous, current, 0.0f)));
}

TEST(TrackerGeometryTest, SegmentsIntersect) {
  struct Case {
    IntPoint p1, p2, q1, q2;
    bool expected;
  };
  const Case cases[] = {
      {{0, 0}, {4, 4}, {0, 4}, {4, 0}, true},    // an X
      {{0, 0}, {2, 2}, {2, 2}, {4, 0}, true},    // touching at an end
      {{0, 0}, {4, 0}, {0, 1}, {4, 1}, false},   // parallel
      {{0, 0}, {4, 0}, {2, 0}, {6, 0}, false},   // overlapping, still parallel
      {{0, 0}, {1, 1}, {3, 0}, {4, -5}, false},  // lines cross outside both
  };
  for (const Case& c : cases) {
    EXPECT_EQ(touchlib::SegmentsIntersect(c.p1, c.p2, c.q1, c.q2), c.expected)
        << c.p1.x << "," << c.p1.y << " " << c.q1.x << "," << c.q1.y;
  }
}

TEST(TrackerGeometryTest, MotionPathsCross) {
  touchlib::FingerList previous(2);
  previous[0].x = 0;
  previous[1].x = 40;
  touchlib::FingerList current(2);
  current[0].x = 40;
  current[0].y = 10;
  current[1].x = 0;
  current[1].y = 10;
  EXPECT_TRUE(touchlib::MotionPathsCross(current, previous, {0, 1}));
  EXPECT_FALSE(touchlib::MotionPathsCross(current, previous, {1, 0}));
  EXPECT_FALSE(touchlib::MotionPathsCross(current, previous, {0, -1}));
  EXPECT_FALSE(touchlib::MotionPathsCross(current, previous, {0, 7}));  // out of range: skipped
}

TEST(TrackerGeometryTest, KmAssign) {
  struct Case {
    const char* name;
    touchlib::WeightMatrix weights;
    int32_t rows, columns;
    std::vector<int32_t> assignment;
  };
  const int32_t F = kForbiddenWeight;
  const Case cases[] = {
      {"diagonal", {{5, 1}, {1, 5}}, 2, 2, {0, 1}},
      {"anti-diagonal", {{1, 5}, {5, 1}}, 2, 2, {1, 0}},
      {"all forbidden row", {{F, F}, {3, 1}}, 2, 2, {1, -1}},
      {"forbidden keeps the pair apart", {{-1, F}, {-2, -3}}, 2, 2, {0, 1}},
      {"more columns", {{-10, -1, -5}}, 1, 3, {-1, 0, -1}},
      {"empty", {}, 0, 0, {}},
      {"no rows", {}, 0, 2, {-1, -1}},
      {"labels move", {{-1, F}, {-1, -50}}, 2, 2, {0, 1}},
      // Both rows want the one allowed column: the second row fails, and the pass in
      // reverse order gives the better total.
      {"reverse pass", {{-2, F}, {-1, F}}, 2, 2, {1, -1}},
      {"reverse pass not better", {{-1, F}, {-2, F}}, 2, 2, {0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> assignment;
    touchlib::KmAssign(c.rows, c.columns, c.weights, assignment);
    EXPECT_EQ(assignment, c.assignment);
  }
}

TEST(TrackerGeometryTest, KmAssignOneRowAgreesWithTheFullSolve) {
  // A single row takes a shortcut; a second row of forbidden weights sends the same row
  // through the labelled solve (that row fails in both passes and adds nothing).
  std::mt19937 random(7);
  const int32_t values[] = {kForbiddenWeight, kForbiddenWeight + 1, -1000, -7, -7, -1, 0,
                            INT32_MAX};
  std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<int32_t> width(1, 6);
  for (int trial = 0; trial < 2000; ++trial) {
    const int32_t columns = width(random);
    // Now and then the row is shorter than the column count: the rest reads forbidden.
    const int32_t stored = trial % 5 == 0 ? width(random) % (columns + 1) : columns;
    std::vector<int32_t> row(static_cast<size_t>(stored));
    for (int32_t& w : row) w = values[pick(random)];
    SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(row) << " columns " << columns);
    std::vector<int32_t> one;
    touchlib::KmAssign(1, columns, {row}, one);
    std::vector<int32_t> full;
    touchlib::KmAssign(2, columns, {row, std::vector<int32_t>(columns, kForbiddenWeight)}, full);
    ASSERT_EQ(one, full);
  }
}

TEST(TrackerGeometryTest, KmAssignAgreesWithTheFullSolve) {
  // Rows whose best columns all differ take a shortcut; an extra row of forbidden
  // weights at the end sends the same rows through the labelled solve (that row fails
  // in both passes and adds nothing). Few distinct weights, so that rows often want the
  // same column and the shortcut is refused.
  std::mt19937 random(11);
  const int32_t values[] = {kForbiddenWeight, -1000, -9, -7, -7, -3, -1, 0};
  std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
  std::uniform_int_distribution<int32_t> height(2, 6);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t rows = height(random);
    const int32_t columns = rows + 1 + trial % 3;
    touchlib::WeightMatrix weights(static_cast<size_t>(rows));
    for (std::vector<int32_t>& row : weights) {
      row.resize(static_cast<size_t>(columns));
      for (int32_t& w : row) w = values[pick(random)];
    }
    SCOPED_TRACE(::testing::PrintToString(weights));
    std::vector<int32_t> fast;
    touchlib::KmAssign(rows, columns, weights, fast);
    weights.emplace_back(static_cast<size_t>(columns), kForbiddenWeight);
    std::vector<int32_t> full;
    touchlib::KmAssign(rows + 1, columns, weights, full);
    ASSERT_EQ(fast, full);
  }
}

TEST(TrackerGeometryTest, KmAssignMinimisesTheTotalDistance) {
  // 6 x 6 of -|i - j|*|i - j| with one column shifted: the identity is the best.
  touchlib::WeightMatrix weights(6, std::vector<int32_t>(6));
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) weights[i][j] = -(i - j) * (i - j);
  }
  std::vector<int32_t> assignment;
  touchlib::KmAssign(6, 6, weights, assignment);
  EXPECT_EQ(assignment, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(TrackerGeometryTest, AssignmentToMatch) {
  std::vector<int32_t> match;
  int32_t count = 0;
  // Columns are current fingers (fewer previous ones).
  touchlib::AssignmentToMatch({1, -1, 0}, 3, 2, match, count);
  EXPECT_EQ(match, (std::vector<int32_t>{1, -1, 0}));
  EXPECT_EQ(count, 2);
  // Columns are previous fingers.
  touchlib::AssignmentToMatch({1, -1, 0}, 2, 3, match, count);
  EXPECT_EQ(match, (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(count, 2);
}

TEST(TrackerGeometryTest, ClusterBoxesByGap) {
  // Box 8 is 10 apart from box 7 and 10.01 apart from box 9, all overlapping on y.
  const std::vector<touchlib::ClusterBox> boxes = {
      {7, 0, 10, 0, 10}, {8, 20, 30, 5, 15}, {9, 40.01f, 50, 0, 10}};
  std::vector<std::vector<int32_t>> clusters;
  touchlib::ClusterBoxesByGap(boxes, 10.0f, clusters);
  EXPECT_EQ(clusters, (std::vector<std::vector<int32_t>>{{7, 8}, {9}}));
  touchlib::ClusterBoxesByGap(boxes, 10.02f, clusters);
  EXPECT_EQ(clusters, (std::vector<std::vector<int32_t>>{{7, 8, 9}}));
  touchlib::ClusterBoxesByGap({}, 10.0f, clusters);
  EXPECT_TRUE(clusters.empty());
}

TEST(TrackerGeometryTest, ClusterBoxesFollowLinksDepthFirst) {
  // 0 links 1 and 2; 2 links 3: the stack gives 0, 2, 3, 1.
  const std::vector<touchlib::ClusterBox> boxes = {
      {0, 0, 10, 0, 10}, {1, 0, 10, 12, 20}, {2, 12, 20, 0, 10}, {3, 22, 30, 0, 10}};
  std::vector<std::vector<int32_t>> clusters;
  touchlib::ClusterBoxesByGap(boxes, 4.0f, clusters);
  EXPECT_EQ(clusters, (std::vector<std::vector<int32_t>>{{0, 2, 3, 1}}));
}

TEST(TrackerGeometryTest, MergeBlobGroupsAndMergeCloseBlobs) {
  std::vector<touchlib::CBlob> blobs = {trackertest::BlobAt(10, 10), trackertest::BlobAt(22, 10),
                                        trackertest::BlobAt(100, 10)};
  blobs[1].single_segment_count = 0;
  std::vector<touchlib::CBlob> merged = touchlib::MergeBlobGroups(blobs, 5.0f);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].rect_left, 5);
  EXPECT_EQ(merged[0].rect_right, 27);
  EXPECT_FLOAT_EQ(merged[0].x, 16.0f);
  std::vector<touchlib::CBlob> chosen = touchlib::MergeCloseBlobs(blobs, 5.0f);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_FLOAT_EQ(chosen[0].x, 10.0f);  // equal counts: the first
  blobs[1].single_segment_count = 2;
  EXPECT_FLOAT_EQ(touchlib::MergeCloseBlobs(blobs, 5.0f)[0].x, 22.0f);
}

TEST(TrackerGeometryTest, SampleImageAlongLine) {
  std::vector<uint8_t> pixels(10 * 4, 0);
  const cvimage::ImageView8 image{pixels.data(), 8, 4, 10};  // stride beyond the width
  std::vector<touchlib::LineSpan> spans;
  // The line's pixels are (0, 0), (1, 0), (2, 1), (3, 1).
  touchlib::SampleImageAlongLine(0, image, {0, 0}, {3, 1}, spans);
  ASSERT_EQ(spans.size(), 4u);  // one per row
  EXPECT_EQ(spans[0].low, 0);
  EXPECT_EQ(spans[0].high, 1);
  EXPECT_EQ(spans[1].low, 2);
  EXPECT_EQ(spans[1].high, 3);
  EXPECT_EQ(spans[2].low, 0);
  EXPECT_EQ(spans[3].high, 0);

  // Axis 1: one entry per byte of the row stride, y offsets from the start.
  touchlib::SampleImageAlongLine(1, image, {5, 3}, {5, 0}, spans);
  ASSERT_EQ(spans.size(), 10u);
  EXPECT_EQ(spans[5].low, -3);
  EXPECT_EQ(spans[5].high, 0);
  EXPECT_EQ(spans[4].low, 0);

  touchlib::SampleImageAlongLine(0, cvimage::ImageView8{}, {0, 0}, {3, 1}, spans);
  EXPECT_TRUE(spans.empty());
}

TEST(TrackerGeometryTest, ProjectOntoLineGivesSideAndFoot) {
  IntPoint foot;
  EXPECT_LT(touchlib::ProjectOntoLine({5, 3}, {0, 0}, {10, 0}, foot) *
                touchlib::ProjectOntoLine({5, -3}, {0, 0}, {10, 0}, foot),
            0);
  EXPECT_EQ(foot, (IntPoint{5, 0}));
  EXPECT_EQ(touchlib::ProjectOntoLine({5, 0}, {0, 0}, {10, 0}, foot), 0);
  EXPECT_NE(touchlib::ProjectOntoLine({3, 5}, {0, 0}, {0, 10}, foot), 0);
  EXPECT_EQ(foot, (IntPoint{0, 5}));
}

TEST(TrackerGeometryTest, FindCrossCentreOfAnX) {
  // A plus sign with arms 10 long and 2 wide, centred on (50, 40).
  std::vector<IntPoint> plus = {{49, 30}, {51, 30}, {51, 39}, {60, 39}, {60, 41}, {51, 41},
                                {51, 50}, {49, 50}, {49, 41}, {40, 41}, {40, 39}, {49, 39}};
  IntPoint centre;
  float first = 0;
  float second = 0;
  ASSERT_TRUE(touchlib::FindCrossCentre(plus, centre, first, second));
  EXPECT_NEAR(centre.x, 50, 1);
  EXPECT_NEAR(centre.y, 40, 1);
  EXPECT_GT(first, 19.0f);
  EXPECT_GT(second, 10.0f);

  EXPECT_FALSE(touchlib::FindCrossCentre({{0, 0}, {1, 1}}, centre, first, second));
  EXPECT_FALSE(touchlib::FindCrossCentre({{3, 3}, {3, 3}, {3, 3}}, centre, first, second));
}

TEST(TrackerGeometryTest, SortPointsAndCachedLength) {
  std::vector<IntPoint> points = {{3, 1}, {1, 2}, {2, 0}};
  touchlib::SortPoints(points);
  EXPECT_EQ(points, (std::vector<IntPoint>{{1, 2}, {2, 0}, {3, 1}}));
  points = {{1, 5}, {1, 2}, {0, 9}};
  touchlib::SortPoints(points);  // the first two share x: by y
  EXPECT_EQ(points, (std::vector<IntPoint>{{1, 2}, {1, 5}, {0, 9}}));
  touchlib::CrossSegment s{{0, 0}, {3, 4}, -1.0f};
  EXPECT_FLOAT_EQ(touchlib::CachedSquaredLength(s), 25.0f);
  EXPECT_FLOAT_EQ(s.squared_length, 25.0f);
}

}  // namespace
}  // namespace tracking_tracker_geometry_test
