// Questions about the desktop's top-level windows and the taskbar.
//
// The touch code asks which window lies under a point, what class and title a window
// has, its parent, whether a window of a class and title exists and is enabled, and
// where the taskbar is. Linux desktops give no such answers to a program that is not
// the window manager: the process's window query then answers as a desktop without
// windows (null window, empty class and title, appbar state 0) and logs once that
// window queries are not available on this platform. Tests install a scripted query.
#pragma once

#include <cstdint>
#include <string>

using WindowHandle = std::uintptr_t;  // 0: no window
inline constexpr WindowHandle kNoWindow = 0;

struct AppBarRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The taskbar's edge as the appbar position query names it.
enum class AppBarEdge { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };

class WindowQuery {
 public:
  virtual ~WindowQuery() = default;
  // The top-level window under the desktop pixel (x, y); kNoWindow when none.
  virtual WindowHandle WindowAt(int x, int y) const = 0;
  // The window's real class name; "" for kNoWindow or a window that no longer exists.
  virtual std::string ClassName(WindowHandle window) const = 0;
  // The window's title; "" when it has none or does not exist.
  virtual std::string Title(WindowHandle window) const = 0;
  // The window's parent; kNoWindow for a top-level window.
  virtual WindowHandle Parent(WindowHandle window) const = 0;
  // A window of this class and title (compared as the system does); kNoWindow when none.
  virtual WindowHandle Find(const std::string& class_name, const std::string& title) const = 0;
  virtual bool IsEnabled(WindowHandle window) const = 0;
  // The taskbar's appbar state (auto-hide is bit 1); 0 when it cannot be read.
  virtual uint32_t AppBarState() const = 0;
  // The taskbar's edge and rectangle; false when it cannot be read.
  virtual bool TaskbarPosition(AppBarEdge& edge, AppBarRect& rect) const = 0;
};

// The appbar state bit of an auto-hide taskbar.
inline constexpr uint32_t kAppBarAutoHide = 0x1;

// The process's window query: the installed test query, else the platform's (on
// Linux: no windows, logged once).
const WindowQuery& CurrentWindowQuery();

class ScopedWindowQueryOverride {
 public:
  explicit ScopedWindowQueryOverride(const WindowQuery& query);
  ~ScopedWindowQueryOverride();
  ScopedWindowQueryOverride(const ScopedWindowQueryOverride&) = delete;
  ScopedWindowQueryOverride& operator=(const ScopedWindowQueryOverride&) = delete;

 private:
  const WindowQuery* previous_;
};
