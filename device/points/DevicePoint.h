// The 18-byte point record a device that computes its own points hands to its
// screen (through ITouchPointHandler::HandleTouchPoints), and the frame information
// record that goes with a list of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace device {

inline constexpr size_t kDevicePointBytes = 18;
// The frame information record that goes with a point list; sources that have no
// frame information pass this many zero bytes.
inline constexpr size_t kDevicePointInfoBytes = 16;

struct DevicePoint {
  uint8_t status = 0;  // 0 the contact is lifted, otherwise touching
  uint8_t id = 0;      // device contact id
  uint16_t x = 0;      // 0..32767
  uint16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t reserved1 = 0;
  uint16_t angle = 0;  // degrees
  uint16_t reserved2 = 0;
  uint8_t flags = 0;   // point type byte
  uint8_t reserved3 = 0;
};

// The frame information that goes with a list of device-computed points, written
// into the kDevicePointInfoBytes record as: bytes 0-1 the frame value, byte 2 the
// point mode, byte 3 the bit-3 flag, byte 4 1 when bit 0 of the info byte was clear;
// the other bytes 0.
struct DevicePointInfo {
  uint16_t frame_value = 0;
  uint8_t point_mode = 0;
  uint8_t flag3 = 0;
  uint8_t bit0_clear = 0;
};
void WriteDevicePointInfo(const DevicePointInfo& info, uint8_t* out);

// Writes `count` records as their little-endian 18-byte form into `out`.
void WriteDevicePoints(const DevicePoint* points, size_t count, uint8_t* out);
// Reads one 18-byte record.
DevicePoint ReadDevicePoint(const uint8_t* bytes);

}  // namespace device
