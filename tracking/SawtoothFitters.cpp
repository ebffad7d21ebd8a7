// The internal fitters of PointSmoothingStage (modes 1 to 4) and their per-point entry.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "records/AngleAtVertex.h"
#include "tracking/CurvePoints.h"
#include "tracking/PointSmoothingStage.h"

namespace {

// Where the sample path starts on the segment after the newest-but-one history point
// and how far each control point goes.
constexpr float kInterpolationStart = 0.5f;
constexpr float kInterpolationStep = 0.25f;

}  // namespace

void PointSmoothingStage::FitPoint(const FramePoint& point) {
  const int32_t id = point.id;
  Track& t = track(id);
  {
    // The current record takes the point's data but keeps its own place and kind.
    const FramePoint kept = t.current;
    t.current = point;
    t.current.id = kept.id;
    t.current.x = kept.x;
    t.current.y = kept.y;
    t.current.width = kept.width;
    t.current.height = kept.height;
    t.current.delta_x = kept.delta_x;
    t.current.delta_y = kept.delta_y;
    t.current.kind = kept.kind;
  }

  switch (point.kind) {
    case kTouchDown:
      alternate_tap_.ProcessPoint(point);
      ResetHistory(id, Vec2{point.x, point.y}, history_lead_);
      t.still = 0;
      t.catch_up = false;
      t.pen_path = false;
      t.curve_started = false;
      t.current = point;
      KeepDirect(id);
      break;
    case kTouchMove:
      t.current.kind = kTouchMove;
      RunFitter(point);
      break;
    case kTouchUp: {
      t.current.kind = kTouchMove;
      if (alternate_tap_.ProcessPoint(point) == TouchIdFilterTable::kMovedBack) {
        AlternateTapFix(point);
      }
      bool near = false;
      if (config_.ignore_move_on_up && !device_points_ && point.point_class != 2 && t.n > 0) {
        const Vec2 newest = t.history[static_cast<size_t>(t.n - 1)];
        const double dx = static_cast<double>(t.current.x) - newest.x;
        const double dy = static_cast<double>(t.current.y) - newest.y;
        near = dx * dx + dy * dy <=
               config_.max_distance_of_ignored_up * config_.max_distance_of_ignored_up;
      }
      if (near) {
        EmitPoint(WithKind(t.current, kTouchUp));
      } else {
        // The fitters see the lift as a move: the up itself is queued last.
        const FramePoint as_move = WithKind(point, kTouchMove);
        RunFitter(as_move);
        FramePoint still = as_move;
        still.delta_x = 0;
        still.delta_y = 0;
        for (int32_t i = t.k + 1; i < t.n - 1; ++i) {
          RunFitter(still);
          EmitPoint(t.current);
        }
        EmitPoint(as_move);
        EmitPoint(point);
      }
      t.n = 0;
      t.still = 0;
      t.current.kind = kTouchMove;
      break;
    }
    default:
      break;
  }
  if (!in_frame_.test(static_cast<size_t>(id))) {
    in_frame_.set(static_cast<size_t>(id));
    frame_ids_.push_back(id);
  }
}

void PointSmoothingStage::RunFitter(const FramePoint& point) {
  switch (fitter_) {
    case Fitter::kPassThrough:
      PassThroughFit(point);
      break;
    case Fitter::kSawtooth:
      SawtoothFit(point);
      break;
    case Fitter::kLowLatency:
      LowLatencyFit(point);
      break;
  }
}

// ---------------------------------------------------------------- history and path

void PointSmoothingStage::ResetHistory(int32_t id, Vec2 position, int32_t lead) {
  Track& t = track(id);
  lead = std::clamp(lead, 0, 1);
  for (int32_t i = 0; i <= lead; ++i) t.history[static_cast<size_t>(i)] = position;
  t.k = lead;
  t.n = lead + 1;
}

void PointSmoothingStage::AppendHistory(int32_t id, Vec2 position) {
  Track& t = track(id);
  if (t.n >= 3) {
    t.history[0] = t.history[1];
    t.history[1] = t.history[2];
    t.n = 2;
  }
  t.history[static_cast<size_t>(t.n)] = position;
  ++t.n;
}

void PointSmoothingStage::AdvanceHistory(int32_t id, Vec2 position) {
  Track& t = track(id);
  if (t.n < 3) {
    AppendHistory(id, position);
    if (t.n < 3) return;
    BuildSamplePath(id, nullptr);
  } else {
    const Vec2 previous = t.history[static_cast<size_t>(t.k)];
    AppendHistory(id, position);
    BuildSamplePath(id, &previous);
  }
  t.still = 0;
  t.path_index = -1;
}

void PointSmoothingStage::BuildSamplePath(int32_t id, const Vec2* previous) {
  Track& t = track(id);
  auto lerp = [](Vec2 a, Vec2 b, float f) {
    return Vec2{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
  };
  // Relax the middle history point halfway towards the midpoint of its neighbours.
  const Vec2 m = lerp(t.history[0], t.history[2], 0.5f);
  t.history[1] = lerp(m, t.history[1], 0.5f);

  const int32_t length = static_cast<int32_t>(t.path.size());
  if (length == 0) return;
  const Vec2 a = t.history[static_cast<size_t>(t.k)];
  const Vec2 b = t.history[static_cast<size_t>(std::min(t.k + 1, 2))];
  if (previous == nullptr) {
    const Vec2 e = lerp(a, b, 0.5f);
    for (int32_t j = 0; j + 1 < length; ++j) {
      t.path[static_cast<size_t>(j)] =
          lerp(a, e, static_cast<float>(j) / static_cast<float>(length));
    }
    t.path[static_cast<size_t>(length - 1)] = e;
    return;
  }
  const Vec2 v = *previous;
  // Control points at parameters 0.5, 0.75, 1, 1.25, 1.5 along V -> A -> B.
  for (size_t i = 0; i < t.control.size(); ++i) {
    const float f = kInterpolationStart + kInterpolationStep * static_cast<float>(i);
    t.control[i] = f < 1.0f ? lerp(v, a, f) : lerp(a, b, f - 1.0f);
  }
  RelaxControlPoints(t.control, 2, 0, 4);
  const int32_t samples = std::max(samples_per_segment_, 1);
  int32_t index = 0;
  for (int32_t s = 0; s < 4; ++s) {
    const Vec2 start = t.control[static_cast<size_t>(s)];
    const Vec2 end = t.control[static_cast<size_t>(s + 1)];
    // Steps of (end - start) / samples from the start; the last sample is the end itself.
    const Vec2 step{(end.x - start.x) / static_cast<float>(samples),
                    (end.y - start.y) / static_cast<float>(samples)};
    for (int32_t j = 0; j < samples && index < length; ++j, ++index) {
      const float f = static_cast<float>(j);
      t.path[static_cast<size_t>(index)] =
          j + 1 == samples ? end : Vec2{start.x + step.x * f, start.y + step.y * f};
    }
  }
  const Vec2 last = t.path[static_cast<size_t>(std::max(index - 1, 0))];
  for (; index < length; ++index) t.path[static_cast<size_t>(index)] = last;
}

void PointSmoothingStage::RelaxControlPoints(std::array<Vec2, 5>& c, int32_t a, int32_t lo,
                                             int32_t hi) {
  for (;;) {
    const float e = static_cast<float>(a - lo) / static_cast<float>(hi - lo);
    Vec2& ca = c[static_cast<size_t>(a)];
    const Vec2 clo = c[static_cast<size_t>(lo)];
    const Vec2 chi = c[static_cast<size_t>(hi)];
    const Vec2 line{clo.x + (chi.x - clo.x) * e, clo.y + (chi.y - clo.y) * e};
    ca = Vec2{ca.x + (line.x - ca.x) * e, ca.y + (line.y - ca.y) * e};
    if (a - lo + 1 > 2) RelaxControlPoints(c, lo + (a - lo + 1) / 2, lo, a);
    if (hi - a + 1 <= 2) return;
    lo = a;
    a = a + (hi - a + 1) / 2;
  }
}

// ---------------------------------------------------------------- fitters

void PointSmoothingStage::PassThroughFit(const FramePoint& point) {
  Track& t = track(point.id);
  t.current = WithKind(point, kTouchMove);
  t.pen_path = true;
  t.catch_up = false;
  t.k = history_lead_;
}

void PointSmoothingStage::SawtoothFit(const FramePoint& point) {
  const int32_t id = point.id;
  Track& t = track(id);
  t.current.width = point.width;
  t.current.height = point.height;
  // A touch without history (no down seen) starts where its point is.
  if (t.n == 0) ResetHistory(id, Vec2{point.x, point.y}, history_lead_);

  if (!device_points_) {
    if (!t.catch_up) {
      SawtoothMove(point);
    } else {
      // Emit what the device-point curve left in the history, then start afresh.
      const Vec2 h = t.history[static_cast<size_t>(t.k)];
      t.current.x = h.x;
      t.current.y = h.y;
      for (int32_t i = t.k + 1; i < t.n; ++i) {
        FramePoint p = WithKind(point, kTouchMove);
        p.x = t.history[static_cast<size_t>(i)].x;
        p.y = t.history[static_cast<size_t>(i)].y;
        EmitPoint(p);
      }
      EmitPoint(WithKind(point, kTouchMove));
      ResetHistory(id, Vec2{point.x, point.y}, history_lead_);
      t.still = 6;
    }
    t.pen_path = false;
    t.catch_up = false;
    t.k = history_lead_;
    alternate_tap_.ResetSlot(id);
    return;
  }

  if (point.point_class == 2) {
    // Pen: flush the history, then draw the curve through the raw points.
    alternate_tap_.ResetSlot(id);
    t.catch_up = false;
    Vec2 last = t.history[static_cast<size_t>(t.k)];
    const bool queue_all = !t.pen_path;
    bool queued = false;
    if (queue_all) {
      t.current.x = last.x;
      t.current.y = last.y;
      t.curve_started = false;
      const int32_t times = t.n - t.k;
      for (int32_t i = 0; i < times; ++i) {
        AdvanceHistory(id, Vec2{point.x, point.y});
        FramePoint p = WithKind(point, kTouchMove);
        last = t.history[static_cast<size_t>(t.k)];
        p.x = last.x;
        p.y = last.y;
        EmitPoint(p);
        queued = true;
      }
    }
    ResetHistory(id, Vec2{point.x, point.y}, t.k);
    t.still = 0;
    t.path_index = -1;
    t.pen_path = true;
    FramePoint curve_point = WithKind(point, kTouchMove);
    if (queued) {
      curve_point.x = last.x;
      curve_point.y = last.y;
    }
    CurveFit(curve_point, queue_all, last);
    return;
  }

  // Other device points: a curve through the midpoints, guarded by the alternate-tap check.
  t.pen_path = false;
  Vec2 last = t.history[static_cast<size_t>(t.k)];
  bool queue_all = false;
  if (!t.catch_up && t.n > 1) {
    t.curve_started = false;
    last = MidpointWalk(point);
    queue_all = true;
  }
  switch (alternate_tap_.ProcessPoint(WithKind(point, kTouchMove))) {
    case TouchIdFilterTable::kJumpedFar:
      t.curve_started = false;
      AppendHistory(id, Vec2{point.x, point.y});
      break;
    case TouchIdFilterTable::kMovedBack:
      t.curve_started = false;
      AlternateTapFix(point);
      AppendHistory(id, Vec2{point.x, point.y});
      break;
    default:
      if (t.n > 1) {
        last = MidpointWalk(point);
        queue_all = true;
      }
      CurveFit(point, queue_all, last);
      t.history[0] = Vec2{point.x, point.y};
      t.k = 0;
      t.n = 1;
      break;
  }
  t.catch_up = true;
}

// The history holds the touch's newest raw positions (at most 3, the newest last).
// The frame's sawtooth makes a slowly moving touch step back and forth from frame to
// frame; the midpoint of two consecutive raw positions cancels such a step while
// trailing the touch by only half a frame, and lies on a touch that has stopped. A
// step larger than the upper fitting distance, or larger than the lower one and in
// line with the step before it, is a real move and passes unchanged; steps within
// `distance_of_sawtooth` are always smoothed. So the output reaches a touch that stops
// within one frame and never trails a moving one by more than one frame.
//
// (A sample path drawn half a history segment behind the newest history point would
// trail a moving touch by up to one and a half sawtooth distances and stay short of
// one that stopped until six still frames had passed.)
void PointSmoothingStage::SawtoothMove(const FramePoint& point) {
  const int32_t id = point.id;
  Track& t = track(id);
  const Vec2 raw{point.x, point.y};
  const Vec2 newest = t.history[static_cast<size_t>(t.n - 1)];
  const float step = std::max(std::fabs(raw.x - newest.x), std::fabs(raw.y - newest.y));
  bool pass = false;
  if (step > static_cast<float>(config_.distance_of_sawtooth)) {
    pass = step > static_cast<float>(effective_upper_);
    if (!pass && step > static_cast<float>(effective_lower_) && t.n >= 2) {
      const Vec2 before = t.history[static_cast<size_t>(t.n - 2)];
      const double angle = AngleAtVertex(before.x, before.y, raw.x, raw.y, newest.x, newest.y);
      pass = angle > std::numbers::pi - config_.angle_for_fitting;
    }
  }
  AppendHistory(id, raw);
  if (pass) {
    t.current.x = raw.x;
    t.current.y = raw.y;
  } else {
    t.current.x = (raw.x + newest.x) * 0.5f;
    t.current.y = (raw.y + newest.y) * 0.5f;
  }
  t.path_index = -1;
  KeepDirect(id);
  ++t.still;
}

void PointSmoothingStage::SmoothStep(int32_t id, Vec2 position) {
  Track& t = track(id);
  const int32_t before = t.n;
  AdvanceHistory(id, position);
  const Vec2 at = before < 3 ? t.history[static_cast<size_t>(t.k)] : t.control[2];
  t.current.x = at.x;
  t.current.y = at.y;
}

void PointSmoothingStage::LowLatencyFit(const FramePoint& point) {
  const int32_t id = point.id;
  Track& t = track(id);
  // A touch without history (no down seen) starts where its point is.
  if (t.n == 0) ResetHistory(id, Vec2{point.x, point.y}, history_lead_);
  const float mx = std::fabs(point.delta_x);
  const float my = std::fabs(point.delta_y);
  const float upper = static_cast<float>(effective_upper_);
  const float lower = static_cast<float>(effective_lower_);
  bool jump = mx > upper || my > upper;
  if (!jump && (mx > lower || my > lower) && t.n > 2) {
    const Vec2 before = t.history[static_cast<size_t>(t.n - 2)];
    const Vec2 vertex = t.history[static_cast<size_t>(t.n - 1)];
    const double angle = AngleAtVertex(before.x, before.y, point.x, point.y, vertex.x, vertex.y);
    jump = angle > std::numbers::pi - config_.angle_for_fitting;
  }
  if (!jump) {
    jump = std::fabs(t.current.x - point.x) > upper || std::fabs(t.current.y - point.y) > upper;
  }
  Vec2 position;
  if (jump) {
    ResetHistory(id, Vec2{point.x, point.y}, t.k);
    t.still = 0;
    t.path_index = -1;
    t.pen_path = true;
    position = t.history[static_cast<size_t>(t.k)];
  } else {
    SmoothStep(id, Vec2{point.x, point.y});
    position = Vec2{t.current.x, t.current.y};
  }
  t.current = WithKind(point, kTouchMove);
  t.current.x = position.x;
  t.current.y = position.y;
}

// ---------------------------------------------------------------- device-point curves

PointSmoothingStage::Vec2 PointSmoothingStage::MidpointWalk(const FramePoint& point) {
  Track& t = track(point.id);
  Vec2 m = t.history[static_cast<size_t>(t.k)];
  t.current.x = m.x;
  t.current.y = m.y;
  for (int32_t j = t.k + 1; j < t.n; ++j) {
    const Vec2 h = t.history[static_cast<size_t>(j)];
    m = Vec2{(h.x + m.x) * 0.5f, (h.y + m.y) * 0.5f};
    FramePoint p = point;
    p.x = m.x;
    p.y = m.y;
    EmitPoint(p);
  }
  t.history[0] = m;
  t.k = 0;
  t.n = 1;
  return m;
}

void PointSmoothingStage::AlternateTapFix(const FramePoint& point) {
  Track& t = track(point.id);
  FramePoint up = WithKind(point, kTouchUp);
  up.x = t.current.x;
  up.y = t.current.y;
  EmitPoint(up);
  const Vec2 newest = t.history[static_cast<size_t>(std::max(t.n - 1, 0))];
  FramePoint down = WithKind(point, kTouchDown);
  down.x = newest.x;
  down.y = newest.y;
  EmitPoint(down);
  t.history[0] = newest;
  t.k = 0;
  t.n = 1;
}

void PointSmoothingStage::CurveFit(const FramePoint& point, bool queue_all, Vec2 position) {
  Track& t = track(point.id);
  const bool started = t.curve_started;
  t.curve_started = true;
  if (!started) {
    const Vec2 h = t.history[static_cast<size_t>(t.k)];
    FramePoint r = point;
    r.x = (position.x + h.x) * 0.5f;
    r.y = (position.y + h.y) * 0.5f;
    t.curve_older = r;
    t.curve_older.x = position.x;
    t.curve_older.y = position.y;
    t.curve_newer = r;
    t.curve_newer.x = h.x;
    t.curve_newer.y = h.y;
    t.sharp_turn = false;
    if (queue_all) {
      EmitPoint(r);
    } else {
      t.current = r;
    }
    return;
  }
  const FramePoint& b = t.curve_newer;
  int32_t count = config_.max_segment_count;
  if (WantsSingleSegment(point)) {
    count = 0;
  } else if (static_cast<double>(SquaredDistance(point, b)) <
                 config_.wait_distance * config_.wait_distance &&
             !IsEraserClass(point.point_class)) {
    count -= 2;
  }
  const FramePointList points = QuadraticCurvePoints(
      b, point, count, t.sharp_turn, config_.curve_segment_length * config_.curve_segment_length,
      config_.angle_of_turn, config_.angle_of_little_turn, t.curve_older);
  size_t first = 0;
  if (!queue_all) {
    t.current = points.front();
    first = 1;
  }
  for (size_t i = first; i < points.size(); ++i) EmitPoint(points[i]);
  t.curve_older = t.curve_newer;
  t.curve_newer = point;
}
