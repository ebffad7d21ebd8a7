/*
 * Samples quadratic curves between points of a touch's path and thins out samples that lie too
 * close together. Both curve builders clamp their segment count and share one loop, which appends
 * the end point without a distance test, so the list is never empty. Only the caller's sharp_turn
 * flag carries over between calls.
 */
#include "tracking/CurvePoints.h"

#include <algorithm>

#include "records/AngleAtVertex.h"

namespace {

// (1 - h)^2 s + 2 (1 - h) h b + h^2 e, per coordinate.
float Quadratic(float s, float b, float e, float h) {
  const float g = 1.0f - h;
  return g * g * s + 2.0f * g * h * b + h * h * e;
}

// Shared body of the two curve builders: inner points of S -> B -> E in `segments`
// segments, then `end`.
FramePointList CurveThrough(const FramePoint& s, const FramePoint& b, const FramePoint& e,
                            const FramePoint& end, int32_t segments, double min_step_squared) {
  FramePointList points;
  points.reserve(static_cast<size_t>(segments));
  // Spacing is first measured from B, not from S. With x at 0, 10, 20 for S, B, E, equal y, four
  // segments and a squared minimum of 30, the samples 5, 10 and 15 all fail (25, 0, 25) and only
  // the end remains.
  FramePoint last = b;
  for (int32_t j = 1; j < segments; ++j) {
    const float h = static_cast<float>(j) / static_cast<float>(segments);
    FramePoint point = last;
    point.x = Quadratic(s.x, b.x, e.x, h);
    point.y = Quadratic(s.y, b.y, e.y, h);
    if (static_cast<double>(SquaredDistance(point, last)) >= min_step_squared) {
      points.push_back(point);
      last = point;
    }
  }
  points.push_back(end);
  return points;
}

}  // namespace

FramePoint MidpointOf(const FramePoint& a, const FramePoint& b) {
  FramePoint m = a;
  m.x = (a.x + b.x) * 0.5f;
  m.y = (a.y + b.y) * 0.5f;
  return m;
}

double AngleAtVertex(const FramePoint& p1, const FramePoint& p2, const FramePoint& vertex) {
  return AngleAtVertex(p1.x, p1.y, p2.x, p2.y, vertex.x, vertex.y);
}

float SquaredDistance(const FramePoint& a, const FramePoint& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

FramePointList QuadraticCurvePoints(const FramePoint& b, const FramePoint& p, int32_t count,
                                    bool& sharp_turn, double min_step_squared, double turn_angle,
                                    double little_turn_angle, const FramePoint& a) {
  const FramePoint q = MidpointOf(p, b);
  const FramePoint r = MidpointOf(a, b);
  const double angle = AngleAtVertex(a, p, b);
  int32_t segments;
  if (angle <= turn_angle) {
    sharp_turn = true;
    segments = count;
  } else if (sharp_turn || angle <= little_turn_angle) {
    // Clearing the flag limits the extra segment to one curve: with count 5, wide angles after a
    // sharp turn give 4 segments, then 3.
    sharp_turn = false;
    segments = count - 1;
  } else {
    segments = count - 2;
  }
  // A count of 2 at a wide angle arrives as 0 and becomes 1, which yields just the end point.
  segments = std::clamp(segments, 1, kMaxCurveSegments);
  // The end point: P's record at Q's position (Q is P's copy, so only the position moves).
  return CurveThrough(r, b, q, q, segments, min_step_squared);
}

FramePointList BezierPoints(const FramePoint& s, const FramePoint& b, const FramePoint& e,
                            double min_step_squared, int32_t count) {
  return CurveThrough(s, b, e, e, std::clamp(count, 1, kMaxCurveSegments), min_step_squared);
}
