/*
 * Packs point records and frame information into fixed byte layouts and reads a point record back,
 * field by field, so struct padding and host byte order do not shape the result.
 */
#include "device/points/DevicePoint.h"

#include "device/base/ByteReader.h"

namespace device {
namespace {

// Returns the position after the two bytes, so that calls can be chained.
uint8_t* Put16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  return out + 2;
}

}  // namespace

void WriteDevicePoints(const DevicePoint* points, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const DevicePoint& p = points[i];
    uint8_t* o = out + i * kDevicePointBytes;
    o[0] = p.status;
    o[1] = p.id;
    o = Put16(o + 2, p.x);
    o = Put16(o, p.y);
    o = Put16(o, p.width);
    o = Put16(o, p.height);
    o = Put16(o, p.reserved1);
    o = Put16(o, p.angle);
    o = Put16(o, p.reserved2);
    // Two head bytes and seven 16-bit fields are behind `o` by now, 2 + 7 * 2 = 16, so this is
    // byte 16 of the record.
    o[0] = p.flags;
    o[1] = p.reserved3;
  }
}

void WriteDevicePointInfo(const DevicePointInfo& info, uint8_t* out) {
  // Clears bytes 5 to 15, which nothing below writes.
  for (size_t i = 0; i < kDevicePointInfoBytes; ++i) out[i] = 0;
  Put16(out, info.frame_value);
  out[2] = info.point_mode;
  out[3] = info.flag3;
  out[4] = info.bit0_clear;
}

DevicePoint ReadDevicePoint(const uint8_t* b) {
  DevicePoint p;
  p.status = b[0];
  p.id = b[1];
  p.x = Le16(b + 2);
  p.y = Le16(b + 4);
  p.width = Le16(b + 6);
  p.height = Le16(b + 8);
  p.reserved1 = Le16(b + 10);
  p.angle = Le16(b + 12);
  p.reserved2 = Le16(b + 14);
  p.flags = b[16];
  p.reserved3 = b[17];
  return p;
}

}  // namespace device
