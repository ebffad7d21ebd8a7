/*
 * Holds a touch point at its anchor until its movement looks deliberate, rewriting the position in
 * place. Process keeps one Track per touch id, from the down that creates it to the up that erases
 * it, and takes a move or up through UpdateSpeed and then Judge. That order counts, since Judge
 * compares the averages UpdateSpeed maintains. A pass moves the anchor to the point; a hold puts
 * the point back on the anchor.
 */
#include "tracking/AntiJitterFilter.h"

#include <cmath>

namespace {

// True when (cx, cy) lies in `box` (centred on box.x, box.y) scaled by `ratio`.
template <typename Box>
bool CentreInScaledBox(float cx, float cy, const Box& box, double ratio) {
  // A box 10 wide at ratio 0.5 reaches 2.5 to either side of its centre, edge included.
  return std::fabs(cx - box.x) <= box.width * ratio * 0.5 && std::fabs(cy - box.y) <= box.height * ratio * 0.5;
}

// Tested both ways because the boxes may differ in size: the anchor keeps the width and height of
// the down.
template <typename Box>
bool EitherCentreInside(const Box& a, const Box& b, double ratio) {
  return CentreInScaledBox(a.x, a.y, b, ratio) || CentreInScaledBox(b.x, b.y, a, ratio);
}

}  // namespace

const char* AntiJitterFilter::ToString(TouchState state) {
  switch (state) {
    case TouchState::kJustDown:
      return "just down";
    case TouchState::kMoving:
      return "moving";
    case TouchState::kStill:
      return "still";
  }
  return "?";
}

bool AntiJitterFilter::StateOf(int32_t id, TouchState* state) const {
  auto it = tracks_.find(id);
  if (it == tracks_.end()) return false;
  *state = it->second.state;
  return true;
}

void AntiJitterFilter::Process(FramePoint& point, int32_t kind) {
  if (!settings_.use) return;

  if (kind == kTouchDown) {
    if (tracks_.count(point.id) != 0) return;  // a repeated down keeps the old record
    Track track;
    track.anchor = {point.x, point.y, point.width, point.height};
    track.down_time = clock_.NowMs();
    track.last_x = point.x;
    track.last_y = point.y;
    tracks_.emplace(point.id, track);
    return;
  }
  if (kind != kTouchMove && kind != kTouchUp) return;
  auto it = tracks_.find(point.id);
  if (it == tracks_.end()) return;
  Track& track = it->second;

  UpdateSpeed(track, point);
  const Box box{point.x, point.y, point.width, point.height};
  if (Judge(track, box, clock_.NowMs()) == Verdict::kPass) {
    track.anchor.x = point.x;
    track.anchor.y = point.y;
  } else {
    point.x = track.anchor.x;
    point.y = track.anchor.y;
  }
  // Erased last, so the up is still judged and held like a move; `track` refers into this entry.
  if (kind == kTouchUp) tracks_.erase(it);
}

void AntiJitterFilter::UpdateSpeed(Track& track, const FramePoint& point) const {
  // Absolute steps add up, so shaking back and forth counts as speed instead of cancelling out.
  track.sum_dx += std::fabs(point.x - track.last_x);
  track.sum_dy += std::fabs(point.y - track.last_y);
  track.sum_time += frame_time_;
  track.last_x = point.x;
  track.last_y = point.y;
  if (track.sum_time < settings_.interval_of_speed) return;
  // Without any elapsed frame time there is no speed to take (a zero window would
  // otherwise divide by zero); the accumulators simply start again.
  if (track.sum_time > 0) {
    // Mean of this window's speed and the old average: 30 over a time of 10, with an old average
    // of 1, gives 2.
    track.average_x = (track.sum_dx / track.sum_time + track.average_x) * 0.5f;
    track.average_y = (track.sum_dy / track.sum_time + track.average_y) * 0.5f;
  }
  track.sum_dx = 0;
  track.sum_dy = 0;
  track.sum_time = 0;
}

AntiJitterFilter::Verdict AntiJitterFilter::Judge(Track& track, const Box& box, uint32_t now) const {
  const Box& anchor = track.anchor;
  // Distance from the anchor overrides state and speed, even for a touch just down.
  if (std::fabs(box.x - anchor.x) >= settings_.distance_to_move ||
      std::fabs(box.y - anchor.y) >= settings_.distance_to_move) {
    track.state = TouchState::kMoving;
    return Verdict::kPass;
  }
  const bool fast = track.average_x >= settings_.speed_of_move || track.average_y >= settings_.speed_of_move;
  switch (track.state) {
    case TouchState::kJustDown:
      if (platform::DiffMs(now, track.down_time) >= settings_.wait_time_of_init) {
        track.state = TouchState::kStill;
        track.still_time = now;
      }
      return Verdict::kHold;
    case TouchState::kMoving:
      if (fast) return Verdict::kPass;
      if (track.average_x <= settings_.speed_of_immove && track.average_y <= settings_.speed_of_immove) {
        track.state = TouchState::kStill;
        track.still_time = now;
        return Verdict::kHold;
      }
      // Between the two speed limits the overlap with the anchor decides, and the state stays
      // kMoving.
      return CoverTest(anchor, box);
    case TouchState::kStill:
      if (fast) {
        track.state = TouchState::kMoving;
        return Verdict::kPass;
      }
      if (EitherCentreInside(anchor, box, settings_.cover_ratio_to_start_moving)) {
        // Once still for long enough, the finer cover test no longer applies; before that it may
        // let a point pass without leaving kStill.
        if (platform::DiffMs(now, track.still_time) >= settings_.interval_of_immove) return Verdict::kHold;
        return CoverTest(anchor, box);
      }
      track.state = TouchState::kMoving;
      return Verdict::kPass;
  }
  return Verdict::kHold;
}

AntiJitterFilter::Verdict AntiJitterFilter::CoverTest(const Box& anchor, const Box& box) const {
  return EitherCentreInside(anchor, box, settings_.cover_ratio_to_keep_moving) ? Verdict::kHold : Verdict::kPass;
}
