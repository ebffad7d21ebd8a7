// A TUIO blob: a container with a blob id, an angle (kept in 0..2 pi), a size and
// an area, all normalised like the position.
#pragma once

#include "tuio/TuioContainer.h"

namespace TUIO {

class TuioBlob : public TuioContainer {
 public:
  TuioBlob(SessionTime time, int32_t session_id, int32_t blob_id, float x, float y, float angle,
           float width, float height, float area)
      : TuioContainer(time, session_id, x, y),
        blob_id_(blob_id),
        angle_(angle),
        width_(width),
        height_(height),
        area_(area) {}
  TuioBlob(int32_t session_id, int32_t blob_id, float x, float y, float angle, float width,
           float height, float area)
      : TuioBlob(SessionTime::Now(), session_id, blob_id, x, y, angle, width, height, area) {}

  using TuioContainer::UpdateComputed;
  using TuioContainer::UpdateGiven;

  // Moves, turns and resizes the blob at `time`, computing speeds and rotation.
  void UpdateComputed(SessionTime time, float x, float y, float angle, float width, float height,
                      float area);
  // Sets every value and the time (rotation speed in turns per second).
  void UpdateGiven(SessionTime time, float x, float y, float angle, float width, float height,
                   float area, float x_speed, float y_speed, float rotation_speed,
                   float motion_accel, float rotation_accel);

  int32_t GetBlobId() const { return blob_id_; }
  float GetAngle() const { return angle_; }
  float GetWidth() const { return width_; }
  float GetHeight() const { return height_; }
  float GetArea() const { return area_; }
  float GetRotationSpeed() const { return rotation_speed_; }
  float GetRotationAccel() const { return rotation_accel_; }

 private:
  int32_t blob_id_;
  float angle_;
  float width_;
  float height_;
  float area_;
  float rotation_speed_ = 0;
  float rotation_accel_ = 0;
};

}  // namespace TUIO
