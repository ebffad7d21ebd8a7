// The frame's geometry as its device description reports it.
//
// DeviceProperties is a 46-byte little-endian record: the screen keeps it, hands it
// to the parser, and writes it into the USB data log header. Its last field is the
// flag byte (scan-mode bits of mode-capable firmware); the byte after it is padding
// that is written as 0 and read as the high byte of a 16-bit "feature word" by
// readers that take bytes 44-45 together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kDevicePropertiesSize = 46;
inline constexpr size_t kDeviceSerialBytes = 14;

struct DeviceProperties {
  uint16_t x_axis_count = 1;  // scan directions on the X side
  uint16_t y_axis_count = 1;
  uint16_t x_length = 0;
  uint16_t y_length = 0;
  uint16_t x_led_count = 0;
  uint16_t y_led_count = 0;
  uint16_t x_max_points = 5;
  uint16_t y_max_points = 5;
  uint16_t x_resolution = 0x1000;
  uint16_t y_resolution = 0x1000;
  char serial[kDeviceSerialBytes] = {};  // NUL-terminated when shorter than 14
  uint8_t x_reverse = 0;
  uint8_t y_reverse = 0;
  uint8_t x_receiver_margin = 0;
  uint8_t x_emitter_margin = 0;
  uint8_t y_receiver_margin = 0;
  uint8_t y_emitter_margin = 0;
  int16_t x_offset = 0;
  int16_t y_offset = 0;
  uint8_t flag_byte = 0;

  // The serial as text: the field up to its first NUL, at most 14 characters.
  std::string SerialText() const;
  // Copies `text` into the serial field (cut at 13 characters so a NUL follows).
  void SetSerialText(const std::string& text);
};

static_assert(sizeof(DeviceProperties) == kDevicePropertiesSize);
static_assert(offsetof(DeviceProperties, x_resolution) == 16);
static_assert(offsetof(DeviceProperties, serial) == 20);
static_assert(offsetof(DeviceProperties, x_reverse) == 34);
static_assert(offsetof(DeviceProperties, x_receiver_margin) == 36);
static_assert(offsetof(DeviceProperties, x_offset) == 40);
static_assert(offsetof(DeviceProperties, flag_byte) == 44);

// True when every field of the two records is equal.
bool IsSameDeviceProperties(const DeviceProperties& a, const DeviceProperties& b);

// Writes the record's 46 bytes, little-endian, byte 45 zero.
void WriteDeviceProperties(const DeviceProperties& properties, uint8_t* out46);
// Reads a 46-byte record. False (and `out` untouched, an error logged) when `size` is
// not exactly 46.
bool ReadDeviceProperties(const uint8_t* data, size_t size, DeviceProperties* out);
