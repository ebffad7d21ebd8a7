// State 2: one touch left down after two. Its moves are secondsinglemove; the state
// begins with secondsinglestart (when entered as a touch of two goes up) and ends with
// secondsingleend.
//
//   event               what happens
//   Enter, not fresh    remaining = the other touch; secondsinglestart at it
//   Enter, fresh        nothing
//   OnDown              a touch down: state 3 (fresh); none: touchend, touchstart,
//                       state 1 (fresh) and " @@:no touch_end here\n"
//   OnMove              secondsinglemove at the point; remaining = the point
//   OnUp                state 0 (fresh)
//   Leave               secondsingleend at remaining (fresh) or at the point (not fresh)
#pragma once

#include "gestures/base/ContactPoint.h"
#include "gestures/recognizer/StateHandler.h"

namespace JY_KV_Service {

class TouchAction;

class OneSecondPointStateHandler : public StateHandler {
 public:
  explicit OneSecondPointStateHandler(TouchAction& action) : action_(action) {}

  int Enter(GestureContext& context, TouchManager& manager, bool fresh) override;
  int OnDown(GestureContext& context, TouchManager& manager) override;
  int OnUp(GestureContext& context, TouchManager& manager) override;
  int OnMove(GestureContext& context, TouchManager& manager) override;
  int Leave(GestureContext& context, bool fresh) override;

  const ContactPoint& Remaining() const { return remaining_; }

 private:
  TouchAction& action_;
  ContactPoint remaining_;
};

}  // namespace JY_KV_Service
