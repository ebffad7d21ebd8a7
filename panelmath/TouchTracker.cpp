/*
 * Turns one frame's touch candidates into tracks with steady slot numbers and writes the records
 * that report touches as down, moving or lifted. TrackFrame runs the steps in a fixed order: sort
 * the points, match them to tracks, open new tracks, drop, reject or swap doubtful matches, then
 * advance and report. The steps share the index tables track_point_ and point_track_, rebuilt for
 * each frame, while tracks_ carries state between frames. CopyShadows must run before the
 * candidate build uses up the engine's shadow lists, because the group pass tests points against
 * that copy.
 */
#include "panelmath/TouchTracker.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace panelmath {
namespace {

// Source, sink, 60 tracks and 300 points make 362 nodes. Each edge is stored with its reverse,
// hence 2 * (60 + 18000 + 300) = 36720 edges at most.
constexpr int kNodes = 2 + TouchTracker::kTracks + TouchTracker::kMaxPoints;
constexpr int kEdges = 2 * (TouchTracker::kTracks + TouchTracker::kTracks * TouchTracker::kMaxPoints +
                            TouchTracker::kMaxPoints);

void PutU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// Proper crossing of the segments a0-a1 and b0-b1.
bool Cross(float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1) {
  // Sign of the turn from p through q to r. Segments that only touch, lie in one line or have no
  // length yield a 0 and so do not count as crossing.
  auto side = [](float px, float py, float qx, float qy, float rx, float ry) {
    const double v = double{qx - px} * (ry - py) - double{qy - py} * (rx - px);
    return (v > 0) - (v < 0);
  };
  const int d1 = side(ax0, ay0, ax1, ay1, bx0, by0), d2 = side(ax0, ay0, ax1, ay1, bx1, by1);
  const int d3 = side(bx0, by0, bx1, by1, ax0, ay0), d4 = side(bx0, by0, bx1, by1, ax1, ay1);
  return d1 * d2 < 0 && d3 * d4 < 0;
}

}  // namespace

// Sizes the work buffers once for the largest frame. The queue has one entry more than there are
// nodes, so a queue holding all of them still differs from an empty one.
TouchTracker::TouchTracker()
    : head_(kNodes), dist_(kNodes), via_(kNodes), queue_(kNodes + 1), queued_(kNodes),
      shadows_x_(PanelEngine::kShadowCapacity), shadows_y_(PanelEngine::kShadowCapacity) {
  edges_.reserve(kEdges);
  Reset();
}

void TouchTracker::Reset() {
  for (Track& t : tracks_) t = Track{};
}

uint8_t TouchTracker::AttributeForPriority(int priority) {
  switch (priority) {
    case 0: return 6;
    case 1:
    case 2: return 3;
    case 3: return 5;
    case 4: return 4;
    case 5: return 1;
    case 6: return 0;
    default: return 7;
  }
}

void TouchTracker::CopyShadows(const PanelEngine& engine) {
  shadow_count_x_ = engine.Shadows(Axis::kX).Size();
  shadow_count_y_ = engine.Shadows(Axis::kY).Size();
  std::copy(engine.Shadows(Axis::kX).begin(), engine.Shadows(Axis::kX).end(), shadows_x_.begin());
  std::copy(engine.Shadows(Axis::kY).begin(), engine.Shadows(Axis::kY).end(), shadows_y_.begin());
}

void TouchTracker::ToPanelScale(const PanelParams& p, float x, float y, float width, float height,
                                uint16_t out[4]) {
  const float span_x = static_cast<float>(p.nx * kPitch), span_y = static_cast<float>(p.ny * kPitch);
  x = std::clamp(x, static_cast<float>(p.marginXLow), static_cast<float>(p.LengthX() - p.marginXHigh));
  y = std::clamp(y, static_cast<float>(p.marginYLow), static_cast<float>(p.LengthY() - p.marginYHigh));
  auto scale = [](double v) { return static_cast<uint16_t>(std::clamp(std::trunc(v), 0.0, 32767.0)); };
  out[0] = scale((x - p.marginXLow) * 32767.0 / span_x);
  // y is flipped: y = marginYLow gives 32767 and a y one span_y higher gives 0. The clamp in scale
  // keeps the value in range before the cast to 16 bits.
  out[1] = scale((span_y + p.marginYLow - y) * 32767.0 / span_y);
  out[2] = scale(width * 32767.0 / span_x);
  out[3] = scale(height * 32767.0 / span_y);
}

// Predicts the move as velocity times t and forgives one pitch of error per axis: a prediction
// further off is moved to one pitch from the observed move, on its own side. With velocity 0, t =
// 10 and an observed move of kPitch + 100, mx becomes 100 and ax = (100 / 10 - 0) / 10 = 1.0,
// under the gate of 1.5; kPitch + 150 gives 1.5 and fails.
bool TouchTracker::Acceleration(const Track& track, const TrackPoint& point, float t, float* a, float* mx_out,
                                float* my_out) const {
  float mx = track.vx * t, my = track.vy * t;
  const float ox = static_cast<float>(point.x - track.record.x), oy = static_cast<float>(point.y - track.record.y);
  if (std::fabs(mx - ox) >= kPitch) mx = mx < ox ? ox - kPitch : ox + kPitch;
  if (std::fabs(my - oy) >= kPitch) my = my < oy ? oy - kPitch : oy + kPitch;
  const float ax = (mx / t - track.vx) / t, ay = (my / t - track.vy) / t;
  *a = std::sqrt(ax * ax + ay * ay);
  *mx_out = mx;
  *my_out = my;
  return *a < kAccelerationGate;
}

// Considers only tracks and points still unmatched, so a second call fills in what the first left.
// Each round adds one match along the cheapest path until the sink cannot be reached; the number
// of matches therefore comes first and the lowest total acceleration second.
void TouchTracker::MatchTracks(bool established_only, float t) {
  // Nodes: 0 source, 1 sink, 2.. tracks, 2 + kTracks.. points.
  edges_.clear();
  std::fill(head_.begin(), head_.end(), -1);
  auto add = [&](int from, int to, int cost) {
    // Edges are pushed in pairs, so e ^ 1 is the reverse of e and an even index is a forward edge.
    // The reverse refunds the cost, which lets a later path undo an earlier match.
    edges_.push_back(Edge{to, head_[from], 1, cost});
    head_[from] = static_cast<int>(edges_.size()) - 1;
    edges_.push_back(Edge{from, head_[to], 0, -cost});
    head_[to] = static_cast<int>(edges_.size()) - 1;
  };
  const int point_base = 2 + kTracks;
  bool any = false;
  for (int k = 0; k < kTracks; ++k) {
    const Track& tr = tracks_[k];
    if (track_point_[k] >= 0) continue;
    if (established_only ? tr.state != 3 : (tr.state < 1 || tr.state > 3)) continue;
    bool linked = false;
    for (int p = 0; p < point_count_; ++p) {
      if (point_track_[p] >= 0) continue;
      float a, mx, my;
      if (!Acceleration(tr, points_[p], t, &a, &mx, &my)) continue;
      add(2 + k, point_base + p, static_cast<int>(a * 100000));
      linked = true;
    }
    if (linked) {
      add(0, 2 + k, 0);
      any = true;
    }
  }
  if (!any) return;
  for (int p = 0; p < point_count_; ++p)
    if (point_track_[p] < 0) add(point_base + p, 1, 0);

  const int nodes = point_base + point_count_;
  while (true) {
    std::fill(dist_.begin(), dist_.begin() + nodes, INT_MAX);
    std::fill(queued_.begin(), queued_.begin() + nodes, 0);
    dist_[0] = 0;
    int qh = 0, qt = 0;
    const int qcap = static_cast<int>(queue_.size());
    queue_[qt++] = 0;
    queued_[0] = 1;
    while (qh != qt) {
      const int u = queue_[qh];
      qh = (qh + 1) % qcap;
      // Reverse edges have negative costs, so a node already taken out may improve and be queued
      // again; queued_ keeps it from standing in the queue twice.
      queued_[u] = 0;
      for (int e = head_[u]; e >= 0; e = edges_[e].next) {
        const Edge& edge = edges_[e];
        if (edge.capacity <= 0 || dist_[u] + edge.cost >= dist_[edge.to]) continue;
        dist_[edge.to] = dist_[u] + edge.cost;
        via_[edge.to] = e;
        if (!queued_[edge.to]) {
          queued_[edge.to] = 1;
          queue_[qt] = edge.to;
          qt = (qt + 1) % qcap;
        }
      }
    }
    if (dist_[1] == INT_MAX) break;
    // Walks from the sink back to the source: via_ holds the edge that reached a node, and that
    // edge's reverse points to the node before it.
    for (int v = 1; v != 0;) {
      const int e = via_[v];
      edges_[e].capacity -= 1;
      edges_[e ^ 1].capacity += 1;
      v = edges_[e ^ 1].to;
    }
  }
  for (int k = 0; k < kTracks; ++k) {
    for (int e = head_[2 + k]; e >= 0; e = edges_[e].next) {
      const Edge& edge = edges_[e];
      // A used-up forward edge to a point is a match. The test on edge.to skips the reverse of the
      // track's source edge, which is in the same list.
      if (edge.to >= point_base && (e & 1) == 0 && edge.capacity == 0) {
        const int p = edge.to - point_base;
        track_point_[k] = p;
        point_track_[p] = k;
      }
    }
  }
}

// Takes the point from a track when one with a higher counter is less than two pitches away. The
// counter is 0 until the down record and 10 after it, so only tracks not yet reported down can
// lose their point. An older track without a match is judged by its last record. The freed point
// opens no track in this frame, as new tracks were assigned earlier.
void TouchTracker::DropDuplicates() {
  for (int k = 0; k < kTracks; ++k) {
    if (track_point_[k] < 0 || tracks_[k].report_counter >= 8) continue;
    const TrackPoint& mine = points_[track_point_[k]];
    for (int o = 0; o < kTracks; ++o) {
      const Track& older = tracks_[o];
      if (o == k || older.state == 255 || older.state == 0 || older.report_counter <= tracks_[k].report_counter)
        continue;
      const TrackPoint& there = track_point_[o] >= 0 ? points_[track_point_[o]] : older.record;
      const double dx = mine.x - there.x, dy = mine.y - there.y;
      if (dx * dx + dy * dy < 4.0 * kPitch * kPitch) {
        point_track_[track_point_[k]] = -1;
        track_point_[k] = -1;
        break;
      }
    }
  }
}

ScanCoverage TouchTracker::CoverageOf(const PanelParams& params, OffsetRange x, OffsetRange y) {
  // Offsets run from -(k / 2) to k - 1 - k / 2: k = 5 gives -2..2, k = 4 gives -2..1. The range is
  // cut to these; no offset left gives 0, one gives 1, more give 2.
  auto of = [](int k, OffsetRange r) {
    const int lo = std::max(r.lo, -(k / 2)), hi = std::min(r.hi, k - 1 - k / 2);
    if (lo > hi) return 0;
    return lo < hi ? 2 : 1;
  };
  return ScanCoverage{of(params.kX, x), of(params.kY == 0 ? 1 : params.kY, y)};
}

bool TouchTracker::Supported(const TrackPoint& p) const {
  const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
  int on_x = 0, on_y = 0;
  for (int i = 0; i < shadow_count_x_; ++i) {
    const ShadowRun& r = shadows_x_[i];
    // Follows the slant back to the receiver edge, where runs are measured. A run 1000 to 1100
    // with shift 400 covers 1200 to 1300 at half the Y length; x = 1250 there gives 1250 - 200 =
    // 1050, inside.
    const float at = x - r.shift * y / length_y_;
    on_x += at >= r.start && at < r.end;
  }
  for (int i = 0; i < shadow_count_y_; ++i) {
    const ShadowRun& r = shadows_y_[i];
    const float at = y - r.shift * (length_x_ - x) / length_x_;
    on_y += at >= r.start && at < r.end;
  }
  auto enough = [](int on, int coverage) { return coverage == 2 ? on > 1 : coverage == 1 ? on > 0 : true; };
  if (!enough(on_x, coverage_.x) || !enough(on_y, coverage_.y)) return false;
  // With slanted channels on both axes, 2 + 2 hits are too few and 3 + 2 are enough.
  return coverage_.x < 2 || coverage_.y < 2 || on_x + on_y > 4;
}

// Judges points by group, so a point with poor shadow support can survive beside supported
// neighbours. Two members with one supported score 2 - 1 = 1 and stay; three with one supported
// score 0 and are all rejected.
void TouchTracker::GroupPass(const PanelParams& params, float) {
  struct Group {
    float x, y;
    int members;
    int score;
    int member[kMaxMembers];
  };
  Group groups[kMaxGroups];
  int count = 0;
  for (int k = 0; k < kTracks; ++k) {
    if (track_point_[k] < 0) continue;
    const TrackPoint& p = points_[track_point_[k]];
    Group* joined = nullptr;
    for (int g = 0; g < count && !joined; ++g) {
      const double dx = p.x - groups[g].x, dy = p.y - groups[g].y;
      if (dx * dx + dy * dy < 2000.0 * 2000.0 && groups[g].members < kMaxMembers) joined = &groups[g];
    }
    if (!joined) {
      if (count >= kMaxGroups) continue;
      joined = &groups[count++];
      *joined = Group{static_cast<float>(p.x), static_cast<float>(p.y), 0, 0, {}};
    }
    joined->member[joined->members++] = k;
    joined->score += Supported(p) ? 2 : -1;
  }
  const float lx = static_cast<float>(params.LengthX()), ly = static_cast<float>(params.LengthY());
  for (int g = 0; g < count; ++g) {
    Group& group = groups[g];
    const float ex = std::min(group.x, lx - group.x), ey = std::min(group.y, ly - group.y);
    const bool near_edge = ex < 3000 || ey < 2500 || ex + ey < 4000;
    group.score = std::min(group.score, (near_edge ? 10 : 5) * group.members);
    if (near_edge && group.members == 5) group.score *= 2;
    if (group.score <= 0)
      for (int m = 0; m < group.members; ++m) rejected_[group.member[m]] = true;
  }
}

// Exchanging points uncrosses two moves but may cross one of them with a third, so passes repeat
// until nothing changes or the limit is reached. Only track_point_ is swapped; point_track_ is out
// of step afterwards, and the later steps do not read it.
void TouchTracker::FixCrossings() {
  int live = 0;
  for (const Track& t : tracks_) live += t.state == 3;
  for (int pass = 0; pass < live; ++pass) {
    bool swapped = false;
    for (int i = 0; i < kTracks; ++i) {
      if (tracks_[i].state != 3 || track_point_[i] < 0) continue;
      for (int j = i + 1; j < kTracks; ++j) {
        if (tracks_[j].state != 3 || track_point_[j] < 0) continue;
        const Track &a = tracks_[i], &b = tracks_[j];
        const TrackPoint &pa = points_[track_point_[i]], &pb = points_[track_point_[j]];
        if (Cross(float(a.record.x), float(a.record.y), float(pa.x), float(pa.y), float(b.record.x),
                  float(b.record.y), float(pb.x), float(pb.y))) {
          std::swap(track_point_[i], track_point_[j]);
          swapped = true;
        }
      }
    }
    if (!swapped) break;
  }
}

void TouchTracker::ClampToArea(TrackPoint& p) const {
  p.x = static_cast<int32_t>(std::clamp(static_cast<float>(p.x), area_[0], area_[1]));
  p.y = static_cast<int32_t>(std::clamp(static_cast<float>(p.y), area_[2], area_[3]));
}

SlotReport TouchTracker::UpdateSlotReport(int slot) const {
  const Track& t = tracks_[slot];
  switch (t.state) {
    case 255:
    case 1: return SlotReport::kNone;
    case 0: return SlotReport::kLifted;
    default: return t.report_counter == 0 ? SlotReport::kDown : SlotReport::kMoving;
  }
}

int TouchTracker::TrackFrame(const FixedList<PointCandidate>& candidates, const PanelParams& params, double dt,
                             uint8_t* packet, ScanCoverage coverage) {
  length_x_ = static_cast<float>(params.LengthX());
  length_y_ = static_cast<float>(params.LengthY());
  coverage_ = coverage;
  // A pause longer than 24 ms counts as 24, in the matching and in the velocities.
  const float t = static_cast<float>(std::min(dt, 24.0));

  // 1. Points from the candidates.
  point_count_ = 0;
  for (const PointCandidate& c : candidates) {
    if (point_count_ >= kMaxPoints) break;
    points_[point_count_++] =
        TrackPoint{static_cast<int32_t>(c.x), static_cast<int32_t>(c.y), c.area, c.height, c.width, c.priority};
  }
  // The steps below rely on this order: ordinary points stand last with the smallest at the end,
  // where they can be cut off, and stronger points get the free slots first.
  std::stable_sort(points_, points_ + point_count_, [](const TrackPoint& a, const TrackPoint& b) {
    if (std::abs(a.priority) != std::abs(b.priority)) return std::abs(a.priority) > std::abs(b.priority);
    return a.area > b.area;
  });
  if (point_count_ >= 2) {
    // Of areas 900, 450 and 300, all with priority 0, only 900 stays. A lone point is exempt from
    // the minimum and goes only if its area is negative.
    while (point_count_ > 0 && points_[point_count_ - 1].priority == 0 &&
           points_[point_count_ - 1].area < kMinimumArea)
      --point_count_;
  } else if (point_count_ == 1 && points_[0].area < 0) {
    point_count_ = 0;
  }

  // 2.-3. Matching.
  std::fill(point_track_, point_track_ + kMaxPoints, -1);
  std::fill(track_point_, track_point_ + kTracks, -1);
  std::fill(rejected_, rejected_ + kTracks, false);
  MatchTracks(true, t);
  MatchTracks(false, t);

  // 4. New tracks in free slots.
  int next = 0;
  // A lost track has state 0, not 255, so its slot is not reused before its lifted record is out.
  // A point with negative priority can continue a track but not open one.
  for (int k = 0; k < kTracks; ++k) {
    if (tracks_[k].state != 255) continue;
    while (next < point_count_ && (point_track_[next] >= 0 || points_[next].priority < 0)) ++next;
    if (next >= point_count_) break;
    track_point_[k] = next;
    point_track_[next] = k;
  }

  // 5.-6.
  DropDuplicates();
  GroupPass(params, t);
  FixCrossings();

  // 7.-8. End, advance and move the tracks; clamp into the active area.
  area_[0] = static_cast<float>(params.marginXLow), area_[1] = length_x_ - params.marginXHigh;
  area_[2] = static_cast<float>(params.marginYLow), area_[3] = length_y_ - params.marginYHigh;
  for (int k = 0; k < kTracks; ++k) {
    Track& tr = tracks_[k];
    if (tr.state == 0) continue;  // waits for its lifted record
    if (track_point_[k] < 0 || rejected_[k]) {
      // A track lost in state 1 was not reported yet, so it is freed without a lifted record.
      if (tr.state == 1) tr = Track{};
      else if (tr.state != 255) tr.state = 0;
      continue;
    }
    const TrackPoint& p = points_[track_point_[k]];
    if (tr.state == 255) {
      tr = Track{};
      tr.state = 1;
    } else {
      float a, mx, my;
      // Called for mx and my only. The gate is not applied again, so a point exchanged by
      // FixCrossings is taken whatever its acceleration.
      Acceleration(tr, p, t, &a, &mx, &my);
      const float vx = (p.x - tr.record.x) / t, vy = (p.y - tr.record.y) / t;
      // Measured against the old velocity, so this must come before vx and vy are overwritten.
      tr.ax = (mx / t - tr.vx) / t;
      tr.ay = (my / t - tr.vy) / t;
      tr.vx = vx;
      tr.vy = vy;
      tr.state = static_cast<uint8_t>(std::min(tr.state + 1, 3));
    }
    tr.record = p;
    ClampToArea(tr.record);
    tr.attribute = AttributeForPriority(p.priority);
  }

  // 10. Reports and records: lifted, then down, then moving, at most 19.
  for (int k = 0; k < kOutputSlots; ++k)
    if (tracks_[k].state == 1) {
      tracks_[k].first = tracks_[k].record;
      tracks_[k].first_attribute = tracks_[k].attribute;
    }
  SlotReport reports[kOutputSlots];
  // Looked up before any record is written: a down record sets the counter to 10, and a later
  // lookup would report the same slot as moving in the same packet.
  for (int k = 0; k < kOutputSlots; ++k) reports[k] = UpdateSlotReport(k);
  int records = 0;
  for (SlotReport wanted : {SlotReport::kLifted, SlotReport::kDown, SlotReport::kMoving}) {
    for (int k = 0; k < kOutputSlots && records < PANELMATH_MAX_POINT_RECORDS; ++k) {
      if (reports[k] != wanted) continue;
      Track& tr = tracks_[k];
      const TrackPoint& r = wanted == SlotReport::kDown ? tr.first : tr.record;
      const uint8_t attribute = wanted == SlotReport::kDown ? tr.first_attribute : tr.attribute;
      // Record n starts at 6 + 16 * n, so the third begins at byte 38 and 19 records end before
      // byte 310.
      uint8_t* at = packet + 6 + 16 * records++;
      uint16_t scaled[4];
      ToPanelScale(params, static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                   static_cast<float>(r.height), scaled);
      // Attribute 6 gives 0x67 for a down or moving record and 0x64 for a lifted one.
      at[0] = static_cast<uint8_t>((attribute & 0x0F) << 4 | (wanted == SlotReport::kLifted ? 4 : 7));
      at[1] = static_cast<uint8_t>(k);
      for (int i = 0; i < 4; ++i) PutU16(at + 2 + 2 * i, scaled[i]);
      std::fill(at + 10, at + 16, uint8_t{0});
      if (wanted == SlotReport::kLifted) {
        // Freed only once its record is written, so a lifted touch that did not fit keeps its slot
        // for the next packet.
        tr = Track{};
      } else if (wanted == SlotReport::kDown) {
        tr.report_counter = 10;
      }
    }
  }
  // Tracks beyond the output slots are tracked but never reported.
  for (int k = kOutputSlots; k < kTracks; ++k) {
    // No record is written for these slots, so the changes that go with one are made here;
    // otherwise a lost track would hold its slot for good.
    if (tracks_[k].state == 0) tracks_[k] = Track{};
    else if (tracks_[k].state >= 2 && tracks_[k].report_counter == 0) tracks_[k].report_counter = 10;
  }
  return records;
}

}  // namespace panelmath
