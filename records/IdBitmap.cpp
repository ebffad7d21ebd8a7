/*
 * Finds the lowest clear bit in a list of 64-bit words for a new id and clears it on release.
 */
#include "records/IdBitmap.h"

#include <bit>
#include <cstddef>

int32_t IdBitmap::AcquireLowest() {
  for (size_t w = 0; w < words_.size(); ++w) {
    if (words_[w] != ~uint64_t{0}) {
      // The word is not full, so k stays below 64 and the shift is defined; low bits 0111 give 3.
      const int k = std::countr_one(words_[w]);
      words_[w] |= uint64_t{1} << k;
      return static_cast<int32_t>(64 * w + static_cast<size_t>(k));
    }
  }
  words_.push_back(1);
  return static_cast<int32_t>(64 * (words_.size() - 1));
}

void IdBitmap::Release(int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= 64 * words_.size()) return;
  words_[static_cast<size_t>(id) / 64] &= ~(uint64_t{1} << (id % 64));
}
