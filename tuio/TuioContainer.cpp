/*
 * Moves a TUIO item through its updates: each stores position, speeds and acceleration, puts the
 * point into the path ring and sets the state from the acceleration. UpdateComputed derives the
 * speeds from the newest path point, while the other updates take them as given. Remove sets its
 * state directly, so a later update would overwrite it.
 */
#include "tuio/TuioContainer.h"

#include <cmath>

namespace TUIO {

TuioContainer::TuioContainer(SessionTime time, int32_t session_id, float x, float y)
    : TuioPoint(x, y, time), session_id_(session_id) {
  // Keeps the path from ever being empty, which PathBack relies on.
  AppendPath(x, y, time);
}

TuioContainer::TuioContainer(int32_t session_id, float x, float y)
    : TuioContainer(SessionTime::Now(), session_id, x, y) {}

std::deque<TuioPoint> TuioContainer::GetPath() const {
  std::deque<TuioPoint> path;
  for (size_t i = 0; i < path_size_; ++i) path.push_back(path_[(path_start_ + i) % kMaxPathPoints]);
  return path;
}

void TuioContainer::UpdateFrom(const TuioContainer& other) {
  x_ = other.x_;
  y_ = other.y_;
  x_speed_ = other.x_speed_;
  y_speed_ = other.y_speed_;
  motion_speed_ = other.motion_speed_;
  motion_accel_ = other.motion_accel_;
  AppendPath(x_, y_, other.time_);
  SetStateFromAccel();
}

void TuioContainer::UpdateGivenNoTime(float x, float y, float x_speed, float y_speed,
                                      float motion_accel) {
  x_ = x;
  y_ = y;
  x_speed_ = x_speed;
  y_speed_ = y_speed;
  motion_speed_ = std::sqrt(x_speed * x_speed + y_speed * y_speed);
  motion_accel_ = motion_accel;
  PathBack() = TuioPoint(x, y, PathBack().GetTime());
  SetStateFromAccel();
}

void TuioContainer::UpdateGiven(SessionTime time, float x, float y, float x_speed, float y_speed,
                                float motion_accel) {
  x_ = x;
  y_ = y;
  time_ = time;
  x_speed_ = x_speed;
  y_speed_ = y_speed;
  motion_speed_ = std::sqrt(x_speed * x_speed + y_speed * y_speed);
  motion_accel_ = motion_accel;
  AppendPath(x, y, time);
  SetStateFromAccel();
}

// With an interval of 0.016, a step of 0.004 is under half, so 0.016 is returned and the interval
// stays; a step of 0.020 is returned as it is and moves the interval to 0.018.
float TuioContainer::SmoothedSeconds(SessionTime time, SessionTime since) {
  float dt = static_cast<float>(SessionTime::DiffMs(time, since)) / 1000.0f;
  if (dt < 1e-5f) dt = 0.001f;
  if (frame_interval_ < 0.001f) frame_interval_ = dt;
  if (dt < frame_interval_ * 0.5f) {
    dt = frame_interval_;
  } else {
    frame_interval_ = (frame_interval_ + dt) * 0.5f;
  }
  return dt;
}

void TuioContainer::UpdateComputed(SessionTime time, float x, float y) {
  // Time is measured from the path's newest point, not time_, because UpdateFrom advances only the
  // former.
  const TuioPoint last = PathBack();
  x_ = x;
  y_ = y;
  time_ = time;
  const float dt = SmoothedSeconds(time, last.GetTime());
  const float previous_speed = motion_speed_;
  x_speed_ = (x - last.GetX()) / dt;
  y_speed_ = (y - last.GetY()) / dt;
  motion_speed_ = last.GetDistance(x, y) / dt;
  motion_accel_ = (motion_speed_ - previous_speed) / dt;
  AppendPath(x, y, time);
  SetStateFromAccel();
}

// An item that was moving gets speed 0 and a negative acceleration, so it reads as decelerating; a
// second Stop makes it stopped.
void TuioContainer::Stop(SessionTime time) { UpdateComputed(time, x_, y_); }

void TuioContainer::Remove(SessionTime time) {
  time_ = time;
  state_ = kTuioRemoved;
}

TuioPoint TuioContainer::GetPosition() const { return TuioPoint(x_, y_, SessionTime::Now()); }

bool TuioContainer::IsMoving() const {
  return state_ == kTuioAccelerating || state_ == kTuioDecelerating;
}

}  // namespace TUIO
