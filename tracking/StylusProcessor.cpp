/*
 * Pairs pen reports with touches and runs each point through its touch's track before queueing the
 * result. ProcessFrame first matches unpaired pens to the tracks left by earlier points, then
 * copies the paired pen's pressure into the point, and finally lets the track decide what comes
 * out. Two mirrored maps hold the pairing; lift positions outlive it, so that MatchEntry can
 * favour the place where a pen was last raised. UpdateSpeedFactor is a later step for points taken
 * out of the queue and keeps its own average per touch.
 */
#include "tracking/StylusProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/Clock.h"

namespace {

// |a - b| in ms on the running time stamp, wrap-safe.
int64_t TimeGap(int32_t a, int32_t b) {
  return std::llabs(static_cast<int64_t>(platform::DiffMs(static_cast<uint32_t>(a), static_cast<uint32_t>(b))));
}

int32_t StylusElapsed(int32_t later, int32_t earlier) {
  return platform::DiffMs(static_cast<uint32_t>(later), static_cast<uint32_t>(earlier));
}

double StylusDistance(float x1, float y1, float x2, float y2) {
  return std::hypot(static_cast<double>(x1) - x2, static_cast<double>(y1) - y2);
}

}  // namespace

std::optional<int32_t> StylusProcessor::PenOfTouch(int32_t touch_id) const {
  auto it = pen_of_touch_.find(touch_id);
  if (it == pen_of_touch_.end()) return std::nullopt;
  return it->second;
}

const PenTrack* StylusProcessor::TrackOf(int32_t touch_id) const {
  auto it = tracks_.find(touch_id);
  return it == tracks_.end() ? nullptr : &it->second;
}

void StylusProcessor::ProcessFrame(const FramePoint& point, std::vector<PenEntry>& entries, int32_t now,
                                   bool passive_pen_flag) {
  if (!config_.use) {
    queue_.Enqueue(FramePointList{point});
    return;
  }
  now_ = now;
  passive_pen_flag_ = passive_pen_flag;
  FramePoint p = point;

  // Matching runs before a new touch gets its track below, so that touch can be paired only when a
  // later point arrives. A lifting point starts no pairing.
  if (p.kind != kTouchUp) MatchEntries(entries);

  if (auto pen = PenOfTouch(p.id)) {
    for (PenEntry& entry : entries) {
      if (entry.pen_id != *pen) continue;
      p.point_class = kClassActivePen;
      p.pressure = entry.pressure;
      if (p.kind == kTouchUp) entry.Reset();
    }
    if (p.kind == kTouchUp) {
      // The association ends with the touch even when the pen's entry is gone.
      Dissociate(p.id);
      lifts_[*pen] = {p.x, p.y, now_};
    }
  }

  auto it = tracks_.try_emplace(p.id).first;
  // The status follows the frame, counting this touch.
  if (tracks_.size() > 1) last_multi_touch_time_ = now_;
  const PenContext context{config_, now_, passive_pen_flag_, PenAllowed(), tracks_.size() == 1};
  FramePointList out;
  it->second.Process(p, context, out);
  queue_.Enqueue(std::move(out));
  if (p.kind == kTouchUp) tracks_.erase(it);
}

// With a limit of two or more passive pens, only the number of tracked touches matters. Otherwise
// the touch must be alone, and 500 ms must have passed since several were tracked: after a
// multi-touch at 1000, 1499 is refused and 1500 allowed.
bool StylusProcessor::PenAllowed() const {
  if (!passive_pen_flag_) return false;
  if (config_.max_passive_pen_count >= 2)
    return tracks_.size() <= static_cast<size_t>(config_.max_passive_pen_count);
  if (tracks_.size() != 1) return false;
  return !last_multi_touch_time_ || StylusElapsed(now_, *last_multi_touch_time_) >= kSingleTouchQuietMs;
}

void StylusProcessor::MatchEntries(std::vector<PenEntry>& entries) {
  for (PenEntry& entry : entries) {
    // A paired pen is skipped before the idle test, so a drop-out in its pressure neither resets
    // the entry nor breaks the pair.
    if (touch_of_pen_.count(entry.pen_id) != 0) continue;
    if (entry.Idle()) {
      entry.Reset();
      continue;
    }
    std::optional<int32_t> touch = MatchEntry(entry);
    if (!touch) {
      // Fall back to the passive pen that went down closest to the report.
      int64_t best_gap = 0;
      // No time limit applies here, unlike in MatchEntry. On equal gaps the lower touch id stays,
      // because the map is walked in id order.
      for (const auto& [id, track] : tracks_) {
        if (track.ClassState() != kClassPassivePen || pen_of_touch_.count(id) != 0) continue;
        const int64_t gap = TimeGap(entry.time, track.DownTime());
        if (!touch || gap < best_gap) {
          touch = id;
          best_gap = gap;
        }
      }
    }
    if (touch) Associate(entry.pen_id, *touch);
  }
}

std::optional<int32_t> StylusProcessor::MatchEntry(const PenEntry& entry) const {
  // The waiting touch without a pen that went down closest to the pen's report; it
  // is a candidate when that gap is below max_wait_time.
  std::optional<int32_t> closest;
  int64_t closest_gap = 0;
  for (const auto& [id, track] : tracks_) {
    if (!track.Waiting() || pen_of_touch_.count(id) != 0) continue;
    const int64_t gap = TimeGap(entry.time, track.DownTime());
    if (!closest || gap < closest_gap) {
      closest = id;
      closest_gap = gap;
    }
  }
  const bool in_time = closest && closest_gap < config_.max_wait_time;
  const std::optional<int32_t> best = in_time ? closest : std::nullopt;

  auto lift = lifts_.find(entry.pen_id);
  if (!config_.use_region_restrict || lift == lifts_.end()) return best;

  // The candidate inside the pen's recent region closest in time wins.
  std::optional<int32_t> in_region;
  int64_t region_gap = 0;
  for (const auto& [id, track] : tracks_) {
    if (!track.Waiting() || pen_of_touch_.count(id) != 0) continue;
    const int64_t gap = TimeGap(entry.time, track.DownTime());
    if (gap >= config_.max_wait_time) continue;
    if (StylusDistance(track.DownX(), track.DownY(), lift->second.x, lift->second.y) > config_.region_radius_distance)
      continue;
    if (!in_region || gap < region_gap) {
      in_region = id;
      region_gap = gap;
    }
  }
  if (in_region) return in_region;
  if (StylusElapsed(now_, lift->second.time) >= config_.region_restrict_time) return best;

  // The pen lifted recently elsewhere: a touch outside its region is taken only
  // with care.
  if (!closest) return std::nullopt;
  // Soon after a lift the time limit is widened: with max_wait_time 100 and
  // region_restrict_max_delta_time 50, a gap of 150 is still taken and 151 is not.
  if (closest_gap >= config_.max_wait_time) {
    if (closest_gap > static_cast<int64_t>(config_.max_wait_time) + config_.region_restrict_max_delta_time)
      return std::nullopt;
    return closest;
  }
  const PenTrack& track = tracks_.at(*closest);
  // A touch in time but outside the region is held off while it is both recent and still close to
  // where it went down.
  const bool young = StylusElapsed(now_, track.DownTime()) < config_.max_wait_time;
  const bool near_down = StylusDistance(track.LastPoint().x, track.LastPoint().y, track.DownX(), track.DownY()) <=
                         config_.wait_distance;
  if (config_.prefer_touch_outside_region_in_time || (young && near_down)) return std::nullopt;
  return closest;
}

// Both maps change together. MatchEntries passes only a pen and a touch that are still unpaired,
// so neither write replaces an older pair.
void StylusProcessor::Associate(int32_t pen_id, int32_t touch_id) {
  pen_of_touch_[touch_id] = pen_id;
  touch_of_pen_[pen_id] = touch_id;
}

void StylusProcessor::Dissociate(int32_t touch_id) {
  auto it = pen_of_touch_.find(touch_id);
  if (it == pen_of_touch_.end()) return;
  touch_of_pen_.erase(it->second);
  pen_of_touch_.erase(it);
}

void StylusProcessor::UpdateSpeedFactor(FramePoint& point) {
  if (!IsActivePenClass(point.point_class)) return;
  if (config_.use_speed) {
    const double speed = std::sqrt(static_cast<double>(point.smoothed_delta_x) * point.smoothed_delta_x +
                                   static_cast<double>(point.smoothed_delta_y) * point.smoothed_delta_y);
    double factor = 1.0;
    // The entry with the highest speed not above the current one applies. If the table gives 1.2
    // from speed 10 and 1.5 from 20, a speed of 15 yields 1.2, 20 yields 1.5 and 5 leaves the
    // factor at 1.
    auto it = config_.pressure_factors.upper_bound(speed);  // first entry above the speed
    if (it != config_.pressure_factors.begin()) factor = std::prev(it)->second;
    point.pressure = static_cast<float>(std::min(1.0, point.pressure * factor));
  }
  if (config_.use_average) {
    if (point.kind == kTouchUp) {
      averages_.erase(point.id);
    } else if (auto it = averages_.find(point.id); it != averages_.end()) {
      // The averaged value is what gets stored, so older pressures fade by half each time: 0.4
      // followed by 0.8 and 0.8 gives 0.6, then 0.7.
      point.pressure = point.pressure * 0.5f + it->second * 0.5f;
      it->second = point.pressure;
    } else {
      averages_.emplace(point.id, point.pressure);
    }
  }
}
