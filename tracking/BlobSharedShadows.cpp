// The blob confirmation's rule for touches whose shadows on one axis are one: which
// touch a blob over such a merged shadow stands for, and where along that axis each
// touch's own shadow lies. JudgeCountedBlobs (BlobStages.cpp) runs it last, on what
// ConfirmBlobsByBeams gathered.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracking/BlobStages.h"
#include "tracking/BlobTracker.h"

namespace touchlib {

template <typename Take>
void BlobStages::ForTouchesOfSharedBlob(const BlobList& blobs, size_t i, uint8_t axes,
                                        Take take) {
  GatherReach(blobs, i);
  if (reach_first_[i] < reach_end_[i]) {
    for (int32_t r = reach_first_[i]; r < reach_end_[i]; ++r) {
      take(reach_fingers_[static_cast<size_t>(r)]);
    }
    return;
  }
  const auto shared = static_cast<uint8_t>(crossed_runs_[i] & ~own_runs_[i] & 3);
  if (axes == 0 || (shared & axes) != axes || shared == 3) return;
  const CBlob& b = blobs[i];
  const auto reach = static_cast<float>(min_width_);
  const FingerList& fingers = tracker_.current_fingers();
  for (const ReachTouch& t : reach_pool_) {
    if (fingers[static_cast<size_t>(t.index)].age < kSharedShadowSettledFrames) continue;
    // Along the shared axis the distance to the blob's extent, along the other the
    // distance to its middle.
    const float dx =
        axes == 1 ? std::max({0.0f, b.box_left - t.x, t.x - b.box_right}) : t.x - b.x;
    const float dy =
        axes == 2 ? std::max({0.0f, b.box_top - t.y, t.y - b.box_bottom}) : t.y - b.y;
    if (dx * dx + dy * dy <= reach * reach) take(t.index);
  }
}

// Where two touches' shadows on one axis are one (the runs of that axis that cross
// the blob of a touch are all crossed by another blob as well), the blob of each
// stretches over both shadows, and the beams cannot tell which touch moved. A touch
// that was still, whose blob only grew on that axis (its far edge where it was)
// towards a touch sharing the shadow that is already ahead of it that way, is the one
// that stayed: it keeps its place and its extent on that axis. Any other touch whose
// blob stretches beyond its own extent into that of a touch sharing the shadow on one
// side of it only has its own shadow at the blob's edge away from that touch: it is
// placed there with its own extent (the blob's middle would trail it towards the other
// touch). The rest are taken as the blob shows them. A blob's touches are those within
// reach of it, or, where none is, those over its merged shadow (ForTouchesOfSharedBlob).
void BlobStages::HoldStillTouchesOnSharedShadows(BlobList& blobs) {
  const size_t n = blobs.size();
  if (n < 2 || own_runs_.size() != n) return;
  // Without a reach, or without a touch that has an identity (reach_pool_, made by the
  // confirmation), no blob has a touch within reach: nothing is held.
  if (!(static_cast<float>(min_width_) > 0) || reach_pool_.empty()) return;
  const FingerList& fingers = tracker_.current_fingers();
  // The touches within reach of a blob are gathered when first asked for.
  reach_fingers_.clear();
  reach_first_.assign(n, -1);
  reach_end_.resize(n);
  // The tracked touch of each blob that has runs on an axis but none of its own there:
  // the nearest one within reach, when that touch has no nearer blob.
  std::vector<int32_t>& touch = held_touch_;
  touch.assign(n, -1);
  auto distance2 = [](const CFinger& f, const CBlob& b) {
    const float dx = f.predicted_x - b.x;
    const float dy = f.predicted_y - b.y;
    return dx * dx + dy * dy;
  };
  for (size_t i = 0; i < n; ++i) {
    if ((crossed_runs_[i] & ~own_runs_[i] & 3) == 0 || blobs[i].state == 2) continue;
    float best = 0;
    const auto shared = static_cast<uint8_t>(crossed_runs_[i] & ~own_runs_[i] & 3);
    ForTouchesOfSharedBlob(blobs, i, shared, [&](int32_t k) {
      const float d = distance2(fingers[static_cast<size_t>(k)], blobs[i]);
      if (touch[i] < 0 || d < best) {
        touch[i] = k;
        best = d;
      }
    });
    if (touch[i] < 0) continue;
    for (size_t j = 0; j < n; ++j) {
      if (j != i && distance2(fingers[static_cast<size_t>(touch[i])], blobs[j]) < best) {
        touch[i] = -1;
        break;
      }
    }
  }
  constexpr float kEdgeTolerance = 1.0f;  // image pixels
  constexpr float kAheadMargin = 1.5f;
  auto valid = [n](int32_t k) { return k >= 0 && static_cast<size_t>(k) < n; };
  for (int32_t axis = 0; axis < 2; ++axis) {
    const uint8_t bit = static_cast<uint8_t>(1u << axis);
    // The blobs looked at on this axis (a row each), and per such blob the blobs it
    // shares runs with on this axis: one walk over the axis' shared runs for all. Up to
    // 64 blobs, a row is a mask of blob indices (each run's mask made by the
    // confirmation), else a row of held_sharer_.
    const bool as_masks = n <= 64 && shared_masks_[axis].size() == shared_runs_[axis].size();
    std::vector<int32_t>& row_of = held_row_;
    row_of.assign(n, -1);
    size_t rows = 0;
    uint64_t row_set = 0;
    for (size_t i = 0; i < n; ++i) {
      if (touch[i] < 0 || blobs[i].state == 2) continue;
      if ((crossed_runs_[i] & bit) == 0 || (own_runs_[i] & bit) != 0) continue;
      row_of[i] = static_cast<int32_t>(rows++);
      row_set |= uint64_t{1} << (i & 63);
    }
    if (rows == 0) continue;
    std::vector<uint64_t>& masks = held_masks_;
    std::vector<uint8_t>& sharers = held_sharer_;
    if (as_masks) {
      masks.assign(rows, 0);
      for (const uint64_t run : shared_masks_[axis]) {
        for (uint64_t r = run & row_set; r != 0; r &= r - 1) {
          masks[static_cast<size_t>(row_of[static_cast<size_t>(std::countr_zero(r))])] |= run;
        }
      }
    } else {
      sharers.assign(rows * n, 0);
      for (const std::vector<int32_t>* hits : shared_runs_[axis]) {
        for (int32_t i : *hits) {
          if (!valid(i) || row_of[static_cast<size_t>(i)] < 0) continue;
          uint8_t* row = &sharers[static_cast<size_t>(row_of[static_cast<size_t>(i)]) * n];
          for (int32_t k : *hits) {
            if (valid(k)) row[static_cast<size_t>(k)] = 1;
          }
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (row_of[i] < 0) continue;
      CBlob& b = blobs[i];
      const CFinger& f = fingers[static_cast<size_t>(touch[i])];
      float& pos = axis == 0 ? b.x : b.y;
      float& lo = axis == 0 ? b.box_left : b.box_top;
      float& hi = axis == 0 ? b.box_right : b.box_bottom;
      const float was = axis == 0 ? f.x : f.y;
      const float was_lo = axis == 0 ? f.box_left : f.box_top;
      const float was_hi = axis == 0 ? f.box_right : f.box_bottom;
      int32_t towards = 0;
      if (lo < was_lo - kEdgeTolerance && std::abs(hi - was_hi) <= kEdgeTolerance) towards = -1;
      if (hi > was_hi + kEdgeTolerance && std::abs(lo - was_lo) <= kEdgeTolerance) towards = 1;
      // Whether a tracked touch (other than this one) expected at a sharing blob is
      // ahead of this touch's place towards lower (0) and higher (1) values on this axis.
      bool ahead[2] = {false, false};
      bool reached[2] = {false, false};  // and the blob reaches into that touch's extent
      auto look_at = [&](size_t j) {
        ForTouchesOfSharedBlob(blobs, j, bit, [&](int32_t k) {
          if (k == touch[i]) return;
          const CFinger& g = fingers[static_cast<size_t>(k)];
          const float other = axis == 0 ? g.x : g.y;
          const float other_lo = axis == 0 ? g.box_left : g.box_top;
          const float other_hi = axis == 0 ? g.box_right : g.box_bottom;
          if (other - was > kAheadMargin) {
            ahead[1] = true;
            reached[1] = reached[1] || hi > other_lo + kEdgeTolerance;
          }
          if (was - other > kAheadMargin) {
            ahead[0] = true;
            reached[0] = reached[0] || lo < other_hi - kEdgeTolerance;
          }
        });
      };
      // The blob itself is no sharer of its own.
      if (as_masks) {
        const uint64_t row = masks[static_cast<size_t>(row_of[i])] & ~(uint64_t{1} << i);
        for (uint64_t m = row; m != 0; m &= m - 1) {
          look_at(static_cast<size_t>(std::countr_zero(m)));
        }
      } else {
        uint8_t* sharer = &sharers[static_cast<size_t>(row_of[i]) * n];
        sharer[i] = 0;
        for (size_t j = 0; j < n; ++j) {
          if (sharer[j] != 0) look_at(j);
        }
      }
      if (towards != 0 && ahead[towards > 0 ? 1 : 0]) {
        pos = was;
        lo = was_lo;
        hi = was_hi;
        if (axis == 0) {
          b.rect_left = f.rect_left;
          b.rect_right = f.rect_right;
        } else {
          b.rect_top = f.rect_top;
          b.rect_bottom = f.rect_bottom;
        }
      } else {
        // A touch that moved, its blob stretched over the other's shadow: its own
        // shadow is the blob's edge away from the other touch, with its own extent.
        const float half = (was_hi - was_lo) * 0.5f;
        if (ahead[0] == ahead[1] || !reached[ahead[1] ? 1 : 0] ||
            hi - lo <= 2 * half + kEdgeTolerance) {
          continue;
        }
        const float shift = ahead[1] ? lo + half - pos : hi - half - pos;
        pos += shift;
        lo = pos - half;
        hi = pos + half;
        const int32_t was_rect_lo = axis == 0 ? f.rect_left : f.rect_top;
        const int32_t was_rect_hi = axis == 0 ? f.rect_right : f.rect_bottom;
        int32_t& rect_lo = axis == 0 ? b.rect_left : b.rect_top;
        int32_t& rect_hi = axis == 0 ? b.rect_right : b.rect_bottom;
        if (ahead[1]) {
          rect_hi = rect_lo + (was_rect_hi - was_rect_lo);
        } else {
          rect_lo = rect_hi - (was_rect_hi - was_rect_lo);
        }
      }
      b.area = (b.box_right - b.box_left) * (b.box_bottom - b.box_top);
      // The blob moved: the touches within its reach are taken anew when asked for.
      reach_first_[i] = -1;
    }
  }
}

}  // namespace touchlib
