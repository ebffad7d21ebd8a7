// Touch candidates from one frame's shadow and lit runs.
//
// Each straight X shadow crossed with each straight Y shadow gives a rectangle; every
// lit slanted beam is cut out of it, and the convex polygons left are the candidates.
// Candidates then claim the shadow cells they explain, channel by channel; candidates
// that explain nothing or look like ghosts of larger touches are dropped, and shadows
// no candidate explains are searched for further touches by voting.
//
// Coordinates are floats in library units: x from 0 to the X length along the edge
// where the X receivers sit (y = 0), y from 0 to the Y length along the edge where the
// Y receivers sit (x = X length). A run [s, e) with shift t of the X axis is the band
// between the lines (s, 0)-(s + t, Y length) and (e, 0)-(e + t, Y length); a run of the
// Y axis the band between (X length, s)-(0, s + t) and (X length, e)-(0, e + t).
//
// All work space is allocated once; the polygon buffers are swapped, never copied.
// Limits end steps without error: 500 candidates (300 kept), 3000 polygons, 10,000
// points, 30 shadows per list in a vote.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "panelmath/PanelEngine.h"
#include "panelmath/RunLists.h"

namespace panelmath {

struct PointF {
  float x;
  float y;
};

// Points (x, y) with (x - x0) * dy - (y - y0) * dx < -0.001 are inside.
struct HalfPlane {
  float x0, y0, dx, dy;
  bool Inside(PointF p) const { return (p.x - x0) * dy - (p.y - y0) * dx < -0.001f; }
};

struct PointCandidate {
  float x = 0, y = 0;  // centre
  int32_t area = 0;
  int16_t width = 0, height = 0;
  int16_t priority = 0;  // 0 ordinary, 3 found by voting, 4 confirmed
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  int32_t score = 0;     // shadow cells explained
};

// A set of convex polygons in one point buffer.
class PolygonSet {
 public:
  static constexpr int kMaxPolygons = 3000;
  static constexpr int kMaxPoints = 10000;
  PolygonSet() : points_(new PointF[kMaxPoints]), starts_(new int32_t[kMaxPolygons + 1]) { Clear(); }
  void Clear() {
    count_ = 0;
    starts_[0] = 0;
  }
  int Count() const { return count_; }
  const PointF* Polygon(int i, int* size) const {
    *size = starts_[i + 1] - starts_[i];
    return points_.get() + starts_[i];
  }
  // Adds a polygon of `size` points; false (nothing added) at either limit.
  bool Add(const PointF* points, int size);
  int PointCount() const { return starts_[count_]; }

 private:
  std::unique_ptr<PointF[]> points_;
  std::unique_ptr<int32_t[]> starts_;
  int count_ = 0;
};

// Clips a convex polygon against one half-plane (Sutherland-Hodgman, edges from the
// last vertex to the first). A point closer than 4 (|dx| + |dy|) to the previously
// emitted one is dropped. Returns the number of points written to `out` (at least
// `size` + 1 free entries), 0 when fewer than 3 remain; `wholly_inside` is true when
// no vertex was outside.
int ClipPolygon(const HalfPlane& plane, const PointF* polygon, int size, PointF* out, bool* wholly_inside);

// Centre (by the fan from the first vertex), area, bounding box and size (at least
// 10) of a polygon; priority 0.
PointCandidate PolygonStats(const PointF* polygon, int size);

class ShadowGeometry {
 public:
  static constexpr int kMaxCandidates = 500;
  static constexpr int kKeptCandidates = 300;
  static constexpr int kVoteShadows = 30;

  ShadowGeometry();

  // The two-axis build; afterwards the engine's shadow lists hold only the shadows no
  // kept candidate explains.
  void BuildCandidates(PanelEngine& engine);
  // The build when the Y scan is off.
  void BuildCandidatesSingleAxis(PanelEngine& engine);

  const FixedList<PointCandidate>& Candidates() const { return candidates_; }
  FixedList<PointCandidate>& MutableCandidates() { return candidates_; }

  // The steps, public for tests. They work on the panel of the last Begin.
  void Begin(PanelEngine& engine);
  void ExplainShadows(Axis axis);
  void DropGhosts();
  // Returns the votes; appends the winner as a candidate when it has at least
  // `min_votes`.
  int VoteForTouch(int min_votes, int mode, int step_percent);
  // Sum over the remaining shadows of trunc((end - start) / 54).
  int RemainingWidth() const;

 private:
  // The vote step of a build: it stops when an axis has no shadow left (when both
  // are needed), when at most `min_shadows` remain or a vote wins fewer than
  // `min_votes`; votes are dropped again when more than `keep_width` of shadow stays
  // unexplained.
  struct VoteRule {
    bool need_both_axes;
    int min_shadows;
    int min_votes;
    int mode;
    int step_percent;
    int keep_width;
  };
  // Sorts the candidates, explains and drops ghosts, then votes by `rule`.
  void FinishCandidates(PanelEngine& engine, const VoteRule& rule);
  void AddRectangle(float x0, float y0, float x1, float y1);
  // One subtraction pass of the band of `run` on `axis`; true when every polygon lay
  // wholly outside its first line.
  bool SubtractBand(Axis axis, int32_t start, int32_t end, int32_t shift);
  void BandPlanes(Axis axis, int32_t start, int32_t end, int32_t shift, HalfPlane* outside_first,
                  HalfPlane* outside_second) const;
  bool InBand(Axis axis, const ShadowRun& run, PointF p) const;
  void AppendPolygons(bool size_limited);
  void KeepExplained();
  void SortAndKeep();
  int LongestShiftRun(Axis axis) const;
  int VoteOnce(int min_votes, int mode, PointF* winner);

  PanelEngine* engine_ = nullptr;
  float length_x_ = 0, length_y_ = 0;
  float low_x_ = 0, high_x_ = 0, low_y_ = 0, high_y_ = 0;

  PolygonSet sets_[2];
  int current_ = 0;
  std::vector<PointF> clip_buffer_;
  FixedList<PointCandidate> candidates_;
  std::vector<int32_t> explained_;     // per candidate
  std::vector<int32_t> cell_owner_;    // -2 not covered, -1 unclaimed, else candidate
  std::vector<uint8_t> cell_passed_;   // a later candidate's range passed over the cell
};

}  // namespace panelmath
