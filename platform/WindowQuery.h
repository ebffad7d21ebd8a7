// Questions about the desktop's top-level windows: a window by its class, whether it
// is visible and its size, the foreground window and the process that owns a window.
//
// A Linux desktop does not answer these to a background program: the Linux back end
// finds no window (0), logging "not available on this platform" once. Tests script a
// FakeWindowQuery.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace platform {

using WindowHandle = uintptr_t;  // 0: none

class WindowQuery {
 public:
  virtual ~WindowQuery() = default;
  // The top-level window of class `class_name`; 0 when there is none.
  virtual WindowHandle FindTopLevelWindow(const std::string& class_name) = 0;
  virtual bool IsWindowVisible(WindowHandle window) = 0;
  // False when the window does not exist.
  virtual bool WindowSize(WindowHandle window, int32_t& width, int32_t& height) = 0;
  // 0 when there is none.
  virtual WindowHandle ForegroundWindow() = 0;
  // The id of the process that owns the window; 0 when it does not exist.
  virtual uint32_t WindowProcessId(WindowHandle window) = 0;
};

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

// Windows added by hand. Thread-safe.
class FakeWindowQuery : public WindowQuery {
 public:
  struct Window {
    std::string class_name;
    uint32_t process_id = 0;
    bool visible = true;
    int32_t width = 0;
    int32_t height = 0;
  };
  WindowHandle FindTopLevelWindow(const std::string& class_name) override;
  bool IsWindowVisible(WindowHandle window) override;
  bool WindowSize(WindowHandle window, int32_t& width, int32_t& height) override;
  WindowHandle ForegroundWindow() override;
  uint32_t WindowProcessId(WindowHandle window) override;

  WindowHandle Add(const Window& window);
  void Remove(WindowHandle window);
  void SetVisible(WindowHandle window, bool visible);
  void SetForeground(WindowHandle window);

 private:
  mutable std::mutex mutex_;
  std::map<WindowHandle, Window> windows_;
  WindowHandle next_ = 0x100;
  WindowHandle foreground_ = 0;
};

}  // namespace platform
