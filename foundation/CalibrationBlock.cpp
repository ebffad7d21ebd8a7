/*
 * Converts the calibration record to and from its little-endian bytes by shifting, so the result
 * does not depend on the machine's byte order or on struct padding.
 */
#include "foundation/CalibrationBlock.h"

#include <cstring>

namespace {

// The lowest byte goes first: 136 is written as 136, 0, 0, 0.
void PutU32(uint8_t* out, uint32_t u) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

void PutU64(uint8_t* out, uint64_t u) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

std::array<uint8_t, CalibrationBlock::kWireSize> CalibrationBlock::ToBytes() const {
  std::array<uint8_t, kWireSize> out{};
  PutU32(out.data(), static_cast<uint32_t>(size));
  PutU32(out.data() + 4, static_cast<uint32_t>(reserved));
  for (size_t i = 0; i < matrix.size(); ++i) {
    uint64_t u = 0;
    // Copies the bit pattern of the double, so the value survives the round trip exactly.
    std::memcpy(&u, &matrix[i], sizeof(u));
    PutU64(out.data() + 8 + 8 * i, u);
  }
  return out;
}

CalibrationBlock CalibrationBlock::FromBytes(const uint8_t* bytes, size_t length) {
  std::array<uint8_t, kWireSize> in{};
  // With 20 bytes, matrix[0] is complete, matrix[1] gets its four low bytes and the rest stays
  // zero.
  if (bytes != nullptr) std::memcpy(in.data(), bytes, length < kWireSize ? length : kWireSize);
  CalibrationBlock block;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[static_cast<size_t>(i)]) << (8 * i);
  block.size = static_cast<int32_t>(u);
  u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[static_cast<size_t>(4 + i)]) << (8 * i);
  block.reserved = static_cast<int32_t>(u);
  for (size_t k = 0; k < block.matrix.size(); ++k) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w |= static_cast<uint64_t>(in[8 + 8 * k + i]) << (8 * i);
    std::memcpy(&block.matrix[k], &w, sizeof(w));
  }
  return block;
}
