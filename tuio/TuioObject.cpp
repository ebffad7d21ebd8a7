/*
 * Adds rotation to the container's motion. Each update runs the container's step first, because
 * that step resets the state from the motion acceleration; a rotating state set earlier would be
 * lost. Rotating replaces only the stopped state, so motion takes precedence.
 */
#include "tuio/TuioObject.h"

namespace TUIO {

void TuioObject::UpdateComputed(SessionTime time, float x, float y, float angle) {
  // Taken before the container's step appends the new point; read afterwards, the elapsed time
  // would come out as zero.
  const TuioPoint last = PathBack();
  TuioContainer::UpdateComputed(time, x, y);
  // The same floor as the motion step: two updates at one instant must not divide
  // by zero.
  float dt = static_cast<float>(SessionTime::DiffMs(time, last.GetTime())) / 1000.0f;
  if (dt < 1e-5f) dt = 0.001f;
  // Takes the short way round: from 6.2 to 0.1 the raw difference is -6.1, which becomes about
  // 0.18.
  const float d = WrapAngleDelta(angle - angle_);
  angle_ = angle;
  const float previous_speed = rotation_speed_;
  // Radians become turns per second: a quarter turn in 0.5 seconds gives 0.5.
  rotation_speed_ = d / kTuioTwoPi / dt;
  rotation_accel_ = (rotation_speed_ - previous_speed) / dt;
  if (rotation_accel_ != 0 && state_ == kTuioStopped) state_ = kTuioRotating;
}

void TuioObject::SetRotation(float angle, float rotation_speed, float rotation_accel) {
  angle_ = angle;
  rotation_speed_ = rotation_speed;
  rotation_accel_ = rotation_accel;
  if (rotation_accel != 0 && state_ == kTuioStopped) state_ = kTuioRotating;
}

void TuioObject::UpdateGiven(SessionTime time, float x, float y, float angle, float x_speed,
                             float y_speed, float rotation_speed, float motion_accel,
                             float rotation_accel) {
  TuioContainer::UpdateGiven(time, x, y, x_speed, y_speed, motion_accel);
  SetRotation(angle, rotation_speed, rotation_accel);
}

void TuioObject::UpdateGivenNoTime(float x, float y, float angle, float x_speed, float y_speed,
                                   float rotation_speed, float motion_accel,
                                   float rotation_accel) {
  TuioContainer::UpdateGivenNoTime(x, y, x_speed, y_speed, motion_accel);
  SetRotation(angle, rotation_speed, rotation_accel);
}

void TuioObject::Stop(SessionTime time) { UpdateComputed(time, x_, y_, angle_); }

bool TuioObject::IsMoving() const { return TuioContainer::IsMoving() || state_ == kTuioRotating; }

}  // namespace TUIO
