/*
 * Filters touch points so that a touch stays at its down position until it is released. Process
 * picks the track for the point's id and Step moves that track from held to free; whatever comes
 * out goes into queue_. ProcessFrame reads the whole frame before processing it, so that one
 * release can free the other held touches too. Until AssignSettings has run, the time and distance
 * limits are zero.
 */
#include "tracking/ClickOptimizer.h"

namespace {

double SquaredDistance(float x1, float y1, float x2, float y2) {
  const double dx = static_cast<double>(x1) - x2;
  const double dy = static_cast<double>(y1) - y2;
  return dx * dx + dy * dy;
}

bool IsStylusClass(int32_t point_class) { return point_class == 1 || point_class == 2; }

}  // namespace

void ClickOptimizer::AssignSettings(const ClickOptimizeSettings& settings) {
  wait_time_ = settings.wait_time;
  // Limits are kept squared to compare without a square root. With 5.0 the limit is 25, and a
  // point 3 and 4 units off is still held because the comparison is strict.
  max_distance_squared_ = settings.max_distance * settings.max_distance;
  precision_squared_ = settings.distance_precision * settings.distance_precision;
  optimize_on_stylus_ = settings.optimize_on_stylus;
}

bool ClickOptimizer::holding(int32_t id) const {
  if (id < 0 || id >= kIdCount) return false;
  const auto& track = tracks_[static_cast<size_t>(id)];
  return track.has_value() && track->holding;
}

void ClickOptimizer::Process(const FramePoint& point) {
  if (point.id < 0 || point.id >= kIdCount) {
    queue_.EnqueueOne(point);
    return;
  }
  std::optional<ClickTrack>& track = tracks_[static_cast<size_t>(point.id)];
  // An existing track is followed even after enabled_ goes off, so a touch already held still ends
  // properly.
  if (track.has_value()) {
    Step(*track, point);
  } else if (point.kind != kTouchDown || !enabled_) {
    queue_.EnqueueOne(point);
  } else {
    track.emplace(ClickTrack{});  // a temporary: clang judges the nested type not default-constructible here
    ++track_count_;
    Step(*track, point);
  }
  if (point.kind == kTouchUp && track.has_value()) {
    track.reset();
    --track_count_;
  }
}

void ClickOptimizer::ProcessFrame(const FramePointList& points) {
  // The touches down in this frame: those with a track and the new downs that get one.
  int32_t down = track_count_;
  bool released = false;
  for (const FramePoint& p : points) {
    if (p.id < 0 || p.id >= kIdCount) continue;
    const std::optional<ClickTrack>& track = tracks_[static_cast<size_t>(p.id)];
    if (!track.has_value()) {
      if (p.kind == kTouchDown && enabled_) ++down;
      continue;
    }
    // A pen let go at its first move lets only itself go.
    if (IsStylusClass(p.point_class) && !optimize_on_stylus_) continue;
    if (track->holding && p.kind != kTouchDown && Releases(*track, p)) released = true;
  }
  // Marking comes before any point is processed; otherwise touches listed earlier in the frame
  // would already have been reported at their down positions.
  if (released && down >= 2) {
    for (std::optional<ClickTrack>& track : tracks_) {
      if (track.has_value() && track->holding) track->let_go = true;
    }
  }
  for (const FramePoint& p : points) Process(p);
}

bool ClickOptimizer::Releases(const ClickTrack& track, const FramePoint& point) const {
  return track.let_go || (IsStylusClass(point.point_class) && !optimize_on_stylus_) ||
         platform::DiffMs(static_cast<uint32_t>(point.time), track.down_time) > wait_time_ ||
         SquaredDistance(point.x, point.y, track.down_x, track.down_y) > max_distance_squared_;
}

void ClickOptimizer::Step(ClickTrack& track, const FramePoint& point) {
  if (point.kind == kTouchDown) {
    queue_.EnqueueOne(point);
    // The down's own time stamp: later points are compared with it on their own clock
    // (the screen's running time stamp is not the process clock).
    track.down_time = static_cast<uint32_t>(point.time);
    track.down_x = point.x;
    track.down_y = point.y;
    track.held = point;
    // The down itself has gone out, so repeats of it must be moves.
    track.held.kind = kTouchMove;
    track.held_back.clear();
    track.holding = true;
    track.let_go = false;
    return;
  }
  if (track.holding) {
    if (Releases(track, point)) {
      // The held-back moves, then the point, as one list.
      if (track.held_back.empty()) {
        queue_.EnqueueOne(point);
      } else {
        FramePointList result = std::move(track.held_back);
        result.push_back(point);
        queue_.Enqueue(std::move(result));
      }
      // A moved-from list has no guaranteed content, hence the explicit clear.
      track.held_back.clear();
      track.holding = false;
      track.let_go = false;
    } else {
      track.held.kind = point.kind;
      // Only the up brings its own time; held moves repeat the down's stamp.
      if (point.kind == kTouchUp) {
        track.held.time = point.time;
      } else {
        Collect(track, point);
      }
      queue_.EnqueueOne(track.held);
    }
  } else {
    queue_.EnqueueOne(point);
  }
  if (point.kind == kTouchUp) {
    track.holding = false;
    track.held_back.clear();
  }
}

// Distance is measured from the last stored move, so slow drift still adds up. With precision
// 0.25, moves at 0.2, 0.3 and 0.5 along one axis store only 0.3.
void ClickOptimizer::Collect(ClickTrack& track, const FramePoint& point) const {
  float ref_x = track.down_x;
  float ref_y = track.down_y;
  if (!track.held_back.empty()) {
    ref_x = track.held_back.back().x;
    ref_y = track.held_back.back().y;
  }
  if (SquaredDistance(point.x, point.y, ref_x, ref_y) > precision_squared_) {
    track.held_back.push_back(point);
    track.held_back.back().kind = kTouchMove;
  }
}
