/*
 * Decides what a move of a single touch means, according to the mode in force. The waiting and
 * normal modes post nothing themselves and call back into the one-point state, while the
 * big-contact and long-time modes post through TouchAction. Only the waiting mode ever asks for a
 * switch. Begin and End bracket each mode's moves, and the posting modes open and close their
 * gesture sequence there.
 */
#include "gestures/recognizer/OpsMoveHandler.h"

#include <cmath>
#include <cstdlib>

#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureGeometry.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "gestures/recognizer/TouchAction.h"

namespace JY_KV_Service {
namespace {

int64_t Area(const GestureContext& context) { return static_cast<int64_t>(context.width) * context.height; }

}  // namespace

void WaitOpsMoveHandler::Begin(GestureContext&, OpsMoveHandlerCallback&, bool fresh) {
  // Without a fresh begin the wait never starts, so every move is treated as plain whatever its
  // contact area.
  if (!fresh) return;
  started_ = true;
  begin_ = clock_.NowMs();
}

bool WaitOpsMoveHandler::Waiting() const {
  if (!started_) return false;
  const int32_t elapsed = platform::DiffMs(clock_.NowMs(), begin_);
  // The window is half open: with a wait of 200 ms, 199 still waits and 200 does not. A negative
  // difference also counts as over.
  return elapsed >= 0 && elapsed < CurrentGestureTolerance().wait_next_point_time;
}

bool WaitOpsMoveHandler::OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t& newMode) {
  if (Waiting() && Area(context) > CurrentGestureTolerance().big_point_area) {
    // Closes the finger before the switch. The callback clears the state's down flag, so leaving
    // later posts no second up and no click.
    callback.OnPointUp(context.Point());
    newMode = kMoveModeBigPoint;
    return true;
  }
  callback.OnPointMove(context.Point());
  return false;
}

void WaitOpsMoveHandler::End(GestureContext&, OpsMoveHandlerCallback&, bool) { started_ = false; }

bool NormalOpsMoveHandler::OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t&) {
  callback.OnPointMove(context.Point());
  return false;
}

void BigPointOpsMoveHandler::PostContact(int16_t code, const GestureContext& context) {
  action_.Post(code, {context.x, context.y, context.width, context.height});
}

void BigPointOpsMoveHandler::Begin(GestureContext& context, OpsMoveHandlerCallback&, bool) {
  PostContact(kGestureBigDown, context);
}

bool BigPointOpsMoveHandler::OnMove(GestureContext& context, OpsMoveHandlerCallback&, int32_t&) {
  PostContact(kGestureBigMove, context);
  return false;
}

void BigPointOpsMoveHandler::End(GestureContext& context, OpsMoveHandlerCallback&, bool) {
  PostContact(kGestureBigUp, context);
}

// downPoint_ stays fixed as the centre of the press, while lastPoint_ moves along as the start of
// the next step.
void LongTimeOpsMoveHandler::Begin(GestureContext& context, OpsMoveHandlerCallback&, bool) {
  downPoint_ = context.Point();
  lastPoint_ = downPoint_;
  action_.Post(kGestureLongTimeDown, {context.x, context.y});
}

bool LongTimeOpsMoveHandler::OnMove(GestureContext& context, OpsMoveHandlerCallback&, int32_t&) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const ContactPoint point = context.Point();
  action_.Post(kGestureLongTimeMove, {point.x, point.y});
  const int64_t dx = static_cast<int64_t>(point.x) - lastPoint_.x;
  const int64_t dy = static_cast<int64_t>(point.y) - lastPoint_.y;
  const GestureGeometry geometry = GestureGeometry::Current();
  // lastPoint_ advances on every move, so each step is tested alone: with move_dir_dis at 100, two
  // steps of 60 post no directional move.
  if (geometry.Distance(lastPoint_, point) > static_cast<float>(tolerance.move_dir_dis)) {
    const int32_t direction = std::llabs(dy) < std::llabs(dx) ? (dx < 0 ? 5 : 1) : (dy < 0 ? 3 : 7);
    const GestureCode code = action_.DirectionCode(DirectionTable::kLongTimeMove, direction);
    action_.Post(code, {point.x, point.y, SaturatedAbs(dx), SaturatedAbs(dy)});
  }
  // Fires only on coming back into the circle around the down point. With move_dis at 50,
  // distances of 80 and then 30 post it once; lastPoint_ then snaps to the centre, so a following
  // 20 does not repeat it.
  if (geometry.Within(point, downPoint_, tolerance.move_dis) &&
      !geometry.Within(lastPoint_, downPoint_, tolerance.move_dis)) {
    action_.Post(kGestureLongTimeBackCenter, {downPoint_.x, downPoint_.y});
    lastPoint_ = downPoint_;
  } else {
    lastPoint_ = point;
  }
  return false;
}

void LongTimeOpsMoveHandler::End(GestureContext& context, OpsMoveHandlerCallback&, bool) {
  action_.Post(kGestureLongTimeUp, {context.x, context.y});
  downPoint_ = ContactPoint{};
  lastPoint_ = ContactPoint{};
}

}  // namespace JY_KV_Service
