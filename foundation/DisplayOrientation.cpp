/*
 * Keeps two function pointers, one per direction, that turn points between touch and display
 * coordinates, plus the size and scale factors of the primary display. GetDisplayOrientation
 * refreshes the size first and, when asked, queries the orientation and hands it to
 * InstallDisplayRotations, which replaces both pointers. The pointers are atomic, so rotating a
 * point takes no lock, while the metrics are copied under a mutex.
 */
#include "foundation/DisplayOrientation.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "platform/Displays.h"

namespace {

void LeaveAlone(double&, double&, double, double) {}

std::atomic<RotateFunction> g_touch_to_display{LeaveAlone};
std::atomic<RotateFunction> g_display_to_touch{LeaveAlone};
std::mutex g_metrics_mutex;
ScreenMetrics g_metrics;

}  // namespace

void RotateForOrientation1(double& x, double& y, double /*width*/, double height) {
  // Saved because x is overwritten before y needs it. With 32768 for both extents (100, 200)
  // becomes (32568, 100).
  const double old_x = x;
  x = height - y;
  y = old_x;
}

void RotateForOrientation2(double& x, double& y, double width, double height) {
  x = width - x;
  y = height - y;
}

void RotateForOrientation3(double& x, double& y, double width, double /*height*/) {
  const double old_x = x;
  x = y;
  y = width - old_x;
}

bool QueryDisplayOrientation(int* orientation) {
  // Reads and remembers the system version. Before major version 6 a graphics vendor's
  // control-panel library was asked first; it does not exist on this platform.
  IsOsMajorAbove5();
  const auto primary = platform::PrimaryDisplay();
  if (!primary) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("EnumDisplaySettings fail:%s\n", FormatSystemError(ENODEV).c_str());
    // Set after the logging, for GetDisplayOrientation to read into its own message.
    errno = ENODEV;
    return false;
  }
  if (orientation) *orientation = primary->orientation;
  return true;
}

int GetDisplayOrientation(bool flag) {
  {
    const auto primary = platform::PrimaryDisplay();
    std::lock_guard lock(g_metrics_mutex);
    // Cleared first, so without a display the metrics read zero, not a stale size.
    g_metrics = ScreenMetrics{};
    if (primary) {
      g_metrics.width = primary->width;
      g_metrics.height = primary->height;
      g_metrics.factor_x = 32768.0 / primary->width;  // displays always have a positive size
      g_metrics.factor_y = 32768.0 / primary->height;
    }
  }
  if (!flag) return 0;
  int orientation = 0;
  if (!QueryDisplayOrientation(&orientation)) {
    const int err = errno;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("GetDisplayOrientation fail:%s\n", FormatSystemError(err).c_str());
    return 0;
  }
  // An orientation above 3 is refused here: the earlier rotations stay installed, though the value
  // is still returned.
  InstallDisplayRotations(orientation);
  return orientation;
}

bool InstallDisplayRotations(int orientation) {
  if (orientation < 0 || orientation > 3) return false;
  static constexpr RotateFunction kTouchToDisplay[4] = {LeaveAlone, RotateForOrientation1, RotateForOrientation2,
                                                        RotateForOrientation3};
  // Orientations 1 and 3 trade places because each undoes the other: (32568, 100) goes back to
  // (100, 32768 - 32568), which is (100, 200). With unequal extents the way back needs them
  // swapped.
  static constexpr RotateFunction kDisplayToTouch[4] = {LeaveAlone, RotateForOrientation3, RotateForOrientation2,
                                                        RotateForOrientation1};
  g_touch_to_display.store(kTouchToDisplay[orientation]);
  g_display_to_touch.store(kDisplayToTouch[orientation]);
  return true;
}

void RotateTouchToDisplay(double& x, double& y, double width, double height) {
  g_touch_to_display.load()(x, y, width, height);
}

void RotateDisplayToTouch(double& x, double& y, double width, double height) {
  g_display_to_touch.load()(x, y, width, height);
}

ScreenMetrics GetScreenMetrics() {
  std::lock_guard lock(g_metrics_mutex);
  return g_metrics;
}

void ResetDisplayOrientationForTesting() {
  g_touch_to_display.store(LeaveAlone);
  g_display_to_touch.store(LeaveAlone);
  std::lock_guard lock(g_metrics_mutex);
  g_metrics = ScreenMetrics{};
}
