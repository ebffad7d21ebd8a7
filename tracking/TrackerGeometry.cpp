/*
 * Geometry and assignment routines for following touches from frame to frame. KmAssign picks the
 * pairs with the largest total weight and lists them by column; AssignmentToMatch turns that list
 * into one previous index per current finger, the form in which MotionPathsCross reads it. The
 * blob routines share one clustering step and differ in what they keep of each cluster. The cross
 * finder takes the longest line through a point set, looks for the widest extent across it and
 * intersects the two. Crossings are computed in double and truncated to whole pixels, and the
 * solver's working lists are kept per thread.
 */
#include "tracking/TrackerGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "records/FingerMotion.h"
#include "tracking/BlobArithmetic.h"

namespace touchlib {

namespace {

constexpr double kParallelLimit = 1e-8;
// Applied to squared lengths between whole-pixel points, which are whole numbers, so two lengths
// tie only when they are equal.
constexpr double kTieLimit = 1e-5;

// Truncation toward zero into int32, held inside the range (NaN gives 0).
int32_t Truncate(double v) {
  // NaN fails both range tests below and would reach the cast, where converting NaN or an
  // out-of-range value to int32 is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Adds 0.5 and truncates toward zero: the rounding of centres to whole pixels.
int32_t RoundHalfUp(double v) { return Truncate(v + 0.5); }

// The determinant of the two directions; |t| <= kParallelLimit means parallel.
double Determinant(IntPoint p1, IntPoint p2, IntPoint q1, IntPoint q2) {
  // The coordinates are widened before subtracting, so distant points cannot overflow int32. The
  // result is also 0 when either pair of points coincides, so a segment without length counts as
  // parallel to everything.
  const double d1x = double(p2.x) - p1.x, d1y = double(p2.y) - p1.y;
  const double d2x = double(q2.x) - q1.x, d2y = double(q2.y) - q1.y;
  return d1y * d2x - d2y * d1x;
}

// The crossing of line p1-p2 with line q1-q2, truncated; `t` is their determinant.
IntPoint LineCrossing(IntPoint p1, IntPoint p2, IntPoint q1, IntPoint q2, double t) {
  const double d1x = double(p2.x) - p1.x, d1y = double(p2.y) - p1.y;
  const double d2x = double(q2.x) - q1.x, d2y = double(q2.y) - q1.y;
  // Treats both lines as endless, so callers test the range themselves, and they must have ruled
  // out a zero t. For (0,0)-(4,4) and (0,4)-(4,0), t is 32, u is 64 / 32 and v is 64 / 32, giving
  // (2,2).
  const double u = ((q2.y * d2x - q2.x * d2y) * d1x - (p2.y * d1x - p2.x * d1y) * d2x) / t;
  const double v = ((double(p2.x) - q2.x) * (d2y * d1y) + (d1y * d2x * q2.y - d2y * d1x * p2.y)) / t;
  return IntPoint{Truncate(u), Truncate(v)};
}

bool Between(int32_t value, int32_t a, int32_t b) {
  return value >= std::min(a, b) && value <= std::max(a, b);
}

float Length(IntPoint a, IntPoint b) { return std::sqrt(SquaredDistance(a, b)); }

IntPoint Midpoint(IntPoint a, IntPoint b) {
  return IntPoint{RoundHalfUp((double(a.x) + b.x) / 2.0), RoundHalfUp((double(a.y) + b.y) / 2.0)};
}

}  // namespace

bool MotionPathsCross(const std::vector<CFinger>& current, const std::vector<CFinger>& previous,
                      const std::vector<int32_t>& match) {
  const size_t n = std::min(match.size(), current.size());
  // Must hold before path() is called, which indexes previous with the match value unchecked.
  auto valid = [&](size_t i) {
    return match[i] >= 0 && static_cast<size_t>(match[i]) < previous.size();
  };
  auto path = [&](size_t i, IntPoint& from, IntPoint& to) {
    const CFinger& a = current[i];
    const CFinger& b = previous[static_cast<size_t>(match[i])];
    from = IntPoint{RoundHalfUp(a.x), RoundHalfUp(a.y)};
    to = IntPoint{RoundHalfUp(b.x), RoundHalfUp(b.y)};
  };
  for (size_t i = 0; i < n; ++i) {
    if (!valid(i)) continue;
    IntPoint a1, a2;
    path(i, a1, a2);
    for (size_t j = i + 1; j < n; ++j) {
      if (!valid(j)) continue;
      IntPoint b1, b2;
      path(j, b1, b2);
      // Fingers whose paths run along the same line are parallel here and do not count as
      // crossing, and neither does a finger that stayed on its pixel.
      if (SegmentsIntersect(a1, a2, b1, b2)) return true;
    }
  }
  return false;
}

// Has the signature of MotionPathsCross, so it can take that function's place where crossings are
// not to be tested.
bool NoPathCheck(const std::vector<CFinger>&, const std::vector<CFinger>&,
                 const std::vector<int32_t>&) {
  return false;
}

bool SegmentsIntersect(IntPoint p1, IntPoint p2, IntPoint q1, IntPoint q2) {
  const double t = Determinant(p1, p2, q1, q2);
  if (std::fabs(t) <= kParallelLimit) return false;
  const IntPoint c = LineCrossing(p1, p2, q1, q2, t);
  // The point lies on both lines, up to truncation, so testing it against the bounding box of each
  // segment is enough. The ranges include their ends, so segments that only touch do intersect.
  return Between(c.x, p1.x, p2.x) && Between(c.y, p1.y, p2.y) && Between(c.x, q1.x, q2.x) &&
         Between(c.y, q1.y, q2.y);
}

// ---- Kuhn-Munkres ------------------------------------------------------------------

namespace {

// Labels are 64-bit: a weight matrix of int32 never carries them out of range.
constexpr int64_t kNoSlack = std::numeric_limits<int64_t>::max();

// The working lists of one solver, kept by each thread with their memory (a match
// runs a forward and at times a backward solver, so there are two).
struct KmScratch {
  std::vector<int64_t> lx;
  std::vector<int64_t> ly;
  std::vector<int64_t> slack;
  std::vector<uint8_t> visited_row;
  std::vector<uint8_t> visited_column;
  std::vector<int32_t> assignment;
};

// `which` is 0 or 1. The forward and backward solvers need separate lists because KmAssign still
// reads the forward assignment after the backward pass has run.
KmScratch& ThreadKmScratch(int which) {
  thread_local KmScratch scratch[2];
  return scratch[which];
}

// Maximum-weight assignment by labels. For each allowed pair, row label plus column label is never
// below the weight, and only pairs where they are equal may be used. Columns that are still free
// keep label 0, so a pass that places every row reaches the largest total possible for such a
// placement. The solver owns no memory: the weights and the scratch lists must outlive it.
class KmSolver {
 public:
  KmSolver(int32_t rows, int32_t columns, const WeightMatrix& weights, KmScratch& scratch)
      : rows_(rows),
        columns_(columns),
        w_(weights),
        lx_(scratch.lx),
        ly_(scratch.ly),
        slack_(scratch.slack),
        visited_row_(scratch.visited_row),
        visited_column_(scratch.visited_column),
        assignment_(scratch.assignment) {}

  // One pass over the rows in the given order; false when some row failed.
  bool Solve(const std::vector<int64_t>& row_labels, bool reverse) {
    lx_ = row_labels;
    ly_.assign(static_cast<size_t>(columns_), 0);
    assignment_.assign(static_cast<size_t>(columns_), -1);
    bool ok = true;
    for (int32_t k = 0; k < rows_; ++k) {
      // A placed row may change its column later but never loses its place, so the order decides
      // which rows are left out when columns run short.
      const int32_t r = reverse ? rows_ - 1 - k : k;
      if (!AssignRow(r)) ok = false;
    }
    return ok;
  }

  const std::vector<int32_t>& assignment() const { return assignment_; }

 private:
  int64_t W(int32_t r, int32_t c) const {
    const std::vector<int32_t>& row = w_[static_cast<size_t>(r)];
    return static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : kForbiddenWeight;
  }

  bool AssignRow(int32_t r) {
    slack_.assign(static_cast<size_t>(columns_), kNoSlack);
    // Each successful label move makes at least one more column reachable, so a row
    // needs at most columns + 1 rounds; the bound only guards against a fault.
    for (int32_t round = 0; round <= columns_ + 1; ++round) {
      visited_row_.assign(static_cast<size_t>(rows_), 0);
      visited_column_.assign(static_cast<size_t>(columns_), 0);
      if (FindAugmentingPath(r)) return true;
      int64_t delta = kNoSlack;
      for (int32_t j = 0; j < columns_; ++j) {
        if (!visited_column_[static_cast<size_t>(j)]) delta = std::min(delta, slack_[static_cast<size_t>(j)]);
      }
      // No allowed column is left within reach (or no move is possible): the row
      // stays unassigned and the labels stay as they are.
      if (delta == kNoSlack || delta == 0) return false;
      // Lowering the reached rows and raising the reached columns by the same delta keeps the
      // pairs between them usable and brings at least one new column to gap 0. With rows {9,5} and
      // {7,6}, row 0 takes column 0. Row 1 also wants it, and delta is 1 (7 - 6): the row labels
      // become 8 and 6, column 0 gets 1, and row 1 takes column 1 for a total of 15.
      for (int32_t i = 0; i < rows_; ++i) {
        if (visited_row_[static_cast<size_t>(i)]) lx_[static_cast<size_t>(i)] -= delta;
      }
      for (int32_t j = 0; j < columns_; ++j) {
        if (visited_column_[static_cast<size_t>(j)]) {
          ly_[static_cast<size_t>(j)] += delta;
        } else if (slack_[static_cast<size_t>(j)] != kNoSlack) {
          slack_[static_cast<size_t>(j)] -= delta;
        }
      }
    }
    return false;
  }

  // Gives row r a usable column that is free, or one whose present row can move to another column.
  // The assignment is written only as a successful search unwinds, so a failed one changes no pair
  // but leaves its visited marks and slacks for the label move.
  bool FindAugmentingPath(int32_t r) {
    visited_row_[static_cast<size_t>(r)] = 1;
    for (int32_t j = 0; j < columns_; ++j) {
      const size_t cj = static_cast<size_t>(j);
      if (visited_column_[cj]) continue;
      const int64_t w = W(r, j);
      if (w == kForbiddenWeight) continue;
      const int64_t gap = lx_[static_cast<size_t>(r)] + ly_[cj] - w;
      if (gap == 0) {
        // Marked before the recursion, so a chain of moving rows cannot come back to this column
        // and the depth stays bounded by the number of columns.
        visited_column_[cj] = 1;
        if (assignment_[cj] == -1 || FindAugmentingPath(assignment_[cj])) {
          assignment_[cj] = r;
          return true;
        }
      } else {
        slack_[cj] = std::min(slack_[cj], gap);
      }
    }
    return false;
  }

  int32_t rows_;
  int32_t columns_;
  const WeightMatrix& w_;
  std::vector<int64_t>& lx_;
  std::vector<int64_t>& ly_;
  std::vector<int64_t>& slack_;
  std::vector<uint8_t>& visited_row_;
  std::vector<uint8_t>& visited_column_;
  std::vector<int32_t>& assignment_;
};

}  // namespace

int64_t AssignmentWeight(const WeightMatrix& weights, const std::vector<int32_t>& assignment) {
  int64_t total = 0;
  for (size_t c = 0; c < assignment.size(); ++c) {
    const int32_t r = assignment[c];
    if (r < 0 || static_cast<size_t>(r) >= weights.size()) continue;
    const std::vector<int32_t>& row = weights[static_cast<size_t>(r)];
    if (c < row.size()) total += row[c];
  }
  return total;
}

void KmAssign(int32_t rows, int32_t columns, const WeightMatrix& weights,
              std::vector<int32_t>& assignment) {
  // The solver indexes the weight rows unchecked, so the count may not exceed the rows present.
  // Short rows are fine: their absent columns count as forbidden.
  rows = std::clamp(rows, 0, static_cast<int32_t>(weights.size()));
  columns = std::max(columns, 0);
  assignment.assign(static_cast<size_t>(columns), -1);
  if (columns == 0 || rows == 0) return;

  if (rows == 1) {
    // One row: its label is its largest weight, and the first pass gives the row the
    // first allowed column that reaches it. When every column is forbidden both passes
    // fail and nothing is assigned.
    const std::vector<int32_t>& row = weights[0];
    const size_t n = std::min(static_cast<size_t>(columns), row.size());
    size_t best = n;
    for (size_t j = 0; j < n; ++j) {
      if (row[j] == kForbiddenWeight) continue;
      if (best == n || row[j] > row[best]) best = j;
    }
    if (best < n) assignment[best] = 0;
    return;
  }

  thread_local std::vector<int64_t> labels;
  labels.assign(static_cast<size_t>(rows), kForbiddenWeight);
  for (int32_t i = 0; i < rows; ++i) {
    const std::vector<int32_t>& row = weights[static_cast<size_t>(i)];
    for (int32_t j = 0; j < columns && static_cast<size_t>(j) < row.size(); ++j) {
      labels[static_cast<size_t>(i)] = std::max<int64_t>(labels[static_cast<size_t>(i)], row[static_cast<size_t>(j)]);
    }
  }

  // When the rows' first best columns all differ, the first pass gives each row its
  // first best column: the labels stay as set, so the first column a row reaches is
  // its first best one, and no earlier row has taken it. The pass need not run.
  bool distinct = true;
  for (int32_t i = 0; i < rows && distinct; ++i) {
    const int64_t label = labels[static_cast<size_t>(i)];
    if (label == kForbiddenWeight) {  // no allowed column: the row fails
      distinct = false;
      break;
    }
    const std::vector<int32_t>& row = weights[static_cast<size_t>(i)];
    size_t j = 0;
    while (row[j] != label) ++j;  // the label is one of the row's weights
    if (assignment[j] != -1) distinct = false;
    assignment[j] = i;
  }
  if (distinct) return;
  assignment.assign(static_cast<size_t>(columns), -1);

  KmSolver forward(rows, columns, weights, ThreadKmScratch(0));
  if (forward.Solve(labels, false)) {
    assignment = forward.assignment();
    return;
  }
  // Some row found no place, so the opposite order is tried, which favours other rows. With three
  // rows, two columns and no forbidden pair, forward leaves out row 2 and backward row 0. The
  // heavier result wins, and forward wins a tie.
  KmSolver backward(rows, columns, weights, ThreadKmScratch(1));
  backward.Solve(labels, true);
  assignment = AssignmentWeight(weights, backward.assignment()) >
                       AssignmentWeight(weights, forward.assignment())
                   ? backward.assignment()
                   : forward.assignment();
}

// The larger side forms the columns, with previous taking them when the counts are equal, so the
// direction of the list depends on the counts. The assignment {1,-1,0} for three current and two
// previous fingers is copied as it is; for two current and three previous it is inverted to {2,0}.
// In both cases count becomes 2.
void AssignmentToMatch(const std::vector<int32_t>& assignment, int32_t current_count,
                       int32_t previous_count, std::vector<int32_t>& match, int32_t& count) {
  match.assign(static_cast<size_t>(std::max(current_count, 0)), -1);
  for (size_t i = 0; i < assignment.size(); ++i) {
    const int32_t a = assignment[i];
    if (a < 0) continue;
    if (previous_count < current_count) {
      if (i < match.size()) match[i] = a;
    } else if (static_cast<size_t>(a) < match.size()) {
      match[static_cast<size_t>(a)] = static_cast<int32_t>(i);
    }
  }
  count = static_cast<int32_t>(std::count_if(match.begin(), match.end(), [](int32_t m) { return m >= 0; }));
}

// ---- Clusters ----------------------------------------------------------------------

void ClusterBoxesByGap(const std::vector<ClusterBox>& boxes, float distance,
                       std::vector<std::vector<int32_t>>& clusters) {
  clusters.clear();
  // Each box is grown by half the distance on every side, and boxes that then touch are linked.
  // With distance 4, a right edge at 10 and a left edge at 14 meet at 12 and link; a left edge at
  // 15 does not. The gap is taken per axis, so diagonal neighbours link too.
  const float h = distance * 0.5f;
  const size_t n = boxes.size();
  std::vector<std::vector<size_t>> links(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const ClusterBox& a = boxes[i];
      const ClusterBox& b = boxes[j];
      const bool apart = a.left - h > h + b.right || b.left - h > h + a.right ||
                         a.top - h > h + b.bottom || b.top - h > h + a.bottom;
      if (apart) continue;
      links[i].push_back(j);
      links[j].push_back(i);
    }
  }
  std::vector<uint8_t> visited(n, 0);
  std::vector<size_t> stack;
  for (size_t start = 0; start < n; ++start) {
    if (visited[start]) continue;
    std::vector<int32_t> cluster{boxes[start].index};
    visited[start] = 1;
    stack.assign(links[start].begin(), links[start].end());
    while (!stack.empty()) {
      const size_t k = stack.back();
      stack.pop_back();
      // A box can be stacked by several neighbours before it is visited. Linking is transitive:
      // boxes far apart share a cluster when others bridge them.
      if (visited[k]) continue;
      cluster.push_back(boxes[k].index);
      stack.insert(stack.end(), links[k].begin(), links[k].end());
      visited[k] = 1;
    }
    clusters.push_back(std::move(cluster));
  }
}

namespace {

std::vector<std::vector<int32_t>> ClusterBlobs(const std::vector<CBlob>& blobs, float distance) {
  std::vector<ClusterBox> boxes;
  boxes.reserve(blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) {
    const CBlob& b = blobs[i];
    boxes.push_back(ClusterBox{static_cast<int32_t>(i), b.box_left, b.box_right, b.box_top, b.box_bottom});
  }
  std::vector<std::vector<int32_t>> clusters;
  ClusterBoxesByGap(boxes, distance, clusters);
  return clusters;
}

}  // namespace

std::vector<CBlob> MergeBlobGroups(const std::vector<CBlob>& blobs, float distance) {
  std::vector<CBlob> out;
  for (const std::vector<int32_t>& cluster : ClusterBlobs(blobs, distance)) {
    std::vector<CBlob> members;
    members.reserve(cluster.size());
    for (int32_t k : cluster) members.push_back(blobs[static_cast<size_t>(k)]);
    CBlob merged;
    MergeBlobs(merged, members);
    out.push_back(std::move(merged));
  }
  return out;
}

// Keeps one blob of each cluster unchanged, the one with the highest single_segment_count, instead
// of merging the members. On a tie the one listed first in the cluster stays.
std::vector<CBlob> MergeCloseBlobs(const std::vector<CBlob>& blobs, float distance) {
  std::vector<CBlob> out;
  for (const std::vector<int32_t>& cluster : ClusterBlobs(blobs, distance)) {
    size_t best = static_cast<size_t>(cluster.front());
    for (int32_t k : cluster) {
      if (blobs[static_cast<size_t>(k)].single_segment_count > blobs[best].single_segment_count) {
        best = static_cast<size_t>(k);
      }
    }
    out.push_back(blobs[best]);
  }
  return out;
}

// ---- Line spans --------------------------------------------------------------------

void SampleImageAlongLine(int32_t axis, const cvimage::ImageView8& image, IntPoint start,
                          IntPoint end, std::vector<LineSpan>& spans) {
  spans.clear();
  if (!image.IsValid()) return;
  // Axis 0 yields one span per image row holding x offsets from start; any other axis yields one
  // per column, up to the stride, holding y offsets. On axis 0 with start.x 10, a row whose line
  // pixels run from x 12 to 14 gets low 2 and high 4.
  const int32_t extent = axis == 0 ? image.height : image.stride;
  spans.assign(static_cast<size_t>(extent), LineSpan{});
  std::vector<uint8_t> touched(static_cast<size_t>(extent), 0);
  const int32_t origin = axis == 0 ? start.x : start.y;
  for (const cvimage::PixelPoint& p :
       cvimage::LinePixels8(image, cvimage::PixelPoint{start.x, start.y},
                            cvimage::PixelPoint{end.x, end.y})) {
    const int32_t k = axis == 0 ? p.y : p.x;
    if (k < 0 || k >= extent) continue;
    const int32_t along = (axis == 0 ? p.x : p.y) - origin;
    const int16_t value = static_cast<int16_t>(std::clamp(along, -32768, 32767));
    LineSpan& span = spans[static_cast<size_t>(k)];
    // The first pixel must replace the default span; otherwise the default values would take part
    // in the minimum and maximum.
    if (!touched[static_cast<size_t>(k)]) {
      span.low = span.high = value;
      touched[static_cast<size_t>(k)] = 1;
    } else {
      span.low = std::min(span.low, value);
      span.high = std::max(span.high, value);
    }
  }
}

// ---- Cross finder ------------------------------------------------------------------

float SquaredDistance(IntPoint a, IntPoint b) {
  const double dx = double(a.x) - b.x;
  const double dy = double(a.y) - b.y;
  return static_cast<float>(dx * dx + dy * dy);
}

float CachedSquaredLength(CrossSegment& segment) {
  // A negative value means not yet computed. Code that changes an end point afterwards has to set
  // it back to -1.
  if (segment.squared_length < 0) segment.squared_length = SquaredDistance(segment.first, segment.second);
  return segment.squared_length;
}

void SortPoints(std::vector<IntPoint>& points) {
  // Meant for points on one line: the first two decide whether it is vertical and has to be
  // ordered by y, since x would not tell its points apart.
  if (points.size() >= 2 && points[0].x == points[1].x) {
    std::sort(points.begin(), points.end(), [](IntPoint a, IntPoint b) { return a.y < b.y; });
  } else {
    std::sort(points.begin(), points.end(), [](IntPoint a, IntPoint b) { return a.x < b.x; });
  }
}

int64_t ProjectOntoLine(IntPoint p, IntPoint a, IntPoint b, IntPoint& reference) {
  const int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y, px = p.x, py = p.y;
  if (ay == by) {
    reference = IntPoint{p.x, a.y};
    return (ax - bx) * (py - ay);
  }
  // g is where the line passes at p's height, and the reference is the point with that x on the
  // perpendicular through p. For a (0,0), b (4,4) and p (4,0), g is 0, the reference is (0,4) and
  // the result is -16. The sign tells the side and 0 means on the line; as g is a whole-number
  // division, a point less than a pixel off can also give 0.
  const int64_t g = (bx * (ay - py) - ax * (by - py)) / (ay - by);
  const int64_t ry = py - (ax - bx) * (g - px) / (ay - by);
  reference = IntPoint{static_cast<int32_t>(std::clamp<int64_t>(g, INT32_MIN, INT32_MAX)),
                       static_cast<int32_t>(std::clamp<int64_t>(ry, INT32_MIN, INT32_MAX))};
  return (px - g) * (ay - by);
}

void FarthestPointsBySide(const std::vector<IntPoint>& points, IntPoint a, IntPoint b,
                          std::vector<CrossSegment>& negative,
                          std::vector<CrossSegment>& positive) {
  negative.clear();
  positive.clear();
  double best_negative = 0;
  double best_positive = 0;
  for (const IntPoint& p : points) {
    IntPoint f;
    const int64_t side = ProjectOntoLine(p, a, b, f);
    if (side == 0) continue;
    const double d2 = SquaredDistance(p, f);
    std::vector<CrossSegment>& list = side < 0 ? negative : positive;
    double& best = side < 0 ? best_negative : best_positive;
    if (d2 > best) {
      best = d2;
      list.assign(1, CrossSegment{p, f, -1.0f});
    } else if (best - d2 <= kTieLimit) {
      list.push_back(CrossSegment{p, f, -1.0f});
    }
  }
}

bool ExtentAlongLine(IntPoint q1, IntPoint q2, const std::vector<IntPoint>& contour, IntPoint p,
                     CrossSegment& segment) {
  std::vector<IntPoint> hits{p};
  const size_t n = contour.size();
  for (size_t k = 0; k < n; ++k) {
    // The contour is closed by joining the last point to the first, so the points must come in
    // contour order.
    const IntPoint u = contour[k == 0 ? n - 1 : k - 1];
    const IntPoint v = contour[k];
    const double t = Determinant(q1, q2, u, v);
    if (std::fabs(t) > kParallelLimit) {
      const IntPoint c = LineCrossing(q1, q2, u, v, t);
      if (Between(c.x, u.x, v.x) && Between(c.y, u.y, v.y)) hits.push_back(c);
    } else {
      IntPoint reference;
      if (ProjectOntoLine(u, q1, q2, reference) == 0) {
        // The edge lies on the line itself. Where it overlaps q1-q2, the middle two of the four
        // sorted points bound the overlap: 0 to 10 and 8 to 15 give 8 and 10.
        std::vector<IntPoint> four{q1, q2, u, v};
        SortPoints(four);
        hits.push_back(four[1]);
        hits.push_back(four[2]);
      }
    }
  }
  if (hits.size() < 2) return false;
  SortPoints(hits);
  segment = CrossSegment{hits.front(), hits.back(), -1.0f};
  return true;
}

bool FindCrossSegments(const std::vector<IntPoint>& points, CrossSegment& ab, CrossSegment& cd) {
  if (points.size() < 2) return false;
  // Starts below 0 so that coinciding points, at distance 0, still set ab.
  float farthest = -1.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    for (size_t j = i + 1; j < points.size(); ++j) {
      const float d = SquaredDistance(points[i], points[j]);
      if (d > farthest) {
        farthest = d;
        ab = CrossSegment{points[i], points[j], d};
      }
    }
  }
  if (ab.first == ab.second) {
    cd = CrossSegment{ab.first, ab.first, 0.0f};
    return true;
  }
  const double length = Length(ab.first, ab.second);
  std::vector<CrossSegment> negative;
  std::vector<CrossSegment> positive;
  FarthestPointsBySide(points, ab.first, ab.second, negative, positive);
  negative.insert(negative.end(), positive.begin(), positive.end());

  std::vector<CrossSegment> found;
  for (const CrossSegment& candidate : negative) {
    const IntPoint p = candidate.first;
    const IntPoint f = candidate.second;
    const double g = Length(p, f);
    if (!(g > 0)) continue;
    // Lays a line as long as ab through f in the direction of p. With f (5,0), p (5,3) and length
    // 10, k is 0 and m is 5, so it runs from (5,5) to (5,-5).
    const int32_t k = Truncate((double(p.x) - f.x) * length * 0.5 / g);
    const int32_t m = Truncate((double(p.y) - f.y) * length * 0.5 / g);
    IntPoint q1{f.x + k, f.y + m};
    IntPoint q2{f.x - k, f.y - m};
    // A line without slope is moved to p's height, so that it passes through p even when f.y
    // differs.
    if (m == 0) q1.y = q2.y = p.y;
    CrossSegment s;
    if (ExtentAlongLine(q1, q2, points, p, s)) found.push_back(s);
  }

  if (found.size() == 2 &&
      std::fabs(CachedSquaredLength(found[0]) - CachedSquaredLength(found[1])) <= kTieLimit) {
    // Two equally long extents are replaced by their middle line. (2,0)-(2,6) and (8,0)-(8,6)
    // average to (5,0)-(5,6), which keeps the squared length 36. Were the second listed from its
    // other end, the average would shrink to the point (5,3), and the ends are then paired
    // crosswise.
    CrossSegment averaged{Midpoint(found[0].first, found[1].first),
                          Midpoint(found[0].second, found[1].second), -1.0f};
    if (std::fabs(CachedSquaredLength(averaged) - found[0].squared_length) <= kTieLimit) {
      cd = averaged;
    } else {
      cd = CrossSegment{Midpoint(found[0].second, found[1].first),
                        Midpoint(found[0].first, found[1].second), -1.0f};
    }
    return true;
  }
  if (found.empty()) return false;
  // The comparison below reads the cached lengths directly, so they have to be filled in before
  // sorting.
  for (CrossSegment& s : found) CachedSquaredLength(s);
  std::stable_sort(found.begin(), found.end(), [](const CrossSegment& a, const CrossSegment& b) {
    return a.squared_length < b.squared_length;
  });
  cd = found.back();
  return true;
}

// Needs at least three points in contour order. The outputs are written only on success; a set
// without extent across its longest line, such as coinciding points, returns false.
bool FindCrossCentre(const std::vector<IntPoint>& points, IntPoint& centre, float& first_length,
                     float& second_length) {
  if (points.size() < 3) return false;
  CrossSegment ab;
  CrossSegment cd;
  if (!FindCrossSegments(points, ab, cd)) return false;
  const double t = Determinant(ab.first, ab.second, cd.first, cd.second);
  if (std::fabs(t) <= kParallelLimit) return false;
  centre = LineCrossing(ab.first, ab.second, cd.first, cd.second, t);
  first_length = Length(ab.first, ab.second);
  second_length = Length(cd.first, cd.second);
  return true;
}

}  // namespace touchlib
