/*
 * Turns touch coordinates into desktop pixels and back through one shared mapping record that
 * holds the mapped rectangle, its scale factors and the orientation. StoreDisplayMode chooses what
 * to map onto, and UpdateDesktopMapping or UpdateDisplayOrientation then works out the rectangle
 * from the current display list; storing a mode alone moves nothing. Readers work on a copy of the
 * record, and the free functions take a new copy on each call. When no usable display is found the
 * old rectangle stays, and the fault is logged once until an update succeeds.
 */
#include "gestures/base/DesktopMapping.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "foundation/DisplayOrientation.h"
#include "foundation/ErrorLogImpl.h"
#include "gestures/base/Saturate.h"
#include "gestures/base/SeqLocked.h"
#include "platform/Displays.h"

namespace JY_KV_Service {
namespace {

SeqLocked<DesktopMapping>& Mapping() {
  static SeqLocked<DesktopMapping> mapping;
  return mapping;
}

// Set while the "no display" fault has been logged and no update has succeeded since.
std::atomic<bool> g_no_display_logged{false};

void LogNoDisplayOnce() {
  // The exchange returns the earlier value, so when several threads fail together just one of them
  // logs.
  if (g_no_display_logged.exchange(true)) return;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" no display to map touch onto, the desktop mapping is kept\n");
}

// The product is taken in 64 bits and the division drops the fraction towards zero: 16384 on 1920
// pixels gives 960, and -1 gives 0.
int32_t ScaleTruncated(int32_t value, int32_t pixels) {
  return SaturateToInt32(static_cast<int64_t>(value) * pixels / 32768);
}

int32_t AddHeld(int32_t a, int32_t b) { return SaturateToInt32(static_cast<int64_t>(a) + b); }

}  // namespace

void DesktopMapping::RotateTouchToDisplay(double& x, double& y, double w, double h) const {
  switch (orientation) {
    case 1: RotateForOrientation1(x, y, w, h); break;
    case 2: RotateForOrientation2(x, y, w, h); break;
    case 3: RotateForOrientation3(x, y, w, h); break;
    default: break;
  }
}

// Undoes RotateTouchToDisplay: orientations 1 and 3 trade places, while 2 is its own inverse.
void DesktopMapping::RotateDisplayToTouch(double& x, double& y, double w, double h) const {
  switch (orientation) {
    case 1: RotateForOrientation3(x, y, w, h); break;
    case 2: RotateForOrientation2(x, y, w, h); break;
    case 3: RotateForOrientation1(x, y, w, h); break;
    default: break;
  }
}

void DesktopMapping::SwapExtentsForDisplay(double& a, double& b) const {
  if (orientation == 1 || orientation == 3) SwapExtents(a, b);
}

void DesktopMapping::RotatePointToDisplay(double& x, double& y) const {
  RotateTouchToDisplay(x, y, kTouchSpace, kTouchSpace);
}

void DesktopMapping::MapTouchToDesktop(int32_t& x, int32_t& y) const {
  double rx = x, ry = y;
  RotatePointToDisplay(rx, ry);
  // Rotation comes first because width and height are those of the display's axes. With no
  // rotation, x 16384 on a 1920 pixel wide display at origin 1920 gives 960 + 1920 = 2880.
  x = AddHeld(ScaleTruncated(SaturateToInt32(rx), width), origin_x);
  y = AddHeld(ScaleTruncated(SaturateToInt32(ry), height), origin_y);
}

void DesktopMapping::MapTouchToDesktopExact(double& x, double& y) const {
  RotatePointToDisplay(x, y);
  x = x * width / kTouchSpace + origin_x;
  y = y * height / kTouchSpace + origin_y;
}

void DesktopMapping::ScaleVectorToTouch(int32_t& dx, int32_t& dy) const {
  // A mapping without a size gives 0 instead of a division by zero. At width 1920 a dx of 96 gives
  // 1638, and the origin plays no part in a vector.
  double tx = width > 0 ? static_cast<double>(SaturateToInt32(static_cast<int64_t>(dx) * 32768 / width)) : 0;
  double ty = height > 0 ? static_cast<double>(SaturateToInt32(static_cast<int64_t>(dy) * 32768 / height)) : 0;
  RotateDisplayToTouch(tx, ty, kTouchSpace, kTouchSpace);
  dx = SaturateToInt32(tx);
  dy = SaturateToInt32(ty);
}

void DesktopMapping::ScaleExtentToPixels(int32_t& w, int32_t& h) const {
  if (orientation == 1 || orientation == 3) std::swap(w, h);
  w = ScaleTruncated(w, width);
  h = ScaleTruncated(h, height);
}

void DesktopMapping::ScaleExtentToPixelsExact(double& w, double& h) const {
  SwapExtentsForDisplay(w, h);
  w = w * width / kTouchSpace;
  h = h * height / kTouchSpace;
}

DesktopMapping CurrentDesktopMapping() { return Mapping().Load(); }

void StoreDisplayMode(int32_t mode, int32_t display_number) {
  Mapping().Update([&](DesktopMapping& m) {
    m.mode = mode;
    m.display_number = display_number;
  });
}

namespace {

// Origin, size and factors of `m` for its stored mode and display `display_number`;
// false, with `m` unchanged, when there is nothing to map onto.
bool ApplyDisplays(DesktopMapping& m, int32_t display_number,
                   const std::vector<platform::DisplayInfo>& displays) {
  // Everything is worked out in locals, so a false return leaves the record untouched. A mode
  // other than 0, 1 or 2 keeps the stored rectangle and only renews the factors.
  int32_t mode = m.mode;
  int32_t x = m.origin_x, y = m.origin_y, w = m.width, h = m.height;
  if (mode == 2) {
    // Display n is entry n of the list, as GetDisplayRect gives it (read here directly:
    // a display placed near the end of the int range has no right edge in an int).
    if (display_number >= 0 && static_cast<size_t>(display_number) < displays.size()) {
      const platform::DisplayInfo& d = displays[static_cast<size_t>(display_number)];
      x = d.x;
      y = d.y;
      w = d.width;
      h = d.height;
    } else {
      // The stored mode stays 2, so a later update returns to the chosen display once it is listed
      // again.
      mode = 1;  // for this update only
    }
  }
  if (mode == 0) {
    if (displays.empty()) return false;
    // Bounding box of all displays, with edges in 64 bits. Displays at x -1920 (1920 wide) and x 0
    // (2560 wide) give origin -1920 and width 4480.
    int64_t left = displays[0].x, top = displays[0].y;
    int64_t right = left + displays[0].width, bottom = top + displays[0].height;
    for (const platform::DisplayInfo& d : displays) {
      left = std::min<int64_t>(left, d.x);
      top = std::min<int64_t>(top, d.y);
      right = std::max<int64_t>(right, static_cast<int64_t>(d.x) + d.width);
      bottom = std::max<int64_t>(bottom, static_cast<int64_t>(d.y) + d.height);
    }
    x = SaturateToInt32(left);
    y = SaturateToInt32(top);
    w = SaturateToInt32(right - left);
    h = SaturateToInt32(bottom - top);
  } else if (mode == 1) {
    if (displays.empty()) return false;
    x = y = 0;
    w = displays[0].width;
    h = displays[0].height;
  }
  if (w <= 0 || h <= 0) return false;  // never an infinite factor
  m.origin_x = x;
  m.origin_y = y;
  m.width = w;
  m.height = h;
  m.touch_per_pixel_x = kTouchSpace / w;
  m.touch_per_pixel_y = kTouchSpace / h;
  m.pixel_per_touch_x = 1 / m.touch_per_pixel_x;
  m.pixel_per_touch_y = 1 / m.touch_per_pixel_y;
  return true;
}

void NoteMapped(bool mapped) {
  if (mapped) {
    g_no_display_logged.store(false);
  } else {
    LogNoDisplayOnce();
  }
}

}  // namespace

// The number passed in serves this call only and is not stored; UpdateDisplayOrientation uses the
// one StoreDisplayMode kept.
bool UpdateDesktopMapping(int32_t display_number) {
  const std::vector<platform::DisplayInfo> displays = platform::CurrentDisplays().List();
  bool mapped = false;
  Mapping().Update([&](DesktopMapping& m) { mapped = ApplyDisplays(m, display_number, displays); });
  NoteMapped(mapped);
  return mapped;
}

// Without use_orientation, orientation 0 is installed. A failed query returns 0 but keeps the
// installed orientation; a value outside 0..3 is returned without being installed. The rectangle
// is renewed in each of these cases.
int32_t UpdateDisplayOrientation(bool use_orientation) {
  int orientation = 0;
  bool install = true;
  int32_t result = 0;
  if (use_orientation) {
    if (!QueryDisplayOrientation(&orientation)) {
      // Saved first, because the log calls may change errno.
      const int error = errno;
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("GetDisplayOrientation fail:%s\n", FormatSystemError(error).c_str());
      install = false;
      result = 0;
    } else {
      install = orientation >= 0 && orientation <= 3;
      result = orientation;
    }
  }
  // Mapping and orientation change together, in one published record.
  const std::vector<platform::DisplayInfo> displays = platform::CurrentDisplays().List();
  bool mapped = false;
  Mapping().Update([&](DesktopMapping& m) {
    mapped = ApplyDisplays(m, m.display_number, displays);
    if (install) m.orientation = orientation;
  });
  NoteMapped(mapped);
  if (install) InstallDisplayRotations(orientation);
  return result;
}

void SetPhysicalScreenSize(int32_t width_mm, int32_t height_mm) {
  // Added in 64 bits, as two large int32 sizes would overflow. A sum above 65536 would make the
  // scale below 0, so it takes the default size too.
  const int64_t sum = static_cast<int64_t>(width_mm) + height_mm;
  if (width_mm <= 0 || height_mm <= 0 || sum > 65536) {
    width_mm = 700;
    height_mm = 394;
  }
  // An integer division, so the scale is a whole number: the default 700 + 394 gives 65536 / 1094
  // = 59.
  const double scale = static_cast<double>(65536 / (width_mm + height_mm));
  Mapping().Update([&](DesktopMapping& m) {
    m.physical_width = width_mm;
    m.physical_height = height_mm;
    m.gesture_scale = scale;
  });
}

double GestureScale() { return CurrentDesktopMapping().gesture_scale; }

void SwapExtents(double& a, double& b) { std::swap(a, b); }

void RotatePointToDisplay(double& x, double& y) { CurrentDesktopMapping().RotatePointToDisplay(x, y); }
void MapTouchToDesktop(int32_t& x, int32_t& y) { CurrentDesktopMapping().MapTouchToDesktop(x, y); }
void ScaleVectorToTouch(int32_t& dx, int32_t& dy) { CurrentDesktopMapping().ScaleVectorToTouch(dx, dy); }
void ScaleExtentToPixels(int32_t& w, int32_t& h) { CurrentDesktopMapping().ScaleExtentToPixels(w, h); }

// A tie between the axes counts as vertical, so (0,0) to (10,-10) gives 3, and no movement at all
// gives 7.
int32_t GetMoveDirection(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y) {
  const int64_t dx = static_cast<int64_t>(to_x) - from_x;
  const int64_t dy = static_cast<int64_t>(to_y) - from_y;
  if (std::llabs(dx) > std::llabs(dy)) return dx < 0 ? 5 : 1;
  return dy < 0 ? 3 : 7;
}

int32_t GetCornerIndex(int32_t x, int32_t y, int32_t c) {
  // The far zones start at 32768 - c but never below 21845: c 4000 gives 28768, while any c above
  // 10923 gives 21845.
  const int64_t far = std::max<int64_t>(32768 - static_cast<int64_t>(c), 21845);
  if (x < c) {
    if (y < c) return 1;
    return y > far ? 3 : 0;
  }
  if (x > far) {
    if (y < c) return 2;
    return y > far ? 4 : 0;
  }
  return 0;
}

// Compares squares, so no root is needed and the edge counts as within: (0,0) and (3,4) with r 5
// give 25 >= 25. A negative r acts like its positive value.
bool PointsWithin(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t r) {
  // Differences of two int32 reach 2^32, so their squares need more than 64 bits.
  const __int128 dx = static_cast<int64_t>(ax) - bx;
  const __int128 dy = static_cast<int64_t>(ay) - by;
  const __int128 radius = static_cast<__int128>(r) * r;
  return radius >= dx * dx + dy * dy;
}

void ResetDesktopMappingForTesting() {
  Mapping().Store(DesktopMapping{});
  g_no_display_logged.store(false);
  InstallDisplayRotations(0);
}

}  // namespace JY_KV_Service
