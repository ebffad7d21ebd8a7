// The parser's per-frame axis records that the tracker's blob stages read: the
// accepted axes of a frame with their runs in image pixels, and the blocked bands of
// the extra axes given as quadrilaterals. The parser builds them; the tracker only
// reads them (and fills the blob-hit lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One run of an accepted axis, in image pixels across the axis (x for X axes, y for
// Y axes) at the LED side of the beam.
struct AxisRun {
  int16_t start = 0;
  int16_t end = 0;   // start + the run's width in pixels
  int16_t flag = 0;  // the device run's flag (2: seen only by a weak LED)
  std::vector<int32_t> blob_hits;  // indices of the blobs covering this run
};

// One accepted axis of the current frame.
struct ImageAxisData {
  int16_t kind = 0;  // 0 X main, 1 Y main, 2 X slanted, 3 Y slanted
  int32_t slope = 0;
  int32_t slope_index = 0;  // index in the axis' slope table
  double tangent = 0;       // x per y for X axes, y per x for Y axes, in image pixels
  uint8_t axis_tag = 0;
  std::vector<AxisRun> runs;  // in block order
};

// The records of `from` into `to` in place, each run that `keep` (run, slope) accepts
// with its flag from `flag` (run, slope) and an empty blob list. The records and runs
// of `to` are assigned over, so they keep their room from frame to frame; `to` may be
// `from` when `keep` accepts every run.
template <typename Keep, typename Flag>
void CopyAxisRuns(const std::vector<ImageAxisData>& from, std::vector<ImageAxisData>& to, Keep keep,
                  Flag flag) {
  to.resize(from.size());
  for (size_t a = 0; a < from.size(); ++a) {
    const ImageAxisData& in = from[a];
    ImageAxisData& out = to[a];
    out.kind = in.kind;
    out.slope = in.slope;
    out.slope_index = in.slope_index;
    out.tangent = in.tangent;
    out.axis_tag = in.axis_tag;
    // Room for every run first (runs added have empty lists), so the copy writes in
    // place; the runs past those kept go at the end, as they would have.
    const size_t count = in.runs.size();
    if (out.runs.size() < count) out.runs.resize(count);
    const AxisRun* from_run = in.runs.data();
    AxisRun* to_run = out.runs.data();
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      const AxisRun& run = from_run[k];
      if (!keep(run, in.slope)) continue;
      AxisRun& r = to_run[kept++];
      r.start = run.start;
      r.end = run.end;
      r.flag = flag(run, in.slope);
      r.blob_hits.clear();
    }
    out.runs.resize(kept);
  }
}

// `to` becomes `from` with every run's blob list empty (CopyAxisRuns keeping all).
inline void CopyRunsWithoutHits(const std::vector<ImageAxisData>& from,
                                std::vector<ImageAxisData>& to) {
  CopyAxisRuns(
      from, to, [](const AxisRun&, int32_t) { return true; },
      [](const AxisRun& run, int32_t) { return run.flag; });
}

namespace touchlib {

// A blocked band bounded by two lines (x1, y1, x2, y2 each). edge_a is the edge with
// the smaller first coordinate; on a tie, the smaller second coordinate.
struct XYBeam {
  int32_t axis = 0;  // block kind or axis number
  int32_t slope = 0;
  int16_t start = 0;
  int16_t end = 0;
  int16_t flag = 0;
  std::vector<int32_t> blob_hits;
  uint8_t state = 1;  // 1 while constructed, 0 once built from corners
  int32_t edge_a[4] = {0, 0, 0, 0};
  int32_t edge_b[4] = {0, 0, 0, 0};
};

}  // namespace touchlib
