/*
 * Turns the events of one touch into posted gestures. Moves pass through the current move mode,
 * which calls back into OnPointMove or OnPointUp or posts by itself, and Leave ends that mode
 * before it closes the touch. downReported_ links the two ends: OnPointDown sets it, and OnPointUp
 * and EndOnePoint post nothing without it, so a touch that began as a big contact gets no up or
 * click. currentPoint_ follows the last move, while directionPoint_ advances during a touch only
 * when a step is long enough.
 */
#include "gestures/recognizer/OnePointStateHandler.h"

#include <cmath>
#include <cstdlib>

#include "foundation/ErrorLogImpl.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureGeometry.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "gestures/recognizer/TouchManager.h"

namespace JY_KV_Service {
namespace {

// The move-to-edge target of a direction: the touch space's border the move heads for.
ContactPoint EdgeTarget(int32_t direction, const ContactPoint& point) {
  // The other coordinate is kept, so the distance is measured straight to the border: direction 5
  // at (60, 5000) gives (0, 5000).
  ContactPoint edge = point;
  switch (direction) {
    case 1:
      edge.x = 32768;
      break;
    case 3:
      edge.y = 0;
      break;
    case 5:
      edge.x = 0;
      break;
    default:
      edge.y = 32768;
      break;
  }
  return edge;
}

}  // namespace

OnePointStateHandler::OnePointStateHandler(TouchAction& action, const platform::Clock& clock)
    : OnePointStateHandler(action, clock, false) {}

OnePointStateHandler::OnePointStateHandler(TouchAction& action, const platform::Clock& clock, bool nsdMode)
    : action_(action), clicker_(clock), nsdMode_(nsdMode) {
  moveHandlers_[kMoveModeWait] = std::make_unique<WaitOpsMoveHandler>(clock);
  moveHandlers_[kMoveModeNormal] = std::make_unique<NormalOpsMoveHandler>();
  moveHandlers_[kMoveModeBigPoint] = std::make_unique<BigPointOpsMoveHandler>(action);
  moveHandlers_[kMoveModeLongTime] = std::make_unique<LongTimeOpsMoveHandler>(action);
  currentMoveHandler_ = moveHandlers_[kMoveModeWait].get();
}

int32_t OnePointStateHandler::CurrentMoveMode() const {
  for (int32_t i = 0; i < kMoveModeCount; ++i) {
    if (moveHandlers_[static_cast<size_t>(i)].get() == currentMoveHandler_) return i;
  }
  return -1;
}

int OnePointStateHandler::Enter(GestureContext& context, TouchManager&, bool fresh) {
  if (fresh) {
    const int64_t area = static_cast<int64_t>(context.width) * context.height;
    // A big contact skips OnPointDown, so downReported_ stays false and the leave adds no up or
    // click to the mode's own bigup.
    if (area > CurrentGestureTolerance().big_point_area) {
      SwitchMoveMode(kMoveModeBigPoint, context, true);
    } else {
      OnPointDown(context.Point());
      // Begins the current mode without choosing one; this relies on the constructor and Leave
      // having put the waiting mode back.
      currentMoveHandler_->Begin(context, *this, true);
      OnMoveHandlerBegun();
    }
  } else {
    SwitchMoveMode(kMoveModeNormal, context, false);
  }
  directionPoint_ = context.Point();
  return 0;
}

int OneTouchDown(GestureContext& context, TouchManager& manager, TouchAction& action, const char* missedUpText) {
  // The map holds the other touches here, so an empty map at a second down means that the earlier
  // touch never reported its up.
  if (!context.points.empty()) {
    manager.ChangeState(StateChange{kStateTwoPoints, true});
    return 0;
  }
  action.Post(kGestureTouchEnd);
  action.Post(kGestureTouchStart);
  manager.ChangeState(StateChange{kStateOnePoint, true});
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", missedUpText);
  return 0;
}

int OnePointStateHandler::OnDown(GestureContext& context, TouchManager& manager) {
  return OneTouchDown(context, manager, action_, " no touch_end here\n");
}

int OnePointStateHandler::OnUp(GestureContext&, TouchManager& manager) {
  manager.ChangeState(StateChange{kStateWait, false});
  return 0;
}

// The mode sees the move before currentPoint_ changes. When the waiting mode asks for big contact
// it has already called OnPointUp, so that up is posted at the new point, ahead of the bigdown
// that the switch posts.
int OnePointStateHandler::OnMove(GestureContext& context, TouchManager&) {
  int32_t newMode = 0;
  if (currentMoveHandler_->OnMove(context, *this, newMode)) SwitchMoveMode(newMode, context, false);
  currentPoint_ = context.Point();
  return 0;
}

int OnePointStateHandler::Leave(GestureContext& context, bool fresh) {
  WakeWaiter();
  // The mode must end first, while it is still current, so that its closing gesture (bigup, for
  // example) comes before the state's own up.
  currentMoveHandler_->End(context, *this, fresh);
  currentMoveHandler_ = moveHandlers_[kMoveModeWait].get();
  // A fresh leave can be caused by another touch going down, when the context describes that
  // touch; the up is therefore posted at the last point known for this one.
  if (fresh) {
    OnPointUp(currentPoint_);
  } else {
    EndOnePoint(context.Point());
  }
  // Cleared only after EndOnePoint has made its click decision with the clicker.
  clicker_.ClearLastDown();
  currentPoint_ = ContactPoint{};
  directionPoint_ = ContactPoint{};
  lastDirection_ = 0;
  return 0;
}

// An out-of-range mode leaves the current one running. Otherwise End precedes Begin, so the
// closing gesture of the old mode is posted before the opening gesture of the new one.
void OnePointStateHandler::SwitchMoveMode(int32_t mode, GestureContext& context, bool fresh) {
  if (mode < 0 || mode >= kMoveModeCount) return;
  currentMoveHandler_->End(context, *this, fresh);
  currentMoveHandler_ = moveHandlers_[static_cast<size_t>(mode)].get();
  currentMoveHandler_->Begin(context, *this, fresh);
}

void OnePointStateHandler::OnPointDown(ContactPoint point) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  // On a double tap clickterminate goes out before the second down; otherwise a wake is requested
  // ahead of the down posted below.
  if (clicker_.OnDown(point, tolerance.dbclick_interval, tolerance.dbclick_dis, GestureGeometry::Current())) {
    action_.Post(kGestureClickTerminate);
  } else {
    action_.RequestWakeNext();
  }
  currentPoint_ = point;
  directionPoint_ = point;
  action_.Post(nsdMode_ ? kGestureNsdDown : kGestureDown, {point.x, point.y});
  const GestureCode corner = action_.CornerCode(CornerTable::kOnePointDown,
                                                GetCornerIndex(point.x, point.y, tolerance.corner_width));
  if (corner != kNoGesture) action_.Post(corner, {point.x, point.y});
  downReported_ = true;
}

void OnePointStateHandler::OnPointMove(ContactPoint point) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  action_.Post(kGestureMove, {point.x, point.y});
  const int64_t dx = static_cast<int64_t>(point.x) - directionPoint_.x;
  const int64_t dy = static_cast<int64_t>(point.y) - directionPoint_.y;
  // The longer axis wins and a tie counts as vertical. From (1000, 1000) to (1300, 900), dx is 300
  // and dy is -100, so the direction is 1; equal lengths with dy negative give 3, otherwise 7.
  const int32_t direction = std::llabs(dx) > std::llabs(dy) ? (dx < 0 ? 5 : 1) : (dy >= 0 ? 7 : 3);
  const float distance = GestureGeometry::Current().Distance(directionPoint_, point);
  if (distance > static_cast<float>(tolerance.move_dir_dis)) {
    // The first long step of a touch only records its direction; directional moves are posted from
    // the second one on, even if the direction has changed.
    if (lastDirection_ != 0) {
      const DirectionTable table = nsdMode_ ? DirectionTable::kNsdMove : DirectionTable::kOnePointMove;
      action_.Post(action_.DirectionCode(table, direction), {point.x, point.y, SaturatedAbs(dx), SaturatedAbs(dy)});
      MoveToEdge(direction, point, tolerance.move_to_verge_dis);
    }
    // Moves the reference only after a long step, so several short moves add up until together
    // they exceed move_dir_dis.
    directionPoint_ = point;
    lastDirection_ = direction;
  } else if (direction == lastDirection_) {
    MoveToEdge(direction, point, tolerance.move_to_verge_dis);
  }
}

void OnePointStateHandler::MoveToEdge(int32_t direction, const ContactPoint& point, int32_t verge_distance) {
  const ContactPoint edge = EdgeTarget(direction, point);
  // Both sides are squared, and the product is formed in double so that a large verge distance
  // cannot overflow int32_t. The extra move follows the ordinary one and carries the point on to
  // the border.
  if (GestureGeometry::Current().Square(point, edge) < static_cast<double>(verge_distance) * verge_distance) {
    action_.Post(kGestureMove, {edge.x, edge.y});
  }
}

void OnePointStateHandler::OnPointUp(ContactPoint point) {
  if (!downReported_) return;
  action_.Post(kGestureUp, {point.x, point.y});
  downReported_ = false;
}

ContactPoint OnePointStateHandler::GetDownPoint() { return clicker_.LastDown(); }

void OnePointStateHandler::EndOnePoint(ContactPoint point) {
  if (!downReported_) return;
  const GestureTolerance tolerance = CurrentGestureTolerance();
  action_.RequestKeepNext();
  // The click is judged before anything is posted, but the up goes out first: 1 adds a click, 2 a
  // double click, and any other result leaves the up alone.
  const int32_t click = clicker_.IsClick(point, tolerance.click_interval, tolerance.click_dis, GestureGeometry::Current());
  action_.Post(nsdMode_ ? kGestureNsdUp : kGestureUp, {point.x, point.y});
  if (click == 1) action_.Post(nsdMode_ ? kGestureNsdClick : kGestureClick, {point.x, point.y});
  if (click == 2) action_.Post(nsdMode_ ? kGestureNsdDbClick : kGestureDbClick, {point.x, point.y});
  downReported_ = false;
}

}  // namespace JY_KV_Service
