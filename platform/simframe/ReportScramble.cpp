#include "platform/simframe/ReportScramble.h"

namespace simframe {
namespace {

// The frame sends byte x as ((x XOR 0x5A) x 0x4F + 0x3B) mod 256; 0x4F is odd, so
// this is a permutation of the byte values.
std::array<uint8_t, 256> MakeScramble() {
  std::array<uint8_t, 256> t{};
  for (int x = 0; x < 256; ++x) t[x] = static_cast<uint8_t>((x ^ 0x5A) * 0x4F + 0x3B);
  return t;
}

std::array<uint8_t, 256> Invert(const std::array<uint8_t, 256>& t) {
  std::array<uint8_t, 256> inv{};
  for (int v = 0; v < 256; ++v) inv[t[v]] = static_cast<uint8_t>(v);
  return inv;
}

}  // namespace

const std::array<uint8_t, 256>& ScrambleTable() {
  static const std::array<uint8_t, 256> table = MakeScramble();
  return table;
}

const std::array<uint8_t, 256>& SubstitutionTable() {
  static const std::array<uint8_t, 256> table = Invert(ScrambleTable());
  return table;
}

}  // namespace simframe
