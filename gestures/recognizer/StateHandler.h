// The recogniser's state interface.
//
// Each state of the recogniser is a StateHandler; the touch manager calls the current
// one for every point event. The base versions do nothing and return 0 (the results
// are not used by any caller); a state that has nothing to do for an event keeps them.
// A handler may switch the state from inside its own operations (through
// StateManager::ChangeState); it returns at once after such a call.
//
// State indices: 0 wait (no touch), 1 one point, 2 one point left after two,
// 3 two points, 4 one point of the near-slope family, 5 three or more points.
#pragma once

#include "gestures/base/GestureContext.h"

namespace JY_KV_Service {

class TouchManager;

class StateHandler {
 public:
  virtual ~StateHandler() = default;
  virtual int Enter(GestureContext& context, TouchManager& manager, bool fresh);
  virtual int OnFrameBegin(GestureContext& context, TouchManager& manager);
  virtual int OnDown(GestureContext& context, TouchManager& manager);
  virtual int OnUp(GestureContext& context, TouchManager& manager);
  virtual int OnMove(GestureContext& context, TouchManager& manager);
  virtual int OnFrameEnd(GestureContext& context, TouchManager& manager);
  virtual int Leave(GestureContext& context, bool fresh);
};

class StateManager {
 public:
  virtual ~StateManager() = default;
  // Leaves the current state (Leave with change.fresh), makes state change.state
  // current and enters it. An index outside 0..5 is refused with a logged error.
  virtual void ChangeState(const StateChange& change) = 0;
};

inline constexpr int32_t kStateCount = 6;
enum StateIndex : int32_t {
  kStateWait = 0,
  kStateOnePoint = 1,
  kStateOneSecondPoint = 2,
  kStateTwoPoints = 3,
  kStateNearSlope = 4,
  kStateMultiPoints = 5,
};

}  // namespace JY_KV_Service
