// The frame's side of the byte substitution on its description and stream reports.
//
// The receiver maps every byte after the report number through a fixed permutation
// of the 256 byte values (the substitution). The frame sends bytes scrambled with
// the inverse permutation, so that the substitution restores them. The
// substitution here is written from its formula, independently of the receiver's
// table; a round-trip test in the device layer holds the two together.
#pragma once

#include <array>
#include <cstdint>

namespace simframe {

// The receiver's substitution: entry v is what byte v becomes.
const std::array<uint8_t, 256>& SubstitutionTable();
// Its inverse: what the frame sends for byte v.
const std::array<uint8_t, 256>& ScrambleTable();

}  // namespace simframe
