// Pieces of the single-point search that need no screen: the run operations over a
// frame's axis records, the peak level of a drawn image, the crossing boxes of run
// strips and their projection into segments, and the cutting of a run into pieces.
//
// Positions are touch-image pixels. Nothing here fails: empty inputs give empty
// results, and blob indices outside the counters are skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "parser/TouchImage.h"
#include "records/AxisRecords.h"
#include "records/PointData.h"

namespace parser {

// Number of runs whose flag is not 2 (weak), over all axes.
int32_t CountActiveRuns(const std::vector<ImageAxisData>& axes);
// Every run with a non-empty blob list gets flag 2 and an emptied list.
void TakeCoveredRuns(std::vector<ImageAxisData>& axes);
void TakeCoveredRuns(ImageAxisData& axis);
// For every run, adds one to counts[k] for each blob index k in its list.
void CountRunBlobHits(const std::vector<ImageAxisData>& axes, std::vector<int32_t>& counts);
// `to` becomes what releasing the covered runs leaves of `from` (the same as copying
// it and releasing there): runs with an empty blob list, and on a record whose
// |slope| is at most `keep_slope` also the covered runs, as weak runs (flag 2). Every
// run's blob list in `to` is empty.
void CopyUncoveredRuns(const std::vector<ImageAxisData>& from, int32_t keep_slope,
                       std::vector<ImageAxisData>& to);
// Number of runs with an empty blob list whose flag is not 2: CountActiveRuns of what
// CopyUncoveredRuns leaves of `axes`, whatever the kept slopes.
int32_t CountUncoveredActiveRuns(const std::vector<ImageAxisData>& axes);

// The level to threshold a drawn count image at: with M the highest value (pixels
// read as signed bytes) and S the next lower value present, M when at least 4 pixels
// hold M, else S when S >= `threshold`, else M. An empty image gives 0.
int32_t PeakLevel(const TouchImage& image, int32_t threshold);
// The same over the pixels of every rectangle X segment x Y segment ([start,
// start + length) each way, clipped to the image). No rectangle gives 0.
int32_t PeakLevelInSegments(const TouchImage& image, const std::deque<CPointData>& x_segments,
                            const std::deque<CPointData>& y_segments, int32_t threshold);

// The band of one run: its near line runs from (start, 0) to (far, H - 1) for an X
// run and from (0, start) to (W - 1, far) for a Y run; the band is that line moved by
// `width` across the axis.
struct AxisStrip {
  int32_t start = 0;
  int32_t far = 0;
  int32_t width = 0;
};

// A box where two bands cross, corners inclusive; may reach beyond the image.
struct IntersectionBox {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
};

// The boxes of every X strip with every Y strip, and of every pair of X strips (and
// of Y strips) that overlap; each box is the bounding box of the four corners where
// the two bands cross, grown by one pixel on each side. Parallel strips have no
// crossing and give no box.
std::vector<IntersectionBox> CollectIntersectionBoxes(const std::vector<AxisStrip>& x_strips,
                                                      const std::vector<AxisStrip>& y_strips,
                                                      int32_t width, int32_t height);

// Columns (and rows) covered by at least a * (a - 1) / 2 boxes (at least one box),
// boxes clipped to the image, as maximal segments appended to the lists.
void ProjectBoxes(const std::vector<IntersectionBox>& boxes, int32_t a, int32_t width,
                  int32_t height, std::deque<CPointData>& x_segments,
                  std::deque<CPointData>& y_segments);

// Cuts `run` at the sorted cut points (the run's start and end included) into pieces
// whose lengths are multiples of `split`; see the screen's SplitAxesAtBlobs. A split
// of 0 or less keeps the run whole. Pieces keep the run's flag, with empty lists.
void CutRun(const AxisRun& run, const std::vector<int32_t>& cuts, int32_t split,
            std::vector<AxisRun>& pieces);

}  // namespace parser
