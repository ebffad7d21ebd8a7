// The calibration record the tray program sends with "SetTrans". Wire form: 136 bytes,
// little-endian, no gaps:
//
//   0 size (int32, 136)   4 reserved (int32, written 0, not read)   8 matrix (16 doubles)
//
// The matrix is 4 x 4, row by row, in the order the settings keep it as "param0" to
// "param15".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct CalibrationBlock {
  static constexpr size_t kWireSize = 136;

  int32_t size = static_cast<int32_t>(kWireSize);
  int32_t reserved = 0;
  std::array<double, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  std::array<uint8_t, kWireSize> ToBytes() const;
  // Reads the record from at most `length` bytes; the bytes missing from a shorter
  // input read as zero. Never reads past `length`.
  static CalibrationBlock FromBytes(const uint8_t* bytes, size_t length);
};
