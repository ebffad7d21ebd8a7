// Tests' shorthand for a touch event: kind, id, position and size; everything else
// keeps its default.
#pragma once

#include <cstdint>

#include "records/TouchEventRecords.h"

namespace records_test {

inline TouchPointData TouchPoint(int32_t kind, int32_t id, uint32_t x = 0, uint32_t y = 0, uint32_t width = 0,
                                 uint32_t height = 0) {
  TouchPointData e;
  e.kind = kind;
  e.id = id;
  e.x = x;
  e.y = y;
  e.width = width;
  e.height = height;
  return e;
}

}  // namespace records_test
