// How the touch space maps onto the desktop, and the geometry helpers of the gesture
// layer.
//
// Touch points travel in a square space of 0..32768 on both axes (touch units). The
// desktop mapping says which rectangle of the desktop that space covers (display mode
// 0 the whole virtual desktop, 1 the primary display, 2 one display), the display's
// orientation (which turns touch coordinates for a rotated display and back), and the
// physical size of the touch area in millimetres with the gesture scale derived from
// it (touch units per millimetre).
//
// All of it is one record, published whole: a reader takes one snapshot
// (CurrentDesktopMapping) and converts with it, so it never mixes the size of one
// update with the orientation of another. Reading takes no lock and allocates
// nothing. Writers (start-up, the engine's command thread, the settings loader) run
// one at a time.
//
// Displays come from platform::Displays: the primary display is the first entry, at
// the desktop origin; the virtual desktop is the bounding rectangle of all entries;
// display n is entry n; the orientation is the primary display's.
//
// The rotation pair of foundation/DisplayOrientation (read by the TUIO coordinate
// translator) is installed from here as well, so both follow the same orientation.
#pragma once

#include <cstdint>

namespace JY_KV_Service {

// The extent of the touch space on each axis, as the conversions use it.
inline constexpr double kTouchSpace = 32768.0;

struct DesktopMapping {
  int32_t mode = 1;             // 0 virtual desktop, 1 primary display, 2 one display
  int32_t display_number = -1;  // the display of mode 2
  int32_t origin_x = 0;         // top-left of the mapped rectangle, in pixels
  int32_t origin_y = 0;
  int32_t width = 0;  // size of the mapped rectangle; 0 until the first update
  int32_t height = 0;
  double touch_per_pixel_x = 0;  // 32768 / width (0 while the size is unknown)
  double touch_per_pixel_y = 0;
  double pixel_per_touch_x = 0;  // width / 32768
  double pixel_per_touch_y = 0;
  int32_t orientation = 0;        // of the installed rotations: 0 none, 1 90 degrees, ...
  int32_t physical_width = 700;   // millimetres
  int32_t physical_height = 394;
  double gesture_scale = 59;  // 65536 / (physical width + physical height), whole units per mm

  // The installed touch-to-display rotation, in a space of extents w and h.
  void RotateTouchToDisplay(double& x, double& y, double w, double h) const;
  // Its inverse.
  void RotateDisplayToTouch(double& x, double& y, double w, double h) const;
  // The installed extent swap: a width and a height exchange for orientations 1 and 3.
  void SwapExtentsForDisplay(double& a, double& b) const;

  // The touch-to-display rotation in the 0..32768 space.
  void RotatePointToDisplay(double& x, double& y) const;
  // A touch point to a desktop pixel: rotated to the display, made whole, then
  // x * width / 32768 + origin x (likewise y), each product truncated. Results are
  // held at the int32 range.
  void MapTouchToDesktop(int32_t& x, int32_t& y) const;
  // The same for a point that is not made whole first, with nothing truncated.
  void MapTouchToDesktopExact(double& x, double& y) const;
  // A vector in pixels to touch units: dx * 32768 / width, dy * 32768 / height, each
  // truncated, then the display-to-touch rotation. 0 while the size is unknown.
  void ScaleVectorToTouch(int32_t& dx, int32_t& dy) const;
  // A width and height in touch units to pixels: the extent swap, then w * width /
  // 32768 and h * height / 32768, truncated.
  void ScaleExtentToPixels(int32_t& w, int32_t& h) const;
  // The same without truncation (a vector or size in an SDK event).
  void ScaleExtentToPixelsExact(double& w, double& h) const;
};

// One consistent snapshot of the mapping.
DesktopMapping CurrentDesktopMapping();

// Stores the display mode and the display number of mode 2; the mapping itself
// changes with the next UpdateDesktopMapping.
void StoreDisplayMode(int32_t mode, int32_t display_number);

// Recomputes origin, size and scale factors from the stored display mode, with
// `display_number` the display of mode 2 (a display that does not exist maps the
// primary display for this update; the stored mode stays). When there is no display
// to map (an empty display list, or a display of zero size) the previous mapping
// stays, the fault is logged once until an update succeeds again, and the result is
// false; true otherwise. Any mode other than 0, 1 or 2 keeps origin and size.
bool UpdateDesktopMapping(int32_t display_number);

// Updates the mapping for the stored display number, then chooses the rotations: with
// `use_orientation` false orientation 0 (no rotation); otherwise the primary display's
// orientation. Returns the orientation used (0..3). When the orientation cannot be
// read, logs "GetDisplayOrientation fail:%s\n" as an error and returns 0 with the
// rotations unchanged; an orientation above 3 is returned as it is, rotations
// unchanged. Also installs the rotation pair of foundation/DisplayOrientation.
int32_t UpdateDisplayOrientation(bool use_orientation);

// Stores the physical size of the touch area and the gesture scale 65536 / (width +
// height) (integer division). Either value 0 gives 700 x 394. So does a size that
// cannot be a screen (a negative side, or sides adding up past 65536, which would make
// the scale 0): the scale is always at least 1. Thresholds are not converted here
// (see UpdateGestureThresholds).
void SetPhysicalScreenSize(int32_t width_mm, int32_t height_mm);

// The gesture scale of the current snapshot (touch units per millimetre, >= 1).
double GestureScale();

// (a, b) becomes (b, a).
void SwapExtents(double& a, double& b);

// The conversions above on a fresh snapshot each.
void RotatePointToDisplay(double& x, double& y);
void MapTouchToDesktop(int32_t& x, int32_t& y);
void ScaleVectorToTouch(int32_t& dx, int32_t& dy);
void ScaleExtentToPixels(int32_t& w, int32_t& h);

// Direction code of a move: 1 right, 3 up, 5 left, 7 down (screen coordinates, y
// growing downward). Horizontal only when |dx| > |dy|; a tie is vertical.
int32_t GetMoveDirection(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y);
template <typename Point>
int32_t GetMoveDirection(const Point& from, const Point& to) {
  return GetMoveDirection(from.x, from.y, to.x, to.y);
}

// Which corner of the touch space (x, y) lies in, for a corner width c: 1 top-left,
// 2 top-right, 3 bottom-left, 4 bottom-right, 0 none. The far edge is at 32768 - c,
// but never nearer than 21845 (two thirds of the space).
int32_t GetCornerIndex(int32_t x, int32_t y, int32_t corner_width);

// True when b lies within r of a: r² >= dx² + dy² (the boundary counts as near),
// computed in 64 bits so that no radius or distance overflows.
bool PointsWithin(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t r);
template <typename PointA, typename PointB>
bool PointsWithin(const PointA& a, const PointB& b, int32_t r) {
  return PointsWithin(a.x, a.y, b.x, b.y, r);
}

// Back to the state before any update (tests and fuzzing only).
void ResetDesktopMappingForTesting();

}  // namespace JY_KV_Service
