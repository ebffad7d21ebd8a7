/*
 * Follows the touch that stays down after one of two has lifted. Enter finds that touch in the map
 * and posts its start, each move updates remaining_, and Leave closes the sequence. remaining_
 * lets a fresh leave report this touch's own last position.
 */
#include "gestures/recognizer/OneSecondPointStateHandler.h"

#include "gestures/base/GestureCodes.h"
#include "gestures/recognizer/OnePointStateHandler.h"
#include "gestures/recognizer/TouchManager.h"

namespace JY_KV_Service {

int OneSecondPointStateHandler::Enter(GestureContext& context, TouchManager&, bool fresh) {
  if (fresh) return 0;
  // Entered while the other touch goes up, before it leaves the map.
  for (const auto& [id, point] : context.points) {
    // The lifting touch is still in the map and is skipped by its id; the break keeps it to one
    // start gesture.
    if (id != context.id) {
      remaining_ = point;
      action_.Post(kGestureSecondSingleStart, {remaining_.x, remaining_.y});
      break;
    }
  }
  return 0;
}

int OneSecondPointStateHandler::OnDown(GestureContext& context, TouchManager& manager) {
  return OneTouchDown(context, manager, action_, " @@:no touch_end here\n");
}

int OneSecondPointStateHandler::OnMove(GestureContext& context, TouchManager&) {
  action_.Post(kGestureSecondSingleMove, {context.x, context.y});
  remaining_ = context.Point();
  return 0;
}

int OneSecondPointStateHandler::OnUp(GestureContext&, TouchManager& manager) {
  // Leaving with fresh set makes Leave post the end at remaining_, the last moved-to point, and
  // not at the coordinates of the up.
  manager.ChangeState(StateChange{kStateWait, true});
  return 0;
}

int OneSecondPointStateHandler::Leave(GestureContext& context, bool fresh) {
  if (fresh) {
    action_.Post(kGestureSecondSingleEnd, {remaining_.x, remaining_.y});
  } else {
    action_.Post(kGestureSecondSingleEnd, {context.x, context.y});
  }
  return 0;
}

}  // namespace JY_KV_Service
