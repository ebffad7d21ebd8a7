// The primary display's orientation and the coordinate rotations that go with it.
//
// Orientation: 0 normal, 1 rotated 90 degrees, 2 rotated 180, 3 rotated 270.
// GetDisplayOrientation installs two process-wide rotations, touch to display and
// display to touch, that callers apply to points in a coordinate space of the given
// extents (the touch code passes 32768 for both). Until then both leave points alone.
#pragma once

// The rotations; each changes (x, y) in place.
using RotateFunction = void (*)(double& x, double& y, double width, double height);
// (x, y) becomes (height - y, x).
void RotateForOrientation1(double& x, double& y, double width, double height);
// (x, y) becomes (width - x, height - y).
void RotateForOrientation2(double& x, double& y, double width, double height);
// (x, y) becomes (y, width - x); the height is not used.
void RotateForOrientation3(double& x, double& y, double width, double height);

// True and the primary display's orientation. On a system older than major version 6
// the touch code asked a graphics vendor's control-panel library first; that library
// does not exist on this platform and is skipped. False (with "EnumDisplaySettings
// fail:%s\n" logged as an error) when there is no display.
bool QueryDisplayOrientation(int* orientation);

// Keeps the primary display's size in pixels and the factors 32768 / width and
// 32768 / height. With `flag` clear returns 0 and changes nothing else. With `flag`
// set asks QueryDisplayOrientation: on failure logs "GetDisplayOrientation fail:%s\n"
// as an error and returns 0; above 3 returns it as it is; otherwise installs the
// rotations of that orientation and returns it.
int GetDisplayOrientation(bool flag);

// Installs the rotations of `orientation` (0 leaves points alone, 1..3 as above)
// without asking the display, for a caller that keeps the orientation itself. Any
// other value changes nothing and gives false.
bool InstallDisplayRotations(int orientation);

// The installed rotations.
void RotateTouchToDisplay(double& x, double& y, double width, double height);
void RotateDisplayToTouch(double& x, double& y, double width, double height);

// The screen size and factors kept by the last GetDisplayOrientation (factors are 0
// while the size is unknown).
struct ScreenMetrics {
  int width = 0;
  int height = 0;
  double factor_x = 0;
  double factor_y = 0;
};
ScreenMetrics GetScreenMetrics();

// Back to the state before any GetDisplayOrientation (tests only).
void ResetDisplayOrientationForTesting();
