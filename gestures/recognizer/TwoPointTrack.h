// The recent history of the two touches of the two-point state.
//
// A window of the last 16 accepted positions of both touches together: each touch's
// positions in order (oldest first), a 16-bit owner history (newest in bit 0: 1 for a
// position of the first touch, 0 for one of the second), the distance between the
// touches' newest positions and its last change. The two-point state and its move
// handlers ask it for the direction and length of each touch's recent movement,
// whether the touches move the same or opposite ways, and, when one touch moves much
// more than the other, the angle it sweeps around the other.
//
// Fill() starts the track with one position of each touch; until then (and after
// Clear()) the ids are -1, Update refuses every point and the queries that need
// positions log "not init at first!". A touch never loses its single last position:
// when the window is full and the oldest position is a touch's only one, the other
// touch's oldest position goes instead.
//
// Positions are stored in touch units; lengths, distances and angles are measured in
// the track's gesture geometry (GestureGeometry; touch units until SetGeometry), so a
// turn of the hand is a turn and a length means the same in every direction.
// Angles are radians; y grows downwards on the touch space, so "up" is pi/2.
// Not thread-safe: used on the recogniser's feeding thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gestures/base/ContactPoint.h"
#include "gestures/base/GestureGeometry.h"

namespace JY_KV_Service {

class TwoPointTrack {
 public:
  using Point = ContactPoint;
  enum class Touch { kFirst, kSecond };
  static constexpr size_t kCapacity = 16;

  // Starts the track: ids of `first` and `second`, one position each, history 2 (the
  // first stored first), distance between them, change 0.
  void Fill(const Point& first, const Point& second);
  // Back to the empty track: ids -1, no positions, history, distance and change 0.
  void Clear();
  // The units lengths and angles are measured in from the next Fill on (kept by Clear).
  void SetGeometry(const GestureGeometry& geometry) { geometry_ = geometry; }
  const GestureGeometry& Geometry() const { return geometry_; }

  // Records a new position of one of the two touches. False, with nothing changed,
  // when `p` is neither touch (logged), when the track is not filled (logged), or when
  // `p` lies within `minMove` of that touch's newest stored position.
  bool Update(const Point& p, int32_t minMove);

  // The newest position of each touch; with fewer than two positions stored an error
  // is logged and nothing is written.
  void GetLastPoints(Point& first, Point& second) const;
  // The newest position of the touch updated last; with fewer than two positions
  // stored an error is logged and {id -1, zeros} is returned.
  Point GetLastMoved() const;

  // Direction from the touch's oldest to its newest stored position in [0, 2pi),
  // single precision; 0 with fewer than two positions of it.
  double MoveAngle(Touch touch) const;
  // Distance from the touch's oldest to its newest stored position; 0 with fewer than two.
  float MoveLength(Touch touch) const;
  // |MoveAngle(first) - MoveAngle(second)| < threshold; also true while either touch
  // has fewer than two positions or both together two or fewer.
  bool SameDirection(double threshold) const;
  // ||MoveAngle(first) - MoveAngle(second)| - pi| < threshold; false in the early cases.
  bool OppositeDirection(double threshold) const;
  // When one touch moved much more than the other (|lA - lB| / (lA + lB) > 0.6): the
  // angle at its newest position between the other touch's newest position and its
  // own oldest one. 0 otherwise (also when neither moved).
  double UnevenAngle() const;
  // The angle (0..pi) by which the line from the first touch to the second turned
  // between their oldest and their newest stored positions; 0 while neither touch has
  // two positions.
  double LineTurn() const;
  // True when the touches went round each other more than they went apart or together:
  // the arc of LineTurn at their mean distance is longer than the change of distance.
  bool Turning() const;
  // The angle at c between the directions to a and to b in `geometry`; 0 when c
  // coincides with either. Always a number in [0, pi].
  static double AngleAt(const Point& a, const Point& b, const Point& c, const GestureGeometry& geometry = {});

  int16_t FirstId() const { return firstId_; }
  int16_t SecondId() const { return secondId_; }
  uint16_t History() const { return history_; }
  double Distance() const { return distance_; }
  double DistanceChange() const { return distanceChange_; }
  size_t Count(Touch touch) const { return Fifo(touch).Size(); }
  size_t StoredCount() const { return firstPoints_.Size() + secondPoints_.Size(); }
  // The touch's stored position `i` (0 oldest); {id -1, zeros} outside the stored ones.
  Point At(Touch touch, size_t i) const;

 private:
  // A FIFO of at most kCapacity points without allocation.
  class PointFifo {
   public:
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    const Point& Oldest() const { return items_[head_]; }
    const Point& Newest() const { return items_[(head_ + size_ - 1) % kCapacity]; }
    const Point& At(size_t i) const { return items_[(head_ + i) % kCapacity]; }
    void Push(const Point& point);
    void PopOldest();
    void Clear() { head_ = size_ = 0; }

   private:
    std::array<Point, kCapacity> items_{};
    size_t head_ = 0;
    size_t size_ = 0;
  };

  const PointFifo& Fifo(Touch touch) const { return touch == Touch::kFirst ? firstPoints_ : secondPoints_; }
  float Length(const Point& from, const Point& to) const { return geometry_.Distance(from, to); }
  void LogNotInit() const;

  int16_t firstId_ = -1;
  int16_t secondId_ = -1;
  uint16_t history_ = 0;
  PointFifo firstPoints_;
  PointFifo secondPoints_;
  double distance_ = 0;
  double distanceChange_ = 0;
  GestureGeometry geometry_;
};

}  // namespace JY_KV_Service
