#include "platform/simframe/FrameGeometry.h"

#include <algorithm>
#include <cmath>

namespace simframe {

PointMm LedPosition(Side side, int led) {
  if (side == Side::kX) return {(led + 0.5) * kPitchMm, kHeightMm};
  return {kWidthMm, kHeightMm - (led + 0.5) * kPitchMm};
}

PointMm ReceiverPosition(Side side, int led, int offset) {
  const int r = led + offset;
  if (side == Side::kX) return {(r + 0.5) * kPitchMm, 0.0};
  return {0.0, kHeightMm - (r + 0.5) * kPitchMm};
}

bool BeamExists(Side side, int led, int offset) {
  const int leds = side == Side::kX ? kLedsX : kLedsY;
  const LedRange range = AxisLedRange(offset, leds);
  return led >= range.first && led < range.end;
}

bool SegmentWithin(PointMm a, PointMm b, PointMm c, double radius) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((c.x - a.x) * dx + (c.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double px = a.x + t * dx - c.x;
  const double py = a.y + t * dy - c.y;
  return px * px + py * py <= radius * radius;
}

bool BeamBlocked(Side side, int led, int offset, PointMm centre, double diameter) {
  if (!BeamExists(side, led, offset)) return false;
  return SegmentWithin(LedPosition(side, led), ReceiverPosition(side, led, offset), centre,
                       diameter / 2);
}

LedRange CandidateLeds(Side side, int offset, PointMm centre, double diameter) {
  // Along the side, the beam of LED j crosses the touch's line (its row for X, its
  // column for Y) at u(j) = (j + 0.5) p + offset p f, with f the fraction of the way
  // from the LED to the receiver. The perpendicular distance is |u - u_c| cos(angle),
  // so every blocked beam has |u - u_c| <= r / cos(angle) = r sqrt(1 + (offset p / span)^2).
  const int leds = side == Side::kX ? kLedsX : kLedsY;
  const double span = side == Side::kX ? kHeightMm : kWidthMm;
  double f, uc;
  if (side == Side::kX) {
    f = (kHeightMm - centre.y) / kHeightMm;
    uc = centre.x;
  } else {
    f = (kWidthMm - centre.x) / kWidthMm;
    uc = kHeightMm - centre.y;  // Y positions counted from the bottom
  }
  f = std::clamp(f, 0.0, 1.0);
  const double slant = offset * kPitchMm / span;
  const double reach = diameter / 2 * std::sqrt(1 + slant * slant) + kPitchMm;
  const double base = 0.5 * kPitchMm + offset * kPitchMm * f;
  const LedRange exists = AxisLedRange(offset, leds);
  const int lo = static_cast<int>(std::floor((uc - reach - base) / kPitchMm));
  const int hi = static_cast<int>(std::ceil((uc + reach - base) / kPitchMm)) + 1;
  return {std::max(lo, exists.first), std::min(hi, exists.end)};
}

}  // namespace simframe
