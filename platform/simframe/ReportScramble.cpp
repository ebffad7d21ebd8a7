#include "platform/simframe/ReportScramble.h"

namespace simframe {
namespace {

std::array<uint8_t, 256> MakeSubstitution() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(v * 167 + 0x5B);
  return t;
}

std::array<uint8_t, 256> Invert(const std::array<uint8_t, 256>& t) {
  std::array<uint8_t, 256> inv{};
  for (int v = 0; v < 256; ++v) inv[t[v]] = static_cast<uint8_t>(v);
  return inv;
}

}  // namespace

const std::array<uint8_t, 256>& SubstitutionTable() {
  static const std::array<uint8_t, 256> table = MakeSubstitution();
  return table;
}

const std::array<uint8_t, 256>& ScrambleTable() {
  static const std::array<uint8_t, 256> table = Invert(SubstitutionTable());
  return table;
}

}  // namespace simframe
