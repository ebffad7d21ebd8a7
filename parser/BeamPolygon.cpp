/*
 * Rasterises both edges of the band with LinePixels8 and lets the far edge, painted with the stop
 * value, act as the wall that ends each walk. The near edge is reduced to one start position per
 * row or column before the wall is painted. The walks then change the pixels in between, and the
 * saved wall pixels are restored last, so an early return is possible only before anything is
 * painted.
 */
#include "parser/BeamPolygon.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace parser {

namespace {

struct SavedPixel {
  uint8_t* at;
  uint8_t value;
};

}  // namespace

void FillBeamPolygon(TouchImage& image, const touchlib::XYBeam& beam, BeamPixelOp op,
                     uint8_t stop) {
  if (image.Empty()) return;
  const int32_t width = image.width();
  const int32_t height = image.height();
  const int32_t* a = beam.edge_a;
  const int32_t* b = beam.edge_b;
  // Rows are walked along x for steep edges, columns along y for flat ones.
  const bool by_rows = std::abs(static_cast<int64_t>(a[3]) - a[1]) >=
                       std::abs(static_cast<int64_t>(a[2]) - a[0]);
  const int c = by_rows ? 0 : 1;  // the coordinate walked along
  const int32_t lines = by_rows ? height : width;
  const int32_t limit = by_rows ? width : height;
  // Comparing the sums of the end positions compares the edges' midpoints: near 10 and 20 against
  // far 50 and 60 is 30 against 110, so the walk goes upwards.
  const int32_t dir =
      static_cast<int64_t>(b[c]) + b[c + 2] < static_cast<int64_t>(a[c]) + a[c + 2] ? -1 : 1;

  const cvimage::ImageView8 view = image.View();
  const std::vector<cvimage::PixelPoint> near =
      cvimage::LinePixels8(view, {a[0], a[1]}, {a[2], a[3]});
  // Per line, the near edge's pixel closest to the far side's opposite end.
  constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
  // Kept per thread so repeated fills reuse the memory; assign resets every line to kNone.
  thread_local std::vector<int32_t> starts;
  starts.assign(static_cast<size_t>(lines), kNone);
  int32_t first_line = lines;
  int32_t last_line = -1;
  for (const cvimage::PixelPoint& p : near) {
    if (p.x < 0 || p.x >= width || p.y < 0 || p.y >= height) continue;
    const int32_t line = by_rows ? p.y : p.x;
    const int32_t pos = by_rows ? p.x : p.y;
    int32_t& s = starts[static_cast<size_t>(line)];
    // A slanted edge can have several pixels on one line. Keeping the one farthest back makes the
    // walk cover them all.
    if (s == kNone || (dir > 0 ? pos < s : pos > s)) s = pos;
    first_line = std::min(first_line, line);
    last_line = std::max(last_line, line);
  }
  if (last_line < 0) return;

  thread_local std::vector<SavedPixel> saved;
  saved.clear();
  for (const cvimage::PixelPoint& p :
       cvimage::LinePixels8(view, {b[0], b[1]}, {b[2], b[3]})) {
    if (p.x < 0 || p.x >= width || p.y < 0 || p.y >= height) continue;
    uint8_t* at = image.Row(p.y) + p.x;
    saved.push_back({at, *at});
    *at = stop;
  }
  uint8_t* base = image.pixels().data();
  const ptrdiff_t line_step = by_rows ? image.stride() : 1;
  // For columns, one step along the walk is a whole stride, and dir gives its sign.
  const ptrdiff_t pos_step = (by_rows ? 1 : image.stride()) * dir;
  for (int32_t line = first_line; line <= last_line; ++line) {
    int32_t pos = starts[static_cast<size_t>(line)];
    if (pos == kNone) continue;
    uint8_t* p = base + line * line_step + pos * (by_rows ? 1 : image.stride());
    for (; pos >= 0 && pos < limit && *p != stop; pos += dir, p += pos_step) {
      *p = op == BeamPixelOp::kIncrement ? static_cast<uint8_t>(*p + 1) : uint8_t{0};
    }
  }
  // Put back in reverse order so a pixel the far line visited twice ends as it was.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) *it->at = it->value;
}

}  // namespace parser
