// The one pass of the shadow extraction over the main samples of one-byte frames
// (ShadowExtractor's ordinary-threshold form), over whole lane groups: holds small
// changes in place, counts the beams well above and well below their light and marks
// the beams that may be blocked. Apart from the extractor so that its two builds (see
// foundation/WideVectors.h) can be held against each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shadow_pass {

// Per sample i < n: C (in place), Q, M, the hold tolerance (0 where the beam does not
// exist), 0xFF where a rise past T is not held, and the highest C at which the beam
// may be blocked.
struct Data {
  uint8_t* cur = nullptr;
  const uint8_t* prev = nullptr;
  const uint8_t* max = nullptr;
  const uint8_t* tolerance = nullptr;
  const uint8_t* rise = nullptr;
  const uint8_t* limit = nullptr;
  uint16_t* masks = nullptr;  // bit k of masks[j]: sample 16 j + k may be blocked
  size_t n = 0;
  uint8_t threshold = 0;  // T
};

struct Counts {
  size_t above = 0, below = 0;  // held C - M >= 10, M - C >= 10
  size_t done = 0;              // samples passed: the masks up to done / 16 are written
};

// C is held (set to Q) when |C - Q| < tolerance and not (rise and Q < T < C); the
// samples from `done` on are left to the caller. Pass takes 16 samples at a time,
// PassWide 32 (the same as Pass where the processor lacks AVX2; call it only where
// foundation::ProcessorRunsAvx2() holds), PassForThisProcessor the faster of the two.
Counts Pass(const Data& d);
Counts PassWide(const Data& d);
Counts PassForThisProcessor(const Data& d);

}  // namespace shadow_pass
