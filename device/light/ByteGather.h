// Gathers bytes through an index laid out once per geometry: out[k] = from[index[k]].
#pragma once

#include <cstddef>
#include <cstdint>

inline void GatherBytes(const uint8_t* from, const uint32_t* index, size_t n, uint8_t* out) {
  size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    out[k] = from[index[k]];
    out[k + 1] = from[index[k + 1]];
    out[k + 2] = from[index[k + 2]];
    out[k + 3] = from[index[k + 3]];
  }
  for (; k < n; ++k) out[k] = from[index[k]];
}
