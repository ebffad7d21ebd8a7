// Messages to other programs' windows: a message sent to one window with a time-out, a
// message posted to every top-level window, showing or hiding a window, converting a
// desktop point to a window's client coordinates, and the state of the Shift and Ctrl
// keys that mouse messages carry.
//
// A Linux display server ignores synthetic window messages and gives no program the
// windows of another, so the Linux back end (WindowMessengerLinux.cpp) sends nothing:
// every call reports failure (false), and the first one logs "window messages not
// available on this platform" through the input fault log. Tests install a
// RecordingWindowMessenger (FakeWindowMessenger.h). Window handles are the window
// query's (platform/WindowQuery.h).
#pragma once

#include <cstdint>

#include "platform/WindowQuery.h"

namespace platform {

class WindowMessenger {
 public:
  virtual ~WindowMessenger() = default;
  // Sends `message` to `window` and waits up to `timeout_ms` for it to be handled.
  // False when it could not be sent or the window did not answer in time (a time-out
  // is a failure; the caller goes on either way).
  virtual bool SendWithTimeout(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                               uint32_t timeout_ms) = 0;
  // Posts `message` to every top-level window without waiting. False when it could not
  // be posted.
  virtual bool PostToAllWindows(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
  // Shows or hides `window`. False when that could not be done.
  virtual bool ShowWindow(WindowHandle window, bool show) = 0;
  // Converts the desktop pixel (x, y) to `window`'s client coordinates in place. False,
  // with (x, y) unchanged, when the window does not exist or cannot be asked.
  virtual bool ScreenToClient(WindowHandle window, int32_t& x, int32_t& y) = 0;
  // Whether a Shift (Ctrl) key is down now; false when that cannot be known.
  virtual bool IsShiftDown() = 0;
  virtual bool IsCtrlDown() = 0;
};

// The process's messenger: the installed override, else the platform's (on Linux:
// nothing is sent, logged once).
WindowMessenger& CurrentWindowMessenger();

class ScopedWindowMessengerOverride {
 public:
  explicit ScopedWindowMessengerOverride(WindowMessenger& messenger);
  ~ScopedWindowMessengerOverride();
  ScopedWindowMessengerOverride(const ScopedWindowMessengerOverride&) = delete;
  ScopedWindowMessengerOverride& operator=(const ScopedWindowMessengerOverride&) = delete;

 private:
  WindowMessenger* previous_;
};

// The Linux back end itself (also when an override is installed), for its tests.
WindowMessenger& PlatformWindowMessenger();

}  // namespace platform
