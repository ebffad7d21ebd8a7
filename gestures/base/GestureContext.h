// What the recogniser knows while it processes one point, handed to every state
// handler call: the point itself (possibly held at its down position), the touches
// that are down, when each went down, and whether the primary touch is still held.
#pragma once

#include <cstdint>
#include <map>

#include "gestures/base/ContactPoint.h"

namespace JY_KV_Service {

struct GestureContext {
  int16_t id = -1;  // the point being processed (-1 before the first point)
  int32_t x = 0;    // its position; the primary touch may be held at its stored position
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameNumber = 0;  // id of the last frame begin, sign-extended
  int32_t frameValue = 0;   // x of the last frame begin
  std::map<int16_t, ContactPoint> points;  // every touch that is down, last accepted position
  std::map<int16_t, uint32_t> downTimes;   // clock reading at each touch's down
  std::map<int16_t, bool> stickyFlags;     // the touch is still held at its down position

  // The point being processed.
  ContactPoint Point() const { return ContactPoint{id, x, y, width, height}; }
};

// Where ChangeState goes: the state index (0..5) and whether the state is entered
// because a new touch went down (fresh) or with the touches already down.
struct StateChange {
  int32_t state = 0;
  bool fresh = false;
};

}  // namespace JY_KV_Service
