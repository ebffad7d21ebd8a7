// The point record queued to the TUIO output servers, copied by value.
#pragma once

#include <cstdint>

#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

struct TouchPoint {
  int16_t id = -1;  // touch id (-1 no point); the frame number for frame events
  int32_t x = 0;   // absolute units, 32768 across the touch area
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t kind = 0;  // 0 down, 1 move, 2 up, 4 frame begin, 5 frame end; others ignored
  float extraValue = 0;
  int32_t extraInt = 0;
  float angle = 0;  // radians
  int32_t status = 0;
  int32_t immediateUpdate = 0;  // 1: apply a move at once whatever the update mode
  int32_t pointClass = 0;
};

// Fills the record from a touch event, field by field.
inline TouchPoint MakeTouchPoint(const TouchPointData& event) {
  TouchPoint p;
  p.id = static_cast<int16_t>(event.id);
  p.x = static_cast<int32_t>(event.x);
  p.y = static_cast<int32_t>(event.y);
  p.width = static_cast<int32_t>(event.width);
  p.height = static_cast<int32_t>(event.height);
  p.kind = event.kind;
  p.extraValue = event.pressure;
  p.extraInt = event.time;
  p.angle = event.angle;
  p.status = event.device_flags;
  p.immediateUpdate = event.auxiliary;
  p.pointClass = event.point_class;
  return p;
}

}  // namespace JY_KV_Service
