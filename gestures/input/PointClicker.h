// The click and double-click memory of one touch stream.
//
// It remembers the last down and the last click, tests a new down against the last
// click (the second tap of a double-click) and an up against its down (a click), and
// when a test succeeds replaces the tested point by the remembered one, so that both
// taps of a double-click report the same position. Whether two points match is up to
// an exchangeable comparison object.
//
// Times come from the injected clock: its wrapping milliseconds are compared as
// signed differences, and a remembered time counts only while it is at most 2^31 ms
// old and not in the future, so neither the clock's wrap nor an empty memory (a time
// never set) can pass for a recent down or click.
#pragma once

#include <cstdint>

#include "gestures/base/ContactPoint.h"
#include "gestures/base/GestureGeometry.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class PointClicker {
 public:
  using Point = ContactPoint;

  // What a comparison is given besides the two points.
  struct Parameters {
    int32_t distance = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
  };

  class PointComparor {
   public:
    virtual ~PointComparor() = default;
    virtual bool Compare(const Point& stored, const Point& point, const Parameters& parameters) const = 0;
  };
  // True when the two points are at most `distance` apart (squares in 64 bits).
  class IsPointNearToPoint : public PointComparor {
   public:
    bool Compare(const Point& stored, const Point& point, const Parameters& parameters) const override;
  };
  // The same in gesture units (the recogniser's distances, GestureGeometry).
  class IsPointNearInGestureUnits : public PointComparor {
   public:
    explicit IsPointNearInGestureUnits(const GestureGeometry& geometry) : geometry_(geometry) {}
    bool Compare(const Point& stored, const Point& point, const Parameters& parameters) const override;

   private:
    GestureGeometry geometry_;
  };
  // True when the stored point lies in the rectangle (bounds included); the new point
  // is not looked at.
  class IsPointInRect : public PointComparor {
   public:
    bool Compare(const Point& stored, const Point& point, const Parameters& parameters) const override;
  };

  explicit PointClicker(const platform::Clock& clock = platform::CurrentClock()) : clock_(&clock) {}

  // Forgets the last down and the last click.
  void Reset();

  // A down: when it comes less than `interval_ms` after the last click and matches it,
  // `point` becomes the last click and the result is true (the second tap of a
  // double-click). The (possibly moved) point is remembered as the last down.
  bool OnDown(Point& point, int32_t interval_ms, const Parameters& parameters, const PointComparor& comparor);
  bool OnDown(Point& point, int32_t interval_ms, int32_t distance);
  bool OnDown(Point& point, int32_t interval_ms, int32_t distance, const GestureGeometry& geometry);

  // An up: 0 when it comes `interval_ms` or more after its down or does not match it
  // (nothing but the double-click mark changes); 2 when its down was the second tap of
  // a double-click (`point` becomes the last click, the click memory is cleared);
  // otherwise 1 (`point` becomes the down, which is remembered as the last click).
  int32_t IsClick(Point& point, int32_t interval_ms, const Parameters& parameters, const PointComparor& comparor);
  int32_t IsClick(Point& point, int32_t interval_ms, int32_t distance);
  int32_t IsClick(Point& point, int32_t interval_ms, int32_t distance, const GestureGeometry& geometry);

  // Forgets the last down alone; the click memory stays.
  void ClearLastDown();

  const Point& LastDown() const { return last_down_; }
  const Point& LastClick() const { return last_click_; }
  bool PendingDouble() const { return pending_double_; }

 private:
  // True when `then` (set) lies less than `interval_ms` before `now`.
  static bool Within(bool set, uint32_t then, uint32_t now, int32_t interval_ms);

  const platform::Clock* clock_;
  Point last_down_;
  uint32_t down_time_ = 0;
  bool down_set_ = false;
  uint32_t click_time_ = 0;
  bool click_set_ = false;
  Point last_click_;
  bool pending_double_ = false;
};

}  // namespace JY_KV_Service
