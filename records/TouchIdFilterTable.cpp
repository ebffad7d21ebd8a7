/*
 * Runs a small state machine per touch id that reports when a touch jumps far away and when it
 * comes back. ProcessPoint keeps the shared count of touches that are down, picks the slot and
 * prepares its state, then Classify compares the new point with the slot's stored positions and
 * advances them. Events must arrive in order, as each result depends on the points before it.
 */
#include "records/TouchIdFilterTable.h"

#include "records/AngleAtVertex.h"

TouchIdFilterTable::Parameters TouchIdFilterTable::ParametersFrom(const SmoothConfig& config) {
  Parameters p;
  p.use = config.check_alternate_tap;
  // Squares let Classify compare distances without a root. With near 3 and far 30 the limits are 9
  // and 900, and the span of 27 gives 729.
  p.near_squared = config.immove_distance * config.immove_distance;
  p.far_squared = config.move_far_distance * config.move_far_distance;
  const double span = config.move_far_distance - config.immove_distance;
  p.span_squared = span * span;
  p.turn_back_angle = config.move_back_angle;
  p.point_count_limit = config.disable_on_point_count;
  return p;
}

int32_t TouchIdFilterTable::ProcessPoint(const FramePoint& point) {
  if (!parameters_.use) return kNoJump;
  if (point.id < 0 || point.id >= kSlotCount) return kNoJump;

  // Counting comes before classification, so the down that reaches the limit is itself restarted,
  // while an up is no longer counted.
  if (point.kind == kTouchDown) {
    ++touches_down_;
  } else if (point.kind == kTouchUp && touches_down_ > 0) {
    --touches_down_;
  }

  Slot& slot = slots_[static_cast<size_t>(point.id)];
  if (point.kind == kTouchDown) {
    slot.state = kStart;
  } else if (point.kind != kTouchMove && point.kind != kTouchUp) {
    slot.state = kIdle;
    return kNoJump;
  }

  const int32_t result = Classify(slot, point, parameters_, touches_down_);
  if (point.kind == kTouchUp) slot.state = kIdle;
  return result;
}

int32_t TouchIdFilterTable::Classify(Slot& slot, const FramePoint& point,
                                     const Parameters& parameters, int32_t touches_down) {
  if (parameters.point_count_limit > 0 && touches_down >= parameters.point_count_limit) {
    slot.state = kStart;
  }
  const double dx = static_cast<double>(slot.x) - point.x;
  const double dy = static_cast<double>(slot.y) - point.y;
  const double d2 = dx * dx + dy * dy;

  int32_t result = kNoJump;
  switch (static_cast<State>(slot.state)) {
    case kStart:
      slot.state = kNear;
      slot.x = point.x;
      slot.y = point.y;
      break;
    case kNear:
      if (d2 > parameters.far_squared) {
        slot.state = kFar;
        result = kJumpedFar;
      } else if (d2 > parameters.near_squared) {
        slot.state = kMoved;
      }
      break;
    case kMoved:
      if (d2 <= parameters.near_squared) slot.state = kNear;
      break;
    case kFar:
      if (d2 <= parameters.near_squared) {
        slot.state = kNear;
        result = kMovedBack;
      } else if (d2 > parameters.span_squared) {
        const double angle = AngleAtVertex(slot.previous_x, slot.previous_y, point.x, point.y,
                                           slot.x, slot.y);
        // Staying in the far state lets the next swing back be reported again. With the limits 9,
        // 900 and 729, going from (0,0) to (100,0) and then to (10,0) gives d2 = 8100, beyond the
        // span, so the angle decides.
        if (angle <= parameters.turn_back_angle) {
          slot.state = kFar;
          result = kMovedBack;
        } else {
          slot.state = kMoved;
        }
      } else {
        slot.state = kMoved;
      }
      break;
    case kIdle:
      break;
  }
  // After a start the current position already equals the point, so both stored positions become
  // that point and nothing from an earlier touch remains.
  slot.previous_x = slot.x;
  slot.previous_y = slot.y;
  slot.x = point.x;
  slot.y = point.y;
  return result;
}

void TouchIdFilterTable::ResetSlot(int32_t id) {
  if (id < 0 || id >= kSlotCount) return;
  slots_[static_cast<size_t>(id)] = Slot{};
}
