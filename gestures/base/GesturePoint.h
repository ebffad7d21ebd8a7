// One touch event as the touch engine feeds it to the gesture recogniser.
#pragma once

#include <cstdint>

namespace JY_KV_Service {

// What a GesturePoint reports.
enum GesturePointAction : int32_t {
  kPointDown = 0,
  kPointMove = 1,
  kPointUp = 2,
  kPointNone = 3,
  kPointFrameBegin = 4,
  kPointFrameEnd = 5,
};

struct GesturePoint {
  int16_t id = 0;      // touch id; for the frame events the frame number
  int32_t x = 0;       // position in touch units, 0..32767 across the mapped desktop area
  int32_t y = 0;
  int32_t width = 0;   // contact size, same units
  int32_t height = 0;
  int32_t action = kPointNone;  // a GesturePointAction; other values are ignored
};
static_assert(sizeof(GesturePoint) == 24, "GesturePoint is the recogniser's 24-byte input record");

}  // namespace JY_KV_Service
