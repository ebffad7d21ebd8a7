/*
 * Tells single from double clicks by pairing each pointer down with the up that follows it and
 * with the click before it. OnDown compares the new point with the last click and sets the double
 * mark; IsClick then judges the up against that down and answers 0, 1 or 2. Both may rewrite the
 * caller's point to a remembered one. OnDown has to come first, since IsClick relies on the down
 * and the mark it leaves.
 */
#include "gestures/input/PointClicker.h"

#include "gestures/base/DesktopMapping.h"

namespace JY_KV_Service {

bool PointClicker::IsPointNearToPoint::Compare(const Point& stored, const Point& point,
                                               const Parameters& parameters) const {
  return PointsWithin(stored, point, parameters.distance);
}

bool PointClicker::IsPointNearInGestureUnits::Compare(const Point& stored, const Point& point,
                                                      const Parameters& parameters) const {
  return geometry_.Within(stored, point, parameters.distance);
}

bool PointClicker::IsPointInRect::Compare(const Point& stored, const Point& /*point*/,
                                          const Parameters& parameters) const {
  return parameters.left <= stored.x && stored.x <= parameters.right && parameters.top <= stored.y &&
         stored.y <= parameters.bottom;
}

void PointClicker::Reset() {
  last_down_ = Point{};
  down_time_ = 0;
  down_set_ = false;
  click_time_ = 0;
  click_set_ = false;
  last_click_ = Point{};
  pending_double_ = false;
}

// A negative difference means that `then` lies after `now`, and fails. With an interval of 500, a
// click at 1000 matches at 1499 but not at 1500; an interval of 0 matches nothing.
bool PointClicker::Within(bool set, uint32_t then, uint32_t now, int32_t interval_ms) {
  if (!set) return false;
  const int32_t elapsed = platform::DiffMs(now, then);
  return elapsed >= 0 && elapsed < interval_ms;
}

bool PointClicker::OnDown(Point& point, int32_t interval_ms, const Parameters& parameters,
                          const PointComparor& comparor) {
  const uint32_t now = clock_->NowMs();
  pending_double_ = Within(click_set_, click_time_, now, interval_ms) && comparor.Compare(last_click_, point, parameters);
  // Moved before it is stored, so that IsClick measures the up from the first tap's position and
  // not from where the second tap landed.
  if (pending_double_) point = last_click_;
  last_down_ = point;
  down_time_ = now;
  down_set_ = true;
  return pending_double_;
}

bool PointClicker::OnDown(Point& point, int32_t interval_ms, int32_t distance) {
  Parameters parameters;
  parameters.distance = distance;
  return OnDown(point, interval_ms, parameters, IsPointNearToPoint());
}

int32_t PointClicker::IsClick(Point& point, int32_t interval_ms, const Parameters& parameters,
                              const PointComparor& comparor) {
  const uint32_t now = clock_->NowMs();
  if (!Within(down_set_, down_time_, now, interval_ms) || !comparor.Compare(last_down_, point, parameters)) {
    // A failed up ends the double-click attempt but keeps the click memory, so another down within
    // the interval can still pair with it.
    pending_double_ = false;
    return 0;
  }
  if (pending_double_) {
    point = last_click_;
    // Clearing the click makes a third quick tap begin a new click: four quick taps give 1, 2, 1,
    // 2.
    click_time_ = 0;
    click_set_ = false;
    last_click_ = Point{};
    pending_double_ = false;
    return 2;
  }
  point = last_down_;
  click_time_ = now;
  click_set_ = true;
  last_click_ = last_down_;
  pending_double_ = false;
  return 1;
}

int32_t PointClicker::IsClick(Point& point, int32_t interval_ms, int32_t distance) {
  Parameters parameters;
  parameters.distance = distance;
  return IsClick(point, interval_ms, parameters, IsPointNearToPoint());
}

bool PointClicker::OnDown(Point& point, int32_t interval_ms, int32_t distance, const GestureGeometry& geometry) {
  Parameters parameters;
  parameters.distance = distance;
  return OnDown(point, interval_ms, parameters, IsPointNearInGestureUnits(geometry));
}

int32_t PointClicker::IsClick(Point& point, int32_t interval_ms, int32_t distance, const GestureGeometry& geometry) {
  Parameters parameters;
  parameters.distance = distance;
  return IsClick(point, interval_ms, parameters, IsPointNearInGestureUnits(geometry));
}

void PointClicker::ClearLastDown() { last_down_ = Point{}; }

}  // namespace JY_KV_Service
