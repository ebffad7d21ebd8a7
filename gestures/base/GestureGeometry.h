// Distances and angles as the gesture recogniser measures them.
//
// Touch points travel in touch units (0..32768 on both axes), whose size differs from
// axis to axis on a touch area that is not square: on a 16:9 frame a unit across is
// about 1.8 times a unit down. The recogniser's distance thresholds are millimetres
// times the gesture scale (GestureTolerance), so it measures in the same gesture units
// on both axes: a touch unit is physical_width * gesture_scale / 32768 gesture units
// across and physical_height * gesture_scale / 32768 down. A distance threshold then
// means the same in every direction, and an angle between two moves is the angle the
// hand made. Positions handed on in gestures stay in touch units.
#pragma once

#include <cmath>
#include <cstdint>

namespace JY_KV_Service {

class GestureGeometry {
 public:
  // Touch units are gesture units on both axes (a square touch area).
  GestureGeometry() = default;
  GestureGeometry(double unitsAcross, double unitsDown) : across_(unitsAcross), down_(unitsDown) {}
  // Of the current desktop mapping: its physical size and gesture scale.
  static GestureGeometry Current();

  double UnitsAcross() const { return across_; }
  double UnitsDown() const { return down_; }

  // The vector from `from` to `to` in gesture units.
  template <typename A, typename B>
  double Dx(const A& from, const B& to) const {
    return (static_cast<double>(to.x) - from.x) * across_;
  }
  template <typename A, typename B>
  double Dy(const A& from, const B& to) const {
    return (static_cast<double>(to.y) - from.y) * down_;
  }
  // Squared distance in gesture units (double: no overflow for any int32).
  template <typename A, typename B>
  double Square(const A& a, const B& b) const {
    const double dx = Dx(a, b);
    const double dy = Dy(a, b);
    return dx * dx + dy * dy;
  }
  // The distance in gesture units, in single precision.
  template <typename A, typename B>
  float Distance(const A& a, const B& b) const {
    const float dx = static_cast<float>(Dx(a, b));
    const float dy = static_cast<float>(Dy(a, b));
    return std::sqrt(dx * dx + dy * dy);
  }
  // True when b lies within r gesture units of a (the boundary counts as near).
  template <typename A, typename B>
  bool Within(const A& a, const B& b, int32_t r) const {
    return Square(a, b) <= static_cast<double>(r) * r;
  }

 private:
  double across_ = 1;
  double down_ = 1;
};

}  // namespace JY_KV_Service
