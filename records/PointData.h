// One segment of a main-axis projection of the touch image: first pixel, length in
// pixels and a tag. The parser keeps the frame's X and Y segments in two queues.
#pragma once

#include <cstdint>

struct CPointData {
  uint16_t start = 0;
  uint16_t length = 0;
  int32_t tag = 0;
};
