// The point the gesture layer keeps of a touch: its id, position and contact size in
// touch units (0..32767 across the mapped desktop area on each axis).
#pragma once

#include <cmath>
#include <cstdint>

namespace JY_KV_Service {

struct ContactPoint {
  int16_t id = -1;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const ContactPoint&) const = default;
};

// The distance between two points in touch units, in single precision.
inline float ContactDistance(const ContactPoint& a, const ContactPoint& b) {
  const float dx = static_cast<float>(static_cast<double>(a.x) - b.x);
  const float dy = static_cast<float>(static_cast<double>(a.y) - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace JY_KV_Service
