/*
 * Marks both ends of a touch sequence; touchstart is posted before the state change, so it
 * precedes whatever the next state posts.
 */
#include "gestures/recognizer/WaitStateHandler.h"

#include "gestures/recognizer/TouchManager.h"

namespace JY_KV_Service {

int WaitStateHandler::Enter(GestureContext&, TouchManager&, bool) {
  action_.Post(kGestureTouchEnd);
  return 0;
}

int WaitStateHandler::OnDown(GestureContext&, TouchManager& manager) {
  action_.Post(kGestureTouchStart);
  manager.ChangeState(StateChange{kStateOnePoint, true});
  return 0;
}

}  // namespace JY_KV_Service
