/*
 * Turns the moves of two touches into rotate, split, near-parallel and second-touch gesture
 * events. Each accepted move goes into one shared track; the state then compares how far the two
 * touches moved and passes the move to the current handler as uneven or even. A handler either
 * posts events of its own gesture or asks for another handler, usually after the same request has
 * come up in several moves, so that one noisy sample changes nothing. A switch runs Leave on the
 * old handler before Enter on the new one, which keeps start and end events paired. The track has
 * to be filled before a handler is entered and cleared after the last one is left.
 */
#include "gestures/recognizer/TwoPointsStateHandler.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numbers>
#include <utility>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/ErrorLine.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureGeometry.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "gestures/recognizer/TouchManager.h"

namespace JY_KV_Service {
namespace {

using Touch = TwoPointTrack::Touch;
using Point = ContactPoint;

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kDeg10 = kPi / 18;
constexpr double kDeg15 = kPi / 12;
constexpr double kDeg20 = kPi / 9;
// Two moves point against each other when they are within this of opposite ways.
constexpr double kGoingRound = kPi / 4;

// What the handlers look at after a move, all taken from the track.
struct Measure {
  float lf = 0;     // MoveLength of the first touch
  float ls = 0;     // MoveLength of the second touch
  bool large = false;   // lf + ls >= max_immove_dis
  bool filled = false;  // 3 positions in all and 2 of each touch
  bool stored = false;  // 3 positions in all
  float d = 0;          // distance between the newest positions
  // Ranges over [0, 2pi) and is not folded. Its distance from pi is the same either way: moves 170
  // or 190 degrees apart are both 10 degrees from opposite.
  double angleDiff = 0; // |MoveAngle(first) - MoveAngle(second)|
  Point first;
  Point second;
};

// A snapshot of the track after the latest Update; take a new one after each Fill or Update. A
// touch with a single stored position has length 0 and angle 0, which is why callers check
// `filled` before they trust angleDiff.
Measure Measured(const TwoPointTrack& track, const GestureTolerance& tolerance) {
  Measure m;
  m.lf = track.MoveLength(Touch::kFirst);
  m.ls = track.MoveLength(Touch::kSecond);
  // The two lengths count together: with a limit of 10, moves of 6 and 4 are already large.
  m.large = m.lf + m.ls >= static_cast<float>(tolerance.max_immove_dis);
  m.stored = track.StoredCount() >= 3;
  m.filled = m.stored && track.Count(Touch::kFirst) >= 2 && track.Count(Touch::kSecond) >= 2;
  track.GetLastPoints(m.first, m.second);
  m.d = track.Geometry().Distance(m.first, m.second);
  m.angleDiff = std::fabs(track.MoveAngle(Touch::kFirst) - track.MoveAngle(Touch::kSecond));
  return m;
}

// (lf - ls) / (lf + ls); 0 when neither moved.
float Ratio(float lf, float ls) {
  // Lengths are not negative, so the result lies in [-1, 1]. The sign tells who moved more:
  // negative means the second touch, which RotateMoveHandler::Enter relies on to pick the mover.
  const float sum = lf + ls;
  return sum > 0 ? (lf - ls) / sum : 0.0f;
}

// Amounts to one touch moving more than four times as far as the other: 5 and 1 give 0.67 and are
// uneven, 4 and 1 give exactly 0.6 and are even. Two touches at rest give 0, so they count as
// even.
bool Uneven(float lf, float ls) { return std::fabs(Ratio(lf, ls)) > 0.6f; }

// interval x factor in single precision, truncated to whole ms.
int32_t ScaledInterval(int32_t interval, float factor) {
  return SaturateToInt32(static_cast<double>(static_cast<float>(interval) * factor));
}

// The midpoint of two points (id -1), rounding towards zero.
Point Midpoint(const Point& a, const Point& b) {
  Point c;
  // Summed in 64 bits so that two large coordinates cannot overflow before the halving. 3 and 6
  // give 4, -3 and -6 give -4.
  c.x = SaturateToInt32((static_cast<int64_t>(a.x) + b.x) / 2);
  c.y = SaturateToInt32((static_cast<int64_t>(a.y) + b.y) / 2);
  return c;
}

Point AtPosition(const Point& p) { return Point{-1, p.x, p.y, 0, 0}; }

// An id without a recorded down time yields 0, which callers use like any other time.
uint32_t DownTime(const GestureContext& context, int16_t id) {
  const auto found = context.downTimes.find(id);
  return found == context.downTimes.end() ? 0 : found->second;
}

}  // namespace

// ---------------------------------------------------------------------------------
// MoveHandler

void TwoPointsStateHandler::MoveHandler::Restart() {
  // Run on each handler's Enter, so the stable time and the count of repeated requests belong to
  // the current stay in the handler, not to an earlier one.
  ticks_ = clock_.NowMs();
  ClearCount();
}

bool TwoPointsStateHandler::MoveHandler::WithinStableTime() const {
  return platform::DiffMs(clock_.NowMs(), ticks_) < CurrentGestureTolerance().move_stable_time;
}

// A new candidate is stored with count 0, and each further request for the same one adds 1. With
// `needed` 2 the third request in a row succeeds, with 4 the fifth. A request for another
// candidate in between starts over.
bool TwoPointsStateHandler::MoveHandler::Repeated(int32_t candidate, int32_t needed) {
  if (candidate == lastCandidate_) {
    ++count_;
    return count_ >= needed;
  }
  lastCandidate_ = candidate;
  count_ = 0;
  return false;
}

// Shortly after entry a single request is enough, so a wrongly chosen handler can be left at once;
// the count is not touched then. Once the stable time is over, three requests in a row are needed.
bool TwoPointsStateHandler::MoveHandler::IsRepeated(int32_t candidate) {
  if (WithinStableTime()) return true;
  return Repeated(candidate, 2);
}

// ---------------------------------------------------------------------------------
// WaitMoveHandler

bool TwoPointsStateHandler::WaitMoveHandler::IsRepeated(int32_t candidate) { return Repeated(candidate, 2); }

// With kReasonNewTouch the new touch is announced as a second touch and may later become a click.
// With any other reason nothing is posted, and the positions at entry become the new zero for
// measuring.
void TwoPointsStateHandler::WaitMoveHandler::Enter(TwoPointTrack& track, TwoPointsStateHandler& state,
                                                   int32_t reason) {
  if (reason == kReasonNewTouch) {
    const GestureTolerance tolerance = CurrentGestureTolerance();
    // Right after Fill the history is 2, whose newest bit is 0 for the second touch, so this is
    // the touch that has just landed.
    secondDown_ = track.GetLastMoved();
    track.GetLastPoints(firstAtEntry_, secondAtEntry_);
    TouchAction& action = state.Action();
    if (clicker_.OnDown(secondAtEntry_, tolerance.dbclick_interval, tolerance.dbclick_dis, track.Geometry())) {
      action.Post(kGestureClickTerminate);
    } else {
      action.RequestWakeNext();
    }
    action.Post(kGestureSecondDown, {secondAtEntry_.x, secondAtEntry_.y, firstAtEntry_.x, firstAtEntry_.y});
    // Leave posts kGestureSecondUp if this is set, and OnUp reads it to choose the next state.
    secondReported_ = true;
  } else {
    Point first;
    Point second;
    track.GetLastPoints(first, second);
    // Without the refill, lengths and angles would still contain the movement that belonged to the
    // handler just left. The size check matters because GetLastPoints writes nothing when fewer
    // than two positions are stored, and Fill would then store two blank points.
    if (track.StoredCount() >= 2) track.Fill(first, second);  // the history restarts here
    firstAtEntry_ = first;
    secondAtEntry_ = second;
  }
  Restart();
}

// Adds the straight-line distances of both touches from where they were at entry. Unlike
// MoveLength this does not depend on the 16-position window, so a slow move whose early positions
// have dropped out still adds up. With an offset of 20, distances of 12 and 9 are enough, 10 and
// 10 are not.
bool TwoPointsStateHandler::WaitMoveHandler::HasMovedEnough(const TwoPointTrack& track, int32_t offset) const {
  Point first;
  Point second;
  track.GetLastPoints(first, second);
  const GestureGeometry& geometry = track.Geometry();
  return geometry.Distance(second, secondAtEntry_) + geometry.Distance(first, firstAtEntry_) >
         static_cast<float>(offset);
}

// The angle at the mover tells the gesture. With the other touch at (0,0) and square units, a
// mover going from (100,0) to (100,20) sees its own start and the other touch about 79 degrees
// apart, within 15 of a right angle: a rotation. Going from (10,0) to (30,0) it sees both in the
// same direction, angle 0: a split.
void TwoPointsStateHandler::WaitMoveHandler::OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const Measure m = Measured(track, tolerance);
  const double ua = track.UnevenAngle();
  // One touch moving while the other is held (as a new touch is held where it landed)
  // is no turn of one about the other yet, nor a change of their distance: the held
  // touch's own move has not been seen.
  if (state.StillHeld(m.ls > m.lf ? m.first.id : m.second.id)) {
    ClearCount();
    return;
  }
  if (m.large) {
    if (!m.stored) {
      if (IsRepeated(kHandlerSplit)) state.SwitchMoveHandler(kHandlerSplit, kReasonHandOver);
      return;
    }
    if (std::fabs(ua - kHalfPi) < kDeg15) {
      if (IsRepeated(kHandlerRotate)) state.SwitchMoveHandler(kHandlerRotate, kReasonHandOver);
      return;
    }
    if (ua < kDeg15) {
      if (IsRepeated(kHandlerSplit)) state.SwitchMoveHandler(kHandlerSplit, kReasonHandOver);
      return;
    }
  }
  // Reached when the move is still small or its angle fits neither gesture, so the run of equal
  // requests is broken. The distance since entry can still decide, and then without any
  // repetition.
  ClearCount();
  if (HasMovedEnough(track, tolerance.determine_move_offset)) {
    const bool radial = !m.stored || ua < kDeg15;
    state.SwitchMoveHandler(radial ? kHandlerSplit : kHandlerRotate, kReasonHandOver);
  }
}

// Decides in three steps: has the pair moved enough, is it close together and not moving in
// opposite ways, and if not, does it turn or change its distance. A move that is small within the
// window but large since entry sets `moved`, which skips the repetition.
void TwoPointsStateHandler::WaitMoveHandler::OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const Measure m = Measured(track, tolerance);
  bool moved = false;
  if (!m.large) {
    if (!HasMovedEnough(track, tolerance.determine_move_offset)) {
      ClearCount();
      return;
    }
    moved = true;
  }
  // Needs two positions of each touch, because a touch with one position reports angle 0 and the
  // difference would say nothing about opposite ways.
  const bool opposite = m.filled && std::fabs(m.angleDiff - kPi) < kDeg10;
  if (m.d <= static_cast<float>(tolerance.nearparallel_dis) && !opposite) {
    // IsRepeated comes last because calling it changes the count. A large move whose directions
    // differ neither adds to the count nor clears it, and a close pair never falls through to the
    // rotate and split choice below.
    if (moved || (track.SameDirection(kDeg10) && m.large && IsRepeated(kHandlerNpd))) {
      state.SwitchMoveHandler(kHandlerNpd, kReasonHandOver);
    }
    return;
  }
  // A pair going round each other turns; one going apart or together splits.
  const int32_t next = track.Turning() ? kHandlerRotate : kHandlerSplit;
  if (moved || (m.large && IsRepeated(next))) state.SwitchMoveHandler(next, kReasonHandOver);
}

int32_t TwoPointsStateHandler::WaitMoveHandler::Leave(TwoPointTrack& track, TwoPointsStateHandler& state,
                                                      int32_t reason) {
  if (secondReported_) {
    Point first;
    Point second;
    track.GetLastPoints(first, second);
    // Matched by id, so the reported order stays second touch first, other touch after it,
    // whichever place the touch has in the track.
    const bool secondIsFirst = secondDown_.id == track.FirstId();
    Point s = secondIsFirst ? first : second;
    const Point o = secondIsFirst ? second : first;
    TouchAction& action = state.Action();
    // A click needs the second touch itself to be the one that ended the pair. OnUp stores the
    // lift position before the state changes, so the touch updated last normally names the lifted
    // one. On a hand-over or a third touch the up is posted without a click.
    if (reason == kReasonTouchesDown && track.GetLastMoved().id == secondDown_.id) {
      const GestureTolerance tolerance = CurrentGestureTolerance();
      action.RequestKeepNext();
      const int32_t click = clicker_.IsClick(s, tolerance.click_interval, tolerance.click_dis, track.Geometry());
      // The up is posted ahead of the click or double click that it completes; at most one of the
      // two follows.
      action.Post(kGestureSecondUp, {s.x, s.y, o.x, o.y});
      if (click == 1) action.Post(kGestureSecondClick, {s.x, s.y, o.x, o.y});
      if (click == 2) action.Post(kGestureSecondDbClick, {s.x, s.y, o.x, o.y});
    } else {
      action.Post(kGestureSecondUp, {s.x, s.y, o.x, o.y});
    }
  }
  ClearCount();
  // Has to be reset on each way out: a later entry by hand-over does not set it, so a stale value
  // would post a second kGestureSecondUp for the same touch.
  secondReported_ = false;
  secondDown_ = firstAtEntry_ = secondAtEntry_ = Point{};
  clicker_.ClearLastDown();
  return -1;
}

// ---------------------------------------------------------------------------------
// RotateMoveHandler

void TwoPointsStateHandler::RotateMoveHandler::Enter(TwoPointTrack& track, TwoPointsStateHandler& state,
                                                     int32_t) {
  Restart();
  const float ratio = Ratio(track.MoveLength(Touch::kFirst), track.MoveLength(Touch::kSecond));
  // The touch that moved more is the mover (entered from an even move, both turn).
  Point first;
  Point second;
  track.GetLastPoints(first, second);
  mover_ = ratio < 0 ? second : first;
  anchor_ = ratio < 0 ? first : second;
  // Goes out before the first step is worked out, because AddTurn at the end of this method may
  // already queue a rotation event.
  state.Action().Post(kGestureRotateStart, {anchor_.x, anchor_.y, mover_.x, mover_.y});
  // The turn since the touches came down (or since the last rotation) is the first step.
  Point anchor_from;
  Point mover_from;
  // If either touch has no remembered starting position, the rotation simply begins at zero with
  // the next step.
  if (!state.TurnFrom(anchor_.id, anchor_from) || !state.TurnFrom(mover_.id, mover_from)) return;
  const GestureGeometry& geometry = track.Geometry();
  const double ux = geometry.Dx(anchor_from, mover_from);
  const double uy = geometry.Dy(anchor_from, mover_from);
  const double vx = geometry.Dx(anchor_, mover_);
  const double vy = geometry.Dy(anchor_, mover_);
  if ((ux == 0 && uy == 0) || (vx == 0 && vy == 0)) return;
  // u is the line from anchor to mover at the remembered start, v the same line now. With u =
  // (10,0) and v = (10,-10) the cross product is -100 and the dot product 100: a turn of pi/4,
  // anticlockwise as seen on the screen. Unlike the later steps, this first one may be a quarter
  // turn or more.
  const double cross = ux * vy - uy * vx;
  const double angle = std::fabs(std::atan2(cross, ux * vx + uy * vy));
  // y grows downwards: a turn with a negative cross product is anticlockwise on screen.
  if (angle > 0) AddTurn(cross < 0 ? 1 : -1, angle, state);
}

// True when the touch updated last is the anchor and it is outside the rectangle around the
// anchor's remembered position. RotateStep leaves that position alone, so drift adds up there,
// while TurnStep moves it along with the touch.
bool TwoPointsStateHandler::RotateMoveHandler::AnchorLeft(const TwoPointTrack& track, int32_t rect) const {
  const Point last = track.GetLastMoved();
  return last.id == anchor_.id && !track.Geometry().Within(last, anchor_, rect);
}

// Checks in order: the anchor leaving its place ends the rotation at once, a move straight away
// from the other touch ends it after repeated requests, and what remains is a step of the turn.
void TwoPointsStateHandler::RotateMoveHandler::OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const Measure m = Measured(track, tolerance);
  const Point next = m.ls > m.lf ? m.second : m.first;
  if (AnchorLeft(track, tolerance.rotate_anchor_rect)) {
    state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
    return;
  }
  if (m.large && (!m.stored || track.UnevenAngle() < kDeg15)) {
    // Counted as a request for split but handed to the wait handler, which refills the track and
    // judges the move afresh. Until the request is confirmed, these moves add nothing to the turn.
    if (IsRepeated(kHandlerSplit)) state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
    return;
  }
  if (next.id != mover_.id) {
    // The touch that was the anchor moves more now: the pair turns as a whole.
    TurnStep(track, state);
    return;
  }
  // The same touch is still the mover, so the anchor is taken as fixed and the angle is measured
  // around its remembered position.
  RotateStep(next, state);
}


void TwoPointsStateHandler::RotateMoveHandler::OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  if (AnchorLeft(track, tolerance.rotate_anchor_rect)) {
    state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
    return;
  }
  const Measure m = Measured(track, tolerance);
  if (!m.large) return;
  // Turning is tested before the reasons to leave, so a pair going round each other keeps rotating
  // even though its touches move in opposite directions.
  if (track.Turning()) {
    TurnStep(track, state);
    return;
  }
  // The two direction tests exclude each other (a difference below 10 degrees against one between
  // 170 and 190), so one move requests at most one candidate and the runs do not mix.
  if ((m.d < static_cast<float>(tolerance.nearparallel_dis) && track.SameDirection(kDeg10) &&
       IsRepeated(kHandlerNpd)) ||
      (track.OppositeDirection(kDeg10) && IsRepeated(kHandlerSplit))) {
    state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
  }
}

void TwoPointsStateHandler::RotateMoveHandler::RotateStep(const Point& next, TwoPointsStateHandler& state) {
  ClearCount();
  const double angle = TwoPointTrack::AngleAt(mover_, next, anchor_, state.Track().Geometry());
  // A quarter turn or more in one step is dropped. mover_ keeps its old value, so the next step is
  // measured from there again.
  if (angle >= kHalfPi) return;
  // The signed area of the triangle anchor, mover, next; its sign alone is used. Anchor (0,0),
  // mover (10,0) and next (10,-5) give 25, which is anticlockwise on the screen. Positive means
  // anticlockwise here, the reverse of the cross product in TurnStep.
  const double cross = ((static_cast<double>(anchor_.y) - next.y) * (static_cast<double>(mover_.x) - next.x) -
                        (static_cast<double>(mover_.y) - next.y) * (static_cast<double>(anchor_.x) - next.x)) *
                       0.5;
  // Stored before AddTurn because the event carries mover_ as the current position.
  mover_ = next;
  AddTurn(cross > 0 ? 1 : -1, angle, state);
}

// Measures the turn of the whole line between the touches, for moves in which the anchor travels
// too. Both remembered ends then advance together, so the next step starts from this line.
void TwoPointsStateHandler::RotateMoveHandler::TurnStep(const TwoPointTrack& track, TwoPointsStateHandler& state) {
  ClearCount();
  Point first;
  Point second;
  track.GetLastPoints(first, second);
  const Point anchor = anchor_.id == first.id ? first : second;
  const Point mover = anchor_.id == first.id ? second : first;
  // The line from the anchor to the mover before and now, in the track's units.
  const GestureGeometry& geometry = track.Geometry();
  const double ux = geometry.Dx(anchor_, mover_);
  const double uy = geometry.Dy(anchor_, mover_);
  const double vx = geometry.Dx(anchor, mover);
  const double vy = geometry.Dy(anchor, mover);
  const double cross = ux * vy - uy * vx;
  const double angle = std::fabs(std::atan2(cross, ux * vx + uy * vy));
  // A line of zero length has no direction, and a quarter turn or more is not accepted as one
  // step. In both cases the old ends stay as the base for the next step.
  if ((ux == 0 && uy == 0) || (vx == 0 && vy == 0) || angle >= kHalfPi) return;
  anchor_ = anchor;
  mover_ = mover;
  // y grows downwards: a turn with a negative cross product is anticlockwise on screen.
  AddTurn(cross < 0 ? 1 : -1, angle, state);
}

// Adds up signed steps, anticlockwise positive, and reports once the sum passes the threshold.
// Steps against the last reported direction are held back: the first two raise skipCount_ to 1 and
// 2, the third brings it back to 0. With a threshold of 0.1 after an anticlockwise event, three
// steps of -0.05 give one clockwise event of 0.15 on the third. Held-back steps still count in the
// sum.
void TwoPointsStateHandler::RotateMoveHandler::AddTurn(int32_t sign, double angle, TwoPointsStateHandler& state) {
  accumulated_ += sign * angle;
  if (lastSign_ * sign < 0) skipCount_ = (skipCount_ + 1) % 3;
  if (lastSign_ * sign > 0) skipCount_ = 0;
  if (skipCount_ == 0 && std::fabs(accumulated_) > CurrentGestureTolerance().delta_angle_threshold) {
    lastSign_ = sign;
    GestureEvent event;
    // Taken from the sum, not from the latest step, since the two can differ after steps were held
    // back. The angle in the arguments is therefore positive, and it covers the turn since the
    // previous event.
    event.code = accumulated_ > 0 ? kGestureRotateAntiClockwise : kGestureRotateClockwise;
    event.args = {std::fabs(accumulated_), static_cast<double>(anchor_.x), static_cast<double>(anchor_.y),
                  static_cast<double>(mover_.x), static_cast<double>(mover_.y)};
    event.argCount = static_cast<uint16_t>(event.args.size());
    state.Action().Enqueue(std::move(event));
    accumulated_ = 0;
  }
}

int32_t TwoPointsStateHandler::RotateMoveHandler::Leave(TwoPointTrack& track, TwoPointsStateHandler& state,
                                                        int32_t) {
  state.Action().Post(kGestureRotateEnd, {anchor_.x, anchor_.y, mover_.x, mover_.y});
  Point first;
  Point second;
  track.GetLastPoints(first, second);
  // The next rotation takes its first step from here, so the turn already reported in this one is
  // not counted again.
  state.SetTurnFrom(first, second);
  ClearCount();
  lastSign_ = skipCount_ = 0;
  accumulated_ = 0;
  anchor_ = mover_ = Point{};
  return -1;
}

// ---------------------------------------------------------------------------------
// SplitMoveHandler

void TwoPointsStateHandler::SplitMoveHandler::Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t) {
  Restart();
  track.GetLastPoints(first_, second_);
  state.Action().Post(kGestureSplitStart, {first_.x, first_.y, second_.x, second_.y});
  // Stays fixed for the whole split; each event gives its change relative to this distance.
  startDistance_ = track.Distance();
}

void TwoPointsStateHandler::SplitMoveHandler::OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  // Refreshed even when the move only requests a hand-over, so that the end event posted by Leave
  // carries the latest positions.
  track.GetLastPoints(first_, second_);
  const float d = track.Geometry().Distance(first_, second_);
  if (d >= static_cast<float>(tolerance.nearparallel_dis) && track.StoredCount() >= 3 &&
      std::fabs(track.UnevenAngle() - kHalfPi) < kDeg15) {
    // Both reasons in OnEvenMove request the same candidate, so uneven and even moves that speak
    // against a split add up to one run. The move is not counted as a split step meanwhile.
    if (IsRepeated(kHandlerWait)) state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
    return;
  }
  SplitStep(track, state);
}

void TwoPointsStateHandler::SplitMoveHandler::OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const Measure m = Measured(track, tolerance);
  first_ = m.first;
  second_ = m.second;
  // A close pair moving the same way, or with one touch not yet seen to move, goes back to the
  // wait handler, which can pass it on as near-parallel.
  if (m.d < static_cast<float>(tolerance.nearparallel_dis) && (!m.filled || m.angleDiff < kDeg10)) {
    if (IsRepeated(kHandlerWait)) state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
    return;
  }
  // Far apart and going round each other: a turn, which the wait handler hands on.
  // The line between fingers that pass each other on crossing paths turns as well, and
  // as much, while they move at right angles: only fingers whose moves point against
  // each other go round each other.
  if (m.d >= static_cast<float>(tolerance.nearparallel_dis) && m.large && track.Turning() &&
      m.filled && std::fabs(m.angleDiff - kPi) < kGoingRound) {
    if (IsRepeated(kHandlerWait)) state.SwitchMoveHandler(kHandlerWait, kReasonHandOver);
    return;
  }
  SplitStep(track, state);
}

// Uses the change made by the latest track update, so it must run at most once per accepted move.
// Reversals are held back in the same way as in RotateMoveHandler::AddTurn; a change of exactly 0
// has the sign of closing.
void TwoPointsStateHandler::SplitMoveHandler::SplitStep(const TwoPointTrack& track, TwoPointsStateHandler& state) {
  const double delta = track.DistanceChange();
  ClearCount();
  const int32_t sign = delta > 0 ? 1 : -1;
  if (lastSign_ * sign < 0) skipCount_ = (skipCount_ + 1) % 3;
  if (lastSign_ * sign > 0) skipCount_ = 0;
  accumulated_ += delta;
  if (skipCount_ == 0 && std::fabs(accumulated_) > CurrentGestureTolerance().delta_dis_threshold) {
    lastSign_ = sign;
    // Two touches that went down on one spot have no start distance to compare with.
    const double relative = startDistance_ != 0 ? std::fabs(accumulated_ / startDistance_) : 0.0;
    GestureEvent event;
    event.code = accumulated_ > 0 ? kGestureSplitApart : kGestureSplitClose;
    // The first value is the change since the previous event, the second its share of the start
    // distance: a sum of -30 after a start at 200 gives kGestureSplitClose with 30 and 0.15.
    event.args = {std::fabs(accumulated_),       relative,
                  static_cast<double>(first_.x), static_cast<double>(first_.y),
                  static_cast<double>(second_.x), static_cast<double>(second_.y)};
    event.argCount = static_cast<uint16_t>(event.args.size());
    state.Action().Enqueue(std::move(event));
    accumulated_ = 0;
  }
}

int32_t TwoPointsStateHandler::SplitMoveHandler::Leave(TwoPointTrack&, TwoPointsStateHandler& state, int32_t) {
  state.Action().Post(kGestureSplitEnd, {first_.x, first_.y, second_.x, second_.y});
  ClearCount();
  startDistance_ = accumulated_ = 0;
  lastSign_ = skipCount_ = 0;
  first_ = second_ = Point{};
  return -1;
}

// ---------------------------------------------------------------------------------
// NPD_MoveHandler

bool TwoPointsStateHandler::NPD_MoveHandler::IsRepeated(int32_t candidate) {
  // Lets the move methods see whether this move made a request. While the down is reported there
  // is no shortcut in the stable time, and the fifth request in a row is needed instead of the
  // third.
  asked_ = true;
  if (!downReported_ && WithinStableTime()) return true;
  return Repeated(candidate, downReported_ ? 4 : 2);
}

// Treats the pair as one touch at its midpoint: click detection, corner lookup and later moves all
// use that point.
void TwoPointsStateHandler::NPD_MoveHandler::Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  Restart();
  Point first;
  Point second;
  track.GetLastPoints(first, second);
  Point c = Midpoint(first, second);
  downReported_ = true;
  TouchAction& action = state.Action();
  // The double-click interval is stretched for a pair: 300 ms becomes 360. Leave stretches the
  // click interval by the same factor.
  if (clicker_.OnDown(c, ScaledInterval(tolerance.dbclick_interval, 1.2f), tolerance.dbclick_dis, track.Geometry())) {
    action.Post(kGestureClickTerminate);
  } else {
    action.RequestWakeNext();
  }
  action.Post(kGestureNearParallelDown, {c.x, c.y, first.x, first.y, second.x, second.y});
  const GestureCode corner =
      action.CornerCode(CornerTable::kNearParallelDown, GetCornerIndex(c.x, c.y, tolerance.corner_width));
  if (corner != kNoGesture) action.Post(corner, {c.x, c.y, first.x, first.y, second.x, second.y});
  // The two start equal but advance separately: center_ with each reported move, directionPoint_
  // only once the pair is far enough from it.
  center_ = directionPoint_ = AtPosition(c);
}

void TwoPointsStateHandler::NPD_MoveHandler::OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  // A hand-over is confirmed by asks in consecutive moves: a move that asks nothing
  // starts the count again.
  asked_ = false;
  const Measure m = Measured(track, CurrentGestureTolerance());
  // While the touch that moved less may still be held, the move is neither a turn nor
  // a change of distance (as in the wait handler).
  const bool held = state.StillHeld(m.ls > m.lf ? m.first.id : m.second.id);
  // While the lesser mover may still be held, neither hand-over is considered, and NPDStep is told
  // not to split on distance either.
  if (m.large && !held) {
    const double ua = track.UnevenAngle();
    if ((!m.stored || ua < kDeg15) && IsRepeated(kHandlerSplit)) {
      state.SwitchMoveHandler(kHandlerSplit, kReasonHandOver);
      return;
    }
    if (m.stored && std::fabs(ua - kHalfPi) < kDeg15 && IsRepeated(kHandlerRotate)) {
      state.SwitchMoveHandler(kHandlerRotate, kReasonHandOver);
      return;
    }
  }
  // A request that is not yet confirmed keeps its count, and the step below still runs, so
  // near-parallel moves go on being reported while a hand-over builds up.
  if (!asked_) ClearCount();
  NPDStep(track, state, !held);
}

void TwoPointsStateHandler::NPD_MoveHandler::OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) {
  asked_ = false;
  const Measure m = Measured(track, CurrentGestureTolerance());
  // The request is made last, so only large moves in nearly opposite directions count towards the
  // split.
  if (m.large && m.filled && std::fabs(m.angleDiff - kPi) < kDeg10 && IsRepeated(kHandlerSplit)) {
    state.SwitchMoveHandler(kHandlerSplit, kReasonHandOver);
    return;
  }
  if (!asked_) ClearCount();
  NPDStep(track, state, true);
}

// Reports movement of the midpoint while the touches stay close and move in similar directions.
void TwoPointsStateHandler::NPD_MoveHandler::NPDStep(const TwoPointTrack& track, TwoPointsStateHandler& state,
                                                     bool may_split) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  const Measure m = Measured(track, tolerance);
  if (m.filled && m.angleDiff >= kDeg20) return;
  // Too far apart to be one pair: the split starts at once, without repetition. If that is not
  // allowed yet, the move is left unreported.
  if (m.d >= static_cast<float>(tolerance.nearparallel_dis)) {
    if (may_split) state.SwitchMoveHandler(kHandlerSplit, kReasonHandOver);
    return;
  }
  const Point c = Midpoint(m.first, m.second);
  const GestureGeometry& geometry = track.Geometry();
  // Small movement around the last reported midpoint is ignored; the second test drops an unmoved
  // midpoint whatever move_dis is.
  if (geometry.Within(c, center_, tolerance.move_dis) || (c.x == center_.x && c.y == center_.y)) return;
  TouchAction& action = state.Action();
  action.Post(kGestureNearParallelMove, {c.x, c.y, m.first.x, m.first.y, m.second.x, m.second.y});
  center_ = c;
  const int32_t direction = GetMoveDirection(directionPoint_, c);
  // Measured from the last direction point, so short steps add up. With a limit of 50 and steps of
  // 20 to one side, the third step, at 60, reports the direction. The point then advances even if
  // that direction has no code.
  if (geometry.Distance(c, directionPoint_) > static_cast<float>(tolerance.move_dir_dis)) {
    const GestureCode code = action.DirectionCode(DirectionTable::kNearParallelMove, direction);
    if (code != kNoGesture) {
      action.Post(code, {c.x, c.y, m.first.x, m.first.y, m.second.x, m.second.y,
                         SaturatedAbs(static_cast<int64_t>(c.x) - directionPoint_.x),
                         SaturatedAbs(static_cast<int64_t>(c.y) - directionPoint_.y)});
    }
    directionPoint_ = c;
  }
}

int32_t TwoPointsStateHandler::NPD_MoveHandler::Leave(TwoPointTrack& track, TwoPointsStateHandler& state,
                                                     int32_t reason) {
  if (downReported_) {
    const GestureTolerance tolerance = CurrentGestureTolerance();
    Point first;
    Point second;
    track.GetLastPoints(first, second);
    Point c = Midpoint(first, second);
    // Small movement during the lift does not shift the result: up and click are then reported at
    // the last reported midpoint.
    if (track.Geometry().Within(c, center_, tolerance.move_dis)) c = AtPosition(center_);
    TouchAction& action = state.Action();
    // Clicks are considered when the pair ends by a touch going up; a hand-over or a third touch
    // posts just the up.
    if (reason == kReasonTouchesDown) {
      action.RequestKeepNext();
      const int32_t click =
          clicker_.IsClick(c, ScaledInterval(tolerance.click_interval, 1.2f), tolerance.click_dis, track.Geometry());
      action.Post(kGestureNearParallelUp, {c.x, c.y, first.x, first.y, second.x, second.y});
      if (click == 1) action.Post(kGestureNearParallelClick, {c.x, c.y, first.x, first.y, second.x, second.y});
      if (click == 2) action.Post(kGestureNearParallelDbClick, {c.x, c.y, first.x, first.y, second.x, second.y});
    } else {
      action.Post(kGestureNearParallelUp, {c.x, c.y, first.x, first.y, second.x, second.y});
    }
  }
  ClearCount();
  center_ = directionPoint_ = Point{};
  clicker_.ClearLastDown();
  downReported_ = false;
  return -1;
}

// ---------------------------------------------------------------------------------
// The state

TwoPointsStateHandler::TwoPointsStateHandler(TouchAction& action, const platform::Clock& clock)
    : action_(action), clock_(clock) {
  // Each index must hold exactly this type: OnUp casts the entry at kHandlerWait to
  // WaitMoveHandler without a check. current_ merely points into this array, which owns the
  // handlers.
  handlers_[kHandlerWait] = std::make_unique<WaitMoveHandler>(clock);
  handlers_[kHandlerRotate] = std::make_unique<RotateMoveHandler>(clock);
  handlers_[kHandlerSplit] = std::make_unique<SplitMoveHandler>(clock);
  handlers_[kHandlerNpd] = std::make_unique<NPD_MoveHandler>(clock);
  current_ = handlers_[kHandlerWait].get();
}

TwoPointsStateHandler::~TwoPointsStateHandler() = default;

TwoPointsStateHandler::MoveHandler* TwoPointsStateHandler::Handler(int32_t index) const {
  if (index < kHandlerWait || index > kHandlerNpd) return nullptr;
  return handlers_[static_cast<size_t>(index)].get();
}

int32_t TwoPointsStateHandler::CurrentMoveHandler() const {
  for (int32_t i = kHandlerWait; i <= kHandlerNpd; ++i) {
    if (handlers_[static_cast<size_t>(i)].get() == current_) return i;
  }
  return -1;
}

// An unknown index changes nothing. Switching to the handler already in use still runs its Leave
// and Enter. Handlers call this from their own move methods and must return right afterwards,
// because Leave has reset their fields.
void TwoPointsStateHandler::SwitchMoveHandler(int32_t index, int32_t reason) {
  MoveHandler* next = Handler(index);
  if (next == nullptr) return;
  current_->Leave(track_, *this, reason);
  current_ = next;
  current_->Enter(track_, *this, reason);
}

int TwoPointsStateHandler::Enter(GestureContext& context, TouchManager&, bool fresh) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  // Set before Fill, because the track measures in new units from the next Fill on.
  track_.SetGeometry(GestureGeometry::Current());
  if (fresh) {
    // The new touch is the context point; the touch already down is in the map.
    if (context.points.empty()) {
      LogError(" two points: a second touch without a first one\n");
      // The track stays empty on this path, so later moves are refused by Update and reach no
      // handler.
      return 0;
    }
    const Point a = context.points.begin()->second;
    const Point b = context.Point();
    track_.Fill(a, b);
    WatchHolds(context, a, b);
    const int32_t apart = platform::DiffMs(DownTime(context, a.id), DownTime(context, b.id));
    // Near needs both a short distance and a short time between the downs, in either order. The
    // 64-bit cast keeps the absolute value from overflowing at the smallest int32_t.
    const bool near = track_.Distance() < static_cast<double>(tolerance.near_down_dis) &&
                      std::abs(static_cast<int64_t>(apart)) < tolerance.wait_next_point_time;
    SwitchMoveHandler(near ? kHandlerNpd : kHandlerWait, kReasonNewTouch);
    return 0;
  }
  Point a;
  Point b;
  if (context.points.size() == 2) {
    a = context.points.begin()->second;
    b = std::next(context.points.begin())->second;
  } else {
    // The map may still hold the touch that is going up, which is context.id, so it is left out.
    // From the remaining ones the first and last are taken.
    std::vector<Point> others;
    for (const auto& [id, point] : context.points) {
      if (id != context.id) others.push_back(point);
    }
    if (others.size() < 2) {
      LogError(" two points: entered without two touches down\n");
      return 0;
    }
    a = others.front();
    b = others.back();
    // Puts the touch that came down earlier first.
    if (platform::DiffMs(DownTime(context, b.id), DownTime(context, a.id)) < 0) std::swap(a, b);
  }
  track_.Fill(a, b);
  WatchHolds(context, a, b);
  // This reason makes the wait handler start silently: neither remaining touch is new, so no
  // second down is posted.
  SwitchMoveHandler(kHandlerWait, kReasonTouchesDown);
  return 0;
}

int TwoPointsStateHandler::OnDown(GestureContext&, TouchManager& manager) {
  manager.ChangeState(StateChange{kStateMultiPoints, true});
  return 0;
}

// Remembers where and when each touch landed for StillHeld, and makes the same positions the base
// of the first rotation.
void TwoPointsStateHandler::WatchHolds(const GestureContext& context, const Point& a, const Point& b) {
  holds_[0] = Hold{a.id, a, DownTime(context, a.id), false};
  holds_[1] = Hold{b.id, b, DownTime(context, b.id), false};
  SetTurnFrom(a, b);
}

bool TwoPointsStateHandler::TurnFrom(int16_t id, Point& out) const {
  for (const Point& p : turnFrom_) {
    // A negative id never matches, so points without a touch cannot pick up a stored position.
    if (p.id == id && id >= 0) {
      out = p;
      return true;
    }
  }
  return false;
}

void TwoPointsStateHandler::SetTurnFrom(const Point& a, const Point& b) { turnFrom_ = {a, b}; }

// True while a touch has stayed near its landing point and its waiting time is not over. After
// that time an unmoved touch counts as deliberately still, so the other one can rotate around it
// or split from it. Unknown ids are not held.
bool TwoPointsStateHandler::StillHeld(int16_t id) const {
  for (const Hold& hold : holds_) {
    if (hold.id != id || hold.moved) continue;
    return platform::DiffMs(clock_.NowMs(), hold.downTime) <= CurrentGestureTolerance().initial_move_wait_time;
  }
  return false;
}

int TwoPointsStateHandler::OnMove(GestureContext& context, TouchManager&) {
  const GestureTolerance tolerance = CurrentGestureTolerance();
  // Tested with the raw point before Update can refuse it. Once set, `moved` stays set, even if
  // the touch returns to where it landed.
  for (Hold& hold : holds_) {
    if (hold.id == context.id && !hold.moved) {
      hold.moved = !track_.Geometry().Within(context.Point(), hold.start, tolerance.initial_move_dis);
    }
  }
  if (!track_.Update(context.Point(), tolerance.move_track_dis)) return 0;
  // Runs after Update, so the lengths that choose the method already include this move.
  if (Uneven(track_.MoveLength(TwoPointTrack::Touch::kFirst), track_.MoveLength(TwoPointTrack::Touch::kSecond))) {
    current_->OnUnevenMove(track_, *this);
  } else {
    current_->OnEvenMove(track_, *this);
  }
  return 0;
}

int TwoPointsStateHandler::OnUp(GestureContext& context, TouchManager& manager) {
  // With a minimum of 0 even a tiny last movement is recorded, and the up events and click tests
  // see where the touch was lifted.
  track_.Update(context.Point(), 0);
  int32_t next = kStateOnePoint;
  const auto* wait = static_cast<const WaitMoveHandler*>(handlers_[kHandlerWait].get());
  // If the older touch goes up while the second one has been reported, the remaining touch is the
  // second and gets its own state. Worked out before ChangeState, since the wait handler's Leave
  // clears both values read here.
  if (current_ == wait && wait->SecondReported() && context.id != wait->SecondDown().id) next = kStateOneSecondPoint;
  manager.ChangeState(StateChange{next, false});
  return 0;
}

int TwoPointsStateHandler::Leave(GestureContext&, bool fresh) {
  // Must come first: the handler reads the track for its end events, which go out before
  // kGestureTwoPointsEnd.
  current_->Leave(track_, *this, fresh ? kReasonNewTouch : kReasonTouchesDown);
  Point first;
  Point second;
  track_.GetLastPoints(first, second);
  action_.Post(kGestureTwoPointsEnd, {first.x, first.y, second.x, second.y});
  // The next Enter switches from the wait handler, whose fields are already reset, so its Leave
  // posts nothing there.
  current_ = handlers_[kHandlerWait].get();
  track_.Clear();
  holds_ = {};
  turnFrom_ = {};
  return 0;
}

}  // namespace JY_KV_Service
