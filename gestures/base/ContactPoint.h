// The point the gesture layer keeps of a touch: its id, position and contact size in
// touch units (0..32767 across the mapped desktop area on each axis).
#pragma once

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

}  // namespace JY_KV_Service
