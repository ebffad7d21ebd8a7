// The palm matcher: the tracker's match hook for algorithm 4 and its building blocks.
#include "tracking/PalmMatching.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "records/FingerMotion.h"

namespace touchlib {

namespace {

// cos(60 degrees) as the matcher has always computed it, in double precision.
const double kCosLimit = std::cos(1.04719755);
constexpr double kSqrt3Half = 0.8660254037844386;
constexpr float kDegreesPerRadian = 57.29582595825195f;
constexpr float kRadiansPerDegree = 0.017453279f;
constexpr double kCentreGuard = 0.001;
constexpr size_t kCarriedFingers = 5;

// Four lanes side by side: the vector types compile to SSE on x86-64 (and to the like
// elsewhere). The matcher tests every pair of groups, and every blob against a growing
// cluster; whether two boxes are near is a coin toss that a branch would mostly
// mispredict, and the lane forms below have none. Each lane computes exactly what the
// branchy scalar form did (ordered comparisons: a NaN compares false, as there); the
// clustering test compares the two on random boxes.
using Float4 = float __attribute__((vector_size(16)));
using Mask4 = int32_t __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

Float4 Splat(float v) { return Float4{v, v, v, v}; }

// Gap between two spans on one axis in each lane: lo_a - hi_b when positive, else
// lo_b - hi_a when positive, else 0 (they overlap).
Float4 SpanGap4(Float4 lo_a, Float4 hi_a, Float4 lo_b, Float4 hi_b) {
  const Float4 zero = {};
  const Float4 before = lo_a - hi_b;
  const Float4 after = lo_b - hi_a;
  const Float4 second = after > zero ? after : zero;
  return before > zero ? before : second;
}

// Boxes stored by side, padded to whole blocks of four with zero boxes.
struct BoxColumns {
  std::vector<float> left;
  std::vector<float> top;
  std::vector<float> right;
  std::vector<float> bottom;

  void Reset(size_t count) {
    const size_t padded = (count + kLanes - 1) / kLanes * kLanes;
    for (std::vector<float>* side : {&left, &top, &right, &bottom}) side->assign(padded, 0.0f);
  }
  void Set(size_t k, float l, float t, float r, float b) {
    left[k] = l;
    top[k] = t;
    right[k] = r;
    bottom[k] = b;
  }
  size_t blocks() const { return left.size() / kLanes; }
};

Float4 Load4(const float* side, size_t block) {
  Float4 v;
  std::memcpy(&v, side + block * kLanes, sizeof v);
  return v;
}

// One box in every lane, with the radius, to test against blocks of boxes.
struct SplatBox {
  Float4 left;
  Float4 top;
  Float4 right;
  Float4 bottom;
  Float4 radius;

  SplatBox(float radius_value, float l, float t, float r, float b)
      : left(Splat(l)), top(Splat(t)), right(Splat(r)), bottom(Splat(b)),
        radius(Splat(radius_value)) {}
};

// The sides of `boxes` as plain pointers (read in a loop that also stores bytes, which
// could otherwise alias them).
struct BoxSides {
  const float* left;
  const float* top;
  const float* right;
  const float* bottom;

  explicit BoxSides(const BoxColumns& boxes)
      : left(boxes.left.data()), top(boxes.top.data()), right(boxes.right.data()),
        bottom(boxes.bottom.data()) {}
};

// Bit k (k < 4) is set when box 4 * block + k of `sides` and `box` lie closer than the
// radius on their larger axis gap (the block's box taken as span a).
[[gnu::always_inline]] inline uint32_t NearBits(const BoxSides& sides, size_t block,
                                                const SplatBox& box) {
  const Float4 gx = SpanGap4(Load4(sides.left, block), Load4(sides.right, block), box.left,
                             box.right);
  const Float4 gy = SpanGap4(Load4(sides.top, block), Load4(sides.bottom, block), box.top,
                             box.bottom);
  const Float4 g = gx < gy ? gy : gx;  // std::max(gx, gy)
  const Mask4 near = box.radius > g;
  return static_cast<uint32_t>((near[0] & 1) | (near[1] & 2) | (near[2] & 4) | (near[3] & 8));
}

bool Protected(const CFinger& f) { return f.state == 1 || f.state == 3; }

float Dot(UnitVector a, UnitVector b) { return a.x * b.x + a.y * b.y; }

float MeanArea(const FingerList& fingers) {
  if (fingers.empty()) return 0;
  float sum = 0;
  for (const CFinger& f : fingers) sum += f.area;
  return sum / static_cast<float>(fingers.size());
}

// Selection sort by `key` ascending; the first of equal minima is taken.
template <typename Key>
void SelectionSort(FingerList& fingers, Key key) {
  for (size_t i = 0; i + 1 < fingers.size(); ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < fingers.size(); ++j) {
      if (key(fingers[j]) < key(fingers[best])) best = j;
    }
    if (best != i) std::swap(fingers[i], fingers[best]);
  }
}

void RemoveAt(FingerList& fingers, size_t index) {
  fingers.erase(fingers.begin() + static_cast<std::ptrdiff_t>(index));
}

// Removes the finger at `index` unless its blob state protects it.
bool RemoveUnprotected(FingerList& fingers, size_t index) {
  if (Protected(fingers[index])) return false;
  RemoveAt(fingers, index);
  return true;
}

}  // namespace

// ---- free building blocks ----------------------------------------------------------

void ClusterBlobsByGap(const BlobList& blobs, double radius,
                       std::vector<std::vector<uint32_t>>& clusters, BlobList& cluster_blobs) {
  // The lists are refilled in place: each member list and cluster blob keeps its
  // memory for the next call (a caller that keeps them allocates nothing per frame).
  size_t count = 0;
  auto next_cluster = [&]() -> std::vector<uint32_t>& {
    if (count == clusters.size()) clusters.emplace_back();
    if (count == cluster_blobs.size()) cluster_blobs.emplace_back();
    std::vector<uint32_t>& members = clusters[count++];
    members.clear();
    return members;
  };
  if (blobs.size() == 1) {
    next_cluster().push_back(0);
    cluster_blobs[0] = blobs[0];
  } else if (!blobs.empty()) {
    const float near_radius = static_cast<float>(radius);
    // Kept by the thread with their memory, as the caller keeps the two result lists.
    thread_local std::vector<uint8_t> visited;
    thread_local BoxColumns boxes;
    thread_local std::vector<uint32_t> open;  // per block: a bit per blob not yet taken
    visited.assign(blobs.size(), 0);
    boxes.Reset(blobs.size());
    open.assign(boxes.blocks(), (1u << kLanes) - 1);
    for (size_t k = 0; k < blobs.size(); ++k) {
      const CBlob& blob = blobs[k];
      boxes.Set(k, blob.box_left, blob.box_top, blob.box_right, blob.box_bottom);
    }
    if (blobs.size() % kLanes != 0) open.back() = (1u << (blobs.size() % kLanes)) - 1;
    auto take = [&](size_t k) {
      visited[k] = 1;
      open[k / kLanes] &= ~(1u << (k % kLanes));
    };
    // The first blob from `from` on that is not yet taken and lies near the box
    // (l, t, r, b); blobs.size() when there is none.
    const BoxSides sides(boxes);
    auto next_near = [&](size_t from, float l, float t, float r, float b) {
      const SplatBox box(near_radius, l, t, r, b);
      uint32_t from_bits = ~((1u << (from % kLanes)) - 1);
      for (size_t block = from / kLanes; block < boxes.blocks(); ++block) {
        const uint32_t bits = open[block] & from_bits & NearBits(sides, block, box);
        if (bits != 0) return block * kLanes + static_cast<size_t>(std::countr_zero(bits));
        from_bits = ~0u;
      }
      return blobs.size();
    };
    size_t unvisited = blobs.size();
    size_t seed = 0;
    while (unvisited > 0) {
      while (visited[seed]) ++seed;
      std::vector<uint32_t>& members = next_cluster();
      members.push_back(static_cast<uint32_t>(seed));
      take(seed);
      --unvisited;
      float l = blobs[seed].box_left;
      float t = blobs[seed].box_top;
      float r = blobs[seed].box_right;
      float b = blobs[seed].box_bottom;
      bool joined = true;  // the seed counts
      while (joined && unvisited > 0) {
        // One scan in blob order; a blob that joins widens the box for the rest of it.
        // Every blob up to the seed is taken, so the scan starts after it.
        joined = false;
        for (size_t k = next_near(seed + 1, l, t, r, b); k < blobs.size();
             k = next_near(k + 1, l, t, r, b)) {
          const CBlob& blob = blobs[k];
          l = std::min(l, blob.box_left);
          t = std::min(t, blob.box_top);
          r = std::max(r, blob.box_right);
          b = std::max(b, blob.box_bottom);
          take(k);
          --unvisited;
          members.push_back(static_cast<uint32_t>(k));
          joined = true;
        }
      }
      CBlob& cluster = cluster_blobs[count - 1];
      cluster = CBlob{};  // a new blob (moved in: no list is copied)
      cluster.box_left = l;
      cluster.box_top = t;
      cluster.box_right = r;
      cluster.box_bottom = b;
      cluster.x = (l + r) / 2;
      cluster.y = (t + b) / 2;
    }
  }
  clusters.resize(count);
  cluster_blobs.resize(count);
}

namespace {

// UpdateGroupBox over n fingers, finger(k) giving the k-th.
template <typename FingerAt>
void GroupBoxOf(size_t n, FingerAt finger, PalmGroup& group) {
  if (n == 0) return;
  float l = finger(0).x;
  float r = finger(0).x;
  float t = finger(0).y;
  float b = finger(0).y;
  for (size_t k = 0; k < n; ++k) {
    const CFinger& f = finger(k);
    l = std::min(l, f.box_left);
    t = std::min(t, f.box_top);
    r = std::max(r, f.box_right);
    b = std::max(b, f.box_bottom);
  }
  group.box_left = l;
  group.box_top = t;
  group.box_right = r;
  group.box_bottom = b;
  group.center_x = (l + r) / 2;
  group.center_y = (t + b) / 2;
}

}  // namespace

void UpdateGroupBox(const FingerList& fingers, PalmGroup& group) {
  GroupBoxOf(fingers.size(), [&](size_t k) -> const CFinger& { return fingers[k]; }, group);
}

void UpdateGroupBox(const FingerList& fingers, const std::vector<uint32_t>& members,
                    PalmGroup& group) {
  GroupBoxOf(members.size(), [&](size_t k) -> const CFinger& { return fingers[members[k]]; },
             group);
}

UnitVector UnitDirection(const CFinger& a, const CFinger& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  if (d < 1e-4f) return {};
  return {dx / d, dy / d};
}

float FingerDistance(const CFinger& a, const CFinger& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

void SortFingersByX(FingerList& fingers) {
  SelectionSort(fingers, [](const CFinger& f) { return f.x; });
}

bool IsRectangularQuad(FingerList four) {
  if (four.size() < 4) return false;
  if ((four[3].y > four[2].y) == (four[1].y > four[0].y)) std::swap(four[2], four[3]);
  for (size_t corner = 1; corner <= 3; ++corner) {
    const CFinger& before = four[corner - 1];
    const CFinger& at = four[corner];
    const CFinger& after = four[(corner + 1) % 4];
    const float dot = Dot(UnitDirection(before, at), UnitDirection(at, after));
    if (std::fabs(dot) > kCosLimit) return false;
  }
  return true;
}

void TrimArcEnds(FingerList& w, const PalmGroup& group) {
  if (w.size() < 3) return;
  float dx = 0;
  float dy = -1;  // projection grows the higher a finger lies on the screen
  bool sorted = false;
  if (group.box_bottom - group.box_top > group.box_right - group.box_left && w.size() > 4) {
    int left = 0;
    int right = 0;
    float left_area = 0;
    float right_area = 0;
    for (const CFinger& f : w) {
      if (f.x < group.center_x) {
        ++left;
        left_area += f.area;
      } else {
        ++right;
        right_area += f.area;
      }
    }
    if (std::abs(left - right) >= 3) {
      dx = left_area > right_area ? -1.0f : 1.0f;
      dy = 0;
      SelectionSort(w, [](const CFinger& f) { return f.y; });
      sorted = true;
    }
  }
  if (!sorted) SortFingersByX(w);
  auto projection = [&](const CFinger& f) { return f.x * dx + f.y * dy; };
  const UnitVector along{dx, dy};

  // An end finger bent off a rectangle of four: drop the lower of the inner two, then
  // the higher of the outer two.
  auto trim_quad = [&](size_t inner_a, size_t inner_b) {
    const size_t low = projection(w[inner_a]) < projection(w[inner_b]) ? inner_a : inner_b;
    RemoveUnprotected(w, low);
  };
  if (w.size() >= 4 && IsRectangularQuad(FingerList(w.begin(), w.begin() + 4))) {
    trim_quad(2, 3);
    const size_t high = projection(w[0]) > projection(w[1]) ? 0 : 1;
    RemoveUnprotected(w, high);
    return;
  }
  if (projection(w[0]) > projection(w[1])) std::swap(w[0], w[1]);
  {
    const UnitVector u = UnitDirection(w[1], w[0]);
    const UnitVector v = UnitDirection(w[1], w[2]);
    const float uv = Dot(u, v);
    if (uv > 0 && uv < 0.5f && Dot(u, along) < -kSqrt3Half && RemoveUnprotected(w, 1)) return;
  }
  const size_t n = w.size();
  if (n >= 4 && IsRectangularQuad(FingerList(w.end() - 4, w.end()))) {
    trim_quad(n - 4, n - 3);
    const size_t m = w.size();
    const size_t high = projection(w[m - 2]) > projection(w[m - 1]) ? m - 2 : m - 1;
    RemoveUnprotected(w, high);
    return;
  }
  if (projection(w[n - 1]) > projection(w[n - 2])) std::swap(w[n - 1], w[n - 2]);
  const UnitVector u = UnitDirection(w[n - 2], w[n - 1]);
  const UnitVector v = UnitDirection(w[n - 2], w[n - 3]);
  const float uv = Dot(u, v);
  if (uv > 0 && uv < 0.5f && Dot(u, along) > -kSqrt3Half) RemoveUnprotected(w, n - 2);
}

void OrderByDirectionWalk(FingerList& fingers, std::vector<float>& cosines) {
  cosines.clear();
  const size_t n = fingers.size();
  if (n < 3) return;
  size_t start = 0;
  for (size_t k = 1; k < n; ++k) {
    if (fingers[k].x < fingers[start].x) start = k;
  }
  std::vector<uint8_t> visited(n, 0);
  std::vector<size_t> order;
  order.reserve(n);
  UnitVector direction{0, 1};
  size_t current = start;
  while (true) {
    float best = -1.0f;
    size_t chosen = n;
    UnitVector chosen_direction;
    for (size_t k = 0; k < n; ++k) {
      if (k == current) continue;
      const UnitVector u = UnitDirection(fingers[current], fingers[k]);
      const float dot = Dot(u, direction);
      // The first candidate is taken even at -1, so that the walk always moves on.
      if (chosen == n || dot > best) {
        best = dot;
        chosen = k;
        chosen_direction = u;
      }
    }
    order.push_back(current);
    cosines.push_back(best);
    direction = chosen_direction;
    visited[current] = 1;
    if (chosen == n || visited[chosen] || order.size() == n || chosen == start) break;
    current = chosen;
  }
  FingerList walked;
  walked.reserve(order.size());
  for (size_t k : order) walked.push_back(std::move(fingers[k]));
  fingers = std::move(walked);
  cosines.erase(cosines.begin());
  if (fingers.size() >= 2) {
    cosines.push_back(Dot(UnitDirection(fingers[0], fingers[1]),
                          UnitDirection(fingers.back(), fingers[0])));
  }
}

float MeanAngleAroundCentre(const FingerList& fingers, float cx, float cy) {
  if (fingers.empty()) return 0;
  float sum = 0;
  for (const CFinger& f : fingers) {
    const float dx = f.x - cx;
    const float dy = f.y - cy;
    float angle;
    if (dy == 0) {
      angle = dx < 0 ? 180.0f : 0.0f;
    } else if (dx == 0) {
      angle = dy < 0 ? 90.0f : 270.0f;
    } else {
      // Rounding can put s a hair beyond 1; clamped, it never makes a NaN.
      const float s = std::clamp(dy / std::sqrt(dx * dx + dy * dy), -1.0f, 1.0f);
      const float b = std::atan(std::sqrt(1 - s * s) / s) * kDegreesPerRadian;
      if (dx > 0 && dy > 0) {
        angle = b + 270;
      } else if (dx > 0) {
        angle = b + 90;
      } else if (dy < 0) {
        angle = 90 - b;
      } else {
        angle = 270 - b;
      }
    }
    sum += angle;
  }
  return sum / static_cast<float>(fingers.size());
}

void CarryConstellation(const FingerList& previous, FingerList& current, MatchList& match,
                        int32_t& count, float previous_x, float previous_y, float current_x,
                        float current_y) {
  if (static_cast<double>(current_x) < kCentreGuard || static_cast<double>(current_y) < kCentreGuard) {
    return;
  }
  float a = 0;
  if (previous.size() == 2) {
    a = MeanAngleAroundCentre(previous, previous_x, previous_y) -
        MeanAngleAroundCentre(current, current_x, current_y);
    if (a < -90) {
      a += 180;
    } else if (a > 90) {
      a -= 180;
    }
  }
  const bool turn = previous.size() == 2 && current.size() == 2;
  const float radians = a * kRadiansPerDegree;
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  FingerList carried;
  const size_t n = std::min(previous.size(), kCarriedFingers);
  carried.reserve(n);
  match.assign(n, -1);
  for (size_t k = 0; k < n; ++k) {
    CFinger copy = previous[k];
    float x = copy.predicted_x;
    float y = copy.predicted_y;
    if (turn) {
      const float dx = x - current_x;
      const float dy = y - current_y;
      x = dx * c - dy * s + current_x;
      y = dx * s + dy * c + current_y;
    }
    const float mx = x - copy.x;
    const float my = y - copy.y;
    copy.x = x;
    copy.y = y;
    copy.box_left += mx;
    copy.box_right += mx;
    copy.box_top += my;
    copy.box_bottom += my;
    copy.age = 0;
    carried.push_back(std::move(copy));
    match[k] = static_cast<int32_t>(k);
  }
  current = std::move(carried);
  count = static_cast<int32_t>(previous.size());
}

// ---- tracker members ---------------------------------------------------------------

PalmGroupList CBlobTracker::BuildPalmGroups(const BlobList& blobs) {
  PalmGroupList groups;
  FillPalmGroups(blobs, groups);
  return groups;
}

void CBlobTracker::FillPalmGroups(const BlobList& blobs, PalmGroupList& groups) {
  std::vector<std::vector<uint32_t>>& clusters = palm_clusters_;
  BlobList& cluster_blobs = palm_cluster_blobs_;
  ClusterBlobsByGap(blobs, config_.palm_group_radius, clusters, cluster_blobs);
  groups.resize(clusters.size());
  for (size_t k = 0; k < clusters.size(); ++k) {
    PalmGroup& g = groups[k];
    // A new group, its lists swapped in: the old lists go back to the cluster lists
    // with their memory.
    std::vector<uint32_t> members = std::move(g.members);
    CBlob cluster_blob = std::move(g.cluster_blob);
    g = PalmGroup{};
    g.members = std::move(members);
    g.cluster_blob = std::move(cluster_blob);
    g.members.swap(clusters[k]);
    std::swap(g.cluster_blob, cluster_blobs[k]);
  }
}

void CBlobTracker::AppendGroupHistory(PalmGroupList groups) {
  group_history_.push_back(std::move(groups));
  while (group_history_.size() > kHistoryDepth) {
    // The oldest list, with its groups' memory, becomes the next frame's group list.
    if (spare_groups_.empty()) spare_groups_ = std::move(group_history_.front());
    group_history_.pop_front();
  }
}

void CBlobTracker::AppendFingerGroups() {
  PalmGroupList groups = BuildPalmGroups(current_blobs_);
  for (PalmGroup& g : groups) {
    FingerList members;
    for (uint32_t m : g.members) {
      if (m < current_fingers_.size()) members.push_back(current_fingers_[m]);
    }
    UpdateGroupBox(members, g);
  }
  AppendGroupHistory(std::move(groups));
}

void CBlobTracker::CollectLinkedGroups(std::vector<uint32_t>& current,
                                       std::vector<uint32_t>& previous, LinkMatrix& links,
                                       size_t row, size_t column) {
  // The depth-first walk with an explicit stack (a worst frame links thousands of
  // groups): each frame first takes the links of its column, then those of its row,
  // and resumes where it left off after a deeper frame returns.
  struct Frame {
    size_t row;
    size_t column;
    bool in_row;  // scanning the row (after the column)
    size_t next;
  };
  // Kept by the thread with its memory.
  thread_local std::vector<Frame> stack;
  stack.assign(1, Frame{row, column, false, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.in_row) {
      while (f.next < links.rows && links.at(f.next, f.column) != 1) ++f.next;
      if (f.next < links.rows) {
        const size_t r = f.next++;
        links.at(r, f.column) = 0;
        previous.push_back(static_cast<uint32_t>(r));
        const size_t c = f.column;
        stack.push_back({r, c, false, 0});  // invalidates f
        continue;
      }
      f.in_row = true;
      f.next = 0;
    }
    while (f.next < links.columns && links.at(f.row, f.next) != 1) ++f.next;
    if (f.next < links.columns) {
      const size_t c = f.next++;
      links.at(f.row, c) = 0;
      current.push_back(static_cast<uint32_t>(c));
      const size_t r = f.row;
      stack.push_back({r, c, false, 0});
      continue;
    }
    stack.pop_back();
  }
}

void CBlobTracker::MatchPalm() {
  PalmGroupList groups = std::move(spare_groups_);
  spare_groups_.clear();
  FillPalmGroups(current_blobs_, groups);
  // Neither history changes until the groups are appended at the end of the frame.
  static const PalmGroupList kNoGroups;
  const PalmGroupList& previous_groups = group_history_.empty() ? kNoGroups : group_history_.back();
  CommitFrame();
  const FingerList& previous_fingers = finger_history_.back();

  for (PalmGroup& g : groups) UpdateGroupBox(current_fingers_, g.members, g);

  // Links between the previous and the current groups, in a buffer kept between frames.
  LinkMatrix& links = palm_links_;
  links.rows = previous_groups.size();
  links.columns = groups.size();
  links.cells.assign(links.rows * links.columns, 0);
  std::vector<uint32_t>& row_links = palm_row_links_;
  std::vector<uint32_t>& column_links = palm_column_links_;
  std::vector<uint32_t>& row_link = palm_row_link_;
  row_links.assign(links.rows, 0);
  column_links.assign(links.columns, 0);
  row_link.resize(links.rows);
  // Kept by the thread with its memory.
  thread_local BoxColumns boxes;
  boxes.Reset(groups.size());
  for (size_t j = 0; j < groups.size(); ++j) {
    const PalmGroup& c = groups[j];
    boxes.Set(j, c.box_left, c.box_top, c.box_right, c.box_bottom);
  }
  const float radius = static_cast<float>(config_.palm_group_radius);
  const size_t tail = groups.size() % kLanes;
  const uint32_t last_block_bits = tail == 0 ? (1u << kLanes) - 1 : (1u << tail) - 1;
  const BoxSides sides(boxes);
  const size_t blocks = boxes.blocks();
  uint32_t* columns_linked = column_links.data();
  for (size_t i = 0; i < links.rows; ++i) {
    const PalmGroup& p = previous_groups[i];
    const SplatBox box(radius, p.box_left, p.box_top, p.box_right, p.box_bottom);
    uint8_t* row = links.cells.data() + i * links.columns;
    uint32_t count = 0;
    uint32_t last = 0;
    for (size_t block = 0; block < blocks; ++block) {
      uint32_t bits = NearBits(sides, block, box);
      if (block + 1 == blocks) bits &= last_block_bits;  // not the padding
      for (; bits != 0; bits &= bits - 1) {
        const size_t j = block * kLanes + static_cast<size_t>(std::countr_zero(bits));
        row[j] = 1;
        ++count;
        ++columns_linked[j];
        last = static_cast<uint32_t>(j);
      }
    }
    row_links[i] = count;
    row_link[i] = last;
  }

  std::vector<uint8_t>& taken = palm_taken_;
  taken.assign(groups.size(), 0);
  FingerList& out = palm_out_;
  ClearKeeping(out);
  std::vector<uint32_t>& out_groups = palm_out_groups_;
  out_groups.clear();
  std::vector<uint32_t>& component_previous = palm_component_previous_;
  std::vector<uint32_t>& component_current = palm_component_current_;
  // Components in scan order. Taking a component only clears links, so the next one
  // is never before the cell where the last one was found.
  for (size_t i = 0; i < links.rows; ++i) {
    if (row_links[i] == 0) continue;
    // A row of one link needs no scan: that link is the only cell the scan could find.
    const size_t from = row_links[i] == 1 ? row_link[i] : 0;
    const size_t to = row_links[i] == 1 ? from + 1 : links.columns;
    for (size_t j = from; j < to; ++j) {
      if (links.at(i, j) != 1) continue;
      links.at(i, j) = 0;
      component_current.assign(1, static_cast<uint32_t>(j));
      component_previous.assign(1, static_cast<uint32_t>(i));
      // A component takes every link of each row and column it reaches, so a link
      // still set lies in a row and a column no component has touched, whose counts
      // are as built. When both are 1 the link is a component of its own.
      if (row_links[i] != 1 || column_links[j] != 1) {
        CollectLinkedGroups(component_current, component_previous, links, i, j);
        for (std::vector<uint32_t>* list : {&component_current, &component_previous}) {
          std::sort(list->begin(), list->end());
          list->erase(std::unique(list->begin(), list->end()), list->end());
        }
      }
      for (uint32_t c : component_current) taken[c] = 1;
      MatchPalmComponent(previous_groups, groups, component_previous, component_current,
                         previous_fingers, out, out_groups);
    }
  }

  // Groups no previous group reaches start fresh.
  for (size_t j = 0; j < groups.size(); ++j) {
    if (taken[j]) continue;
    PalmGroup& g = groups[j];
    FingerList& fingers = palm_fresh_;
    ClearKeeping(fingers);
    for (uint32_t m : g.members) fingers.push_back(std::move(current_fingers_[m]));
    ClassifyPalmGroup(g, fingers);
    MatchList& none = palm_match_list_;
    none.assign(fingers.size(), -1);
    ApplyPalmMatch({}, fingers, none, 0);
    for (CFinger& f : fingers) {
      out.push_back(std::move(f));
      out_groups.push_back(static_cast<uint32_t>(j));
    }
    fingers.clear();  // emptied shells: no memory worth keeping as spares
  }

  // Too many: tracked fingers go first, then the list is cut.
  const size_t limit = static_cast<size_t>(std::max(max_finger_count_, 0));
  if (out.size() > limit) {
    size_t front = 0;
    size_t back = out.size() - 1;
    while (front < back) {
      if (out[back].age == 0) {
        --back;
      } else if (out[front].age > 0) {
        ++front;
      } else {
        std::swap(out[front], out[back]);
        std::swap(out_groups[front], out_groups[back]);
        ++front;
        --back;
      }
    }
    out.resize(limit);
    out_groups.resize(limit);
  }
  // The list becomes the current fingers. The old ones moved out with their memory:
  // as shells they are not worth keeping as spares.
  current_fingers_.swap(out);
  out.clear();
  RememberRescueBlobs();

  for (PalmGroup& g : groups) g.members.clear();
  for (size_t k = 0; k < out_groups.size(); ++k) {
    groups[out_groups[k]].members.push_back(static_cast<uint32_t>(k));
  }
  std::erase_if(groups, [](const PalmGroup& g) { return g.members.empty(); });
  AppendGroupHistory(std::move(groups));
}

void CBlobTracker::MatchPalmComponent(const PalmGroupList& previous_groups, PalmGroupList& groups,
                                      const std::vector<uint32_t>& previous,
                                      const std::vector<uint32_t>& current,
                                      const FingerList& previous_fingers, FingerList& out,
                                      std::vector<uint32_t>& out_groups) {
  const bool one_to_one = previous.size() == 1 && current.size() == 1;
  // A palm group followed one to one moves its previous fingers' predictions: it works
  // on copies. Every other match only reads them, in place when they are one run of
  // the previous list (the usual case: the fingers of a group are stored together).
  const bool copy = one_to_one && previous_groups[previous[0]].palm;
  size_t first = 0;
  size_t run = 0;
  bool in_place = !copy;
  for (uint32_t p : previous) {
    for (uint32_t m : previous_groups[p].members) {
      if (m >= previous_fingers.size()) continue;
      if (run == 0) first = m;
      if (m != first + run) in_place = false;
      ++run;
    }
  }
  FingerList& f = palm_previous_;
  if (!in_place) {
    ClearKeeping(f);
    for (uint32_t p : previous) {
      for (uint32_t m : previous_groups[p].members) {
        if (m < previous_fingers.size()) AppendKeeping(f, previous_fingers[m]);
      }
    }
  }
  const FingerSpan previous_span =
      in_place ? FingerSpan(previous_fingers.data() + first, run) : FingerSpan(f);

  if (one_to_one && !copy && run == 1 && groups[current[0]].members.size() == 1) {
    // One finger followed by one finger, the usual case: what the path below does with
    // lists of one, on the finger where it lies. One finger is never a hand shape, and
    // a single pair is matched when its weight is allowed.
    const PalmGroup& p = previous_groups[previous[0]];
    PalmGroup& g = groups[current[0]];
    CopyFollowedGroupState(p, g);
    if (ClassifyPalmGroupByPlace(g)) g.ClearCounters();
    CFinger& finger = current_fingers_[g.members[0]];
    const CFinger& before = previous_span[0];
    const float dx = before.x - finger.x;
    const float dy = before.y - finger.y;
    const bool allowed = !IsBeyondMatchLimit(dx * dx + dy * dy, Distance(before, finger));
    int32_t taken = allowed ? 1 : 0;
    if (max_finger_count_ > 0 && KeepFinger(finger, allowed ? &before : nullptr, taken)) {
      out.push_back(std::move(finger));
      out_groups.push_back(current[0]);
    }
    return;
  }

  FingerList& v = palm_current_;
  ClearKeeping(v);
  std::vector<size_t>& counts = palm_counts_;
  counts.clear();
  for (uint32_t c : current) {
    // Each current finger belongs to exactly one group, and each group to one
    // component or to none: nothing reads a current finger after it moved here.
    for (uint32_t m : groups[c].members) v.push_back(std::move(current_fingers_[m]));
    counts.push_back(groups[c].members.size());
  }
  if (previous.size() >= 2 && current.size() == 1) groups[current[0]].merged = 1;

  MatchList& match = palm_match_list_;
  match.clear();
  int32_t count = 0;
  if (one_to_one && run > 0 && !v.empty()) {
    const PalmGroup& p = previous_groups[previous[0]];
    PalmGroup& g = groups[current[0]];
    CopyFollowedGroupState(p, g);
    ClassifyPalmGroup(g, v);
    if (p.palm) {
      MatchPalmGroup(f, v, p, g, match, count);
    } else {
      MatchFingers(previous_span, v, match, count);
    }
  } else {
    MatchFingers(previous_span, v, match, count);
  }
  ApplyPalmMatch(previous_span, v, match, count);

  size_t group = 0;
  size_t left = counts.empty() ? 0 : counts[0];
  // v is scratch: its fingers (with their lists' memory) move into `out`, whose
  // fingers return to the spares when the list is emptied at the end of the frame.
  for (CFinger& finger : v) {
    while (left == 0 && group + 1 < counts.size()) left = counts[++group];
    if (left > 0) --left;
    out.push_back(std::move(finger));
    out_groups.push_back(current[group]);
  }
  // Emptied shells: their memory went along to `out`, so they are not kept as spares
  // (the spares stay the fingers that come back with their memory).
  v.clear();
}

void CBlobTracker::CopyFollowedGroupState(const PalmGroup& p, PalmGroup& g) {
  g.palm = p.palm;
  g.merged = p.merged;
  g.pair_count = p.pair_count;
  g.arc3_count = p.arc3_count;
  g.arc4_count = p.arc4_count;
  g.arc5_count = p.arc5_count;
  g.age = p.age + 1;
  g.velocity_x = 0.5f * p.velocity_x + 0.5f * (g.center_x - p.center_x);
  g.velocity_y = 0.5f * p.velocity_y + 0.5f * (g.center_y - p.center_y);
}

void CBlobTracker::ClearKeeping(FingerList& list) {
  constexpr size_t kMaxSpareFingers = 256;
  for (CFinger& finger : list) {
    if (spare_fingers_.size() >= kMaxSpareFingers) break;
    spare_fingers_.push_back(std::move(finger));
  }
  list.clear();
}

void CBlobTracker::AppendKeeping(FingerList& list, const CFinger& finger) {
  if (spare_fingers_.empty()) {
    list.push_back(finger);
    return;
  }
  list.push_back(std::move(spare_fingers_.back()));
  spare_fingers_.pop_back();
  list.back() = finger;
}

void CBlobTracker::ClassifyPalmGroup(PalmGroup& g, FingerList& fingers) {
  if (fingers.empty() || !ClassifyPalmGroupByPlace(g)) return;
  if (!TestHandShape(g, fingers)) {
    g.ClearCounters();
    return;
  }
  if (g.AnyCounterAtLeast(config_.palm_confirm_num)) {
    g.palm = 1;
    g.ClearCounters();
    UpdateGroupBox(fingers, g);
  }
}

bool CBlobTracker::ClassifyPalmGroupByPlace(PalmGroup& g) {
  const double r = config_.screen_edge_ratio;
  const FilterRect& rect = stages_.accept_rect();
  const double l = rect.left;
  const double t = rect.top;
  const double rt = rect.right;
  const double b = rect.bottom;
  const double x = g.cluster_blob.x;
  const double y = g.cluster_blob.y;
  const bool inner = x > (1 - r) * l + r * rt && x < (1 - r) * rt + r * l &&
                     y > (1 - r) * t + r * b && y < (1 - r) * b + r * t;
  if (inner) {
    g.ClearCounters();
    g.palm = 0;
    return false;
  }
  if (g.merged) {
    g.palm = 0;
    return false;
  }
  return !g.palm;
}

bool CBlobTracker::TestHandShape(PalmGroup& g, FingerList& v) {
  const float d = static_cast<float>(config_.max_finger_dis);
  if (v.size() < 5) {
    TrimArcEnds(v, g);
    if (v.size() == 2 && touchlib::FingerDistance(v[0], v[1]) < d) {
      ++g.pair_count;
      return true;
    }
  }
  if (v.size() < 3) return false;
  FingerList w = v;
  std::vector<float> cosines;
  const float a = MeanArea(w);
  SplitWideFingers(w, a);
  TrimArcEnds(w, g);
  PruneSmallFingers(a, w);
  OrderByDirectionWalk(w, cosines);
  const size_t n = w.size();
  if (cosines.size() != n || n == 0) return false;

  int32_t k = 0;  // longest run of positive turns, wrapping
  int32_t j = 0;  // longest run of close neighbours, wrapping
  float m = -1.0f;
  int32_t run = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    const float c = cosines[i % n];
    run = c > 0 ? run + 1 : 0;
    k = std::max(k, run);
    m = std::max(m, c);
  }
  run = 0;
  for (size_t i = 0; i + 1 < 2 * n; ++i) {
    run = touchlib::FingerDistance(w[i % n], w[(i + 1) % n]) < d ? run + 1 : 0;
    j = std::max(j, run);
  }
  const bool open = static_cast<double>(m) > kCosLimit;
  int32_t* counter = nullptr;
  if (k == 3 && n == 5 && j >= 3 && open) {
    counter = &g.arc5_count;
  } else if (k == 2 && n == 4 && j >= 3 && open) {
    counter = &g.arc4_count;
  } else if (k == 1 && n == 3 && j >= 2 && open) {
    counter = &g.arc3_count;
  }
  if (counter == nullptr) return false;
  ++*counter;
  v = std::move(w);
  return true;
}

void CBlobTracker::SplitWideFingers(FingerList& fingers, float mean_area) {
  if (fingers.size() < 3) return;
  FingerList out;
  out.reserve(fingers.size() * 2);
  for (CFinger& f : fingers) {
    const float w = f.box_right - f.box_left;
    const float h = f.box_bottom - f.box_top;
    const bool wide = (f.area > 1.7 * mean_area && w > h) || w > 1.5 * h;
    if (!(f.area < 1e-5f) && wide && w > 4 * stages_.finger_width()) {
      const int32_t k = static_cast<int32_t>(w) / 2;
      CFinger right = f;
      right.rect_left += k;
      right.box_left += w / 2;
      right.x += w / 4;
      right.area /= 2;
      f.x -= w / 4;
      f.box_right -= w / 2;
      f.area /= 2;
      f.rect_right -= k;
      out.push_back(std::move(right));
    }
    out.push_back(std::move(f));
  }
  fingers = std::move(out);
}

void CBlobTracker::PruneSmallFingers(float mean_area, FingerList& fingers) {
  if (fingers.size() <= 5) return;
  SelectionSort(fingers, [](const CFinger& f) { return f.area; });
  const float half = mean_area / 2;
  const float fifth = mean_area / 5;
  size_t k = 0;
  while (k < fingers.size() && fingers.size() > 5) {
    const CFinger& f = fingers[k];
    bool remove = false;
    if (!(f.area > half)) {
      if (f.area < fifth) {
        remove = true;
      } else if (!Protected(f)) {
        for (size_t later = k + 1; later < fingers.size(); ++later) {
          if (fingers[later].area > half &&
              touchlib::FingerDistance(f, fingers[later]) < config_.min_blob_gap) {
            remove = true;
            break;
          }
        }
      }
    }
    if (remove) {
      RemoveAt(fingers, k);
    } else {
      ++k;
    }
  }
}

void CBlobTracker::MatchPalmGroup(FingerList& f, FingerList& v, const PalmGroup& p, PalmGroup& g,
                                  MatchList& match, int32_t& count) {
  g.velocity_x = (9 * p.velocity_x + (g.center_x - p.center_x)) / 10;
  g.velocity_y = (9 * p.velocity_y + (g.center_y - p.center_y)) / 10;
  const float a = MeanArea(v);
  SplitWideFingers(v, a);
  TrimArcEnds(v, g);
  match.assign(v.size(), -1);
  count = 0;

  float sx = 1;
  float sy = 1;
  const float pw = p.box_right - p.box_left;
  const float ph = p.box_bottom - p.box_top;
  const float gw = g.box_right - g.box_left;
  const float gh = g.box_bottom - g.box_top;
  // A previous box without width (or height) gives no scale on that axis.
  if (f.size() >= 2) {
    if (pw > 0) sx = gw / pw;
    if (ph > 0) sy = gh / ph;
  }
  const float ap = pw * ph;
  const float ag = gw * gh;
  const bool shrunk = ap > 1.5 * ag && f.size() >= 2;
  const bool grown = ag > 1.5 * ap && v.size() >= 2;

  auto predict_from_velocity = [&] {
    for (CFinger& finger : f) {
      finger.predicted_x = finger.x + p.velocity_x;
      finger.predicted_y = finger.y + p.velocity_y;
    }
  };
  if (shrunk) {
    PruneSmallFingers(a, v);
    predict_from_velocity();
    const size_t held = static_cast<size_t>(std::count_if(v.begin(), v.end(), Protected));
    if (held < f.size()) {
      MatchFingersDropUnmatched(f, v, match, count);
      if (config_.palm_up_smooth > 0) {
        g.up_smooth_weight = 1.0f - 1.0f / static_cast<float>(config_.palm_up_smooth);
      }
    } else {
      MatchFingers(f, v, match, count);
    }
  } else if (grown) {
    g.ClearCounters();
    g.palm = 0;
    if (v.size() > f.size()) PruneSmallFingers(a, v);
    predict_from_velocity();
    MatchFingers(f, v, match, count);
  } else {
    const float cx = (p.velocity_x + p.center_x + g.center_x) * 0.5f;
    const float cy = (p.velocity_y + p.center_y + g.center_y) * 0.5f;
    if (static_cast<double>(cx) >= kCentreGuard) g.center_x = cx;
    if (static_cast<double>(cy) >= kCentreGuard) g.center_y = cy;
    for (CFinger& finger : f) {
      finger.predicted_x = g.center_x + (finger.x - p.center_x) * sx;
      finger.predicted_y = g.center_y + (finger.y - p.center_y) * sy;
    }
    CarryConstellation(f, v, match, count, p.center_x, p.center_y, g.center_x, g.center_y);
  }

  const float weight = g.up_smooth_weight;
  if (!(weight > 0)) return;
  for (size_t k = 0; k < v.size() && k < match.size(); ++k) {
    const int32_t m = match[k];
    if (m < 0 || static_cast<size_t>(m) >= f.size()) continue;
    CFinger& finger = v[k];
    const float dx = weight * (f[static_cast<size_t>(m)].predicted_x - finger.x);
    const float dy = weight * (f[static_cast<size_t>(m)].predicted_y - finger.y);
    finger.x += dx;
    finger.y += dy;
    finger.box_left += dx;
    finger.box_right += dx;
    finger.box_top += dy;
    finger.box_bottom += dy;
  }
}

void CBlobTracker::ApplyPalmMatch(FingerSpan previous, FingerList& current,
                                  const MatchList& match, int32_t taken) {
  KeepMatchedFingers(previous, current, match, taken);
}

}  // namespace touchlib
