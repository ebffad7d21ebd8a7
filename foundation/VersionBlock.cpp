/*
 * Converts the version record between its fields and the 36-byte wire form and supplies the
 * engine's own values. ToBytes and FromBytes use the same offsets and must change together.
 */
#include "foundation/VersionBlock.h"

#include <cstdio>
#include <cstring>

#include "foundation/LittleEndian.h"

VersionBlock VersionBlock::Current() {
  VersionBlock block;
  block.major = 4;
  block.minor = 2104;
  block.revision = 1;
  block.build = 13479;
  // Copies the five letters without a NUL; the rest of the tag is already zero, which ends the
  // text.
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
  PutLeInt32(&out[0], size);
  PutLeInt32(&out[4], major);
  PutLeInt32(&out[8], minor);
  PutLeInt32(&out[12], revision);
  PutLeInt32(&out[16], build);
  std::memcpy(&out[20], tag.data(), kTagSize - 1);  // byte 35 stays NUL
  return out;
}

bool VersionBlock::FromBytes(const uint8_t* bytes, size_t length, VersionBlock* out) {
  // Longer input is accepted and its extra bytes ignored, but the leading size word must be
  // exactly 36.
  if (bytes == nullptr || length < kWireSize || LeInt32(bytes) != static_cast<int32_t>(kWireSize)) {
    return false;
  }
  VersionBlock block;
  block.size = LeInt32(bytes);
  block.major = LeInt32(bytes + 4);
  block.minor = LeInt32(bytes + 8);
  block.revision = LeInt32(bytes + 12);
  block.build = LeInt32(bytes + 16);
  std::memcpy(block.tag.data(), bytes + 20, kTagSize - 1);
  block.tag[kTagSize - 1] = '\0';
  *out = block;
  return true;
}
