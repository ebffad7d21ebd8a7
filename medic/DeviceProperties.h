// The plain record that describes one frame to the diagnostics code: LED lines,
// receiver values per line, receiver offsets, board sizes, level scale, reverse
// flags, version words and feature bytes. Built from an open frame
// (MakeDeviceProperties) or from a recorded log's header; copied by value.
//
// A record from a log can hold any numbers. BoundDeviceProperties brings one within
// what a frame can have before anything sizes tables from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class UsbKVScreenWithLog;

namespace JY_ANE {

struct DeviceProperties {
  // What a record may hold (see BoundDeviceProperties).
  static constexpr int32_t kMaxLines = 4095;
  static constexpr int32_t kMaxAxesInAll = 64;
  static constexpr size_t kMaxBoards = 256;

  int32_t X = 0;      // LED lines on the X side
  int32_t Y = 0;      // LED lines on the Y side
  int32_t XAxis = 0;  // receiver values per X line (the scan angles)
  int32_t YAxis = 0;  // receiver values per Y line
  int32_t XOff = 0;   // receiver offset step on X
  int32_t YOff = 0;   // receiver offset step on Y
  std::vector<int32_t> XB;  // LED lines per X board, in board order
  std::vector<int32_t> YB;  // LED lines per Y board
  int32_t LevelScale = 0;   // full scale of a receiver level: 256 or 4096
  uint8_t ReverseX = 2;
  uint8_t ReverseY = 3;
  uint16_t Firmware = 0;  // hardware-type word (high byte = hardware type)
  uint16_t Build = 0;     // firmware word
  uint8_t Flag = 255;     // the description's flag byte
  int32_t ResolutionMode = -1;
  std::array<uint8_t, 16> Feature{};
  // For each receiver value of a line, the offset of its receiver line from the
  // LED's line.
  std::vector<int32_t> XReceiverOffsets;
  std::vector<int32_t> YReceiverOffsets;

  // Sizes XReceiverOffsets to XAxis entries, entry i = (i - (XAxis - 1) / 2) * XOff
  // (division truncating toward zero; products held at the int32 range); Y likewise.
  // A negative axis count gives an empty list.
  void ComputeReceiverOffsets();
};

// Brings a record within what a frame can have: X and Y within 0..4095; XAxis and
// YAxis at least 0 with XAxis + YAxis at most 64; at most 256 boards a side; a board
// list with an entry of 0 or less, or whose sum exceeds the side's lines, becomes one
// board of all the side's lines (none for a side of no lines); a receiver offset list
// whose length is not its axis count is emptied (to be computed). Each repair writes
// one line to the report (unless `report` is false: a second holder of the same record
// repairs it silently). Returns true when the record was changed.
bool BoundDeviceProperties(DeviceProperties& properties, bool report = true);

// The record of an open frame: the geometry and words of its description, its
// parameter block's boards (each list reversed), its receiver offset table for frames
// of the mode-A group, level scale 256 for frames newer than type 0x03 firmware 17
// (else 4096), and its resolution mode (16 when it has none).
DeviceProperties MakeDeviceProperties(UsbKVScreenWithLog& screen);

}  // namespace JY_ANE
