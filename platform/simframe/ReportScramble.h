// The frame's side of the byte substitution on its description and stream reports.
//
// The frame sends every byte x after the report number as
//     S(x) = ((x XOR 0x5A) x 0x4F + 0x3B) mod 256
// and the receiver maps it back through the inverse permutation (its substitution
// table). Both tables here are made from that formula, independently of the
// receiver's table; a round-trip test in the device layer holds the two together.
#pragma once

#include <array>
#include <cstdint>

namespace simframe {

// The receiver's substitution: entry v is what byte v becomes.
const std::array<uint8_t, 256>& SubstitutionTable();
// Its inverse: what the frame sends for byte v.
const std::array<uint8_t, 256>& ScrambleTable();

}  // namespace simframe
