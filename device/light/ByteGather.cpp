/*
 * Lays out a byte index once as shuffle controls, then subtracts the bytes it picks from the
 * samples, sixteen at a time and never below zero. PlanGatherBlocks does the search for windows
 * and SubtractGathered only replays the blocks, so a plan holds just as long as the index it was
 * made from. Both forms of SubtractGathered give the same result for a planned block.
 */
#include "device/light/ByteGather.h"

#include <algorithm>

#include "foundation/WideVectors.h"

#if KAVREL_WIDE_VECTORS
#include <immintrin.h>
#endif

std::vector<GatherBlock> PlanGatherBlocks(const uint32_t* index, size_t n, size_t source_size) {
  // The division drops the remainder: the last n % 16 entries are in no block and stay with the
  // caller.
  std::vector<GatherBlock> blocks(n / 16);
  for (size_t b = 0; b < blocks.size(); ++b) {
    const uint32_t* lanes = index + 16 * b;
    GatherBlock& block = blocks[b];
    // Window 0 from the lowest entry, window 1 from the lowest entry past it.
    uint32_t low = lanes[0];
    for (int k = 1; k < 16; ++k) low = std::min(low, lanes[k]);
    if (low >= source_size) return {};
    uint32_t high = UINT32_MAX;
    for (int k = 0; k < 16; ++k) {
      if (lanes[k] >= low + 16) high = std::min(high, lanes[k]);
    }
    // Nothing lies past window 0, so window 1 repeats it; its load stays on valid bytes and no
    // lane uses it.
    if (high == UINT32_MAX) high = low;
    if (high >= source_size) return {};
    block.start[0] = low;
    block.start[1] = high;
    for (int k = 0; k < 16; ++k) {
      const uint32_t at = lanes[k];
      if (at < low + 16) {
        block.control[0][k] = static_cast<uint8_t>(at - low);
        block.control[1][k] = 0x80;
      } else if (at >= high && at < high + 16) {
        // With low 5 and high 40, entry 42 gets 0x80 for window 0 and 2 for window 1.
        block.control[0][k] = 0x80;
        block.control[1][k] = static_cast<uint8_t>(at - high);
      } else {
        return {};  // a third window
      }
    }
  }
  return blocks;
}

#if KAVREL_WIDE_VECTORS
KAVREL_TARGET_AVX2 void SubtractGathered(uint8_t* samples, const uint8_t* from,
                                         const std::vector<GatherBlock>& blocks) {
  for (size_t b = 0; b < blocks.size(); ++b) {
    const GatherBlock& block = blocks[b];
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block.start[0]));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block.start[1]));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.control[0]));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.control[1]));
    // A control byte with its top bit set shuffles in a zero, so the OR keeps the byte of the
    // window that owns the lane.
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(w0, c0), _mm_shuffle_epi8(w1, c1));
    __m128i* at = reinterpret_cast<__m128i*>(samples + 16 * b);
    _mm_storeu_si128(at, _mm_subs_epu8(_mm_loadu_si128(at), r));
  }
}
#else
void SubtractGathered(uint8_t* samples, const uint8_t* from,
                      const std::vector<GatherBlock>& blocks) {
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (int k = 0; k < 16; ++k) {
      const GatherBlock& block = blocks[b];
      const int w = block.control[0][k] & 0x80 ? 1 : 0;
      const uint8_t r = from[block.start[w] + block.control[w][k]];
      uint8_t& s = samples[16 * b + static_cast<size_t>(k)];
      s = static_cast<uint8_t>(s - std::min(s, r));
    }
  }
}
#endif
