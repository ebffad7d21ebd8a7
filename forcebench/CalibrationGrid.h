// The grid of a pressure calibration: the all-zero table of its sizes and the
// target centres of every section.
#pragma once

#include <vector>

#include "device/protocol/ForceTableSet.h"
#include "forcebench/SectionStats.h"

namespace forcebench {

// A table of `sections` sections, each with basic 0 and rows x columns values 0.
// Counts outside 1..255 make an empty table (no sections).
ForceTableSet MakeForceTable(int sections, int rows, int columns);

// One SectionStats per section with its rows, columns and targets. Section i is the
// strip x0 = i W / S .. (i + 1) W / S of a W x H screen (integer division); with w
// its width, the target of row j, column k lies at x0 + int((k + 0.5) w / C),
// int((j + 0.5) H / R), less (origin_x, origin_y) to give window client coordinates.
// Counts below 1 make no sections.
std::vector<SectionStats> BuildTargetGrid(int sections, int rows, int columns, int screen_width,
                                          int screen_height, int origin_x = 0, int origin_y = 0);

// The length of the stored form of a sections x rows x columns table.
inline size_t ForceTableBlobSize(int sections, int rows, int columns) {
  return ForceTableBlob::TotalSize(static_cast<size_t>(sections), static_cast<size_t>(rows),
                                   static_cast<size_t>(columns));
}

}  // namespace forcebench
