/*
 * Works out which LED beams a set of discs blocks and delivers the result either as axis records
 * in image positions or as axis blocks still in LED units. Both conversions walk the screen's
 * slope tables, skip invalid ones and take their runs from the same helper, so they agree on what
 * is blocked. They read the geometry from the screen, which therefore has to be configured first.
 */
#include "parser/DiscRuns.h"

namespace parser {

namespace {

// LEDs of one slope blocked by any disc, as run words (start | length << 16).
std::vector<uint32_t> BlockedRuns(bool x_axis, int32_t slope, const ParserGeometry& g,
                                  const std::vector<Disc>& discs) {
  const int32_t leds = x_axis ? g.led_count_x : g.led_count_y;
  const double pitch = x_axis ? g.pitch_x : g.pitch_y;
  const double origin = x_axis ? g.x0 : g.y0;
  const double far = x_axis ? g.height - 1 : g.width - 1;
  // A beam that starts at LED i ends at position i + slope on the far side, so the range is cut to
  // keep both ends inside the row. With 10 LEDs, slope 3 gives i = 0..6 and slope -3 gives i =
  // 3..9.
  const int32_t first = slope >= 0 ? 0 : -slope;
  const int32_t last = slope >= 0 ? leds - slope : leds;
  std::vector<uint32_t> runs;
  int32_t run_start = -1;
  // The loop goes one step past the last LED; that step counts as not blocked and closes a run
  // that reaches the end.
  for (int32_t i = first; i <= last; ++i) {
    bool blocked = false;
    if (i < last) {
      for (const Disc& d : discs) {
        const double along = x_axis ? d.y : d.x;
        const double across = x_axis ? d.x : d.y;
        const double edge = origin + i * pitch + slope * pitch * along / far;
        // The beam is one pitch wide at the disc centre's depth, and merely touching the disc does
        // not count. With origin 0, pitch 10 and slope 0, a disc at 25 with radius 6 spans 19..31
        // and blocks LEDs 1, 2 and 3, giving the word 1 | (3 << 16).
        if (edge < across + d.radius && edge + pitch > across - d.radius) {
          blocked = true;
          break;
        }
      }
    }
    if (blocked && run_start < 0) run_start = i;
    if (!blocked && run_start >= 0) {
      runs.push_back(static_cast<uint32_t>(run_start) |
                     (static_cast<uint32_t>(i - run_start) << 16));
      run_start = -1;
    }
  }
  return runs;
}

}  // namespace

void DiscsToAxes(const CCvScreen& screen, const std::vector<Disc>& discs,
                 std::vector<ImageAxisData>* x_axes, std::vector<ImageAxisData>* y_axes) {
  x_axes->clear();
  y_axes->clear();
  const ParserGeometry& g = screen.Geometry();
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_axis = pass == 0;
    const std::vector<SlopeTable>& tables = x_axis ? screen.XSlopeTables() : screen.YSlopeTables();
    for (size_t i = 0; i < tables.size(); ++i) {
      const SlopeTable& t = tables[i];
      if (!t.valid) continue;
      ImageAxisData axis;
      axis.slope = t.slope;
      axis.slope_index = static_cast<int32_t>(i);
      axis.tangent = t.tangent;
      axis.kind = static_cast<int16_t>((x_axis ? 0 : 1) + (t.slope == 0 ? 0 : 2));
      for (uint32_t word : BlockedRuns(x_axis, t.slope, g, discs)) {
        cvimage::PixelPoint a;
        cvimage::PixelPoint b;
        int32_t width = 0;
        // A run the screen reports as not mapped is left out, but its axis is still added, even
        // with no runs.
        if (!screen.MapAxisBeam(x_axis, t.slope, word, 0, &a, &b, &width)) continue;
        AxisRun run;
        run.start = static_cast<int16_t>(x_axis ? a.x : a.y);
        run.end = static_cast<int16_t>(run.start + width);
        axis.runs.push_back(run);
      }
      (x_axis ? x_axes : y_axes)->push_back(std::move(axis));
    }
  }
}

std::vector<AxisScanBlock> DiscsToBlocks(const CCvScreen& screen, const std::vector<Disc>& discs) {
  std::vector<AxisScanBlock> blocks;
  const ParserGeometry& g = screen.Geometry();
  // Order 0 is X main, 1 Y main, 2 X slanted and 3 Y slanted, the same numbers that end up in
  // kind.
  for (int order = 0; order < 4; ++order) {
    const bool x_axis = order % 2 == 0;
    const bool main_axis = order < 2;
    const std::vector<SlopeTable>& tables = x_axis ? screen.XSlopeTables() : screen.YSlopeTables();
    for (const SlopeTable& t : tables) {
      if (!t.valid || (t.slope == 0) != main_axis) continue;
      AxisScanBlock b;
      b.block_index = static_cast<uint8_t>(blocks.size());
      b.axis_tag = b.block_index;
      b.kind = (x_axis ? 0 : 1) + (main_axis ? 0 : 2);
      b.slope = static_cast<int16_t>(t.slope);
      for (uint32_t word : BlockedRuns(x_axis, t.slope, g, discs)) {
        if (b.run_count >= kAxisScanMaxRuns) break;
        AxisScanRun& run = b.runs[b.run_count++];
        run.start = static_cast<uint16_t>(word & 0xFFFFu);
        run.length = static_cast<int16_t>(word >> 16);
      }
      blocks.push_back(b);
    }
  }
  return blocks;
}

DeviceProperties TestFrameProperties(int32_t axes, int32_t leds_x, int32_t leds_y, int32_t offset,
                                     const char* serial) {
  DeviceProperties p;
  p.x_axis_count = static_cast<uint16_t>(axes);
  p.y_axis_count = static_cast<uint16_t>(axes);
  p.x_length = 5400;
  p.y_length = 5400;
  p.x_led_count = static_cast<uint16_t>(leds_x);
  p.y_led_count = static_cast<uint16_t>(leds_y);
  p.x_offset = static_cast<int16_t>(offset);
  p.y_offset = static_cast<int16_t>(offset);
  p.SetSerialText(serial);
  return p;
}

bool ConfigureTestFrame(CCvScreen& screen, const ParserSettings& settings, int32_t axes,
                        int32_t leds_x, int32_t leds_y, int32_t offset, const char* serial) {
  // The lambda holds its own copy of the settings, so it does not depend on the caller's object
  // staying alive.
  screen.SetConfigLoader([settings](const std::string&, ParserSettings& out, ParserScreenChoices&) {
    out = settings;
    return true;
  });
  screen.InitParser();
  screen.SetIdentity(0x0100, 0x3000, 0x0100);
  screen.OnHardwareProperties(TestFrameProperties(axes, leds_x, leds_y, offset, serial));
  return screen.IsGeometryReady();
}

}  // namespace parser
