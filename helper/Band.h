// One column or row band of a multi-display screen: the coordinates v of the frame
// with low <= v < high belong to the band's column (or row) `index`.
#pragma once

#include <cstdint>

namespace JY_KV_Service {

struct Band {
  double low = 0;
  double high = 0;
  int32_t index = 0;
};

}  // namespace JY_KV_Service
