// The byte scrambling of the frame firmware's scrambled input report kind, and the
// table that undoes it (SubstituteReportBytes in UsbHid.h).
//
// The firmware sends each byte x as
//     S(x) = ((x XOR 0x5A) * 0x4F + 0x3B) mod 256
// Multiplying by an odd number is a bijection mod 256, so S is a permutation; the
// table holds its inverse:
//     T(y) = (((y - 0x3B) * 0x4F^-1) mod 256) XOR 0x5A,   0x4F^-1 = 0xAF (mod 256).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace device {

inline constexpr uint8_t kScrambleXor = 0x5A;
inline constexpr uint8_t kScrambleMultiplier = 0x4F;
inline constexpr uint8_t kScrambleMultiplierInverse = 0xAF;
inline constexpr uint8_t kScrambleOffset = 0x3B;
static_assert(static_cast<uint8_t>(kScrambleMultiplier * kScrambleMultiplierInverse) == 1);

// The firmware's side (what a simulated frame sends).
constexpr uint8_t ScrambleReportByte(uint8_t x) {
  return static_cast<uint8_t>((x ^ kScrambleXor) * kScrambleMultiplier + kScrambleOffset);
}

constexpr std::array<uint8_t, 256> MakeReportSubstitutionTable() {
  std::array<uint8_t, 256> t{};
  for (int y = 0; y < 256; ++y) {
    const auto v = static_cast<uint8_t>((y - kScrambleOffset) * kScrambleMultiplierInverse);
    t[static_cast<size_t>(y)] = static_cast<uint8_t>(v ^ kScrambleXor);
  }
  return t;
}

inline constexpr std::array<uint8_t, 256> kReportSubstitutionTable = MakeReportSubstitutionTable();

inline const std::array<uint8_t, 256>& ReportSubstitutionTable() { return kReportSubstitutionTable; }

}  // namespace device
