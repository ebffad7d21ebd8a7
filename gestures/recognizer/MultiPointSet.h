// The touch group of the multi-point state, seen as one hand.
//
// It keeps every touch's last position, the group's bounding box (bounds), the box when
// the group began (downBounds), and how the box's area changes against a reference box:
// each change of at least min_delta_per_change counts, as a growth (+1 to trend) or a
// shrink (-1). The tracking restarts when a touch joins and after every area decision;
// it is also restarted (counts cleared) once the box's centre leaves the reference box
// (the hand drifted rather than closed or opened). notPinch marks a group that can no
// longer form a pinch: a touch outside the central cover rectangle, touches that went
// down too far apart in time, a box too wide or tall, or a late touch outside the
// reference box.
//
// Rectangles are {left, top, right, bottom}; areas are computed in 64 bits and held at
// the largest value for boxes no touch space has. Not thread-safe: it belongs to the
// multi-point state on the recogniser's feeding thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "gestures/base/ContactPoint.h"

namespace JY_KV_Service {

struct MultiRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const MultiRect&) const = default;
};

// (right - left) x (bottom - top), held within int64.
int64_t AreaOf(const MultiRect& rect);

class MultiPointSet {
 public:
  struct Position {
    int32_t x = 0;
    int32_t y = 0;
  };

  // Empties the group: no points, empty boxes, sums and counts 0, ids -1, notPinch false.
  void Reset();
  // The group as the state begins: the touches, the cover rectangle and the pinch
  // conditions of the start (see the header comment).
  void Begin(const std::map<int16_t, ContactPoint>& points, const std::map<int16_t, uint32_t>& downTimes);
  // A touch joins the group at `downTime` (clock ms); the area tracking restarts.
  void AddPoint(const ContactPoint& p, uint32_t downTime);
  // A touch moved: its displacement is summed (none for a touch the group did not
  // hold, which joins it), the box follows, and AreaStep runs.
  void MovePoint(const ContactPoint& p);
  // Removes a touch; the box is recomputed when at least two remain.
  void RemovePoint(int16_t id);
  // Counts an area change against the last counted area (see the header comment).
  void AreaStep();
  // earliestId and latestId from the down times, topId from the points; among equal
  // values the lowest id.
  void ChooseReferencePoints(const std::map<int16_t, uint32_t>& downTimes);
  // {id -1, x, y, 0, 0} of a held touch; all zeros (id -1) for any other id.
  ContactPoint PositionOf(int16_t id) const;
  // The reference area tracking starts again from the present box.
  void RestartAreaTracking();
  // Clears the frame's displacement sums.
  void ClearMoveSums() { moveSumX_ = moveSumY_ = 0; }

  const std::map<int16_t, Position>& Points() const { return points_; }
  std::size_t Size() const { return points_.size(); }
  const MultiRect& Bounds() const { return bounds_; }
  const MultiRect& DownBounds() const { return downBounds_; }
  const MultiRect& ReferenceRect() const { return referenceRect_; }
  const MultiRect& CoverRect() const { return coverRect_; }
  int64_t LastArea() const { return lastArea_; }
  int32_t ChangeCount() const { return changeCount_; }
  int32_t Trend() const { return trend_; }
  bool NotPinch() const { return notPinch_; }
  bool AreaDrifted() const { return areaDrifted_; }
  int64_t MoveSumX() const { return moveSumX_; }
  int64_t MoveSumY() const { return moveSumY_; }
  int32_t MovePointCount() const { return movePointCount_; }
  int16_t TopId() const { return topId_; }
  int16_t EarliestId() const { return earliestId_; }
  int16_t LatestId() const { return latestId_; }

 private:
  void RecomputeBounds();
  bool OutsideCover(int32_t x, int32_t y) const;
  bool TooWide(int32_t max_point_distance) const;

  std::map<int16_t, Position> points_;
  MultiRect bounds_;
  MultiRect downBounds_;
  MultiRect referenceRect_;
  MultiRect coverRect_;
  int64_t lastArea_ = 0;
  int32_t changeCount_ = 0;
  int32_t trend_ = 0;
  uint32_t earliestDownTime_ = 0;
  bool notPinch_ = false;
  bool areaDrifted_ = false;  // the box's centre left referenceRect since the tracking restarted
  int64_t moveSumX_ = 0;
  int64_t moveSumY_ = 0;
  int32_t movePointCount_ = 0;
  int16_t topId_ = -1;
  int16_t earliestId_ = -1;
  int16_t latestId_ = -1;
};

}  // namespace JY_KV_Service
