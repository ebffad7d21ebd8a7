// Questions about the desktop's windows and the taskbar: a top-level window by its class
// or by class and title, the window under a desktop pixel, a window's class, title,
// parent, visibility, size and owning process, the foreground window, and the
// taskbar's appbar state and position.
//
// A Linux desktop does not answer these to a program that is not the window manager:
// the Linux back end (WindowQueryLinux.cpp) answers as a desktop without windows (no
// window, empty class and title, appbar state 0, false) and logs once that window
// queries are not available on this platform. Tests install a FakeWindowQuery
// (FakeWindowQuery.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using WindowHandle = uintptr_t;  // 0: no window
inline constexpr WindowHandle kNoWindow = 0;

struct AppBarRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The taskbar's edge as the appbar position query names it.
enum class AppBarEdge { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };

// The appbar state bit of an auto-hide taskbar.
inline constexpr uint32_t kAppBarAutoHide = 0x1;

class WindowQuery {
 public:
  virtual ~WindowQuery() = default;
  // The top-level window of class `class_name`; kNoWindow when there is none.
  virtual WindowHandle FindTopLevelWindow(const std::string& class_name) const = 0;
  // A window of this class and title (compared as the system does); kNoWindow when none.
  virtual WindowHandle Find(const std::string& class_name, const std::string& title) const = 0;
  // The top-level window under the desktop pixel (x, y); kNoWindow when none.
  virtual WindowHandle WindowAt(int x, int y) const = 0;
  // The window's real class name; "" for kNoWindow or a window that no longer exists.
  virtual std::string ClassName(WindowHandle window) const = 0;
  // The window's title; "" when it has none or does not exist.
  virtual std::string Title(WindowHandle window) const = 0;
  // The window's parent; kNoWindow for a top-level window.
  virtual WindowHandle Parent(WindowHandle window) const = 0;
  virtual bool IsEnabled(WindowHandle window) const = 0;
  virtual bool IsWindowVisible(WindowHandle window) const = 0;
  // False when the window does not exist.
  virtual bool WindowSize(WindowHandle window, int32_t& width, int32_t& height) const = 0;
  // kNoWindow when there is none.
  virtual WindowHandle ForegroundWindow() const = 0;
  // The id of the process that owns the window; 0 when it does not exist.
  virtual uint32_t WindowProcessId(WindowHandle window) const = 0;
  // The taskbar's appbar state (auto-hide is bit 1); 0 when it cannot be read.
  virtual uint32_t AppBarState() const = 0;
  // The taskbar's edge and rectangle; false when it cannot be read.
  virtual bool TaskbarPosition(AppBarEdge& edge, AppBarRect& rect) const = 0;
};

// The process's window query: the installed override, else the platform's (on Linux:
// no windows, logged once).
WindowQuery& CurrentWindowQuery();

class ScopedWindowQueryOverride {
 public:
  explicit ScopedWindowQueryOverride(WindowQuery& query);
  ~ScopedWindowQueryOverride();
  ScopedWindowQueryOverride(const ScopedWindowQueryOverride&) = delete;
  ScopedWindowQueryOverride& operator=(const ScopedWindowQueryOverride&) = delete;

 private:
  WindowQuery* previous_;
};

// Where the Linux back end reports that the window-at-point, find-by-title and taskbar
// queries are unavailable: the process log installs itself here; until then the report
// is dropped (as the log drops lines while it is closed). The window-by-class,
// foreground and window-detail queries report through LogInputFault. The hook must be
// thread-safe.
using WindowQueryLogHook = void (*)(const std::string& text);
void SetWindowQueryLogHook(WindowQueryLogHook hook);

}  // namespace platform
