// Little-endian field access for the fixed binary records.
#pragma once

#include <cstdint>

// Writes `value` as four little-endian bytes at `out`.
inline void PutLeInt32(uint8_t* out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Reads four little-endian bytes at `in` as a signed value.
inline int32_t LeInt32(const uint8_t* in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(u);
}
