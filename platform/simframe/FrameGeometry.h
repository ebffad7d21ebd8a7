// Geometry of the simulated frame, the same for both models.
//
// 185 X LEDs and 104 Y LEDs at a pitch of 5.4 mm, so the touch area is 999.0 x 561.6
// mm; positions are millimetres from the top left corner. Each side has 9 axes
// whose receivers sit `offset` positions from their LED, the offsets -8, -6 ... 8
// (axis i: (i - 4) x 2), the middle axis (4) being the straight one.
//   X LED j   at ((j + 0.5) x 5.4, 561.6) on the bottom edge; its receiver on axis i
//             at ((j + offset_i + 0.5) x 5.4, 0) on the top edge.
//   Y LED j   numbered from the bottom: at (999.0, 561.6 - (j + 0.5) x 5.4) on the
//             right edge; its receiver at (0, 561.6 - (j + offset_i + 0.5) x 5.4).
// A beam exists only when its receiver exists (LED range [first, end) of its axis).
// A beam is blocked by a touch when its line segment passes within the touch's
// radius of the touch's centre.
#pragma once

#include <array>
#include <cstdint>

namespace simframe {

inline constexpr int kLedsX = 185;
inline constexpr int kLedsY = 104;
inline constexpr int kAxesX = 9;
inline constexpr int kAxesY = 9;
inline constexpr int kOffsetStep = 2;
inline constexpr double kPitchMm = 5.4;
inline constexpr double kWidthMm = kLedsX * kPitchMm;   // 999.0
inline constexpr double kHeightMm = kLedsY * kPitchMm;  // 561.6

enum class Side { kX, kY };

// The receiver offset of axis `axis` (0 to 8) of either side.
constexpr int AxisOffset(int axis) { return (axis - kAxesX / 2) * kOffsetStep; }

// The LEDs [first, end) whose beams exist on an axis of `offset` on a side of
// `leds` LEDs.
struct LedRange {
  int first;
  int end;
};
constexpr LedRange AxisLedRange(int offset, int leds) {
  return offset >= 0 ? LedRange{0, leds - offset} : LedRange{-offset, leds};
}

struct PointMm {
  double x;
  double y;
};

// Where LED `led` of `side` sits, and where its receiver on an axis of `offset` sits
// (the receiver index led + offset may lie outside the side; the point is still
// given on the same line of positions).
PointMm LedPosition(Side side, int led);
PointMm ReceiverPosition(Side side, int led, int offset);

// Whether the beam from LED `led` on an axis of `offset` exists.
bool BeamExists(Side side, int led, int offset);

// Whether the segment from `a` to `b` passes within `radius` of `centre`
// (distance at most radius).
bool SegmentWithin(PointMm a, PointMm b, PointMm centre, double radius);

// Whether the beam (side, led, offset) is blocked by a disc at `centre` of
// `diameter`. False for a beam that does not exist.
bool BeamBlocked(Side side, int led, int offset, PointMm centre, double diameter);

// The LEDs of an axis whose beams a disc may block: a range that contains every
// blocked beam of that axis (possibly a few more; empty when first >= end). Used to
// avoid testing every beam of every axis for every touch.
LedRange CandidateLeds(Side side, int offset, PointMm centre, double diameter);

}  // namespace simframe
