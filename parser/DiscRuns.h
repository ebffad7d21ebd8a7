// Turns round touches (discs in image pixels) into the axis records a frame with
// those touches would produce: per accepted slope, the LEDs whose beam crosses a disc
// grouped into runs and mapped into the image as the frame path maps device runs.
// Used by the benchmark and the tests to draw known touches.
#pragma once

#include <cstdint>
#include <vector>

#include "parser/CvScreen.h"

namespace parser {

struct Disc {
  double x = 0;  // centre, image pixels
  double y = 0;
  double radius = 0;
};

// X axes (kind 0 main, 2 slanted) and Y axes (kind 1, 3) for every slope with a table.
void DiscsToAxes(const CCvScreen& screen, const std::vector<Disc>& discs,
                 std::vector<ImageAxisData>* x_axes, std::vector<ImageAxisData>* y_axes);

// The property record of a test frame: `axes` axes a side with slope step `offset`,
// `leds_x` x `leds_y` LEDs at 5.4 mm (newer hardware), the serial given.
DeviceProperties TestFrameProperties(int32_t axes, int32_t leds_x, int32_t leds_y, int32_t offset,
                                     const char* serial);

// Configures `screen` for drawing known touches: the parser takes `settings` whatever
// the serial, and the frame reports a record of `leds_x` x `leds_y` LEDs, `axes` axes
// a side with slope step `offset`, 5.4 mm lengths (newer hardware). True when the
// geometry is ready.
// The axis blocks a frame with those touches would deliver: the X main axis, the Y main
// axis, then the slanted X and Y axes, one block per slope with a table, runs in LEDs
// (at most kAxisScanMaxRuns per block).
std::vector<AxisScanBlock> DiscsToBlocks(const CCvScreen& screen, const std::vector<Disc>& discs);

bool ConfigureTestFrame(CCvScreen& screen, const ParserSettings& settings, int32_t axes,
                        int32_t leds_x, int32_t leds_y, int32_t offset, const char* serial);

}  // namespace parser
