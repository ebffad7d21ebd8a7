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
