// A point of the multi-display screen: the event with its position on the calibrated
// frame space and its attachment set to the display's digitizer, then the position
// and size for that digitizer.
#pragma once

#include <cstdint>

#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

struct MultiDisplayScreenPoint {
  TouchPointData event;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace JY_KV_Service
