/*
 * Turns the points of one touch into the points to report, holding some back until later ones show
 * what they mean. Points of an active pen class go to the lift detection; the others are
 * classified by size, time and distance from the down point. Two separate stores carry the delay:
 * pending_ for a touch not yet classified, emptied by Release, and held_ for pen points without
 * pressure, emptied by Emit or by a split or lift. The drawing detector runs beside the lift
 * detection and decides whether a drop-out is bridged or ends the stroke.
 */
#include "tracking/PenTrack.h"

#include <algorithm>
#include <cmath>

#include "records/AngleAtVertex.h"
#include "platform/Clock.h"

namespace {

constexpr float kDefaultPenPressure = 0.125f;

double Distance(float x1, float y1, float x2, float y2) {
  return std::hypot(static_cast<double>(x1) - x2, static_cast<double>(y1) - y2);
}

// Milliseconds from `earlier` to `later` on the running time stamp, wrap-safe.
int32_t Elapsed(int32_t later, int32_t earlier) {
  return platform::DiffMs(static_cast<uint32_t>(later), static_cast<uint32_t>(earlier));
}

void GivePressureWhenNone(FramePoint& point) {
  if (!HasPressure(point.pressure)) point.pressure = kDefaultPenPressure;
}

}  // namespace

// ---------------------------------------------------------------------------------
// DrawingDetector

void DrawingDetector::Reset(const DrawingDetectorConfig& config) {
  *this = DrawingDetector();
  // Must follow the wipe above, which also clears the configuration.
  config_ = config;
}

void DrawingDetector::Step(const FramePoint& point) {
  if (step_count_ == 0) {
    step_count_ = 1;
    last_x_ = point.x;
    last_y_ = point.y;
    return;
  }
  // Without a positive step length there is nothing to count in.
  if (!(config_.scale_distance > 0)) return;
  const double distance = Distance(point.x, point.y, last_x_, last_y_);
  // The reference point stays where it is, so slow movement adds up across points until it reaches
  // a full step.
  if (distance < config_.scale_distance) return;
  // The fraction left over is carried into the next count. With scale_distance 10, a move of 25
  // gives 2 steps and leaves 0.5; a following move of 15 then gives 1.5 + 0.5 = 2 steps and leaves
  // 0.
  const double k = distance / config_.scale_distance + remainder_;
  const double whole = std::floor(k);
  remainder_ = k - whole;
  // The turn is measured at the last counted point, between the one before it and the new one. The
  // count is still 2 after a first move of a single step, so the turn right after it is not
  // tested.
  if (step_count_ > 2 && has_previous_ &&
      AngleAtVertex(previous_x_, previous_y_, point.x, point.y, last_x_, last_y_) < config_.min_straight_angle) {
    ++wave_count_;
  }
  previous_x_ = last_x_;
  previous_y_ = last_y_;
  has_previous_ = true;
  last_x_ = point.x;
  last_y_ = point.y;
  // The cap keeps one huge jump within what the cast to int32_t can hold.
  step_count_ += static_cast<int32_t>(std::min(whole, 1e6));
}

// ---------------------------------------------------------------------------------
// PenTrack: classification

const char* PenTrack::ToString(UpState state) {
  switch (state) {
    case UpState::kDrawing:
      return "drawing";
    case UpState::kPressureLost:
      return "pressure lost";
    case UpState::kDrawingThroughDropOut:
      return "drawing through drop-out";
    case UpState::kLifted:
      return "lifted";
  }
  return "?";
}

void PenTrack::Process(const FramePoint& point, const PenContext& context, FramePointList& out) {
  last_ = point;
  // Tested before the touch kind, so a touch that began as a finger or passive pen switches to
  // lift detection as soon as a point arrives with an active pen class.
  if (IsActivePenClass(point.point_class)) {
    PenStep(point, context, out);
    return;
  }
  switch (point.kind) {
    case kTouchDown:
      Down(point, context, out);
      return;
    case kTouchMove:
      if (pending_.empty()) {
        FramePoint p = point;
        p.point_class = class_state_;
        out.push_back(p);
      } else {
        MoveWhileWaiting(point, context, out);
      }
      return;
    case kTouchUp: {
      FramePoint p = point;
      p.point_class = class_state_;
      // Besides ending the stroke at zero, this keeps Release from overwriting the pressure of the
      // waiting points.
      if (class_state_ == kClassPassivePen || class_state_ == kClassEraser) p.pressure = 0;
      if (!pending_.empty()) {
        // The touch ended before it was decided: its waiting points go out ahead of the up, with
        // the provisional class chosen so far.
        Release(p, out);
      } else {
        out.push_back(p);
      }
      return;
    }
    default:
      out.push_back(point);
      return;
  }
}

void PenTrack::Down(const FramePoint& point, const PenContext& context, FramePointList& out) {
  class_state_ = kClassFinger;
  detector_.Reset(context.config.drawing_detector);
  down_time_ = context.now;
  down_x_ = point.x;
  down_y_ = point.y;
  line_drawing_ = false;
  // Comes before the pen width test because an eraser may exceed that limit too. An eraser is
  // reported at once, without waiting.
  if (EraserSized(point, context)) {
    class_state_ = kClassEraser;
    FramePoint p = point;
    p.point_class = kClassEraser;
    GivePressureWhenNone(p);
    out.push_back(p);
    return;
  }
  if (TooWideForPen(point, context)) {
    class_state_ = kClassFinger;
    if (context.config.init_wait_time <= 0) {
      FramePoint p = point;
      p.point_class = kClassFinger;
      out.push_back(p);
      return;
    }
  } else {
    // Only a provisional class; the moves that follow can still change it.
    class_state_ = context.pen_allowed ? kClassPassivePen : kClassFinger;
  }
  Wait(point);
}

// Decides in two phases. Up to init_wait_time a touch is mostly held; after that only a thin touch
// near its down point may wait, until max_wait_time. With limits of 30 and 100 ms, a thin touch at
// rest is held at 20 and 80 ms and released at 101 ms.
void PenTrack::MoveWhileWaiting(const FramePoint& point, const PenContext& context, FramePointList& out) {
  const StylusConfig& config = context.config;
  const int32_t since_down = Elapsed(context.now, down_time_);
  FramePoint p = point;
  if (config.init_wait_time > 0 && since_down <= config.init_wait_time) {
    if (EraserSized(point, context)) {
      class_state_ = kClassEraser;
      p.point_class = kClassEraser;
      GivePressureWhenNone(p);
      Release(p, out);
    } else if (WithinWaitDistance(point, context)) {
      Wait(point);
    } else if (TooWideForPen(point, context)) {
      // Dropped: a wide touch that already moved away is not reported while waiting.
    } else if (!context.passive_pen_flag) {
      Wait(point);
    } else {
      // pen_allowed is asked again because it may have changed since the down.
      p.point_class = context.pen_allowed ? class_state_ : kClassFinger;
      Release(p, out);
    }
    return;
  }
  if (EraserSized(point, context)) {
    p.point_class = kClassEraser;
    GivePressureWhenNone(p);
    Release(p, out);
  } else if (TooWideForPen(point, context)) {
    class_state_ = kClassFinger;
    p.point_class = kClassFinger;
    Release(p, out);
  } else if (since_down <= config.max_wait_time && WithinWaitDistance(point, context)) {
    Wait(point);
  } else if (context.pen_allowed) {
    p.point_class = kClassPassivePen;
    GivePressureWhenNone(p);
    Release(p, out);
  } else {
    p.point_class = kClassFinger;
    Release(p, out);
  }
}

void PenTrack::Wait(FramePoint point) {
  point.auxiliary = 1;  // the delayed flag
  point.point_class = class_state_;
  pending_.push_back(point);
}

// Sends the waiting points in arrival order, then the deciding point. They keep their own kind and
// position but take its class, and its pressure if it has one. The class is stored so that later
// moves and the up carry it as well.
void PenTrack::Release(FramePoint point, FramePointList& out) {
  const bool with_pressure = HasPressure(point.pressure);
  for (FramePoint pending : pending_) {
    pending.point_class = point.point_class;
    pending.smoothed_delta_x = point.smoothed_delta_x;
    pending.smoothed_delta_y = point.smoothed_delta_y;
    if (with_pressure) pending.pressure = point.pressure;
    out.push_back(pending);
  }
  pending_.clear();
  class_state_ = point.point_class;
  out.push_back(point);
}

bool PenTrack::EraserSized(const FramePoint& point, const PenContext& context) const {
  const StylusConfig& config = context.config;
  if (point.area > config.min_eraser_area) return true;
  // Width and height count only while this is the sole touch; the area test above holds
  // regardless.
  return context.first_touch &&
         (point.width > config.min_eraser_width || point.height > config.current_min_eraser_width);
}

bool PenTrack::TooWideForPen(const FramePoint& point, const PenContext& context) const {
  return point.width > context.config.max_pen_width || point.height > context.config.current_max_pen_width;
}

bool PenTrack::WithinWaitDistance(const FramePoint& point, const PenContext& context) const {
  return Distance(point.x, point.y, down_x_, down_y_) <= context.config.wait_distance;
}

// ---------------------------------------------------------------------------------
// PenTrack: active pens

void PenTrack::PenStep(const FramePoint& point, const PenContext& context, FramePointList& out) {
  const bool detecting = context.config.drawing_detector.use;
  if (!pending_.empty()) {
    // Marks where this touch's points begin, since `out` may already hold others. The waiting
    // points have not been through the detector yet, so they are counted here together with the
    // new one.
    const size_t first = out.size();
    Release(point, out);
    if (detecting) {
      for (size_t i = first; i < out.size(); ++i) detector_.Step(out[i]);
    }
    return;
  }
  if (!context.config.use_up_detection) {
    out.push_back(point);
    return;
  }
  if (detecting) detector_.Step(point);
  switch (up_state_) {
    case UpState::kDrawing:
      OnDrawing(point, context, out);
      return;
    case UpState::kPressureLost:
      OnPressureLost(point, context, out);
      return;
    case UpState::kDrawingThroughDropOut:
      OnDrawingThroughDropOut(point, context, out);
      return;
    case UpState::kLifted:
      OnLifted(point, out);
      return;
  }
}

void PenTrack::SetUpState(UpState state) { up_state_ = state; }

void PenTrack::OnDrawing(const FramePoint& point, const PenContext& context, FramePointList& out) {
  if (HasPressure(point.pressure) || point.kind == kTouchUp) {
    Emit(point, context, out);
    // Set after Emit, which needs the pressure from before this point: a lift at 0 would otherwise
    // leave nothing to fade from.
    last_pressure_ = point.pressure;
    MoveLiftAnchor(point, context);
    return;
  }
  FramePoint carried = point;
  carried.pressure = last_pressure_;
  Emit(carried, context, out);
  SetUpState(UpState::kPressureLost);
  drop_out_start_ = context.now;
  // Held after Emit, because Emit empties held_. The stored copy keeps the real position and its
  // missing pressure.
  held_.push_back(point);
}

void PenTrack::OnPressureLost(const FramePoint& point, const PenContext& context, FramePointList& out) {
  if (point.kind == kTouchUp) {
    Emit(point, context, out);
    SetUpState(UpState::kDrawing);
    anchor_ = previous_anchor_ = Anchor();
    return;
  }
  if (LineBeingDrawn(point, context)) {
    Emit(point, context, out);
    line_drawing_ = true;
    SetUpState(UpState::kDrawingThroughDropOut);
    anchor_ = previous_anchor_ = Anchor();
    return;
  }
  // While the outcome is open, the place where the pressure vanished is repeated at the last
  // pressure, so the reported pen stands still there.
  FramePoint first = held_.empty() ? point : held_.front();
  first.pressure = last_pressure_;
  if (HasPressure(point.pressure)) {
    // The pen came back: the stroke is split here.
    first.kind = kTouchUp;
    out.push_back(first);
    FramePoint down = point;
    down.kind = kTouchDown;
    // The new down is not sent yet; the next Emit puts it out ahead of its point, at
    // last_pressure_. The points held during the gap are discarded.
    held_.assign(1, down);
    anchor_ = previous_anchor_ = Anchor();
    SetUpState(UpState::kDrawing);
  } else if (Elapsed(context.now, drop_out_start_) > context.config.wait_time_for_up) {
    first.kind = kTouchUp;
    out.push_back(first);
    anchor_ = previous_anchor_ = Anchor();
    held_.clear();
    SetUpState(UpState::kLifted);
  } else {
    held_.push_back(point);
    out.push_back(first);
  }
}

void PenTrack::OnDrawingThroughDropOut(const FramePoint& point, const PenContext& context, FramePointList& out) {
  Emit(point, context, out);
  if (point.kind == kTouchUp) {
    SetUpState(UpState::kDrawing);
    detector_.Reset(context.config.drawing_detector);
    line_drawing_ = false;
  } else if (HasPressure(point.pressure)) {
    // line_drawing_ stays set here, so a later drop-out in the same stroke needs no new step and
    // turn count to pass as a line.
    SetUpState(UpState::kDrawing);
  }
}

void PenTrack::OnLifted(const FramePoint& point, FramePointList& out) {
  if (point.kind == kTouchUp) {
    // The up was already reported when this state was entered, so the real one yields nothing.
    SetUpState(UpState::kDrawing);
  } else if (HasPressure(point.pressure)) {
    FramePoint down = point;
    down.kind = kTouchDown;
    out.push_back(down);
    SetUpState(UpState::kDrawing);
  }
}

bool PenTrack::LineBeingDrawn(const FramePoint& point, const PenContext& context) const {
  const DrawingDetectorConfig& detector = context.config.drawing_detector;
  if (!detector.use) return false;
  if (!HasPressure(point.pressure) && Elapsed(context.now, drop_out_start_) <= context.config.wait_time_for_up)
    return false;
  // With min_scale_count 10 and max_wave_count 3, 11 steps with 2 turns pass; 10 steps or 3 turns
  // do not.
  return line_drawing_ || (detector_.StepCount() > 1 && detector_.StepCount() > detector.min_scale_count &&
                           detector_.WaveCount() < detector.max_wave_count);
}

// Keeps two anchors at least scale_distance_for_up apart, which give Emit the stroke's direction
// undisturbed by small jitter.
void PenTrack::MoveLiftAnchor(const FramePoint& point, const PenContext& context) {
  if (!anchor_.set) {
    anchor_ = {true, point.x, point.y};
  } else if (Distance(point.x, point.y, anchor_.x, anchor_.y) >= context.config.scale_distance_for_up) {
    previous_anchor_ = anchor_;
    anchor_ = {true, point.x, point.y};
  }
}

void PenTrack::Emit(const FramePoint& point, const PenContext& context, FramePointList& out) {
  double step = 0;
  if (IsActivePenClass(point.point_class) && point.kind == kTouchUp && !HasPressure(point.pressure) &&
      HasPressure(last_pressure_) && !held_.empty() && anchor_.set && previous_anchor_.set) {
    // A real lift after a stroke: keep the held points that continue the stroke
    // beyond its last anchor and let the pressure fade out over them.
    std::erase_if(held_, [&](const FramePoint& p) {
      return AngleAtVertex(previous_anchor_.x, previous_anchor_.y, p.x, p.y, anchor_.x, anchor_.y) <
             context.config.min_angle_for_up;
    });
    // Three held points after a pressure of 0.6 give a step of 0.2 and go out at 0.4, 0.2 and 0.
    // With max_pressure_delta_on_up 0.1 they go out at 0.5, 0.4 and 0.3.
    if (!held_.empty()) step = last_pressure_ / static_cast<double>(held_.size());
    step = std::min(step, context.config.max_pressure_delta_on_up);
  }
  // Outside such a lift the step is 0, so the held points go out at the unchanged last pressure.
  double pressure = last_pressure_;
  for (FramePoint held : held_) {
    pressure = std::max(0.0, pressure - step);
    held.point_class = point.point_class;
    held.smoothed_delta_x = point.smoothed_delta_x;
    held.smoothed_delta_y = point.smoothed_delta_y;
    held.pressure = static_cast<float>(pressure);
    out.push_back(held);
  }
  held_.clear();
  out.push_back(point);
}
