// The common part of the TUIO items (cursors, objects, blobs): session id, speeds,
// acceleration, a short path of past positions and the item's state.
//
// Speeds are computed from successive positions with a smoothed frame interval, so
// that two updates close together in time do not make the speed jump.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "tuio/TuioPoint.h"

namespace TUIO {

enum TuioState : int32_t {
  kTuioAdded = 0,
  kTuioAccelerating = 1,
  kTuioDecelerating = 2,
  kTuioRotating = 4,
  kTuioStopped = 5,
  kTuioRemoved = 6,
};

inline constexpr float kTuioPi = 3.1415927f;
inline constexpr float kTuioTwoPi = 6.2831855f;

class TuioContainer : public TuioPoint {
 public:
  // The item at (x, y) at `time`, at rest, its path holding that one point.
  TuioContainer(SessionTime time, int32_t session_id, float x, float y);
  // The same at the session clock's current time.
  TuioContainer(int32_t session_id, float x, float y);
  virtual ~TuioContainer() = default;

  // Takes position, speeds and acceleration of `other` (keeping this item's own
  // time) and appends the new position with `other`'s time to the path.
  virtual void UpdateFrom(const TuioContainer& other);
  // Sets the given values; the time stays and the last path point is replaced.
  virtual void UpdateGivenNoTime(float x, float y, float x_speed, float y_speed, float motion_accel);
  // Sets the given values and the time; appends to the path.
  virtual void UpdateGiven(SessionTime time, float x, float y, float x_speed, float y_speed,
                           float motion_accel);
  // Moves the item to (x, y) at `time` and computes speeds and acceleration.
  virtual void UpdateComputed(SessionTime time, float x, float y);
  // UpdateComputed at the item's own position.
  virtual void Stop(SessionTime time);
  // Marks the item removed at `time`; nothing else changes.
  virtual void Remove(SessionTime time);
  virtual int32_t GetSessionId() const { return session_id_; }
  virtual float GetXSpeed() const { return x_speed_; }
  virtual float GetYSpeed() const { return y_speed_; }
  // The item's position stamped with the session clock's current time.
  virtual TuioPoint GetPosition() const;
  virtual std::deque<TuioPoint> GetPath() const;
  virtual float GetMotionSpeed() const { return motion_speed_; }
  virtual float GetMotionAccel() const { return motion_accel_; }
  virtual int32_t GetState() const { return state_; }
  virtual bool IsMoving() const;

  float GetFrameInterval() const { return frame_interval_; }

  // The sender that holds the item marks it with the number of the frame in which it
  // last announced a change (0: never).
  uint64_t UpdateMark() const { return update_mark_; }
  void SetUpdateMark(uint64_t mark) { update_mark_ = mark; }

  static constexpr size_t kMaxPathPoints = 21;

 protected:
  // Drops the oldest point when the path is full, then appends (x, y, time).
  void AppendPath(float x, float y, SessionTime time) {
    if (path_size_ == kMaxPathPoints) {
      path_[path_start_] = TuioPoint(x, y, time);  // the oldest point gives way
      path_start_ = (path_start_ + 1) % kMaxPathPoints;
      return;
    }
    path_[(path_start_ + path_size_) % kMaxPathPoints] = TuioPoint(x, y, time);
    ++path_size_;
  }
  // The newest point of the path (there is always one).
  TuioPoint& PathBack() { return path_[(path_start_ + path_size_ - 1) % kMaxPathPoints]; }
  // 1 accelerating, 2 decelerating, 5 stopped, from the motion acceleration.
  void SetStateFromAccel() {
    if (motion_accel_ > 0) {
      state_ = kTuioAccelerating;
    } else if (motion_accel_ < 0) {
      state_ = kTuioDecelerating;
    } else {
      state_ = kTuioStopped;
    }
  }
  // Seconds from `since` to `time`, at least 0.001, smoothed against the frame
  // interval (which this may update).
  float SmoothedSeconds(SessionTime time, SessionTime since);

  int32_t session_id_;
  float x_speed_ = 0;
  float y_speed_ = 0;
  float motion_speed_ = 0;
  float motion_accel_ = 0;
  // The path as a ring of its newest points, oldest at path_start_: an item moved
  // every frame neither allocates nor frees.
  std::array<TuioPoint, kMaxPathPoints> path_{};
  size_t path_start_ = 0;
  size_t path_size_ = 0;
  int32_t state_ = kTuioAdded;
  float frame_interval_ = 0;
  uint64_t update_mark_ = 0;
};

// Brings an angle difference into -pi..pi by adding or subtracting one turn.
inline float WrapAngleDelta(float d) {
  if (d > kTuioPi) return d - kTuioTwoPi;
  if (d < -kTuioPi) return d + kTuioTwoPi;
  return d;
}

}  // namespace TUIO
