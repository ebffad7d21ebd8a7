/*
 * Updates a blob's position, angle and size, either deriving its rotation from the previous angle
 * and time or storing supplied values. Both ways run the base class update first, then may turn a
 * stopped state into a rotating one.
 */
#include "tuio/TuioBlob.h"

namespace TUIO {

void TuioBlob::UpdateComputed(SessionTime time, float x, float y, float angle, float width,
                              float height, float area) {
  // Copied before the base update, so dt is measured from the point held before this call.
  const TuioPoint last = PathBack();
  TuioContainer::UpdateComputed(time, x, y);
  const float dt = SmoothedSeconds(time, last.GetTime());

  const float previous_angle = angle_;
  float turned = previous_angle + WrapAngleDelta(angle - previous_angle);
  // From 6.2, a wrapped step of 0.2 gives 6.4, which is stored as about 0.117.
  if (turned > kTuioTwoPi) {
    turned -= kTuioTwoPi;
  } else if (turned < 0) {
    turned += kTuioTwoPi;
  }
  angle_ = turned;
  const float d = WrapAngleDelta(angle_ - previous_angle);

  width_ = width;
  height_ = height;
  area_ = area;
  const float previous_speed = rotation_speed_;
  // Radians become turns: a step of pi/2 in 0.5 s is 0.5 turns per second.
  rotation_speed_ = d / kTuioTwoPi / dt;
  rotation_accel_ = (rotation_speed_ - previous_speed) / dt;
  if (rotation_accel_ != 0 && state_ == kTuioStopped) state_ = kTuioRotating;
}

void TuioBlob::UpdateGiven(SessionTime time, float x, float y, float angle, float width,
                           float height, float area, float x_speed, float y_speed,
                           float rotation_speed, float motion_accel, float rotation_accel) {
  TuioContainer::UpdateGiven(time, x, y, x_speed, y_speed, motion_accel);
  angle_ = angle;
  width_ = width;
  height_ = height;
  area_ = area;
  rotation_speed_ = rotation_speed;
  rotation_accel_ = rotation_accel;
  if (rotation_accel != 0 && state_ == kTuioStopped) state_ = kTuioRotating;
}

}  // namespace TUIO
