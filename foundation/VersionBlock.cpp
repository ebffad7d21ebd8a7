#include "foundation/VersionBlock.h"

#include <cstdio>
#include <cstring>

namespace {

void PutInt(uint8_t* at, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt(const uint8_t* at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

VersionBlock VersionBlock::Current() {
  VersionBlock block;
  block.major = 4;
  block.minor = 2104;
  block.revision = 1;
  block.build = 13479;
  std::memcpy(block.tag.data(), "fd2ad", 5);
  return block;
}

std::string VersionBlock::VersionText() const {
  char text[64];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", major, minor, revision, build);
  return text;
}

std::array<uint8_t, VersionBlock::kWireSize> VersionBlock::ToBytes() const {
  std::array<uint8_t, kWireSize> out{};
  PutInt(&out[0], size);
  PutInt(&out[4], major);
  PutInt(&out[8], minor);
  PutInt(&out[12], revision);
  PutInt(&out[16], build);
  std::memcpy(&out[20], tag.data(), kTagSize - 1);  // byte 35 stays NUL
  return out;
}

bool VersionBlock::FromBytes(const uint8_t* bytes, size_t length, VersionBlock* out) {
  if (bytes == nullptr || length < kWireSize || GetInt(bytes) != static_cast<int32_t>(kWireSize)) {
    return false;
  }
  VersionBlock block;
  block.size = GetInt(bytes);
  block.major = GetInt(bytes + 4);
  block.minor = GetInt(bytes + 8);
  block.revision = GetInt(bytes + 12);
  block.build = GetInt(bytes + 16);
  std::memcpy(block.tag.data(), bytes + 20, kTagSize - 1);
  block.tag[kTagSize - 1] = '\0';
  *out = block;
  return true;
}
