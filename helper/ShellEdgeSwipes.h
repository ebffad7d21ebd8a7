// Shell edge swipes: the system's panels that open on an inward swipe from a screen
// edge, helped along for touches that reach the desktop through mouse emulation.
//
// EmulateEdgeSwipe watches single touches and, for a short inward swipe from the right
// (or left) edge, presses the matching shell shortcut through the shortcut sink.
// MeasureEdgeSwipe tells the edge swipe filter at which edge a touch is and where an
// imitated touch goes so that the system sees an edge swipe.
//
// Linux desktops have none of the panels these shortcuts open: the process's shortcut
// sink logs once that shell edge shortcuts are not available on this platform and
// presses nothing; recognition works all the same. Tests install a recording sink.
//
// The swipe state is process-wide and guarded by a mutex (the point handlers of
// several screens may call at once).
#pragma once

#include <cstdint>

#include "gestures/base/DesktopMapping.h"

namespace JY_KV_Service {

// Virtual-key codes of the shortcuts.
inline constexpr uint8_t kKeyLeftWindows = 91;
inline constexpr uint8_t kKeyA = 65;
inline constexpr uint8_t kKeyC = 67;
inline constexpr uint8_t kKeyTab = 9;

class ShortcutSink {
 public:
  virtual ~ShortcutSink() = default;
  // Presses `modifier` with `key`: modifier down, key down, modifier up, key up.
  virtual void Press(uint8_t modifier, uint8_t key) = 0;
};

// The process's sink: the installed test sink, else the one that logs and presses nothing.
ShortcutSink& CurrentShortcutSink();

class ScopedShortcutSinkOverride {
 public:
  explicit ScopedShortcutSinkOverride(ShortcutSink& sink);
  ~ScopedShortcutSinkOverride();
  ScopedShortcutSinkOverride(const ScopedShortcutSinkOverride&) = delete;
  ScopedShortcutSinkOverride& operator=(const ScopedShortcutSinkOverride&) = delete;

 private:
  ShortcutSink* previous_;
};

// Watches one touch event (kind 0 down, 1 move, 2 up; x, y in touch units) for an
// inward swipe from the right edge, or from the left when `left_edge` is set, within a
// band of `tolerance_mm` (at most 80 pixels). True at the up of a recognised swipe.
bool EmulateEdgeSwipe(int32_t id, int32_t kind, int32_t x, int32_t y, int32_t tolerance_mm,
                      bool left_edge);
bool EmulateEdgeSwipe(const DesktopMapping& mapping, int32_t id, int32_t kind, int32_t x, int32_t y,
                      int32_t tolerance_mm, bool left_edge);
// Forgets an armed swipe (tests).
void ResetEdgeSwipeForTesting();

// The edge (0 left, 1 right, 2 top, 3 bottom) at which (x, y) lies within `tolerance_mm`,
// and the imitated point (touch units) placed `imitate_pixel` pixels inside that edge and
// moved as far as the touch moved from its down point. False when the point is at no
// edge, or near the left or right edge within the excluded corners (the larger of
// `corner_share` of the frame and 180 pixels from the top or bottom).
bool MeasureEdgeSwipe(int32_t down_x, int32_t down_y, int32_t x, int32_t y, int32_t tolerance_mm,
                      double corner_share, int32_t imitate_pixel, int32_t& edge, int32_t& out_x,
                      int32_t& out_y);
bool MeasureEdgeSwipe(const DesktopMapping& mapping, int32_t down_x, int32_t down_y, int32_t x,
                      int32_t y, int32_t tolerance_mm, double corner_share, int32_t imitate_pixel,
                      int32_t& edge, int32_t& out_x, int32_t& out_y);

// True when the window under (x, y) (touch units) is the open Action center.
bool IsActionCenterWindow(const DesktopMapping& mapping, int32_t x, int32_t y);
bool IsActionCenterWindow(int32_t x, int32_t y);

// True when the reported system version's major is above 9; the last answer when the
// version cannot be read (false at first).
bool IsWindows10OrLater();

}  // namespace JY_KV_Service
