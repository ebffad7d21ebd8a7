// The panel description the library works from, read out of PanelMathInitRecord.
#pragma once

#include <cstdint>

#include "device/points/PanelMathApi.h"

namespace panelmath {

// One receiver pitch in library units; every coordinate of the library is in them.
inline constexpr int kPitch = 54;
// Size of the assembler's buffers and the longest level frame the library serves.
inline constexpr int kBufferBytes = 65536;

// Channel offsets scanned on one axis; empty when lo > hi.
struct OffsetRange {
  int lo = -4;
  int hi = 4;
  bool Empty() const { return lo > hi; }
  bool Contains(int o) const { return lo <= o && o <= hi; }
};

struct PanelParams {
  // Kept from the record, not used by the computation.
  int32_t panelFlagBits = 0;
  int32_t configByte1 = 0;
  int32_t configByte2 = 0;
  int32_t panelWord = 0;

  int nx = 0;  // X receivers
  int ny = 0;  // Y receivers
  int kX = 0;  // readings per X receiver (and per Y row, see frame layout)
  int kY = 0;  // 0 (no slanted Y readings) or kX
  int step = 0;  // partner step, signed
  int marginXLow = 0, marginXHigh = 0, marginYLow = 0, marginYHigh = 0;  // units
  bool modelFlag = false;
  bool windowedFlag = false;
  char serial[14] = {};

  int LengthX() const { return nx * kPitch + marginXLow + marginXHigh; }
  int LengthY() const { return ny * kPitch + marginYLow + marginYHigh; }
  // Bytes of one two-axis level frame: header, per-receiver bytes, X and Y blocks
  // (rows of kX bytes on both axes) and the sequence word.
  int64_t FrameLength() const { return int64_t{nx + ny} * (kX + 1) + 14; }
  int XBlockOffset() const { return 12 + nx + ny; }
  int YBlockOffset() const { return 12 + nx + ny + nx * kX; }
  int SequenceOffset() const { return 12 + (nx + ny) * (kX + 1); }
};

// Reads the record (low 16 bits of its 32-bit fields, the partner step signed).
PanelParams ReadInitRecord(const PanelMathInitRecord& record);

// Why the library cannot serve the panel, or null when it can.
const char* RefusalReason(const PanelParams& params);

// Offset ranges chosen from the serial text: the defaults (-4..4 on both axes) unless
// the text starts with "VN" or "VP". `modelFamily` is set for those prefixes.
struct ChannelRanges {
  OffsetRange x;
  OffsetRange y;
  bool modelFamily = false;
};
ChannelRanges RangesForSerial(const char serial[14]);

}  // namespace panelmath
