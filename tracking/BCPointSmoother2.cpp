/*
 * Smooths touches by queueing curve points per touch and releasing a share of them with each point
 * that arrives. AddPoint picks the touch's track by id, sends the point through the tap prefilter
 * if that is enabled, feeds each resulting record to CurveTrack::Step and enqueues the outcome;
 * TakeOutput drains the queue into rows. A track must see a down first, since that resets its
 * history and selects the spacing. The prefilter may turn one point into none or several, and an
 * up and down it inserts end one curve and start a fresh one.
 */
#include "tracking/BCPointSmoother2.h"

#include <algorithm>

#include "tracking/CurvePoints.h"

namespace {

// Indexed by release_state_: the share of the pending queue that one call of AdaptiveMove lets go.
constexpr double kReleaseFactors[4] = {0.5, 0.5, 0.75, 1.0};

// `target` takes `source`'s fields except the id, the position, the size and the
// movement values.
void TakeDataExceptPlace(FramePoint& target, const FramePoint& source) {
  const FramePoint kept = target;
  target = source;
  target.id = kept.id;
  target.x = kept.x;
  target.y = kept.y;
  target.width = kept.width;
  target.height = kept.height;
  target.delta_x = kept.delta_x;
  target.delta_y = kept.delta_y;
}

}  // namespace

// ---------------------------------------------------------------- CurveTrack

void BCPointSmoother2::CurveTrack::SetId(int32_t id) {
  current_.id = id;
  previous_.id = id;
  older_.id = id;
  last_output_.id = id;
}

FramePointList BCPointSmoother2::CurveTrack::Step(const FramePoint& point, const Context& context) {
  // The last shown place stays, but kind, class and the other data become those of the new point,
  // so a repeated position still carries current data.
  TakeDataExceptPlace(last_output_, point);
  FramePointList out;
  const bool fixed = context.settings->fixed_count > 0;
  switch (point.kind) {
    case kTouchDown:
      Down(point, context);
      out.push_back(point);
      break;
    case kTouchMove:
      if (fixed) {
        out = FixedMove(point, context, context.device_points);
      } else {
        // The queue is released in part, so the last output can lie behind the newest curve point.
        // Pad and the empty-queue case repeat this record.
        out = AdaptiveMove(point, context, context.rate_value);
        if (!out.empty()) last_output_ = out.back();
      }
      break;
    case kTouchUp: {
      const FramePoint as_move = WithKind(point, kTouchMove);
      if (fixed) {
        // Passing true skips the still test, so a lift close to the last point still finishes the
        // curve. The curve ends at a midpoint; the two records after it bring the touch to its
        // real end and lift it there.
        out = FixedMove(as_move, context, true);
        out.push_back(as_move);
        out.push_back(point);
      } else {
        // A value of 0 turns off padding for the lift. Whatever AdaptiveMove keeps back is
        // appended at once, as no later frame would release it. It returns at least one record,
        // which makes the out.back() below valid.
        out = AdaptiveMove(as_move, context, 0);
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
        // Everything before the lift is a move (the record released when nothing was
        // pending already carries the up's kind); the touch lifts where it was last drawn.
        for (FramePoint& p : out) p.kind = kTouchMove;
        out.push_back(WithKind(out.back(), kTouchUp));
      }
      still_ = 0;
      break;
    }
    default:
      break;
  }
  return out;
}

// The spacing is chosen here and kept for the whole touch, so a class change or a new
// configuration reaches these three values only at the next down.
void BCPointSmoother2::CurveTrack::Down(const FramePoint& point, const Context& context) {
  const Settings& s = *context.settings;
  still_ = 0;
  sharp_turn_ = false;
  if (IsEraserClass(point.point_class)) {
    wait_squared_ = s.eraser_wait_squared;
    step_squared_ = s.eraser_step_squared;
    segment_count_ = s.eraser_segment_count;
  } else {
    wait_squared_ = s.wait_squared;
    step_squared_ = s.step_squared;
    segment_count_ = s.segment_count;
  }
  // All history records start at the same place, so the first curve begins exactly at the down.
  // With x 0 and then a move to 10, it runs from 0 to the midpoint 5; a further move to 20
  // continues from 5 through 10 to 15.
  current_ = WithKind(point, kTouchMove);
  previous_ = current_;
  older_ = current_;
  last_output_ = current_;
  still_limit_reached_ = false;
  release_state_ = 0;
  pending_.clear();
}

FramePointList BCPointSmoother2::CurveTrack::AdaptiveMove(const FramePoint& point,
                                                          const Context& context, int32_t v) {
  const Settings& s = *context.settings;
  // Measured from the last accepted point, not from the last one received, so a slow drift adds up
  // until it exceeds the wait distance.
  const bool close = static_cast<double>(SquaredDistance(point, current_)) < wait_squared_;
  int32_t count = 0;
  if (!WantsSingleSegment(point)) {
    // The count is a starting value that AngledCurvePoints lowers on straighter paths. A count of
    // 0 skips that step, unless the frame-rate value raises it here first.
    count = segment_count_;
    if (context.device_points) {
      if (close && !IsEraserClass(point.point_class)) count -= 2;
    } else {
      count = std::max(count, 2);
    }
    if (v > 0) count = std::max(count, v);
  }

  // Device points skip the still logic: each is accepted however close it lies, and the queue is
  // released whole.
  if (context.device_points) {
    still_limit_reached_ = false;
    release_state_ = 3;
    Append(AngledCurvePoints(previous_, current_, point, count, context, v));
    older_ = previous_;
    previous_ = current_;
    current_ = point;
    still_ = 0;
  } else if (close && still_ < s.still_limit) {
    // A still frame: the point is not taken.
    release_state_ = 0;
    ++still_;
    // Without a frame-rate value a still frame lets out half of what is queued. With one, the
    // queue is filled up to that number and released entirely.
    if (v >= 1) {
      Pad(v);
      release_state_ = 3;
    }
  } else {
    // The point that ended the still phase was stored without a curve. older_ and previous_ still
    // enclose the place where drawing stopped, so the missing curve is added first and the new one
    // joins it without a gap.
    if (still_limit_reached_) {
      // Catch up with the last point taken at the end of the still phase.
      release_state_ = 0;
      // This rounds off the stored point: with previous 0, current 4 and new point 12, the
      // midpoints 2 and 8 give 5.
      const FramePoint m = MidpointOf(MidpointOf(previous_, current_), MidpointOf(current_, point));
      FramePoint caught = point;
      caught.x = m.x;
      caught.y = m.y;
      caught.width = previous_.width;
      caught.height = previous_.height;
      caught.delta_x = previous_.delta_x;
      caught.delta_y = previous_.delta_y;
      current_ = caught;
      Append(AngledCurvePoints(older_, previous_, current_, count, context, v));
    }
    if (still_ < s.still_limit) {
      release_state_ = std::min(release_state_ + 1, 3);
      still_limit_reached_ = false;
      Append(AngledCurvePoints(previous_, current_, point, count, context, v));
    } else {
      // The limit of still frames is used up, so the point is accepted even if it is close, but
      // its curve is left for the next accepted move.
      still_limit_reached_ = true;
      release_state_ = 0;
      if (v >= 1) {
        Pad(v);
        release_state_ = 3;
      }
    }
    // The shift must follow the curve calls, which read the old values. Each curve then starts at
    // the midpoint where the one before it ended.
    older_ = previous_;
    previous_ = current_;
    current_ = point;
    still_ = 0;
  }

  FramePointList out;
  // With nothing to draw, the touch is repeated in place so that it does not drop out of the
  // frame.
  if (pending_.empty()) {
    out.push_back(last_output_);
    return out;
  }
  const double factor = kReleaseFactors[std::clamp(release_state_, 0, 3)];
  // The product is cut to a whole number and raised to at least 1: five pending points at 0.75
  // release three and keep two, and a single point at 0.5 still goes out.
  size_t n = static_cast<size_t>(static_cast<double>(pending_.size()) * factor);
  n = std::clamp<size_t>(n, 1, pending_.size());
  out.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

// Draws from the midpoint of prior and control to the midpoint of control and next, with more
// segments the sharper the bend at control. With the default angles a count of 5 stays 5 at 130
// degrees, becomes 4 at 150 and 3 at 175.
FramePointList BCPointSmoother2::CurveTrack::AngledCurvePoints(const FramePoint& prior,
                                                               const FramePoint& control,
                                                               const FramePoint& next, int32_t count,
                                                               const Context& context, int32_t v) {
  const Settings& s = *context.settings;
  const FramePoint start = MidpointOf(prior, control);
  const FramePoint end = WithKind(MidpointOf(next, control), kTouchMove);
  double min_step = step_squared_;
  if (count > 0) {
    const double angle = AngleAtVertex(prior, next, control);
    if (angle <= s.turn_angle) {
      // Remembered for one more segment, so the stretch after a sharp turn loses one segment
      // instead of two even if it is straight.
      sharp_turn_ = true;
    } else if (sharp_turn_ || angle <= s.little_turn_angle) {
      sharp_turn_ = false;
      count -= 1;
    } else {
      count -= 2;
    }
    // The angle may have lowered the count below the frame-rate value, so the minimum is restored
    // and the step limit is lifted.
    if (v > 0) {
      min_step = 0;
      count = std::max(count, v);
    }
  }
  return BezierPoints(start, control, end, min_step, count);
}

// Works without the pending queue, the release states and the frame-rate value: the points of a
// move leave in the same call.
FramePointList BCPointSmoother2::CurveTrack::FixedMove(const FramePoint& point,
                                                       const Context& context, bool device_points) {
  const Settings& s = *context.settings;
  const int32_t n = s.fixed_count;
  FramePointList out;
  if (!device_points && still_ < s.still_limit &&
      static_cast<double>(SquaredDistance(point, current_)) < wait_squared_) {
    // A held move still fills its n places, with copies of the last curve end.
    out.assign(static_cast<size_t>(n), WithKind(last_output_, kTouchMove));
    ++still_;
    return out;
  }
  still_ = 0;
  const FramePoint end = MidpointOf(point, current_);
  out = BezierPoints(MidpointOf(previous_, current_), current_, end, 0, n);
  last_output_ = end;
  previous_ = current_;
  current_ = point;
  return out;
}

void BCPointSmoother2::CurveTrack::Pad(int32_t v) {
  // The frame holds the touch where it was last shown, then goes on along the queue.
  while (pending_.size() < static_cast<size_t>(v)) {
    pending_.push_front(WithKind(last_output_, kTouchMove));
  }
}

void BCPointSmoother2::CurveTrack::Append(const FramePointList& points) {
  pending_.insert(pending_.end(), points.begin(), points.end());
}

// ---------------------------------------------------------------- TapPrefilter

FramePointList BCPointSmoother2::TapPrefilter::Process(const FramePoint& point, bool device_points,
                                                       bool partial_down,
                                                       TouchIdFilterTable& table) {
  FramePointList out;
  switch (point.kind) {
    case kTouchDown:
      // Stored as a move because this record may be output again while a jump is undecided, and
      // that must not produce a second down.
      records_[0] = WithKind(point, kTouchMove);
      count_ = 1;
      pen_held_ = false;
      started_ = false;
      if (!device_points && partial_down) {
        move_count_ = 0;
        down_delivered_ = false;
      } else {
        table.ProcessPoint(point);
        out.push_back(point);
        move_count_ = 1;
        down_delivered_ = true;
      }
      break;
    case kTouchMove:
      if (move_count_ == 0 && !down_delivered_ && count_ > 0) {
        // The held-back down goes out first, where the touch came down.
        const FramePoint down = WithKind(records_[static_cast<size_t>(count_ - 1)], kTouchDown);
        // The table has to learn of the down before Move passes it the current point.
        table.ProcessPoint(down);
        out.push_back(down);
        down_delivered_ = true;
      }
      Move(point, table, out);
      ++move_count_;
      break;
    case kTouchUp:
      if (!down_delivered_) break;  // never shown: the whole touch is dropped
      // When the table reports a return at the lift, the held records become an up and a new down,
      // and the up added below closes that second touch.
      if (table.ProcessPoint(point) == TouchIdFilterTable::kMovedBack) SplitTap(out);
      out.push_back(point);
      break;
    default:
      out.push_back(point);
      break;
  }
  return out;
}

void BCPointSmoother2::TapPrefilter::Move(const FramePoint& point, TouchIdFilterTable& table,
                                          FramePointList& out) {
  // Points of class 2 are not tested for alternate taps. The table slot is reset and held records
  // go out first, so nothing from before is compared with or drawn after these points.
  if (point.point_class == 2) {
    table.ResetSlot(point.id);
    if (!pen_held_) Flush(out);
    out.push_back(point);
    pen_held_ = true;
    started_ = false;
    records_[0] = point;
    count_ = 1;
    return;
  }
  pen_held_ = false;
  if (!started_) Flush(out);
  switch (table.ProcessPoint(point)) {
    case TouchIdFilterTable::kJumpedFar:
      // Hold the touch where it was until the jump is confirmed or undone.
      if (count_ > 0) out.push_back(records_[0]);
      Append(point);
      break;
    case TouchIdFilterTable::kMovedBack:
      SplitTap(out);
      Append(point);
      break;
    default:
      // The position is accepted: records held during a jump are delivered in order before the
      // point, which becomes the new base in slot 0.
      Flush(out);
      out.push_back(point);
      records_[0] = point;
      count_ = 1;
      break;
  }
  started_ = true;
}

// Slot 0 has already been output and is skipped; the newest record takes its place.
void BCPointSmoother2::TapPrefilter::Flush(FramePointList& out) {
  for (int32_t i = 1; i < count_; ++i) out.push_back(records_[static_cast<size_t>(i)]);
  if (count_ > 1) {
    records_[0] = records_[static_cast<size_t>(count_ - 1)];
    count_ = 1;
  }
}

void BCPointSmoother2::TapPrefilter::Append(const FramePoint& point) {
  // The list keeps the newest three records, which makes room for the new one and keeps the index
  // in range.
  if (count_ == 3) {
    records_[0] = records_[1];
    records_[1] = records_[2];
    count_ = 2;
  }
  records_[static_cast<size_t>(count_)] = point;
  ++count_;
}

// With A as the base and B held, this outputs A as an up and B as a down, then makes B the base.
// With fewer than two records there is nothing to split.
void BCPointSmoother2::TapPrefilter::SplitTap(FramePointList& out) {
  if (count_ < 2) return;
  out.push_back(WithKind(records_[static_cast<size_t>(count_ - 2)], kTouchUp));
  const FramePoint newest = records_[static_cast<size_t>(count_ - 1)];
  out.push_back(WithKind(newest, kTouchDown));
  records_[0] = newest.kind == kTouchDown ? WithKind(newest, kTouchMove) : newest;
  count_ = 1;
}

// ---------------------------------------------------------------- BCPointSmoother2

BCPointSmoother2::BCPointSmoother2() {
  for (int32_t id = 0; id < kIdCount; ++id) tracks_[static_cast<size_t>(id)].SetId(id);
}

void BCPointSmoother2::Configure(const SmoothConfig& config) {
  config_ = config;
  // Distances are squared once here so that each point can be compared without a square root.
  settings_.wait_squared = config.wait_distance * config.wait_distance;
  settings_.step_squared = config.curve_segment_length * config.curve_segment_length;
  settings_.segment_count = config.max_segment_count;
  settings_.eraser_wait_squared = config.eraser_wait_distance * config.eraser_wait_distance;
  settings_.eraser_step_squared = config.eraser_segment_length * config.eraser_segment_length;
  settings_.eraser_segment_count = config.eraser_segment_count;
  settings_.still_limit = config.max_immove_count;
  settings_.turn_angle = config.angle_of_turn;
  settings_.little_turn_angle = config.angle_of_little_turn;
  settings_.partial_down = config.use_partial_down;
  // A result of 0 or less selects the adaptive curve.
  settings_.fixed_count = std::min(config.fixed_segment_count, kMaxCurveSegments);
  alternate_tap_.SetParameters(TouchIdFilterTable::ParametersFrom(config));
}

void BCPointSmoother2::SetValue(int value) { rate_value_ = std::clamp(value, 0, kMaxRateValue); }

void BCPointSmoother2::AddPoint(const FramePoint& point) {
  // The id indexes fixed arrays of kIdCount entries, so it is checked before any access.
  if (!SmoothingIdInRange(point.id, kIdCount, bad_id_log_)) return;
  const size_t index = static_cast<size_t>(point.id);
  const Context context{&settings_, device_points_, rate_value_};
  FramePointList result;
  if (config_.check_alternate_tap) {
    for (const FramePoint& p :
         prefilters_[index].Process(point, device_points_, settings_.partial_down, alternate_tap_)) {
      FramePointList step = tracks_[index].Step(p, context);
      result.insert(result.end(), step.begin(), step.end());
    }
  } else {
    result = tracks_[index].Step(point, context);
  }
  // One list is handed over per incoming point; it is empty when the prefilter holds back a down.
  queue_.Enqueue(std::move(result));
}

void BCPointSmoother2::TakeOutput(FramePointRows& rows) { queue_.Drain(rows); }
