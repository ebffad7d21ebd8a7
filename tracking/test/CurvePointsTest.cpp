#include "tracking/CurvePoints.h"

#include <gtest/gtest.h>

#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_curve_points_test {
namespace {

using namespace smoothing_test;

// The segment count follows the turn at B: a right angle (sharp, turn angle 135 degrees)
// keeps the count, the straight step after it one less, a further straight step two
// less. The points lie on (1-t)^2 R + 2(1-t)t B + t^2 Q with R and Q the midpoints.
TEST(CurvePointsTest, QuadraticCurveSegmentsFollowTheTurn) {
  bool sharp = false;
  const double turn = Radians(135);
  const double little = Radians(168);
  const FramePoint a = Point(1, kTouchMove, 0, 0);
  const FramePoint b = Point(1, kTouchMove, 10, 0);
  const FramePoint c = Point(1, kTouchMove, 10, 10);
  const FramePoint d = Point(1, kTouchMove, 10, 20);
  const FramePoint e = Point(1, kTouchMove, 10, 30);

  ExpectRows({QuadraticCurvePoints(b, c, 4, sharp, 0, turn, little, a)},
             ParseRows("M7.1875,0.3125 M8.75,1.25 M9.6875,2.8125 M10,5"), "right angle");
  EXPECT_TRUE(sharp);
  ExpectRows({QuadraticCurvePoints(c, d, 4, sharp, 0, turn, little, b)},
             ParseRows("M10,8.333333 M10,11.666667 M10,15"), "after the turn");
  EXPECT_FALSE(sharp);
  ExpectRows({QuadraticCurvePoints(d, e, 4, sharp, 0, turn, little, c)}, ParseRows("M10,20 M10,25"),
             "straight on");
  // A count of 0 still gives the end point; a minimum step drops points too close.
  ExpectRows({QuadraticCurvePoints(d, e, 0, sharp, 0, turn, little, c)}, ParseRows("M10,25"),
             "no segments");
  ExpectRows({BezierPoints(Point(1, kTouchMove, 0), Point(1, kTouchMove, 0),
                           Point(1, kTouchMove, 5), 0.25, 4)},
             ParseRows("M1.25 M2.8125 M5"), "minimum step");
}

}  // namespace
}  // namespace tracking_curve_points_test
