// State 4: one touch of the near-slope family: the one-point state with its NSD codes
// (nsddown, nsdmove, nsdup, nsdclick, nsddbclick and the NSD directional moves).
//
// The recogniser makes it with the other states, but no state change selects it: it
// is reached only by a state change made on purpose (tests).
#pragma once

#include "gestures/recognizer/OnePointStateHandler.h"

namespace JY_KV_Service {

class NSD_StateHandler : public OnePointStateHandler {
 public:
  NSD_StateHandler(TouchAction& action, const platform::Clock& clock) : OnePointStateHandler(action, clock, true) {}
};

}  // namespace JY_KV_Service
