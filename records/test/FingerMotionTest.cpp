/*
 * Checks how a finger in a new frame takes over from its predecessor: UpdateFingerMotion reads the
 * old finger and fills the new one's identity, step, velocity, smoothed step and prediction. The
 * tests build both fingers by hand, run one update or a chain of them, and compare the fields with
 * worked values.
 */
#include "records/FingerMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace records_finger_motion_test {
using touchlib::CBlob;
using touchlib::CFinger;
}  // namespace records_finger_motion_test

namespace records_finger_motion_test {
namespace {

CFinger FingerAt(float x, float y, float area = 10.0f) {
  CFinger finger;
  finger.x = x;
  finger.y = y;
  finger.area = area;
  return finger;
}

}  // namespace
}  // namespace records_finger_motion_test

namespace records_finger_motion_test {
TEST(FingerMotionTest, NewBlobHasNoFlagAndEverythingElseZero) {
  CBlob blob;
  EXPECT_EQ(blob.class_byte, 0xFF);
  EXPECT_EQ(blob.state, 0);
  EXPECT_EQ(blob.retrieved, 0);
  EXPECT_EQ(blob.area, 0.0f);
  EXPECT_TRUE(blob.contour_indices.empty());
  EXPECT_TRUE(blob.segment_widths.empty());
}

TEST(FingerMotionTest, SuccessorTakesOverIdentityAndAccumulatesMovement) {
  CFinger old_finger = FingerAt(100, 50, 12);
  old_finger.id = 7;
  old_finger.age = 4;
  old_finger.smoothed_dx = 2;
  old_finger.smoothed_dy = -4;
  old_finger.pending_dx = 1;
  old_finger.pending_dy = 1;
  old_finger.report_state = 3;
  old_finger.wait_count = 2;

  CFinger finger = FingerAt(103, 46, 15);
  // The step is (3, -4), and dividing by 0.5 gives the velocity (6, -8). The smoothed step is the
  // mean of old and new, (2 + 3) / 2 = 2.5 in x, and the prediction adds it to the position: 103 +
  // 2.5 = 105.5. The pending movement sums up, 1 + 3 = 4 and 1 - 4 = -3.
  UpdateFingerMotion(finger, old_finger, 0.5f);

  EXPECT_EQ(finger.id, 7);
  EXPECT_EQ(finger.age, 5);
  EXPECT_EQ(finger.report_state, 3);
  EXPECT_EQ(finger.wait_count, 2);
  EXPECT_FLOAT_EQ(finger.dx, 3);
  EXPECT_FLOAT_EQ(finger.dy, -4);
  EXPECT_FLOAT_EQ(finger.area_change, 3);
  EXPECT_FLOAT_EQ(finger.velocity_x, 6);
  EXPECT_FLOAT_EQ(finger.velocity_y, -8);
  EXPECT_FLOAT_EQ(finger.smoothed_dx, 2.5f);
  EXPECT_FLOAT_EQ(finger.smoothed_dy, -4);
  EXPECT_FLOAT_EQ(finger.predicted_x, 105.5f);
  EXPECT_FLOAT_EQ(finger.predicted_y, 42);
  EXPECT_FLOAT_EQ(finger.pending_dx, 4);
  EXPECT_FLOAT_EQ(finger.pending_dy, -3);
}

TEST(FingerMotionTest, StillFingerHalvesItsSmoothedMovement) {
  CFinger old_finger = FingerAt(20, 20);
  old_finger.smoothed_dx = 4;
  old_finger.smoothed_dy = -2;
  old_finger.pending_dx = 9;
  CFinger finger = FingerAt(20, 20);
  // A zero step still enters the mean, so 4 becomes 2 and -2 becomes -1, while the pending 9 gains
  // nothing and is kept.
  UpdateFingerMotion(finger, old_finger, 1.0f);
  EXPECT_EQ(finger.dx, 0);
  EXPECT_EQ(finger.velocity_x, 0);
  EXPECT_FLOAT_EQ(finger.smoothed_dx, 2);
  EXPECT_FLOAT_EQ(finger.smoothed_dy, -1);
  EXPECT_FLOAT_EQ(finger.pending_dx, 9);
}

TEST(FingerMotionTest, SmoothedMovementApproachesAConstantStep) {
  const float d = 8.0f;
  CFinger finger = FingerAt(0, 0);
  for (int n = 1; n <= 6; ++n) {
    CFinger next = FingerAt(d * static_cast<float>(n), 0);
    UpdateFingerMotion(next, finger, 1.0f);
    // Each update halves the remaining gap to the step of 8, giving 4, 6, 7, 7.5 and so on.
    EXPECT_FLOAT_EQ(next.smoothed_dx, d * (1.0f - std::pow(0.5f, static_cast<float>(n)))) << n;
    // The successor becomes the next predecessor; without this the smoothed value would not build
    // up.
    finger = next;
  }
}

// A frame interval that is zero, negative, not a number or so small that the quotient
// overflows gives no velocity rather than an infinite or undefined one.
TEST(FingerMotionTest, UnusableTimeStepGivesZeroVelocity) {
  // The smallest denormal is positive, so a check for step > 0 alone would let it through and 1000
  // divided by it would overflow to infinity.
  const float steps[] = {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min()};
  for (float step : steps) {
    CFinger old_finger = FingerAt(0, 0);
    CFinger finger = FingerAt(1000, -1000);
    UpdateFingerMotion(finger, old_finger, step);
    EXPECT_EQ(finger.velocity_x, 0.0f) << step;
    EXPECT_EQ(finger.velocity_y, 0.0f) << step;
    EXPECT_FLOAT_EQ(finger.dx, 1000) << step;  // the rest of the update still happens
    // The prediction rests on the smoothed step, not on the velocity: 1000 + (0 + 1000) / 2 =
    // 1500.
    EXPECT_FLOAT_EQ(finger.predicted_x, 1500) << step;
  }
}
}  // namespace records_finger_motion_test
