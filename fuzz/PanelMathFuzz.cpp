// The panel-math engine (linked statically, through the library's own exports):
// InitADPDDevice with the first 164 bytes as the panel record, then packets for
// ADPDCalculate and AD4KCalculate. The rest of the input is a list of packets, each
// [kind byte: bit 0 picks AD4KCalculate][u16 length, little-endian][bytes]; the
// length is cut to what is left. Init resets the engine for every input. What the
// library writes stays inside the sizes its header gives.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/points/PanelMathApi.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  if (size < sizeof(PanelMathInitRecord)) return 0;
  PanelMathInitRecord record;
  std::memcpy(&record, data, sizeof record);
  (void)InitADPDDevice(&record, 0);
  size_t at = sizeof record;
  std::vector<uint8_t> out(PANELMATH_OUT_BYTES);
  std::vector<int32_t> status_record(512 / sizeof(int32_t));
  std::vector<uint8_t> extra(PANELMATH_EXTRA_BYTES);
  while (size - at >= 3) {
    const bool large = data[at] & 1;
    size_t length = data[at + 1] | size_t{data[at + 2]} << 8;
    at += 3;
    length = std::min(length, size - at);
    // An exact copy, so that a read past the packet is seen.
    const std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    int status = 0;
    int result;
    if (large) {
      int extra_count = 0;
      result = AD4KCalculate(packet.data(), static_cast<int>(packet.size()), out.data(), &status,
                             status_record.data(), &extra_count, extra.data());
      FUZZ_CHECK(extra_count >= 0 && extra_count <= PANELMATH_EXTRA_BYTES);
    } else {
      result = ADPDCalculate(packet.data(), static_cast<int>(packet.size()), out.data(), &status,
                             status_record.data());
    }
    FUZZ_CHECK(result >= 0 && result <= PANELMATH_OUT_BYTES);
  }
  return 0;
}
