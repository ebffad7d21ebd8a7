// Point-record geometry shared by the smoothers: midpoints, the angle at a vertex and
// the quadratic curves the curve smoothers draw between midpoints of a touch's path.
// Positions are 32-bit floats throughout; every produced point is a copy of a
// FramePoint, so it carries that record's other fields (id, size, kind, pressure, ...).
#pragma once

#include <cstdint>

#include "records/TouchEventRecords.h"
#include "tracking/PointQueue.h"

// Most segments one curve is drawn with; larger configured counts are cut to this.
inline constexpr int32_t kMaxCurveSegments = 256;

// A copy of `a` placed at the midpoint of `a` and `b`.
FramePoint MidpointOf(const FramePoint& a, const FramePoint& b);

// The angle (radians, 0..pi) at `vertex` between `p1` and `p2`; 0 when either point
// lies on the vertex.
double AngleAtVertex(const FramePoint& p1, const FramePoint& p2, const FramePoint& vertex);

// Squared distance of two records' positions (single precision, as the stages compare).
float SquaredDistance(const FramePoint& a, const FramePoint& b);

// The curve of the stage's device-point fitter from the midpoint of A and B, through
// B, to the midpoint of B and P. The number of segments follows the turn at B: `count`
// for a sharp turn (angle at most `turn_angle`; sets `sharp_turn`), count - 1 for a
// slight turn or right after a sharp one (clears it), count - 2 otherwise; at least 1.
// Inner points closer than sqrt(`min_step_squared`) to the point taken before are
// skipped. The last point is P's record at the midpoint of P and B. Never more than
// kMaxCurveSegments segments.
FramePointList QuadraticCurvePoints(const FramePoint& b, const FramePoint& p, int32_t count,
                                    bool& sharp_turn, double min_step_squared, double turn_angle,
                                    double little_turn_angle, const FramePoint& a);

// The quadratic curve S -> B -> E in `count` segments (1 .. kMaxCurveSegments): the inner points
// h = j / count, j = 1 .. count - 1, each a copy of the point taken before (B at first)
// kept only when at least sqrt(`min_step_squared`) from it; then E itself.
FramePointList BezierPoints(const FramePoint& s, const FramePoint& b, const FramePoint& e,
                            double min_step_squared, int32_t count);

// True when the high four bits of the record's status byte ask for a one-segment curve.
inline bool WantsSingleSegment(const FramePoint& p) { return (p.device_flags >> 4) == 1; }

// `p` with its kind set to `kind`.
inline FramePoint WithKind(FramePoint p, int32_t kind) {
  p.kind = kind;
  return p;
}

// Erasers (class words 4 and 6) have their own curve spacing.
inline bool IsEraserClass(int32_t point_class) { return point_class == 4 || point_class == 6; }
