// Conversions of doubles to whole numbers that never overflow.
//
// Values read from files and taken from events can be anything a double holds; these
// truncate towards zero, hold the result at the nearest int32 value, and give 0 for
// a NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace JY_KV_Service {

inline int32_t SaturateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

inline int32_t SaturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The magnitude of `value`, held at the largest int32.
inline int32_t SaturatedAbs(int64_t value) { return SaturateToInt32(static_cast<int64_t>(std::llabs(value))); }

}  // namespace JY_KV_Service
