/*
 * Turns a frame's shadow runs into touch candidates. Where straight shadows cross, or along whole
 * X shadows on a single-axis panel, it lays a rectangle and cuts away slanted bands that stayed
 * lit; what is left becomes a candidate. Candidates then claim the engine's shadows, weak ones are
 * dropped, and unclaimed shadows vote for further touches. The steps share the candidate list, the
 * clip buffer and the engine's mutable shadow lists, so their order matters and a build uses up
 * the engine's shadows.
 */
#include "panelmath/ShadowGeometry.h"

#include <algorithm>
#include <cmath>

namespace panelmath {
namespace {

constexpr float kPitchF = static_cast<float>(kPitch);

// The distances are not divided by the direction's length, which cancels in the ratio t: da = 30
// and db = -10 give 0.75. The two points must lie on different sides of the line, or da - db may
// be zero.
PointF Intersect(PointF a, PointF b, const HalfPlane& plane) {
  // Signed distances of a and b to the plane's line.
  const float da = (a.x - plane.x0) * plane.dy - (a.y - plane.y0) * plane.dx;
  const float db = (b.x - plane.x0) * plane.dy - (b.y - plane.y0) * plane.dx;
  const float t = da / (da - db);
  return PointF{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

bool SameShift(const ShadowRun& a, const ShadowRun& b) { return a.shift == b.shift; }

}  // namespace

// A set that is full in polygons or points drops the new polygon and returns false. starts_ holds
// one entry more than there are polygons, so each one ends where the next starts.
bool PolygonSet::Add(const PointF* points, int size) {
  if (count_ >= kMaxPolygons || PointCount() + size > kMaxPoints) return false;
  std::copy(points, points + size, points_.get() + PointCount());
  starts_[count_ + 1] = starts_[count_] + size;
  ++count_;
  return true;
}

// Walks the edges once, emitting a crossing point where an edge changes side and each vertex that
// is inside. Fewer than three points count as empty. wholly_inside judges the input vertices only,
// so it can be true even when merging close points returns 0.
int ClipPolygon(const HalfPlane& plane, const PointF* polygon, int size, PointF* out, bool* wholly_inside) {
  int n = 0;
  bool all_inside = true;
  // Points less than 4 units from the previous one, measured as |dx| + |dy|, are merged so that
  // repeated cuts do not build up tiny edges.
  auto emit = [&](PointF p) {
    if (n > 0 && std::fabs(p.x - out[n - 1].x) + std::fabs(p.y - out[n - 1].y) < 4.0f) return;
    out[n++] = p;
  };
  PointF prev = polygon[size - 1];
  bool prev_in = plane.Inside(prev);
  for (int i = 0; i < size; ++i) {
    const PointF cur = polygon[i];
    const bool cur_in = plane.Inside(cur);
    if (!cur_in) all_inside = false;
    if (cur_in != prev_in) emit(Intersect(prev, cur, plane));
    if (cur_in) emit(cur);
    prev = cur;
    prev_in = cur_in;
  }
  *wholly_inside = all_inside;
  return n >= 3 ? n : 0;
}

// Splits the polygon into a fan of triangles from its first vertex; each cross product is twice a
// triangle's signed area and weights its centroid. A 54 by 54 square at the origin sums to 2916 +
// 2916, hence area 2916 and centre (27, 27). Either winding works, and a polygon without area
// falls back to the middle of its box.
PointCandidate PolygonStats(const PointF* poly, int size) {
  PointCandidate c;
  const PointF p = poly[0];
  double sum = 0, sx = 0, sy = 0;
  c.min_x = c.max_x = p.x;
  c.min_y = c.max_y = p.y;
  for (int i = 1; i < size; ++i) {
    c.min_x = std::min(c.min_x, poly[i].x);
    c.max_x = std::max(c.max_x, poly[i].x);
    c.min_y = std::min(c.min_y, poly[i].y);
    c.max_y = std::max(c.max_y, poly[i].y);
    if (i + 1 >= size) break;
    const PointF a = poly[i], b = poly[i + 1];
    const double cross = double{a.x - p.x} * (b.y - p.y) - double{a.y - p.y} * (b.x - p.x);
    sum += cross;
    sx += (double{p.x} + a.x + b.x) * cross;
    sy += (double{p.y} + a.y + b.y) * cross;
  }
  if (sum != 0) {
    c.x = static_cast<float>(sx / (3 * sum));
    c.y = static_cast<float>(sy / (3 * sum));
  } else {
    c.x = (c.min_x + c.max_x) / 2;
    c.y = (c.min_y + c.max_y) / 2;
  }
  c.area = static_cast<int32_t>(std::fabs(sum) * 0.5);
  c.width = static_cast<int16_t>(std::clamp(static_cast<int>(c.max_x - c.min_x), 10, INT16_MAX));
  c.height = static_cast<int16_t>(std::clamp(static_cast<int>(c.max_y - c.min_y), 10, INT16_MAX));
  c.priority = 0;
  return c;
}

// Clipping emits at most two points per input vertex, so twice a set's point capacity holds the
// result for any polygon stored in it.
ShadowGeometry::ShadowGeometry()
    : clip_buffer_(2 * PolygonSet::kMaxPoints + 2), candidates_(kMaxCandidates), explained_(kMaxCandidates) {}

void ShadowGeometry::Begin(PanelEngine& engine) {
  engine_ = &engine;
  const PanelParams& p = engine.Params();
  length_x_ = static_cast<float>(p.LengthX());
  length_y_ = static_cast<float>(p.LengthY());
  low_x_ = static_cast<float>(p.marginXLow);
  high_x_ = static_cast<float>(p.marginXHigh);
  low_y_ = static_cast<float>(p.marginYLow);
  high_y_ = static_cast<float>(p.marginYHigh);
  // Cell tables grow once per panel size, never per frame.
  const size_t cells = static_cast<size_t>(std::max(p.nx, p.ny)) + 2;
  if (cell_owner_.size() < cells) {
    cell_owner_.resize(cells);
    cell_passed_.resize(cells);
  }
  candidates_.Clear();
}

// A band's edge runs from start on one side of the panel to start + shift on the opposite side; X
// bands begin at y = 0, Y bands at x = length_x_. With length_x_ 1000, a Y run starting at 100
// with shift 50 passes (1000, 100) and (0, 150). The two lines point in opposite directions, so
// each half-plane covers the region outside the band on its own side.
void ShadowGeometry::BandPlanes(Axis axis, int32_t start, int32_t end, int32_t shift, HalfPlane* first,
                                HalfPlane* second) const {
  const float s = static_cast<float>(start), e = static_cast<float>(end), t = static_cast<float>(shift);
  if (axis == Axis::kX) {
    *first = HalfPlane{s, 0, t, length_y_};
    *second = HalfPlane{e, 0, -t, -length_y_};
  } else {
    *first = HalfPlane{length_x_, s, -length_x_, t};
    *second = HalfPlane{length_x_, e, length_x_, -t};
  }
}

bool ShadowGeometry::InBand(Axis axis, const ShadowRun& run, PointF p) const {
  HalfPlane first, second;
  BandPlanes(axis, run.start, run.end, run.shift, &first, &second);
  return !first.Inside(p) && !second.Inside(p);
}

void ShadowGeometry::AddRectangle(float x0, float y0, float x1, float y1) {
  const PointF rect[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  sets_[current_].Clear();
  sets_[current_].Add(rect, 4);
}

// Keeps the piece of each polygon before the band's first line and the piece after its second: a
// band 100..200 without shift splits a rectangle 0..300 into 0..100 and 200..300. Results go into
// the other set, which then becomes current. Returns true when every polygon lies before the band.
bool ShadowGeometry::SubtractBand(Axis axis, int32_t start, int32_t end, int32_t shift) {
  HalfPlane first, second;
  BandPlanes(axis, start, end, shift, &first, &second);
  const PolygonSet& from = sets_[current_];
  PolygonSet& to = sets_[1 - current_];
  to.Clear();
  bool all_outside_first = true;
  PointF* out = clip_buffer_.data();
  for (int i = 0; i < from.Count(); ++i) {
    int size;
    const PointF* poly = from.Polygon(i, &size);
    bool whole;
    int n = ClipPolygon(first, poly, size, out, &whole);
    // An untouched polygon is copied from the source, not from the clip buffer, where close
    // vertices may have been merged.
    if (whole) {
      to.Add(poly, size);
      continue;
    }
    all_outside_first = false;
    if (n > 0) to.Add(out, n);
    n = ClipPolygon(second, poly, size, out, &whole);
    if (n > 0) to.Add(out, n);
  }
  current_ = 1 - current_;
  return all_outside_first;
}

void ShadowGeometry::AppendPolygons(bool size_limited) {
  const PolygonSet& set = sets_[current_];
  for (int i = 0; i < set.Count() && candidates_.Size() < kMaxCandidates; ++i) {
    int size;
    const PointF* poly = set.Polygon(i, &size);
    const PointCandidate c = PolygonStats(poly, size);
    // Both sides must stay under a quarter of the panel's length on their axis, which rejects
    // strips that the bands hardly cut.
    if (size_limited && !(c.width < length_x_ / 4 && c.height < length_y_ / 4)) continue;
    candidates_.Append(c);
  }
}

void ShadowGeometry::BuildCandidates(PanelEngine& engine) {
  Begin(engine);
  const auto& lit = engine.LitRuns();
  for (const ShadowRun& xs : engine.StraightShadows(Axis::kX)) {
    for (const ShadowRun& ys : engine.StraightShadows(Axis::kY)) {
      if (candidates_.Size() >= kMaxCandidates) break;
      const float x0 = static_cast<float>(xs.start), x1 = static_cast<float>(xs.end);
      const float y0 = static_cast<float>(ys.start), y1 = static_cast<float>(ys.end);
      AddRectangle(x0, y0, x1, y1);
      for (int g = 0; g < lit.GroupCount() && sets_[current_].Count() > 0; ++g) {
        const RunGroup group = lit.Group(g);
        const LitRun& head = lit[group.first];
        const Axis axis = head.axis == 0 ? Axis::kX : Axis::kY;
        const float t = static_cast<float>(head.shift);
        // The far (second) line of a band, where it passes the rectangle corner that
        // faces the band's slant.
        auto reaches = [&](const LitRun& run) {
          // With length_y_ 5400, shift 540 and y1 2700, a band ending at 1000 reaches 1000 + 270 =
          // 1270, so it can touch a rectangle starting at 1200 but not one starting at 1300.
          const float e = static_cast<float>(run.end);
          if (axis == Axis::kX) return e + t * (t > 0 ? y1 : y0) / length_y_ > x0;
          return e + t * (length_x_ - (t > 0 ? x0 : x1)) / length_x_ > y0;
        };
        // Binary search for the first band that reaches the rectangle. It relies on a group's runs
        // sharing one shift and rising along the axis; the early break below relies on the same
        // order.
        int lo = group.first, hi = group.first + group.count;
        while (lo < hi) {
          const int mid = (lo + hi) / 2;
          if (reaches(lit[mid]))
            hi = mid;
          else
            lo = mid + 1;
        }
        for (int i = lo; i < group.first + group.count && sets_[current_].Count() > 0; ++i)
          if (SubtractBand(axis, lit[i].start, lit[i].end, lit[i].shift)) break;
      }
      AppendPolygons(false);
    }
  }
  FinishCandidates(engine, {true, 5, 6, 1, 10, 12});
}

// Without Y shadows each X shadow becomes a strip between the Y margins, and only the slanted
// bands can narrow it along Y. Runs are tried one by one, so no order among them is assumed.
void ShadowGeometry::BuildCandidatesSingleAxis(PanelEngine& engine) {
  Begin(engine);
  const auto& lit = engine.LitRuns();
  const float y0 = low_y_, y1 = length_y_ - high_y_;
  for (const ShadowRun& xs : engine.StraightShadows(Axis::kX)) {
    if (candidates_.Size() >= kMaxCandidates) break;
    const float x0 = static_cast<float>(xs.start), x1 = static_cast<float>(xs.end);
    AddRectangle(x0, y0, x1, y1);
    for (const LitRun& run : lit) {
      if (sets_[current_].Count() == 0) break;
      const Axis axis = run.axis == 0 ? Axis::kX : Axis::kY;
      if (axis == Axis::kX) {
        // A slanted X band spans its lowest to its highest position: 1000..1100 with shift -200
        // covers 800..1100. Bands whose span misses the strip are skipped.
        const float lo = static_cast<float>(std::min(run.start, run.start + run.shift));
        const float hi = static_cast<float>(std::max(run.end, run.end + run.shift));
        if (hi < x0 || lo > x1) continue;
      }
      SubtractBand(axis, run.start, run.end, run.shift);
    }
    AppendPolygons(true);
  }
  FinishCandidates(engine, {false, 3, 4, 3, 60, 8});
}

// The order of steps matters: larger candidates come first so that they claim shadow cells first,
// both axes are explained before scores are judged, and voted touches are added only after
// KeepExplained, which tests a score that VoteForTouch does not set.
void ShadowGeometry::FinishCandidates(PanelEngine& engine, const VoteRule& rule) {
  std::sort(candidates_.begin(), candidates_.end(),
            [](const PointCandidate& a, const PointCandidate& b) { return a.area > b.area; });
  ExplainShadows(Axis::kX);
  ExplainShadows(Axis::kY);
  DropGhosts();
  KeepExplained();

  // The largest number of leftover shadows in one channel bounds the number of votes.
  const int g = std::max(LongestShiftRun(Axis::kX), LongestShiftRun(Axis::kY));
  const int before_votes = candidates_.Size();
  auto& xs = engine.MutableShadows(Axis::kX);
  auto& ys = engine.MutableShadows(Axis::kY);
  for (int i = 0; i < g; ++i) {
    if (rule.need_both_axes && (xs.Size() == 0 || ys.Size() == 0)) break;
    if (xs.Size() + ys.Size() <= rule.min_shadows || candidates_.Size() >= kMaxCandidates) break;
    if (VoteForTouch(rule.min_votes, rule.mode, rule.step_percent) < rule.min_votes) break;
  }
  // If too much shadow is still unexplained, the voted touches are withdrawn; they sit at the end,
  // so cutting back to the earlier size removes exactly those.
  if (RemainingWidth() > rule.keep_width) candidates_.Truncate(before_votes);
  SortAndKeep();
}

// Divides each channel into cells one pitch wide from the low margin on and lets candidates claim
// the shadowed ones. A cell holds -2 when no shadow covers it, -1 when shadowed and unclaimed,
// else its owner's index. Shadows with a claimed cell leave the list; one that contains no whole
// cell stays.
void ShadowGeometry::ExplainShadows(Axis axis) {
  auto& list = engine_->MutableShadows(axis);
  const bool is_x = axis == Axis::kX;
  const float low = is_x ? low_x_ : low_y_;
  const float length = is_x ? length_x_ : length_y_;
  const float span = length - low - (is_x ? high_x_ : high_y_);
  const int n_candidates = candidates_.Size();
  for (int c = 0; c < n_candidates; ++c) explained_[c] = candidates_[c].score;  // running counts

  // Marks shadows as explained in their fourth word (1), then keeps the others.
  for (int g = 0; g < list.GroupCount(); ++g) {
    const RunGroup group = list.Group(g);
    ShadowRun* runs = list.Data() + group.first;
    const int32_t shift = runs[0].shift;
    const int cells = static_cast<int>((span - static_cast<float>(std::max(shift, 0))) / kPitchF);
    if (cells <= 0) continue;
    const int limit = std::min(cells, static_cast<int>(cell_owner_.size()));
    std::fill(cell_owner_.begin(), cell_owner_.begin() + limit, -2);
    std::fill(cell_passed_.begin(), cell_passed_.begin() + limit, 0);
    // Only cells wholly inside the run count: with low 0, a run 60..220 gives first 2 and last 3,
    // which cover 108..216.
    auto cell_range = [&](float lo, float hi, int* first, int* last) {
      *first = std::max(0, static_cast<int>(std::ceil((lo - low) / kPitchF)));
      *last = std::min(limit - 1, static_cast<int>((hi - low) / kPitchF) - 1);
    };
    for (int i = 0; i < group.count; ++i) {
      int first, last;
      cell_range(static_cast<float>(runs[i].start), static_cast<float>(runs[i].end), &first, &last);
      for (int cell = first; cell <= last; ++cell) cell_owner_[cell] = -1;
    }
    const float t = static_cast<float>(shift);
    for (int c = 0; c < n_candidates; ++c) {
      const PointCandidate& k = candidates_[c];
      float lo, hi;
      // The candidate's box is slid back along the slant to the edge where runs are measured,
      // using the corners that give the widest span. With length_y_ 5400 and shift 540, a box x
      // 1000..1100, y 2700..2800 maps to 720..830.
      if (is_x) {
        lo = k.min_x - t * (t > 0 ? k.max_y : k.min_y) / length_y_;
        hi = k.max_x - t * (t > 0 ? k.min_y : k.max_y) / length_y_;
      } else {
        lo = k.min_y - t * (length_x_ - (t > 0 ? k.min_x : k.max_x)) / length_x_;
        hi = k.max_y - t * (length_x_ - (t > 0 ? k.max_x : k.min_x)) / length_x_;
      }
      const int first = std::max(0, static_cast<int>(std::floor((lo - low) / kPitchF)));
      const int last = std::min(limit - 1, static_cast<int>(std::floor((hi - low) / kPitchF)));
      for (int cell = first; cell <= last; ++cell) {
        // The first candidate to arrive owns the cell and scores; later ones only record that the
        // cell has another possible cause.
        if (cell_owner_[cell] == -1) {
          cell_owner_[cell] = c;
          ++explained_[c];
        } else if (cell_owner_[cell] >= 0) {
          cell_passed_[cell] = 1;
        }
      }
    }
    for (int i = 0; i < group.count; ++i) {
      int first, last;
      cell_range(static_cast<float>(runs[i].start), static_cast<float>(runs[i].end), &first, &last);
      for (int cell = first; cell <= last; ++cell) {
        const int owner = cell_owner_[cell];
        if (owner < 0) continue;
        runs[i].tag = 1;
        // A cell that no other candidate passes makes its owner the only explanation, which earns
        // priority 4.
        if (!cell_passed_[cell]) candidates_[owner].priority = 4;
      }
    }
  }
  for (int c = 0; c < n_candidates; ++c) candidates_[c].score = explained_[c];
  list.Retain([](const ShadowRun& r) { return r.tag == 0; }, SameShift);
}

// Zeroes the score of small candidates that explain a single cell and line up with neighbours in
// both directions; KeepExplained then removes them. With 50 candidates or more nothing is dropped,
// since the count arrays have 50 places.
void ShadowGeometry::DropGhosts() {
  const int n = candidates_.Size();
  if (n >= 50) return;
  const int half_x = static_cast<int>(length_x_) / 2, half_y = static_cast<int>(length_y_) / 2;
  auto quadrant = [&](const PointCandidate& c) {
    const bool right = c.x > half_x, low = c.y > half_y;
    return !right && !low ? 1 : right && !low ? 2 : !right && low ? 3 : 4;
  };
  auto box_area = [](const PointCandidate& c) { return int64_t{c.width} * c.height; };
  int32_t column[50] = {}, row[50] = {};
  for (int i = 0; i < n; ++i) {
    const PointCandidate& a = candidates_[i];
    if (a.priority < 0) break;
    if (a.score != 1 || a.width > 999 || a.height > 999 || box_area(a) > 399999) continue;
    const int q = quadrant(a);
    bool north = false, east = false, south = false, west = false;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const PointCandidate& b = candidates_[j];
      if ((b.width > 400 && b.height > 400 && box_area(b) > 60000) || b.score == 2) break;
      const double dx = a.x - b.x, dy = a.y - b.y;
      // A candidate close to the centre of a much larger one is marked in both directions at once:
      // for b 300 by 300, a box area under 30000 and a distance under 150.
      if (box_area(a) * 3 < box_area(b) && dx * dx + dy * dy < static_cast<double>(box_area(b) / 4)) {
        column[i] = row[i] = 2;
        break;
      }
      const bool smaller = box_area(a) < 2 * box_area(b);
      // The direction flags are raised only in this branch, so a row match adds to the count only
      // once some neighbour has matched the column range.
      if (b.min_x - (a.width + 1) <= a.min_x && a.max_x < b.max_x + a.width + 1 && smaller) {
        const float reach = 3.0f * (a.height + b.height);
        if (b.y - reach <= a.y && a.y <= b.y) {
          ++column[i];
          if (q <= 2) south = west = true; else east = north = true;
        } else if (b.y <= a.y && a.y <= b.y + reach) {
          ++column[i];
          if (q <= 2) north = east = true; else south = west = true;
        }
        if (0.4f * length_x_ <= a.x && a.x <= 0.6f * length_x_) east = south = true;
      }
      if (a.min_y >= b.min_y - (a.height + 1) && a.max_y <= b.max_y + a.height + 1 && smaller) {
        const float reach = 3.0f * (a.width + b.width);
        if (b.x - reach <= a.x && a.x <= b.x) {
          switch (q) {
            case 1: row[i] += south + north; break;
            case 2: row[i] += east + west; break;
            case 3: row[i] += south + west; break;
            default: row[i] += east + north; break;
          }
        } else if (b.x <= a.x && a.x <= b.x + reach) {
          switch (q) {
            case 1: row[i] += east + west; break;
            case 2: row[i] += south + north; break;
            case 3: row[i] += east + north; break;
            default: row[i] += south + west; break;
          }
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    PointCandidate& c = candidates_[i];
    if (c.score == 1 && column[i] > 0 && row[i] > 0 && column[i] + row[i] > 1) c.score = 0;
  }
}

void ShadowGeometry::KeepExplained() {
  int kept = 0;
  for (int i = 0; i < candidates_.Size(); ++i)
    if (candidates_[i].score != 0) candidates_[kept++] = candidates_[i];
  candidates_.Truncate(kept);
}

int ShadowGeometry::LongestShiftRun(Axis axis) const {
  const auto& list = engine_->Shadows(axis);
  int best = 0;
  for (int g = 0; g < list.GroupCount(); ++g) best = std::max(best, list.Group(g).count);
  return best;
}

// Each run is divided by the pitch separately, so 100 units count 1 and 50 count 0.
int ShadowGeometry::RemainingWidth() const {
  int w = 0;
  for (Axis axis : {Axis::kX, Axis::kY})
    for (const ShadowRun& r : engine_->Shadows(axis)) w += (r.end - r.start) / kPitch;
  return w;
}

// Tries points and counts the shadow bands through each, using up to kVoteShadows per axis. Higher
// modes add further ways to find points, used only while the best count is below min_votes. Equal
// counts keep the earlier point.
int ShadowGeometry::VoteOnce(int min_votes, int mode, PointF* winner) {
  const auto& xs = engine_->Shadows(Axis::kX);
  const auto& ys = engine_->Shadows(Axis::kY);
  const int nx = std::min(xs.Size(), kVoteShadows), ny = std::min(ys.Size(), kVoteShadows);
  auto votes_at = [&](PointF p) {
    int v = 0;
    for (int i = 0; i < nx; ++i) v += InBand(Axis::kX, xs[i], p);
    for (int i = 0; i < ny; ++i) v += InBand(Axis::kY, ys[i], p);
    return v;
  };
  int best = 0;
  if (mode >= 1) {
    for (int i = 0; i < nx; ++i) {
      // x = a + b y along the X shadow's centre line.
      const float a = (xs[i].start + xs[i].end) / 2.0f, b = xs[i].shift / length_y_;
      for (int j = 0; j < ny; ++j) {
        // y = c + d (X length - x) along the Y shadow's centre line.
        const float c = (ys[j].start + ys[j].end) / 2.0f, d = ys[j].shift / length_x_;
        const float denominator = 1 + d * b;
        if (std::fabs(denominator) < 1e-6f) continue;
        // Putting x = a + b y into the Y line gives y (1 + d b) = c + d (length_x_ - a); a factor
        // near zero means nearly parallel lines.
        const float y = (c + d * (length_x_ - a)) / denominator;
        const float x = a + b * y;
        if (x < -0.1f || x > length_x_ + 0.1f || y < -0.1f || y > length_y_ + 0.1f) continue;
        const int v = votes_at({x, y});
        if (v > best) best = v, *winner = {x, y};
      }
    }
  }
  auto pairs = [&](Axis axis, int count) {
    const auto& list = engine_->Shadows(axis);
    PointF* out = clip_buffer_.data();
    for (int i = 0; i < count; ++i) {
      for (int j = i + 1; j < count; ++j) {
        PointF poly[16] = {{low_x_, low_y_}, {length_x_ - high_x_, low_y_}, {length_x_ - high_x_, length_y_ - high_y_},
                           {low_x_, length_y_ - high_y_}};
        int size = 4;
        for (const ShadowRun* run : {&list[i], &list[j]}) {
          HalfPlane first, second;
          BandPlanes(axis, run->start, run->end, run->shift, &first, &second);
          // Inside a band: the opposite sides of its two outside half-planes.
          for (HalfPlane plane : {first, second}) {
            plane.dx = -plane.dx, plane.dy = -plane.dy;
            bool whole;
            // ClipPolygon reads the last vertex, so an empty polygon must not reach it. The result
            // goes through the clip buffer because poly is still being read while points are
            // emitted.
            size = size > 0 ? ClipPolygon(plane, poly, size, out, &whole) : 0;
            size = std::min(size, 15);
            std::copy(out, out + size, poly);
          }
        }
        if (size == 0) continue;
        const PointCandidate s = PolygonStats(poly, size);
        const int v = votes_at({s.x, s.y});
        if (v > best) best = v, *winner = {s.x, s.y};
      }
    }
  };
  if (mode >= 2 && best < min_votes) pairs(Axis::kX, nx);
  if (mode >= 3 && best < min_votes) pairs(Axis::kY, ny);
  return best;
}

int ShadowGeometry::VoteForTouch(int min_votes, int mode, int step_percent) {
  auto& xs = engine_->MutableShadows(Axis::kX);
  auto& ys = engine_->MutableShadows(Axis::kY);
  auto by_tag = [](const ShadowRun& a, const ShadowRun& b) { return a.tag < b.tag; };
  // ExplainShadows leaves only runs with tag 0, so after it this stable sort keeps their order, on
  // which the group tables depend.
  std::stable_sort(xs.Data(), xs.Data() + xs.Size(), by_tag);
  std::stable_sort(ys.Data(), ys.Data() + ys.Size(), by_tag);
  if (step_percent <= 0 || step_percent > 60) return 0;
  // Every vote of the sweep over the bounds sees the same shadows, so one vote stands
  // for the sweep.
  PointF winner{0, 0};
  const int votes = VoteOnce(min_votes, mode, &winner);
  // A failed vote leaves candidates and shadows as they were, and its low count makes
  // FinishCandidates stop.
  if (votes < min_votes) return votes;
  PointCandidate c;
  c.x = winner.x, c.y = winner.y;
  // A voted touch has no polygon, so it gets a nominal box of 27 by 27 units around the winner.
  // Priority 3 ranks it below sole explanations and above the 0 from PolygonStats.
  c.width = c.height = kPitch / 2;
  c.area = 729;
  c.priority = 3;
  c.min_x = winner.x - 13, c.max_x = winner.x + 14;
  c.min_y = winner.y - 13, c.max_y = winner.y + 14;
  candidates_.Append(c);
  // The bands through the winner are removed, so the next vote looks for another touch among the
  // rest.
  xs.Retain([&](const ShadowRun& r) { return !InBand(Axis::kX, r, winner); }, SameShift);
  ys.Retain([&](const ShadowRun& r) { return !InBand(Axis::kY, r, winner); }, SameShift);
  return votes;
}

// Priority outranks area, so a small candidate that alone explains a shadow cell survives the cut
// to kKeptCandidates ahead of a larger one with priority 0.
void ShadowGeometry::SortAndKeep() {
  std::sort(candidates_.begin(), candidates_.end(), [](const PointCandidate& a, const PointCandidate& b) {
    return a.priority != b.priority ? a.priority > b.priority : a.area > b.area;
  });
  if (candidates_.Size() > kKeptCandidates) candidates_.Truncate(kKeptCandidates);
}

}  // namespace panelmath
