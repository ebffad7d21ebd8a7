/*
 * Finds the window under a touch by mapping the point to desktop pixels and asking the window
 * query there.
 */
#include "gestures/WindowAtTouchPoint.h"

namespace JY_KV_Service {

WindowHandle WindowAtTouchPoint(const DesktopMapping& mapping, int32_t x, int32_t y) {
  mapping.MapTouchToDesktop(x, y);
  return CurrentWindowQuery().WindowAt(x, y);
}

WindowHandle WindowAtTouchPoint(int32_t x, int32_t y) {
  return WindowAtTouchPoint(CurrentDesktopMapping(), x, y);
}

}  // namespace JY_KV_Service
