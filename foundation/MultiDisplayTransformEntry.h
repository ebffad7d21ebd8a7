// One display's calibration points of a multi-display screen as the tray program
// sends them with "SetMultiDisplayScreenTrans". Wire form: 73 bytes, packed,
// little-endian:
//
//   0 row (int32)   4 column (int32)   8 measured points (4 x (x, y) int32, 0..32767)
//  40 custom expected flag (byte, 1: the expected points apply)
//  41 expected points (4 x (x, y) int32, 0..32767 within the display)
//
// A message carries an int32 count and then the entries; one message to the engine
// holds at most kMaxPerMessage of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct MultiDisplayTransformEntry {
  static constexpr size_t kWireSize = 73;
  static constexpr int32_t kMaxPerMessage = 13;

  struct Point {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const Point&) const = default;
  };

  int32_t row = 0;
  int32_t column = 0;
  std::array<Point, 4> measured{};
  uint8_t custom_expected = 0;
  std::array<Point, 4> expected{};

  bool operator==(const MultiDisplayTransformEntry&) const = default;

  std::array<uint8_t, kWireSize> ToBytes() const;
  // Reads one entry from exactly kWireSize bytes.
  static MultiDisplayTransformEntry FromBytes(const uint8_t* bytes);
  // Reads "count, entries" from `length` bytes. False (nothing written to `out`) when
  // the count is outside 0..kMaxPerMessage or its entries do not lie within the bytes.
  static bool ReadList(const uint8_t* bytes, size_t length, std::vector<MultiDisplayTransformEntry>& out);
};
