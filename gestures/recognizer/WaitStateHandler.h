// State 0: no touch is down. Entering it ends a touch sequence (touchend); the first
// down starts one (touchstart) and moves to the one-point state.
#pragma once

#include "gestures/recognizer/StateHandler.h"

namespace JY_KV_Service {

class TouchAction;

class WaitStateHandler : public StateHandler {
 public:
  explicit WaitStateHandler(TouchAction& action) : action_(action) {}
  int Enter(GestureContext& context, TouchManager& manager, bool fresh) override;
  int OnDown(GestureContext& context, TouchManager& manager) override;

 private:
  TouchAction& action_;
};

}  // namespace JY_KV_Service
