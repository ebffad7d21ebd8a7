// The tracker's numeric building blocks: the two finger-distance measures, the check
// that two assigned motions cross, the Kuhn-Munkres assignment on an integer weight
// matrix, clustering of blob boxes, the per-row (or per-column) spans of a beam line,
// and the crossing point of an X-shaped contour. Pure functions; none keeps state.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "records/BlobRecords.h"
#include "tracking/CvImage.h"

namespace touchlib {

// The weight of a pair that may not be assigned.
inline constexpr int32_t kForbiddenWeight = INT32_MIN;

struct IntPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const IntPoint&) const = default;
};

// Distance from the previous finger's predicted position to the new finger's centre.
// `time` is not used. (Inline: the matchers call it for every pair.)
inline float PredictedPositionDistance(const CFinger& previous, const CFinger& current, float) {
  const float dx = current.x - previous.predicted_x;
  const float dy = current.y - previous.predicted_y;
  return std::sqrt(dx * dx + dy * dy);
}
// The acceleration the match would imply: ((new - previous centre) / dt - previous
// velocity) / dt per axis with dt = max(1e-5, time); its length.
inline float AccelerationDistance(const CFinger& previous, const CFinger& current, float time) {
  const double dt = std::max(1e-5, double(time));
  const double ax = ((double(current.x) - previous.x) / dt - previous.velocity_x) / dt;
  const double ay = ((double(current.y) - previous.y) / dt - previous.velocity_y) / dt;
  return static_cast<float>(std::sqrt(ax * ax + ay * ay));
}

// True when the motion paths (current centre to its previous finger's centre, rounded
// to whole pixels) of two matched current fingers intersect. `match` holds per
// current finger the index of its previous finger or -1; indices outside the lists
// are skipped.
bool MotionPathsCross(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                      const std::vector<int32_t>& match);
// The match validation that accepts everything.
bool NoPathCheck(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                 const std::vector<int32_t>& match);

// True when segments p1-p2 and q1-q2 meet (touching ends included). Parallel segments,
// also overlapping ones, never do.
bool SegmentsIntersect(IntPoint p1, IntPoint p2, IntPoint q1, IntPoint q2);

// Weight matrix: `rows` rows of `columns` weights each, row-major.
using WeightMatrix = std::vector<std::vector<int32_t>>;

// Maximum-weight assignment (Kuhn-Munkres with labels). `assignment` gets one entry
// per column: its row, or -1. Callers give no more rows than columns. A forbidden
// weight is never assigned; a row that reaches no allowed column stays unassigned.
// When a row fails, a second pass in reverse row order is tried and the assignment
// with the larger total weight is kept. Rows or columns beyond the matrix are not
// read (the matrix is taken as given).
void KmAssign(int32_t rows, int32_t columns, const WeightMatrix& weights,
              std::vector<int32_t>& assignment);

// Turns a column assignment into a match list of `current_count` entries (previous
// index or -1) and the count of matched entries. When previous_count < current_count
// the columns are the current fingers, else they are the previous fingers.
void AssignmentToMatch(const std::vector<int32_t>& assignment, int32_t current_count,
                       int32_t previous_count, std::vector<int32_t>& match, int32_t& count);

// Total weight of an assignment (64-bit: no overflow).
int64_t AssignmentWeight(const WeightMatrix& weights, const std::vector<int32_t>& assignment);

// A box for clustering.
struct ClusterBox {
  int32_t index = 0;
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
};

// Clusters of boxes that overlap once grown by distance / 2 on every side; each
// cluster lists the records' index values in depth-first order.
void ClusterBoxesByGap(const std::vector<ClusterBox>& boxes, float distance,
                       std::vector<std::vector<int32_t>>& clusters);

// One merged blob (MergeBlobs) per cluster of the blobs' float boxes, in cluster order.
std::vector<CBlob> MergeBlobGroups(const std::vector<CBlob>& blobs, float distance);
// One blob per cluster: the member with the highest single-segment count (the earlier
// one on ties).
std::vector<CBlob> MergeCloseBlobs(const std::vector<CBlob>& blobs, float distance);

// One entry of a line span table: smallest and largest offset along the axis.
struct LineSpan {
  int16_t low = 0;
  int16_t high = 0;
};
static_assert(sizeof(LineSpan) == 4);

// The line span table of the 8-connected line from `start` to `end`: for axis 0 one
// entry per image row (height entries) holding the smallest and largest x of the
// line's pixels on that row minus start.x; for axis 1 one entry per column (row-stride
// entries) with the y offsets. Entries the line does not pass stay 0. Only the
// image's geometry is used, not its pixels. An invalid image gives an empty table.
// The parser builds its line span tables (per slope, per beam edge) with this.
void SampleImageAlongLine(int32_t axis, const cvimage::ImageView8& image, IntPoint start,
                          IntPoint end, std::vector<LineSpan>& spans);

// A candidate segment of the cross finder with its squared length, computed on first
// use (-1 until then).
struct CrossSegment {
  IntPoint first;
  IntPoint second;
  float squared_length = -1.0f;
};

// Squared distance of two points.
float SquaredDistance(IntPoint a, IntPoint b);
float CachedSquaredLength(CrossSegment& segment);

// Sorts by x ascending, or by y ascending when the first two points share their x.
void SortPoints(std::vector<IntPoint>& points);

// Side of `p` relative to the line through a and b (its sign), with the reference
// point on the line in `reference`. 0 when p lies on the line (or the line is a point).
int64_t ProjectOntoLine(IntPoint p, IntPoint a, IntPoint b, IntPoint& reference);

// The points farthest from line a-b on its negative side and on its positive side
// (ties within 1e-5 kept), each with its reference point in `second`.
void FarthestPointsBySide(const std::vector<IntPoint>& points, IntPoint a, IntPoint b,
                          std::vector<CrossSegment>& negative,
                          std::vector<CrossSegment>& positive);

// The segment the probe line q1-q2 cuts out of the closed contour, starting from p.
bool ExtentAlongLine(IntPoint q1, IntPoint q2, const std::vector<IntPoint>& contour, IntPoint p,
                     CrossSegment& segment);

// The two strokes of an X-shaped contour: a-b the longest chord, c-d the crossing one.
bool FindCrossSegments(const std::vector<IntPoint>& points, CrossSegment& ab, CrossSegment& cd);

// The crossing point of the two strokes and their lengths; false when the contour has
// fewer than 3 points or the strokes are parallel.
bool FindCrossCentre(const std::vector<IntPoint>& points, IntPoint& centre, float& first_length,
                     float& second_length);

}  // namespace touchlib
