// A window query scripted by hand for tests: windows added with a class, title, parent,
// owning process, visibility, size and enabled state, the window under every point,
// the foreground window and the taskbar's answer. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/WindowQuery.h"

namespace platform {

class FakeWindowQuery : public WindowQuery {
 public:
  struct Window {
    Window() = default;
    Window(std::string class_name_, uint32_t process_id_, bool visible_, int32_t width_, int32_t height_)
        : class_name(std::move(class_name_)),
          process_id(process_id_),
          visible(visible_),
          width(width_),
          height(height_) {}

    std::string class_name;
    uint32_t process_id = 0;
    bool visible = true;
    int32_t width = 0;
    int32_t height = 0;
    std::string title;
    WindowHandle parent = kNoWindow;
    bool enabled = true;
  };

  WindowHandle FindTopLevelWindow(const std::string& class_name) const override;
  // The first window (lowest handle) whose class and title match exactly.
  WindowHandle Find(const std::string& class_name, const std::string& title) const override;
  WindowHandle WindowAt(int x, int y) const override;
  std::string ClassName(WindowHandle window) const override;
  std::string Title(WindowHandle window) const override;
  WindowHandle Parent(WindowHandle window) const override;
  bool IsEnabled(WindowHandle window) const override;
  bool IsWindowVisible(WindowHandle window) const override;
  bool WindowSize(WindowHandle window, int32_t& width, int32_t& height) const override;
  WindowHandle ForegroundWindow() const override;
  uint32_t WindowProcessId(WindowHandle window) const override;
  uint32_t AppBarState() const override;
  // The scripted edge and rectangle; false while the appbar state is 0.
  bool TaskbarPosition(AppBarEdge& edge, AppBarRect& rect) const override;

  // Adds a window under a new handle.
  WindowHandle Add(const Window& window);
  // Adds or replaces the window `handle` (not 0).
  void Set(WindowHandle handle, const Window& window);
  void Remove(WindowHandle window);
  void SetVisible(WindowHandle window, bool visible);
  void SetForeground(WindowHandle window);
  // The window WindowAt answers for every point (kNoWindow at first).
  void SetWindowAtPoint(WindowHandle window);
  void SetAppBarState(uint32_t state);
  void SetTaskbar(AppBarEdge edge, const AppBarRect& rect);
  // How often Parent has been asked.
  int ParentCalls() const;
  void ResetParentCalls();

 private:
  mutable std::mutex mutex_;
  std::map<WindowHandle, Window> windows_;
  WindowHandle next_ = 0x100;
  WindowHandle foreground_ = kNoWindow;
  WindowHandle at_point_ = kNoWindow;
  uint32_t appbar_state_ = 0;
  AppBarEdge taskbar_edge_ = AppBarEdge::kBottom;
  AppBarRect taskbar_{};
  mutable int parent_calls_ = 0;
};

}  // namespace platform
