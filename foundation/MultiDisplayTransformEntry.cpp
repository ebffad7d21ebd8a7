#include "foundation/MultiDisplayTransformEntry.h"

namespace {

void PutInt(uint8_t* out, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt(const uint8_t* in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

std::array<uint8_t, MultiDisplayTransformEntry::kWireSize> MultiDisplayTransformEntry::ToBytes() const {
  std::array<uint8_t, kWireSize> out{};
  PutInt(out.data(), row);
  PutInt(out.data() + 4, column);
  for (size_t i = 0; i < 4; ++i) {
    PutInt(out.data() + 8 + 8 * i, measured[i].x);
    PutInt(out.data() + 12 + 8 * i, measured[i].y);
  }
  out[40] = custom_expected;
  for (size_t i = 0; i < 4; ++i) {
    PutInt(out.data() + 41 + 8 * i, expected[i].x);
    PutInt(out.data() + 45 + 8 * i, expected[i].y);
  }
  return out;
}

MultiDisplayTransformEntry MultiDisplayTransformEntry::FromBytes(const uint8_t* bytes) {
  MultiDisplayTransformEntry e;
  e.row = GetInt(bytes);
  e.column = GetInt(bytes + 4);
  for (size_t i = 0; i < 4; ++i) e.measured[i] = {GetInt(bytes + 8 + 8 * i), GetInt(bytes + 12 + 8 * i)};
  e.custom_expected = bytes[40];
  for (size_t i = 0; i < 4; ++i) e.expected[i] = {GetInt(bytes + 41 + 8 * i), GetInt(bytes + 45 + 8 * i)};
  return e;
}

bool MultiDisplayTransformEntry::ReadList(const uint8_t* bytes, size_t length,
                                          std::vector<MultiDisplayTransformEntry>& out) {
  if (bytes == nullptr || length < 4) return false;
  const int32_t count = GetInt(bytes);
  if (count < 0 || count > kMaxPerMessage) return false;
  const auto n = static_cast<size_t>(count);
  if (length - 4 < n * kWireSize) return false;
  std::vector<MultiDisplayTransformEntry> entries;
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) entries.push_back(FromBytes(bytes + 4 + i * kWireSize));
  out = std::move(entries);
  return true;
}
