/*
 * Maps a touch position to desktop pixels, then asks the current window query which window lies at
 * the mapped position.
 */
#include "gestures/input/WindowAtTouchPoint.h"

namespace JY_KV_Service {

platform::WindowHandle WindowAtTouchPoint(const DesktopMapping& mapping, int32_t x, int32_t y) {
  mapping.MapTouchToDesktop(x, y);
  return platform::CurrentWindowQuery().WindowAt(x, y);
}

platform::WindowHandle WindowAtTouchPoint(int32_t x, int32_t y) {
  return WindowAtTouchPoint(CurrentDesktopMapping(), x, y);
}

}  // namespace JY_KV_Service
