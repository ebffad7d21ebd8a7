// The panel-math binding's 4K reference step (PrepareReference) on a frame, with the
// previous status, the LED counts and the 128-word status record from the input:
// [flags: bit 0 capture][previous status][u16 LX][u16 LY][512-byte status record]
// [frame]. Two frames in a row, so that a captured reference is used. A refused
// frame is left as it was.
#include <cstring>
#include <vector>

#include "device/points/PanelMathBinding.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  constexpr size_t kHead = 6 + 4 * PanelMathBinding::kStatusWords;
  if (size < kHead) return 0;
  const bool capture = data[0] & 1;
  const int previous_status = static_cast<int8_t>(data[1]);
  const int lx = data[2] | data[3] << 8;
  const int ly = data[4] | data[5] << 8;
  int32_t status_record[PanelMathBinding::kStatusWords];
  std::memcpy(status_record, data + 6, sizeof status_record);
  PanelMathBinding binding;
  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> frame(data + kHead, data + size);
    const std::vector<uint8_t> before = frame;
    const bool done = binding.PrepareReference(round == 0 ? capture : false, frame.data(),
                                               static_cast<int>(frame.size()),
                                               round == 0 ? previous_status : 1, lx, ly,
                                               status_record);
    if (!done) FUZZ_CHECK(frame == before);
  }
  return 0;
}
