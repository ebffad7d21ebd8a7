/*
 * Computes a reflected CRC-32 from tables built at compile time. Crc32Update folds eight input
 * bytes per round into the inverted register with eight lookups, then hands the remaining zero to
 * seven bytes to Crc32Step.
 */
#include "foundation/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Slicing-by-8 tables: kTables[0] is the classic byte table; kTables[k][b] is the
// CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    // Appending a zero byte is one ordinary byte step, so table k follows from table k - 1.
    for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

uint32_t Crc32Step(uint32_t register_value, uint8_t byte) {
  return (register_value >> 8) ^ kTables[0][(register_value ^ byte) & 0xFF];
}

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, size_t length) {
  if (bytes == nullptr) return 0;
  uint32_t c = ~crc;
  while (length >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, bytes, 4);
    std::memcpy(&hi, bytes + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    // Only the first four bytes meet the old register, which is shifted out completely before the
    // last four count.
    lo ^= c;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    bytes += 8;
    length -= 8;
  }
  while (length-- > 0) c = Crc32Step(c, *bytes++);
  return ~c;
}
