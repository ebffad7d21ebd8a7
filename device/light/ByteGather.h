// Gathers bytes through an index laid out once per geometry: out[k] = from[index[k]].
//
// GatherBytes reads the index byte by byte. Where the processor runs AVX2, an index
// whose every 16 entries lie within two 16-byte windows of the source is laid out
// once as GatherBlocks, and SubtractGathered takes the gathered bytes sixteen at a
// time with two byte shuffles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Sixteen entries of an index: lane k is byte control[0][k] of the 16 source bytes
// from start[0], or byte control[1][k] of those from start[1]; a control byte with its
// top bit set takes nothing from its window (the other one gives the lane).
struct GatherBlock {
  uint32_t start[2] = {0, 0};
  uint8_t control[2][16] = {};
};

// The blocks of out[16 b + k] = from[index[16 b + k]] for the whole blocks of the n
// entries; empty when some block needs more than two windows. Every window start is
// below source_size: the source must hold 15 readable bytes past it.
std::vector<GatherBlock> PlanGatherBlocks(const uint32_t* index, size_t n, size_t source_size);

// samples[k] -= min(samples[k], from[index[k]]) for k < 16 x blocks.size(), through
// the planned blocks. Only where foundation::ProcessorRunsAvx2() holds
// (foundation/WideVectors.h).
void SubtractGathered(uint8_t* samples, const uint8_t* from,
                      const std::vector<GatherBlock>& blocks);
