// Hands out small touch ids: the lowest id not in use, returned when the touch ends.
//
// Bit k of word w stands for id 64 * w + k and is set while that id is in use. The
// word list only grows (a word is appended when every id is taken). Not thread-safe:
// a bitmap belongs to the one thread that assigns its ids.
#pragma once

#include <cstdint>
#include <vector>

class IdBitmap {
 public:
  // Marks the lowest free id as used and returns it. Never fails.
  int32_t AcquireLowest();
  // Frees `id`. Ids below 0 or beyond the bitmap are ignored.
  void Release(int32_t id);

 private:
  std::vector<uint64_t> words_;
};
