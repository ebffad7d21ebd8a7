/*
 * Supplies the arithmetic for finding a single touch, as free functions that keep no state between
 * calls. Runs are counted, weakened or copied according to the blobs listed on them. Run strips
 * become boxes where they cross, and the boxes are projected onto columns and rows; the resulting
 * segments have the form that the segment-limited peak search takes. A run can also be cut into
 * pieces of a fixed step.
 */
#include "parser/SinglePointGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace parser {

int32_t CountActiveRuns(const std::vector<ImageAxisData>& axes) {
  int32_t n = 0;
  for (const ImageAxisData& axis : axes) {
    for (const AxisRun& run : axis.runs) {
      if (run.flag != 2) ++n;
    }
  }
  return n;
}

void TakeCoveredRuns(ImageAxisData& axis) {
  for (AxisRun& run : axis.runs) {
    if (run.blob_hits.empty()) continue;
    run.flag = 2;
    run.blob_hits.clear();
  }
}

void TakeCoveredRuns(std::vector<ImageAxisData>& axes) {
  for (ImageAxisData& axis : axes) TakeCoveredRuns(axis);
}

void CopyUncoveredRuns(const std::vector<ImageAxisData>& from, int32_t keep_slope,
                       std::vector<ImageAxisData>& to) {
  // A negative keep_slope keeps no covered run at all; 0 keeps them on unslanted records only.
  auto keeps_covered = [keep_slope](int32_t slope) { return std::abs(slope) <= keep_slope; };
  CopyAxisRuns(
      from, to,
      [&](const AxisRun& run, int32_t slope) {
        return run.blob_hits.empty() || keeps_covered(slope);
      },
      [](const AxisRun& run, int32_t) {
        return run.blob_hits.empty() ? run.flag : static_cast<int16_t>(2);
      });
}

int32_t CountUncoveredActiveRuns(const std::vector<ImageAxisData>& axes) {
  int32_t n = 0;
  for (const ImageAxisData& axis : axes) {
    for (const AxisRun& run : axis.runs) {
      if (run.blob_hits.empty() && run.flag != 2) ++n;
    }
  }
  return n;
}

// Counters are added to, not reset, so calls for several axis lists build up one total.
void CountRunBlobHits(const std::vector<ImageAxisData>& axes, std::vector<int32_t>& counts) {
  for (const ImageAxisData& axis : axes) {
    for (const AxisRun& run : axis.runs) {
      for (int32_t k : run.blob_hits) {
        if (k >= 0 && static_cast<size_t>(k) < counts.size()) ++counts[static_cast<size_t>(k)];
      }
    }
  }
}

namespace {

// The highest value, how many pixels hold it and the next lower value seen.
class PeakCounter {
 public:
  void Add(int32_t v) {
    // The any_ flag keeps the initial 0 from passing for a seen value, which matters when the
    // pixels are negative.
    if (!any_ || v > max_) {
      if (any_) second_ = max_;
      max_ = v;
      count_ = 1;
      any_ = true;
    } else if (v == max_) {
      ++count_;
    } else if (v > second_) {
      second_ = v;
    }
  }
  int32_t Level(int32_t threshold) const {
    if (!any_) return 0;
    // The values 3, 5, 5, 4 leave maximum 5, count 2 and second value 4: threshold 4 then gives 4,
    // threshold 5 gives 5.
    if (count_ >= 4) return max_;
    if (second_ != INT_MIN && second_ >= threshold) return second_;
    return max_;
  }

 private:
  bool any_ = false;
  int32_t max_ = 0;
  int64_t count_ = 0;
  int32_t second_ = INT_MIN;
};

// A byte of 200 reads as -56, so bytes above 127 rank below 0.
int32_t Signed(uint8_t v) { return static_cast<int8_t>(v); }

}  // namespace

int32_t PeakLevel(const TouchImage& image, int32_t threshold) {
  PeakCounter peak;
  for (int32_t y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < image.width(); ++x) peak.Add(Signed(row[x]));
  }
  return peak.Level(threshold);
}

int32_t PeakLevelInSegments(const TouchImage& image, const std::deque<CPointData>& x_segments,
                            const std::deque<CPointData>& y_segments, int32_t threshold) {
  PeakCounter peak;
  // A pixel covered by overlapping segments is added once per rectangle, and so counts more than
  // once towards the four that confirm the maximum.
  for (const CPointData& ys : y_segments) {
    const int32_t y_end = std::min<int32_t>(ys.start + ys.length, image.height());
    for (int32_t y = ys.start; y < y_end; ++y) {
      const uint8_t* row = image.Row(y);
      for (const CPointData& xs : x_segments) {
        const int32_t x_end = std::min<int32_t>(xs.start + xs.length, image.width());
        for (int32_t x = xs.start; x < x_end; ++x) peak.Add(Signed(row[x]));
      }
    }
  }
  return peak.Level(threshold);
}

namespace {

// An edge line of a band: x = a + b * y for X strips, y = a + b * x for Y strips.
struct EdgeLine {
  double a = 0;
  double b = 0;
};

struct Corner {
  double x = 0;
  double y = 0;
};

// The near and far edges of a strip; `span` is H - 1 (X) or W - 1 (Y).
void StripEdges(const AxisStrip& s, double span, EdgeLine edges[2]) {
  // With start 10, far 30, width 4 and span 100 the edges are 10 + 0.2 v and 14 + 0.2 v. The
  // caller must rule out a span of 0, hence its check for sizes below 2.
  const double b = (s.far - s.start) / span;
  edges[0] = {static_cast<double>(s.start), b};
  edges[1] = {static_cast<double>(s.start) + s.width, b};
}

constexpr double kParallel = 1e-9;

// Crossing of an X edge (x = a + b y) with a Y edge (y = c + d x).
bool CrossXY(const EdgeLine& xl, const EdgeLine& yl, Corner* c) {
  // Putting y into the X equation gives x (1 - b d) = a + b c. For x = 10 + 0.5 y and y = 20 + x
  // the divisor is 0.5, so x = 40 and y = 60.
  const double den = 1.0 - xl.b * yl.b;
  if (std::fabs(den) < kParallel) return false;
  c->x = (xl.a + xl.b * yl.a) / den;
  c->y = yl.a + yl.b * c->x;
  return true;
}

// Crossing of two edges of the same direction (u = a + b v): returns u and v.
bool CrossSame(const EdgeLine& p, const EdgeLine& q, double* u, double* v) {
  const double den = p.b - q.b;
  if (std::fabs(den) < kParallel) return false;
  *v = (q.a - p.a) / den;
  *u = p.a + p.b * *v;
  return true;
}

int32_t ToInt(double v) {
  // Nearly parallel edges can cross very far away; the clamp keeps the value in a range the cast
  // can represent.
  return static_cast<int32_t>(std::clamp(v, -1.0e6, 1.0e6));
}

IntersectionBox BoxOf(const Corner corners[4]) {
  double x1 = corners[0].x;
  double x2 = corners[0].x;
  double y1 = corners[0].y;
  double y2 = corners[0].y;
  for (int i = 1; i < 4; ++i) {
    x1 = std::min(x1, corners[i].x);
    x2 = std::max(x2, corners[i].x);
    y1 = std::min(y1, corners[i].y);
    y2 = std::max(y2, corners[i].y);
  }
  // The cast drops the fraction, so the extra pixel keeps the corner inside the box: a corner at
  // 12.7 gives 11 as lower and 13 as upper bound.
  return {ToInt(x1) - 1, ToInt(y1) - 1, ToInt(x2) + 1, ToInt(y2) + 1};
}

// Strip b lies entirely beyond strip a at both ends, or a beyond b.
bool Apart(const AxisStrip& a, const AxisStrip& b) {
  // The edges are straight, so a gap at both ends means a gap all the way between them. Strips
  // that just touch, or change sides on the way, are not apart.
  const bool b_beyond = b.start > a.start + a.width && b.far > a.far + a.width;
  const bool a_beyond = a.start > b.start + b.width && a.far > b.far + b.width;
  return b_beyond || a_beyond;
}

}  // namespace

std::vector<IntersectionBox> CollectIntersectionBoxes(const std::vector<AxisStrip>& x_strips,
                                                      const std::vector<AxisStrip>& y_strips,
                                                      int32_t width, int32_t height) {
  std::vector<IntersectionBox> boxes;
  if (width < 2 || height < 2) return boxes;
  const double x_span = height - 1;  // X edges run down the rows
  const double y_span = width - 1;
  EdgeLine p[2];
  EdgeLine q[2];
  Corner corners[4];
  for (const AxisStrip& xs : x_strips) {
    StripEdges(xs, x_span, p);
    for (const AxisStrip& ys : y_strips) {
      StripEdges(ys, y_span, q);
      bool ok = true;
      for (int i = 0; i < 4 && ok; ++i) ok = CrossXY(p[i / 2], q[i % 2], &corners[i]);
      if (ok) boxes.push_back(BoxOf(corners));
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    const bool x_dir = pass == 0;
    const std::vector<AxisStrip>& strips = x_dir ? x_strips : y_strips;
    const double span = x_dir ? x_span : y_span;
    for (size_t i = 0; i < strips.size(); ++i) {
      StripEdges(strips[i], span, p);
      for (size_t j = i + 1; j < strips.size(); ++j) {
        if (Apart(strips[i], strips[j])) continue;
        StripEdges(strips[j], span, q);
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) {
          double u = 0;
          double v = 0;
          ok = CrossSame(p[k / 2], q[k % 2], &u, &v);
          corners[k] = x_dir ? Corner{u, v} : Corner{v, u};
        }
        if (ok) boxes.push_back(BoxOf(corners));
      }
    }
  }
  return boxes;
}

void ProjectBoxes(const std::vector<IntersectionBox>& boxes, int32_t a, int32_t width,
                  int32_t height, std::deque<CPointData>& x_segments,
                  std::deque<CPointData>& y_segments) {
  if (width <= 0 || height <= 0) return;
  // An a of 4 asks for 6 boxes; an a of 1 would ask for 0 and is raised to 1.
  const int64_t need = std::max<int64_t>(1, int64_t{a} * (int64_t{a} - 1) / 2);
  // These are difference arrays: a box adds 1 at its first column and takes 1 off just after its
  // last, so a running sum gives the cover. The extra element takes the entry of a box that ends
  // at the last column.
  std::vector<int64_t> columns(static_cast<size_t>(width) + 1, 0);
  std::vector<int64_t> rows(static_cast<size_t>(height) + 1, 0);
  for (const IntersectionBox& b : boxes) {
    const int32_t x1 = std::max(b.x1, 0);
    const int32_t x2 = std::min(b.x2, width - 1);
    const int32_t y1 = std::max(b.y1, 0);
    const int32_t y2 = std::min(b.y2, height - 1);
    if (x1 > x2 || y1 > y2) continue;
    ++columns[static_cast<size_t>(x1)];
    --columns[static_cast<size_t>(x2) + 1];
    ++rows[static_cast<size_t>(y1)];
    --rows[static_cast<size_t>(y2) + 1];
  }
  auto segments = [need](const std::vector<int64_t>& diff, int32_t extent,
                         std::deque<CPointData>& out) {
    int64_t count = 0;
    int32_t begin = -1;
    // The step at extent closes a segment that reaches the edge. With need 1, boxes over columns
    // 2..5 and 4..8 give one segment with start 2 and length 7.
    for (int32_t i = 0; i <= extent; ++i) {
      if (i < extent) count += diff[static_cast<size_t>(i)];
      const bool covered = i < extent && count >= need;
      if (covered && begin < 0) begin = i;
      if (!covered && begin >= 0) {
        out.push_back({static_cast<uint16_t>(begin), static_cast<uint16_t>(i - begin), 0});
        begin = -1;
      }
    }
  };
  segments(columns, width, x_segments);
  segments(rows, height, y_segments);
}

void CutRun(const AxisRun& run, const std::vector<int32_t>& cuts, int32_t split,
            std::vector<AxisRun>& pieces) {
  auto piece = [&run](int32_t from, int32_t to) {
    AxisRun p;
    p.start = static_cast<int16_t>(from);
    p.end = static_cast<int16_t>(to);
    p.flag = run.flag;
    return p;
  };
  if (split <= 0) {
    pieces.push_back(piece(run.start, run.end));
    return;
  }
  int32_t b = run.start;
  for (size_t i = 1; i < cuts.size() && b < run.end; ++i) {
    // A piece takes as many whole steps as fit before the cut, but at least one, so it may pass a
    // close cut. For run 0..20, cuts 0, 7, 20 and split 3, the pieces are 0..6 and 6..18.
    const int32_t steps = std::max(1, (cuts[i] - b) / split);
    const int64_t e = int64_t{b} + int64_t{split} * steps;
    if (e > run.end) {
      // A run shorter than one step is kept whole; once something has been cut, a remainder too
      // short for a step goes into no piece.
      if (b == run.start) pieces.push_back(piece(run.start, run.end));
      return;
    }
    pieces.push_back(piece(b, static_cast<int32_t>(e)));
    b = static_cast<int32_t>(e);
  }
}

}  // namespace parser
