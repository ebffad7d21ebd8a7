// The settings dialog's values: the grid counts handed to the next calibration
// screen, as the mouse wheel and typed text change them.
#pragma once

#include <string>

namespace forcebench {

struct GridCounts {
  int sections = 0;
  int rows = 0;
  int columns = 0;
  bool operator==(const GridCounts&) const = default;
};

// The wheel over a count box: current + delta / 120, held to 0..31.
int WheelCount(int current, int wheel_delta);
// A typed count: at most the first 15 characters, decimal; not a number gives 0.
// Held to 0..255 (the counts are bytes of the stored table).
int TypedCount(const std::string& text);
// Whether a table of these counts fits the frame's device data block (its stored
// form 4 + S (4 + 4 R C) bytes with the block's head and chunk header). Counts of 0
// always fit (they ask for the table file's sizes or 1 x 3 x 3).
bool GridFitsDevice(const GridCounts& counts);

}  // namespace forcebench
