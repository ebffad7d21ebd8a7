/*
 * Turns the touches of a whole hand into down, move, click, area and up events posted to the touch
 * action. The touch callbacks feed the point set, while movement is judged at the frame end, where
 * FrameStep follows the centre and AreaDecision looks at how the box grew or shrank. Whether the
 * last area decision was a shrink determines in OnUp how few touches must remain before the state
 * is left. downReported_ ensures that an up is reported only after a down.
 */
#include "gestures/recognizer/MultiPointsStateHandler.h"

#include <cmath>
#include <cstdlib>

#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "gestures/recognizer/TouchManager.h"

namespace JY_KV_Service {
namespace {

// click_interval x 1.4 in single precision, truncated to whole ms.
int32_t HandClickInterval(int32_t interval) {
  // The product must stay in single precision: 300 x 1.4f rounds to 420 there, while the same
  // product in double falls just short of 420 and would be truncated to 419.
  return SaturateToInt32(static_cast<double>(static_cast<float>(interval) * 1.4f));
}

PointClicker::Parameters InRect(const MultiRect& rect) {
  PointClicker::Parameters parameters;
  parameters.distance = 0;
  parameters.left = rect.left;
  parameters.top = rect.top;
  parameters.right = rect.right;
  parameters.bottom = rect.bottom;
  return parameters;
}

ContactPoint CentreOf(const MultiRect& rect) {
  ContactPoint c;
  c.x = SaturateToInt32((static_cast<int64_t>(rect.left) + rect.right) / 2);
  c.y = SaturateToInt32((static_cast<int64_t>(rect.top) + rect.bottom) / 2);
  return c;
}

}  // namespace

MultiPointsStateHandler::MultiPointsStateHandler(TouchAction& action, const platform::Clock& clock)
    : action_(action), clicker_(clock) {}

int MultiPointsStateHandler::Enter(GestureContext& context, TouchManager&, bool fresh) {
  std::map<int16_t, ContactPoint> group = context.points;
  // The touch being handled is written over the copy, so the group has its current position
  // whether or not the context already lists it.
  group[context.id] = context.Point();
  pointSet_.Begin(group, context.downTimes);
  if (fresh) {
    pointSet_.ChooseReferencePoints(context.downTimes);
    ReportMultiDown();
  }
  return 0;
}

void MultiPointsStateHandler::ReportMultiDown() {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  ContactPoint c = CentreOf(pointSet_.DownBounds());
  center_ = c;
  if (clicker_.OnDown(c, HandClickInterval(tolerance.click_interval), InRect(pointSet_.Bounds()),
                      PointClicker::IsPointInRect())) {
    action_.Post(kGestureClickTerminate);
  } else {
    // Must precede the multidown post: the wake request applies to the next event posted, which
    // then ends a hold-back already under way.
    action_.RequestWakeNext();
  }
  const ContactPoint p1 = pointSet_.PositionOf(pointSet_.TopId());
  const ContactPoint p2 = pointSet_.PositionOf(pointSet_.EarliestId());
  const ContactPoint p4 = pointSet_.PositionOf(pointSet_.LatestId());
  action_.Post(kGestureMultiDown, {p1.x, p1.y, p2.x, p2.y, c.x, c.y, p4.x, p4.y});
  const GestureCode corner =
      action_.CornerCode(CornerTable::kMultiDown, GetCornerIndex(c.x, c.y, tolerance.corner_width));
  if (corner != kNoGesture) action_.Post(corner, {p1.x, p1.y, p2.x, p2.y, c.x, c.y, p4.x, p4.y});
  downReported_ = true;
}

int MultiPointsStateHandler::OnDown(GestureContext& context, TouchManager&) {
  const auto time = context.downTimes.find(context.id);
  pointSet_.AddPoint(context.Point(), time == context.downTimes.end() ? 0 : time->second);
  if (!downReported_) {
    pointSet_.ChooseReferencePoints(context.downTimes);
    ReportMultiDown();
  }
  return 0;
}

int MultiPointsStateHandler::OnMove(GestureContext& context, TouchManager&) {
  movedInFrame_ = true;
  pointSet_.MovePoint(context.Point());
  return 0;
}

int MultiPointsStateHandler::OnFrameEnd(GestureContext& context, TouchManager&) {
  if (movedInFrame_) FrameStep(context);
  pointSet_.ClearMoveSums();
  return 0;
}

void MultiPointsStateHandler::FrameStep(const GestureContext& context) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  pointSet_.ChooseReferencePoints(context.downTimes);
  const int32_t count = pointSet_.MovePointCount();
  if (count > 0) {
    ContactPoint n;
    // The shift is the mean over the held touches: with four touches, a summed x movement of 400
    // moves the centre by 100, even if just one of them moved.
    n.x = SaturateToInt32(center_.x + pointSet_.MoveSumX() / count);
    n.y = SaturateToInt32(center_.y + pointSet_.MoveSumY() / count);
    if (!PointsWithin(n, center_, tolerance.move_dis)) {
      const ContactPoint p1 = pointSet_.PositionOf(pointSet_.TopId());
      const ContactPoint p2 = pointSet_.PositionOf(pointSet_.EarliestId());
      const ContactPoint p4 = pointSet_.PositionOf(pointSet_.LatestId());
      action_.Post(kGestureMultiMove, {p1.x, p1.y, p2.x, p2.y, n.x, n.y, p4.x, p4.y});
      center_ = n;
      const int32_t direction = GetMoveDirection(directionPoint_, n);
      // directionPoint_ moves on only after a distance longer than move_dir_dis, so shorter steps
      // of the centre add up towards it.
      if (ContactDistance(n, directionPoint_) > static_cast<float>(tolerance.move_dir_dis)) {
        if (direction == lastDirection_) {
          ++directionRepeat_;
          // A new direction sets the repeat count to 0, the next step the same way makes it 1, and
          // the one after makes it 2 and posts. The decrement below returns it to 1, so each
          // further step in that direction posts again.
          if (directionRepeat_ >= 2) {
            const GestureCode code = action_.DirectionCode(DirectionTable::kMultiMove, direction);
            if (code != kNoGesture) {
              action_.Post(code, {p1.x, p1.y, p2.x, p2.y, n.x, n.y, p4.x, p4.y,
                                  SaturatedAbs(static_cast<int64_t>(n.x) - directionPoint_.x),
                                  SaturatedAbs(static_cast<int64_t>(n.y) - directionPoint_.y)});
            }
            --directionRepeat_;
          }
        } else {
          directionRepeat_ = 0;
        }
        lastDirection_ = direction;
        // Moved only after the post, which measures its distances from the old point.
        directionPoint_ = n;
      }
    }
  }
  AreaDecision();
}

void MultiPointsStateHandler::AreaDecision() {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const int32_t changes = pointSet_.ChangeCount();
  const int64_t reference = AreaOf(pointSet_.ReferenceRect());
  // Touches on one line have no area to compare with: no decision.
  if (changes == 0 || reference == 0 || pointSet_.AreaDrifted() || pointSet_.NotPinch()) return;
  const auto held = static_cast<int64_t>(pointSet_.Size());
  if (held < tolerance.min_point_count || held > tolerance.max_point_count) return;
  if (changes < tolerance.min_total_count) return;
  // Growths and shrinks cancel out in the trend: four growths and one shrink give 3 / 5 = 0.6, so
  // a wavering hand fails a stricter minimum.
  if (std::abs(static_cast<double>(pointSet_.Trend())) / changes < tolerance.min_change_count_ratio) return;
  const double r =
      (static_cast<double>(pointSet_.LastArea()) - static_cast<double>(reference)) / static_cast<double>(reference);
  if (!(std::fabs(r) >= tolerance.min_delta_ratio)) return;
  // areaState_ is 0 at rest, 1 after a pinch and 2 after an extend. A shrink from 2 is a restore
  // to 0, and a shrink while already at 1 posts nothing.
  if (pointSet_.Trend() < 0) {
    if (areaState_ == 0) {
      action_.PostReal(kGestureMultiPinch, {r});
      areaState_ = 1;
    } else if (areaState_ == 2) {
      action_.PostReal(kGestureMultiAreaRestore, {r});
      areaState_ = 0;
    }
    pinched_ = true;
  } else {
    if (areaState_ == 0) {
      action_.PostReal(kGestureMultiAreaExtend, {r});
      areaState_ = 2;
    } else if (areaState_ == 1) {
      action_.PostReal(kGestureMultiAreaRestore, {r});
      areaState_ = 0;
    }
    pinched_ = false;
  }
  // Also done when no event was posted, so the next decision needs its own run of counted changes.
  pointSet_.RestartAreaTracking();
}

int MultiPointsStateHandler::OnUp(GestureContext& context, TouchManager& manager) {
  const size_t n = context.points.size();
  int32_t next = -1;
  // After a pinch the state holds on until the context lists exactly one point, then goes to
  // waiting. Otherwise it hands over to the two-point state at three or fewer; with four or more
  // the touch is just dropped from the set.
  if (!pinched_) {
    if (n <= 3) next = kStateTwoPoints;
  } else if (n == 1) {
    next = kStateWait;
  }
  if (next == -1) {
    pointSet_.RemovePoint(context.id);
    return 0;
  }
  // Comes before the state change because Leave empties the point set that the report reads.
  if (downReported_) ReportMultiUp(context);
  manager.ChangeState(StateChange{next, false});
  return 0;
}

void MultiPointsStateHandler::ReportMultiUp(const GestureContext& context) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  pointSet_.ChooseReferencePoints(context.downTimes);
  ContactPoint c = CentreOf(pointSet_.DownBounds());
  if (PointsWithin(c, center_, tolerance.move_dis)) c = ContactPoint{-1, center_.x, center_.y, 0, 0};
  // The next post takes the keep flag, so the queue never discards this multiup; the click events
  // after it are posted without the flag.
  action_.RequestKeepNext();
  const int32_t click = clicker_.IsClick(c, HandClickInterval(tolerance.click_interval), InRect(pointSet_.Bounds()),
                                         PointClicker::IsPointInRect());
  const ContactPoint p1 = pointSet_.PositionOf(pointSet_.TopId());
  const ContactPoint p2 = pointSet_.PositionOf(pointSet_.EarliestId());
  const ContactPoint p4 = pointSet_.PositionOf(pointSet_.LatestId());
  action_.Post(kGestureMultiUp, {p1.x, p1.y, p2.x, p2.y, c.x, c.y, p4.x, p4.y});
  if (click == 1) {
    action_.Post(kGestureMultiClick, {p1.x, p1.y, p2.x, p2.y, c.x, c.y, p4.x, p4.y});
    const GestureCode corner =
        action_.CornerCode(CornerTable::kMultiClick, GetCornerIndex(c.x, c.y, tolerance.multi_corner_width));
    if (corner != kNoGesture) action_.Post(corner, {p1.x, p1.y, p2.x, p2.y, c.x, c.y, p4.x, p4.y});
  } else if (click == 2) {
    action_.Post(kGestureMultiDbClick, {p1.x, p1.y, p2.x, p2.y, c.x, c.y, p4.x, p4.y});
  }
  downReported_ = false;
}

int MultiPointsStateHandler::Leave(GestureContext&, bool) {
  // Enter puts none of these flags back to false, so a value left here would carry over into the
  // next group.
  downReported_ = movedInFrame_ = pinched_ = false;
  areaState_ = lastDirection_ = directionRepeat_ = 0;
  center_ = directionPoint_ = ContactPoint{};
  clicker_.ClearLastDown();
  pointSet_.Reset();
  return 0;
}

}  // namespace JY_KV_Service
