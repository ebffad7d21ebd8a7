/*
 * Converts a FramePoint to and from its 104-byte little-endian record. Both directions walk one
 * shared list of offsets and move a 32-bit word per visit, while the single flag byte at offset 64
 * is copied separately by each function. No state is kept between calls.
 */
#include "records/TouchEventRecords.h"

#include <bit>
#include <cstring>

namespace {

void PutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// Overload resolution picks the conversion from the field's type. A float travels as its bit
// pattern, so 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
void Put(uint8_t* out, int32_t value) { PutU32(out, static_cast<uint32_t>(value)); }
void Put(uint8_t* out, float value) { PutU32(out, std::bit_cast<uint32_t>(value)); }
void Get(const uint8_t* in, int32_t& value) { value = static_cast<int32_t>(GetU32(in)); }
void Get(const uint8_t* in, float& value) { value = std::bit_cast<float>(GetU32(in)); }

// Every 4-byte field of the record with its offset, so that writing and reading share
// one list.
template <typename Record, typename Visit>
void ForEachWord(Record& p, Visit visit) {
  visit(0, p.id);
  visit(4, p.x);
  visit(8, p.y);
  visit(12, p.width);
  visit(16, p.height);
  visit(20, p.delta_x);
  visit(24, p.delta_y);
  visit(28, p.track_state);
  visit(32, p.angle);
  visit(36, p.area);
  visit(40, p.auxiliary);
  visit(44, p.point_class);
  visit(48, p.smoothed_delta_x);
  visit(52, p.smoothed_delta_y);
  visit(56, p.pressure);
  visit(60, p.time);
  // The list jumps from 60 to 68 because offset 64 holds the flag byte and three padding bytes,
  // not a word.
  visit(68, p.reserved1);
  visit(72, p.reserved2);
  visit(76, p.box_center_x);
  visit(80, p.box_center_y);
  visit(84, p.box_width);
  visit(88, p.box_height);
  visit(92, p.reserved3);
  visit(96, p.reserved4);
  visit(100, p.kind);
}

}  // namespace

void WriteFramePoint(const FramePoint& point, uint8_t (&out)[kFramePointBytes]) {
  std::memset(out, 0, sizeof(out));
  ForEachWord(point, [&out](size_t offset, auto value) { Put(out + offset, value); });
  out[64] = point.device_flags;
}

bool ReadFramePoint(const uint8_t* bytes, size_t length, FramePoint& point) {
  if (bytes == nullptr || length < kFramePointBytes) return false;
  // Bytes 65 to 67 are not read, so the fresh record's zero padding replaces whatever padding the
  // caller's point held.
  FramePoint read;
  ForEachWord(read, [bytes](size_t offset, auto& value) { Get(bytes + offset, value); });
  read.device_flags = bytes[64];
  point = read;
  return true;
}
