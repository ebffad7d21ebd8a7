/*
 * Tracks a group of touches as one box and watches whether that box grows or shrinks. Begin takes
 * the group in and fixes the cover rectangle and the down box; AddPoint and MovePoint then store
 * positions, refresh the box and end in AreaStep, which turns area changes into a count and a
 * signed trend. The owner reads these together with the reference box and calls
 * RestartAreaTracking after a decision.
 */
#include "gestures/recognizer/MultiPointSet.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

int64_t AreaOf(const MultiRect& rect) {
  const int64_t w = static_cast<int64_t>(rect.right) - rect.left;
  const int64_t h = static_cast<int64_t>(rect.bottom) - rect.top;
  int64_t area = 0;
  // Each side can reach 2^32 - 1, so the product may not fit in 64 bits; the signs of the sides
  // then tell which limit to return.
  if (__builtin_mul_overflow(w, h, &area)) {
    return (w < 0) != (h < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return area;
}

void MultiPointSet::Reset() {
  points_.clear();
  bounds_ = downBounds_ = referenceRect_ = MultiRect{};
  moveSumX_ = moveSumY_ = 0;
  lastArea_ = 0;
  changeCount_ = trend_ = 0;
  movePointCount_ = 0;
  topId_ = earliestId_ = latestId_ = -1;
  notPinch_ = false;
  areaDrifted_ = false;
}

void MultiPointSet::RecomputeBounds() {
  if (points_.empty()) return;
  // The inverted start values give way to the first point, so a single point at (5, 9) yields the
  // box {5, 9, 5, 9}.
  MultiRect box{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
  for (const auto& [id, p] : points_) {
    box.left = std::min(box.left, p.x);
    box.top = std::min(box.top, p.y);
    box.right = std::max(box.right, p.x);
    box.bottom = std::max(box.bottom, p.y);
  }
  bounds_ = box;
}

bool MultiPointSet::OutsideCover(int32_t x, int32_t y) const {
  return x < coverRect_.left || x > coverRect_.right || y < coverRect_.top || y > coverRect_.bottom;
}

bool MultiPointSet::TooWide(int32_t max_point_distance) const {
  return static_cast<int64_t>(bounds_.right) - bounds_.left > max_point_distance ||
         static_cast<int64_t>(bounds_.bottom) - bounds_.top > max_point_distance;
}

void MultiPointSet::Begin(const std::map<int16_t, ContactPoint>& points,
                          const std::map<int16_t, uint32_t>& downTimes) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  // m is the margin on each side of a 32768-unit touch space: a ratio of 0.5 gives 16384 / 2 =
  // 8192 and a cover from 8192 to 24576. A ratio above 1 makes m negative, hence the floor of 0
  // below.
  const int32_t m = SaturateToInt32((1.0 - tolerance.cover_center_ratio) * 32768.0) / 2;
  coverRect_.left = coverRect_.top = std::max(m, 0);
  coverRect_.right = coverRect_.bottom = SaturateToInt32(static_cast<int64_t>(32768) - m);

  points_.clear();
  for (const auto& [id, p] : points) points_[id] = Position{p.x, p.y};
  RecomputeBounds();
  downBounds_ = bounds_;
  notPinch_ = false;
  referenceRect_ = bounds_;
  areaDrifted_ = false;

  if (!downTimes.empty()) {
    uint32_t earliest = downTimes.begin()->second;
    uint32_t latest = earliest;
    for (const auto& [id, time] : downTimes) {
      if (platform::DiffMs(time, earliest) < 0) earliest = time;
      if (platform::DiffMs(time, latest) > 0) latest = time;
    }
    earliestDownTime_ = earliest;
    if (platform::DiffMs(latest, earliest) > tolerance.max_point_down_interval) notPinch_ = true;
  }
  for (const auto& [id, p] : points_) {
    if (OutsideCover(p.x, p.y)) notPinch_ = true;
  }
  if (TooWide(tolerance.max_point_distance)) notPinch_ = true;
}

void MultiPointSet::AddPoint(const ContactPoint& p, uint32_t downTime) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  // Once set, notPinch_ stays set until Begin or Reset, so these checks can be skipped.
  if (!notPinch_) {
    if (OutsideCover(p.x, p.y)) notPinch_ = true;
    if (platform::DiffMs(downTime, earliestDownTime_) > tolerance.max_point_down_interval) {
      // A late touch must land inside the reference box, a little within its border.
      const int64_t h = tolerance.rect_tolerance / 2;
      // With a tolerance of 200, h is 100, and a reference box spanning 1000 to 3000 accepts 1100
      // to 2900.
      const int64_t left = std::max<int64_t>(0, referenceRect_.left + h);
      const int64_t top = std::max<int64_t>(0, referenceRect_.top + h);
      const int64_t right = referenceRect_.right - h;
      const int64_t bottom = referenceRect_.bottom - h;
      if (p.x < left || p.x > right || p.y < top || p.y > bottom) notPinch_ = true;
    }
  }
  points_[p.id] = Position{p.x, p.y};
  if (points_.size() >= 2) RecomputeBounds();
  referenceRect_ = bounds_;
  if (TooWide(tolerance.max_point_distance)) notPinch_ = true;
  areaDrifted_ = false;
  // The new box becomes the baseline and the point is already stored, so MovePoint below adds no
  // displacement and AreaStep sees no area change from the join itself.
  lastArea_ = AreaOf(bounds_);
  MovePoint(p);
}

void MultiPointSet::MovePoint(const ContactPoint& p) {
  movePointCount_ = static_cast<int32_t>(points_.size());
  const auto held = points_.find(p.id);
  if (held != points_.end()) {
    moveSumX_ += static_cast<int64_t>(p.x) - held->second.x;
    moveSumY_ += static_cast<int64_t>(p.y) - held->second.y;
  }
  points_[p.id] = Position{p.x, p.y};
  if (points_.size() >= 2) RecomputeBounds();
  AreaStep();
}

void MultiPointSet::RemovePoint(int16_t id) {
  points_.erase(id);
  if (points_.size() >= 2) RecomputeBounds();
}

void MultiPointSet::AreaStep() {
  const int64_t cx = (static_cast<int64_t>(bounds_.left) + bounds_.right) / 2;
  const int64_t cy = (static_cast<int64_t>(bounds_.top) + bounds_.bottom) / 2;
  // The flag latches, so the counts are cleared once per drift and not again until the tracking
  // has restarted.
  if (!areaDrifted_ && (cx < referenceRect_.left || cx > referenceRect_.right || cy < referenceRect_.top ||
                        cy > referenceRect_.bottom)) {
    areaDrifted_ = true;
    changeCount_ = 0;
    trend_ = 0;
  }
  const int64_t a = AreaOf(bounds_);
  // Both areas are at least 0, so the difference stays within int64.
  const int64_t change = a >= lastArea_ ? a - lastArea_ : lastArea_ - a;
  // lastArea_ advances only when a change counts, so slow changes add up. With a minimum of 5000
  // and a last area of 100000, 104000 is passed over, then 106000 counts as one growth and becomes
  // the new last area.
  if (change >= CurrentGestureTolerance().min_delta_per_change) {
    ++changeCount_;
    if (a < lastArea_) --trend_;
    if (a > lastArea_) ++trend_;
    lastArea_ = a;
  }
}

void MultiPointSet::ChooseReferencePoints(const std::map<int16_t, uint32_t>& downTimes) {
  earliestId_ = latestId_ = -1;
  uint32_t earliest = 0;
  uint32_t latest = 0;
  for (const auto& [id, time] : downTimes) {
    if (earliestId_ == -1 || platform::DiffMs(time, earliest) < 0) {
      earliestId_ = id;
      earliest = time;
    }
    if (latestId_ == -1 || platform::DiffMs(time, latest) > 0) {
      latestId_ = id;
      latest = time;
    }
  }
  topId_ = -1;
  int32_t top = 0;
  for (const auto& [id, p] : points_) {
    if (topId_ == -1 || p.y < top) {
      topId_ = id;
      top = p.y;
    }
  }
}

ContactPoint MultiPointSet::PositionOf(int16_t id) const {
  const auto found = points_.find(id);
  // Both results carry id -1, so a caller cannot tell a held touch at (0, 0) from a missing one.
  if (found == points_.end()) return ContactPoint{-1, 0, 0, 0, 0};
  return ContactPoint{-1, found->second.x, found->second.y, 0, 0};
}

void MultiPointSet::RestartAreaTracking() {
  areaDrifted_ = false;
  referenceRect_ = bounds_;
  changeCount_ = trend_ = 0;
  // Reference and last area start out equal, so the next ratio measures only what changes from
  // here on.
  lastArea_ = AreaOf(referenceRect_);
}

}  // namespace JY_KV_Service
