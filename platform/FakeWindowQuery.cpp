/*
 * Answers window questions from a map of handles to window records that the test fills. Add picks
 * a handle and Set uses a given one; lookups of a handle not in the map give an empty text, false,
 * 0 or kNoWindow. The foreground window, the window under the pointer and the taskbar are kept
 * apart from the map, and only the foreground handle is checked against it.
 */
#include "platform/FakeWindowQuery.h"

namespace platform {

WindowHandle FakeWindowQuery::FindTopLevelWindow(const std::string& class_name) const {
  std::lock_guard lock(mutex_);
  // The map is ordered by handle, so of several windows with this class the lowest handle wins.
  // Hidden, disabled and child windows match too.
  for (const auto& [handle, window] : windows_) {
    if (window.class_name == class_name) return handle;
  }
  return kNoWindow;
}

WindowHandle FakeWindowQuery::Find(const std::string& class_name, const std::string& title) const {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, window] : windows_) {
    if (window.class_name == class_name && window.title == title) return handle;
  }
  return kNoWindow;
}

// The coordinates are ignored, and the handle is returned even if it was never added or has been
// removed.
WindowHandle FakeWindowQuery::WindowAt(int, int) const {
  std::lock_guard lock(mutex_);
  return at_point_;
}

std::string FakeWindowQuery::ClassName(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::string() : it->second.class_name;
}

std::string FakeWindowQuery::Title(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::string() : it->second.title;
}

WindowHandle FakeWindowQuery::Parent(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  // Counts every query, unknown handles included; the counter is mutable because this method is
  // const.
  ++parent_calls_;
  auto it = windows_.find(window);
  return it == windows_.end() ? kNoWindow : it->second.parent;
}

bool FakeWindowQuery::IsEnabled(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.enabled;
}

bool FakeWindowQuery::IsWindowVisible(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.visible;
}

bool FakeWindowQuery::WindowSize(WindowHandle window, int32_t& width, int32_t& height) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  width = it->second.width;
  height = it->second.height;
  return true;
}

WindowHandle FakeWindowQuery::ForegroundWindow() const {
  std::lock_guard lock(mutex_);
  // Checked at each call, so removing the foreground window makes this kNoWindow without a further
  // SetForeground, and setting a window under that handle again brings it back.
  return windows_.count(foreground_) ? foreground_ : kNoWindow;
}

uint32_t FakeWindowQuery::WindowProcessId(WindowHandle window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.process_id;
}

uint32_t FakeWindowQuery::AppBarState() const {
  std::lock_guard lock(mutex_);
  return appbar_state_;
}

bool FakeWindowQuery::TaskbarPosition(AppBarEdge& edge, AppBarRect& rect) const {
  std::lock_guard lock(mutex_);
  // Both outputs are written even when the result is false, so the caller's old values are lost
  // either way.
  edge = taskbar_edge_;
  rect = taskbar_;
  return appbar_state_ != 0;
}

WindowHandle FakeWindowQuery::Add(const Window& window) {
  std::lock_guard lock(mutex_);
  while (windows_.count(next_)) ++next_;
  // Handles taken through Set were skipped above: with 0x100 already in use, the first Add returns
  // 0x101. The counter only moves forward, so removing an added window does not make Add hand its
  // number out again.
  const WindowHandle handle = next_++;
  windows_[handle] = window;
  return handle;
}

void FakeWindowQuery::Set(WindowHandle handle, const Window& window) {
  // kNoWindow means "not found" in the lookups, so it must never become a key.
  if (handle == kNoWindow) return;
  std::lock_guard lock(mutex_);
  windows_[handle] = window;
}

void FakeWindowQuery::Remove(WindowHandle window) {
  std::lock_guard lock(mutex_);
  windows_.erase(window);
}

void FakeWindowQuery::SetVisible(WindowHandle window, bool visible) {
  std::lock_guard lock(mutex_);
  // Uses find rather than operator[], which would create a blank window for an unknown handle.
  if (auto it = windows_.find(window); it != windows_.end()) it->second.visible = visible;
}

void FakeWindowQuery::SetForeground(WindowHandle window) {
  std::lock_guard lock(mutex_);
  foreground_ = window;
}

void FakeWindowQuery::SetWindowAtPoint(WindowHandle window) {
  std::lock_guard lock(mutex_);
  at_point_ = window;
}

void FakeWindowQuery::SetAppBarState(uint32_t state) {
  std::lock_guard lock(mutex_);
  appbar_state_ = state;
}

void FakeWindowQuery::SetTaskbar(AppBarEdge edge, const AppBarRect& rect) {
  std::lock_guard lock(mutex_);
  taskbar_edge_ = edge;
  taskbar_ = rect;
}

int FakeWindowQuery::ParentCalls() const {
  std::lock_guard lock(mutex_);
  return parent_calls_;
}

void FakeWindowQuery::ResetParentCalls() {
  std::lock_guard lock(mutex_);
  parent_calls_ = 0;
}

}  // namespace platform
