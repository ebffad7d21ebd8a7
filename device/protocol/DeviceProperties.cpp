/*
 * Converts the property record between its struct and its 46-byte form field by field, so the
 * bytes don't depend on the host's byte order. WriteDeviceProperties and ReadDeviceProperties use
 * the same offsets, and a field moved in one must move in the other. The serial helpers and the
 * comparison work on the struct alone.
 */
#include "device/protocol/DeviceProperties.h"

#include <algorithm>
#include <cstring>

#include "device/base/ByteReader.h"

std::string DeviceProperties::SerialText() const {
  // The bound is tested before the byte, so a serial that fills all 14 bytes without a NUL is read
  // no further.
  size_t n = 0;
  while (n < kDeviceSerialBytes && serial[n] != 0) ++n;
  return std::string(serial, n);
}

void DeviceProperties::SetSerialText(const std::string& text) {
  // Clearing the whole field removes the tail of a longer old serial, which IsSameDeviceProperties
  // would otherwise see, as it compares all 14 bytes and not just the text.
  std::memset(serial, 0, sizeof(serial));
  std::memcpy(serial, text.data(), std::min(text.size(), kDeviceSerialBytes - 1));
}

bool IsSameDeviceProperties(const DeviceProperties& a, const DeviceProperties& b) {
  return a.x_axis_count == b.x_axis_count && a.y_axis_count == b.y_axis_count &&
         a.x_length == b.x_length && a.y_length == b.y_length &&
         a.x_led_count == b.x_led_count && a.y_led_count == b.y_led_count &&
         a.x_max_points == b.x_max_points && a.y_max_points == b.y_max_points &&
         a.x_resolution == b.x_resolution && a.y_resolution == b.y_resolution &&
         std::memcmp(a.serial, b.serial, kDeviceSerialBytes) == 0 &&
         a.x_reverse == b.x_reverse && a.y_reverse == b.y_reverse &&
         a.x_receiver_margin == b.x_receiver_margin &&
         a.x_emitter_margin == b.x_emitter_margin &&
         a.y_receiver_margin == b.y_receiver_margin &&
         a.y_emitter_margin == b.y_emitter_margin && a.x_offset == b.x_offset &&
         a.y_offset == b.y_offset && a.flag_byte == b.flag_byte;
}

void WriteDeviceProperties(const DeviceProperties& p, uint8_t* out) {
  using device::PutLe16;
  const uint16_t words[10] = {p.x_axis_count, p.y_axis_count, p.x_length,    p.y_length,
                              p.x_led_count,  p.y_led_count,  p.x_max_points, p.y_max_points,
                              p.x_resolution, p.y_resolution};
  // The array follows the record's order, so entry i lands at byte 2 * i: x_resolution, entry 8,
  // at byte 16.
  for (int i = 0; i < 10; ++i) PutLe16(out + 2 * i, words[i]);
  std::memcpy(out + 20, p.serial, kDeviceSerialBytes);
  out[34] = p.x_reverse;
  out[35] = p.y_reverse;
  out[36] = p.x_receiver_margin;
  out[37] = p.x_emitter_margin;
  out[38] = p.y_receiver_margin;
  out[39] = p.y_emitter_margin;
  // The cast keeps the two's-complement bits: an offset of -300 is 0xFED4, stored as D4 FE, and
  // the reader's int16_t cast restores it.
  PutLe16(out + 40, static_cast<uint16_t>(p.x_offset));
  PutLe16(out + 42, static_cast<uint16_t>(p.y_offset));
  out[44] = p.flag_byte;
  out[45] = 0;
}

bool ReadDeviceProperties(const uint8_t* data, size_t size, DeviceProperties* out) {
  if (data == nullptr || size != kDevicePropertiesSize) {
    device::LogDeviceError("device property record of %zu bytes refused\n", size);
    return false;
  }
  using device::Le16;
  DeviceProperties p;
  uint16_t* words[10] = {&p.x_axis_count, &p.y_axis_count, &p.x_length,    &p.y_length,
                         &p.x_led_count,  &p.y_led_count,  &p.x_max_points, &p.y_max_points,
                         &p.x_resolution, &p.y_resolution};
  for (int i = 0; i < 10; ++i) *words[i] = Le16(data + 2 * i);
  std::memcpy(p.serial, data + 20, kDeviceSerialBytes);
  p.x_reverse = data[34];
  p.y_reverse = data[35];
  p.x_receiver_margin = data[36];
  p.x_emitter_margin = data[37];
  p.y_receiver_margin = data[38];
  p.y_emitter_margin = data[39];
  p.x_offset = static_cast<int16_t>(Le16(data + 40));
  p.y_offset = static_cast<int16_t>(Le16(data + 42));
  // Byte 45 is not read, so a nonzero value there is lost when the record is written again.
  p.flag_byte = data[44];
  *out = p;
  return true;
}
