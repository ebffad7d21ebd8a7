// The alternate-tap check of the point smoothers.
//
// Watches each touch id's successive positions and tells when a point jumped far from
// the touch's previous position (a second finger tapping elsewhere, taken for the same
// touch) and when the touch then came back. One slot per touch id 0..127; points with
// other ids are ignored.
//
// Slot states, by the distance d from the slot's current position to the new point:
//
//   state      | d <= near        | near < d <= far    | d > far
//   -----------+------------------+--------------------+------------------
//   0 start    | 1, result 0 (any distance: the point becomes the position)
//   1 near     | 1, 0             | 2 moved, 0         | 3 far, result 1
//   2 moved    | 1, 0             | 2, 0               | 2, 0
//   3 far      | 1, result 2      | beyond the span (far - near): turned back by at
//              |                  | most the turn-back angle -> 3, result 2, else
//              |                  | 2, 0; within the span: 2, 0
//   4 idle     | 4, 0
//
// A down starts its slot at state 0; a slot keeps its state from point to point of a
// touch and goes idle when the touch goes up (after the up is classified). While the
// configured number of touches is down, every point is classified from state 0.
#pragma once

#include <array>
#include <cstdint>

#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"

class TouchIdFilterTable {
 public:
  static constexpr int32_t kSlotCount = 128;

  enum State : int32_t { kStart = 0, kNear = 1, kMoved = 2, kFar = 3, kIdle = 4 };
  enum Result : int32_t { kNoJump = 0, kJumpedFar = 1, kMovedBack = 2 };

  struct Slot {
    int32_t state = kStart;
    float x = 0;  // current position
    float y = 0;
    float previous_x = 0;
    float previous_y = 0;
  };

  // Distances squared, in the points' units; the angle is compared as given with an
  // angle in radians.
  struct Parameters {
    bool use = false;
    double near_squared = 0;
    double far_squared = 0;
    double span_squared = 0;
    double turn_back_angle = 0;
    int32_t point_count_limit = 0;  // > 0: check restarts while this many touches are down
  };

  // The parameters a smoother takes from the `check_alternate_tap` settings (distances
  // and angle already in the units of its points).
  static Parameters ParametersFrom(const SmoothConfig& config);

  void SetParameters(const Parameters& parameters) { parameters_ = parameters; }
  const Parameters& parameters() const { return parameters_; }

  // Classifies one point event (kind 0 down, 1 move, 2 up; other kinds idle the slot).
  // Returns kNoJump when the check is off or the id is outside 0..127.
  int32_t ProcessPoint(const FramePoint& point);

  // The per-slot state machine (table above); updates the slot's positions.
  static int32_t Classify(Slot& slot, const FramePoint& point, const Parameters& parameters,
                          int32_t touches_down);

  // Back to the initial state of one slot (0, positions 0); ids outside 0..127 do nothing.
  void ResetSlot(int32_t id);

  const Slot& slot(int32_t id) const { return slots_[static_cast<size_t>(id)]; }
  int32_t touches_down() const { return touches_down_; }

 private:
  std::array<Slot, kSlotCount> slots_{};
  Parameters parameters_;
  int32_t touches_down_ = 0;
};
