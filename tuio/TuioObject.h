// A TUIO tagged object: a container with a symbol id, an angle and its rotation.
#pragma once

#include "tuio/TuioContainer.h"

namespace TUIO {

class TuioObject : public TuioContainer {
 public:
  TuioObject(SessionTime time, int32_t session_id, int32_t symbol_id, float x, float y, float angle)
      : TuioContainer(time, session_id, x, y), symbol_id_(symbol_id), angle_(angle) {}
  TuioObject(int32_t session_id, int32_t symbol_id, float x, float y, float angle)
      : TuioContainer(session_id, x, y), symbol_id_(symbol_id), angle_(angle) {}

  using TuioContainer::UpdateComputed;
  using TuioContainer::UpdateGiven;
  using TuioContainer::UpdateGivenNoTime;

  // Moves and turns the object at `time`, computing speeds and rotation.
  void UpdateComputed(SessionTime time, float x, float y, float angle);
  // Sets every value and the time (rotation speed in turns per second).
  void UpdateGiven(SessionTime time, float x, float y, float angle, float x_speed, float y_speed,
                   float rotation_speed, float motion_accel, float rotation_accel);
  // The same keeping the time; the last path point is replaced.
  void UpdateGivenNoTime(float x, float y, float angle, float x_speed, float y_speed,
                         float rotation_speed, float motion_accel, float rotation_accel);
  // UpdateComputed at the object's own position and angle.
  void Stop(SessionTime time) override;
  // Also true while the object only rotates.
  bool IsMoving() const override;

  int32_t GetSymbolId() const { return symbol_id_; }
  float GetAngle() const { return angle_; }
  float GetRotationSpeed() const { return rotation_speed_; }
  float GetRotationAccel() const { return rotation_accel_; }

 private:
  void SetRotation(float angle, float rotation_speed, float rotation_accel);

  int32_t symbol_id_;
  float angle_;
  float rotation_speed_ = 0;
  float rotation_accel_ = 0;
};

}  // namespace TUIO
