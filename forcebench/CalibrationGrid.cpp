/*
 * Builds the two halves of a calibration grid, the zeroed value table and the target positions,
 * both laid out row by row so that one index fits either.
 */
#include "forcebench/CalibrationGrid.h"

#include <cstdint>

namespace forcebench {

ForceTableSet MakeForceTable(int sections, int rows, int columns) {
  ForceTableSet table;
  // The counts are kept in uint8_t fields, where 256 would wrap to 0.
  if (sections < 1 || sections > 255 || rows < 1 || rows > 255 || columns < 1 || columns > 255) return table;
  table.section_count = static_cast<uint8_t>(sections);
  table.sections.resize(static_cast<size_t>(sections));
  for (ForceTableSection& section : table.sections) {
    section.basic = 0;
    section.rows = static_cast<uint8_t>(rows);
    section.cols = static_cast<uint8_t>(columns);
    section.values.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), 0.0f);
  }
  return table;
}

std::vector<SectionStats> BuildTargetGrid(int sections, int rows, int columns, int screen_width,
                                          int screen_height, int origin_x, int origin_y) {
  std::vector<SectionStats> grid;
  if (sections < 1 || rows < 1 || columns < 1) return grid;
  grid.resize(static_cast<size_t>(sections));
  for (int i = 0; i < sections; ++i) {
    SectionStats& stats = grid[static_cast<size_t>(i)];
    stats.rows = rows;
    stats.columns = columns;
    // Neighbouring strips share an edge, so rounding leaves no gap: 1000 pixels in 3 sections give
    // edges 0, 333, 666 and 1000. The 64-bit product avoids overflow.
    const int x0 = static_cast<int>(static_cast<int64_t>(i) * screen_width / sections);
    const int x1 = static_cast<int>(static_cast<int64_t>(i + 1) * screen_width / sections);
    const int w = x1 - x0;
    stats.targets.reserve(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    for (int j = 0; j < rows; ++j) {
      for (int k = 0; k < columns; ++k) {
        // Three columns in a 1920-pixel strip have their centres at 320, 960 and 1600.
        const int x = x0 + static_cast<int>((k + 0.5) * w / columns);
        const int y = static_cast<int>((j + 0.5) * screen_height / rows);
        stats.targets.emplace_back(x - origin_x, y - origin_y);
      }
    }
  }
  return grid;
}

}  // namespace forcebench
