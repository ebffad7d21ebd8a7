// One scanning axis of one frame as the device layer hands it to the parser.
// A frame is an array of blocks; the parser only reads them.
#pragma once

#include <cstdint>

inline constexpr int kAxisScanMaxRuns = 64;
inline constexpr int kAxisScanMaxSecondRecords = 256;

// One blocked run: first LED, length in LEDs (stored negated by the device when the
// run is longer than the axis allows), flag (bit 0 and bit 1; 2 = seen only by a
// weak LED).
struct AxisScanRun {
  uint16_t start = 0;
  int16_t length = 0;
  int32_t flag = 0;
};
static_assert(sizeof(AxisScanRun) == 8);

// A beam of an extra axis: flag, a zero byte, then two segments (x1, y1, x2, y2),
// the one starting at the lower LED position first.
struct AxisSecondRecord {
  uint8_t flag = 0;
  uint8_t zero = 0;
  int16_t segments[2][4] = {};
};
static_assert(sizeof(AxisSecondRecord) == 18);

struct AxisScanBlock {
  uint8_t block_index = 0;
  uint8_t axis_tag = 0;
  int32_t kind = 0;  // 0 X main, 1 Y main, 2 X slanted, 3 Y slanted, 4..7 extra axes
  uint16_t run_count = 0;  // at most kAxisScanMaxRuns
  int16_t slope = 0;
  AxisScanRun runs[kAxisScanMaxRuns];
  uint16_t second_count = 0;  // at most kAxisScanMaxSecondRecords
  AxisSecondRecord second[kAxisScanMaxSecondRecords];
};
