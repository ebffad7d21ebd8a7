// Error lines of the point stages, which can repeat every frame: the first ten of
// each kind are written, then one in a thousand.
#pragma once

#include <cstdint>

class SmoothingErrorLog {
 public:
  // True when this occurrence is to be written.
  bool Take() {
    ++count_;
    return count_ <= 10 || count_ % 1000 == 0;
  }

 private:
  uint64_t count_ = 0;
};

// True when `id` is a track index below `id_count`; otherwise writes (through `log`)
// that the point was dropped and returns false.
bool SmoothingIdInRange(int32_t id, int32_t id_count, SmoothingErrorLog& log);
