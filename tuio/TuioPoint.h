// A normalised position (0..1) with the session time it was taken at.
#pragma once

#include <cmath>

#include "tuio/SessionTime.h"

namespace TUIO {

class TuioPoint {
 public:
  TuioPoint() = default;
  TuioPoint(float x, float y, SessionTime time) : x_(x), y_(y), time_(time) {}

  float GetX() const { return x_; }
  float GetY() const { return y_; }
  const SessionTime& GetTime() const { return time_; }
  // Euclidean distance to (x, y).
  float GetDistance(float x, float y) const { return std::hypot(x - x_, y - y_); }

 protected:
  float x_ = 0;
  float y_ = 0;
  SessionTime time_;
};

static_assert(sizeof(TuioPoint) == 16);

}  // namespace TUIO
