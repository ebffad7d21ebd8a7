/*
 * Converts calibration entries to and from their packed records field by field, so neither struct
 * padding nor the host's byte order reaches the wire. ReadList validates the count and the length
 * before it calls FromBytes, which checks no bounds itself.
 */
#include "foundation/MultiDisplayTransformEntry.h"

#include "foundation/LittleEndian.h"

std::array<uint8_t, MultiDisplayTransformEntry::kWireSize> MultiDisplayTransformEntry::ToBytes() const {
  std::array<uint8_t, kWireSize> out{};
  PutLeInt32(out.data(), row);
  PutLeInt32(out.data() + 4, column);
  for (size_t i = 0; i < 4; ++i) {
    PutLeInt32(out.data() + 8 + 8 * i, measured[i].x);
    PutLeInt32(out.data() + 12 + 8 * i, measured[i].y);
  }
  out[40] = custom_expected;
  for (size_t i = 0; i < 4; ++i) {
    // The odd offset leaves these integers unaligned, hence the bytewise helpers. For i = 3, x
    // starts at 65 and y at 69, ending at 72, the last byte.
    PutLeInt32(out.data() + 41 + 8 * i, expected[i].x);
    PutLeInt32(out.data() + 45 + 8 * i, expected[i].y);
  }
  return out;
}

MultiDisplayTransformEntry MultiDisplayTransformEntry::FromBytes(const uint8_t* bytes) {
  MultiDisplayTransformEntry e;
  e.row = LeInt32(bytes);
  e.column = LeInt32(bytes + 4);
  for (size_t i = 0; i < 4; ++i) e.measured[i] = {LeInt32(bytes + 8 + 8 * i), LeInt32(bytes + 12 + 8 * i)};
  e.custom_expected = bytes[40];
  for (size_t i = 0; i < 4; ++i) e.expected[i] = {LeInt32(bytes + 41 + 8 * i), LeInt32(bytes + 45 + 8 * i)};
  return e;
}

bool MultiDisplayTransformEntry::ReadList(const uint8_t* bytes, size_t length,
                                          std::vector<MultiDisplayTransformEntry>& out) {
  if (bytes == nullptr || length < 4) return false;
  const int32_t count = LeInt32(bytes);
  if (count < 0 || count > kMaxPerMessage) return false;
  const auto n = static_cast<size_t>(count);
  // Two entries need 146 bytes after the count, so 150 in all; extra bytes are accepted.
  if (length - 4 < n * kWireSize) return false;
  std::vector<MultiDisplayTransformEntry> entries;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) entries.push_back(FromBytes(bytes + 4 + i * kWireSize));
  out = std::move(entries);
  return true;
}
