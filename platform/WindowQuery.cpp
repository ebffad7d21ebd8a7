/*
 * Answers window queries from one of two sources: a fallback that knows no windows, or an
 * in-memory table that tests fill and install as the override. Callers go through
 * CurrentWindowQuery, which reads the override pointer at each call. The table's methods each take
 * the same mutex, so a single call is consistent, but two calls in a row may see different tables.
 */
#include "platform/WindowQuery.h"

#include <atomic>

#include "platform/InputSender.h"

namespace platform {
namespace {

std::atomic<WindowQuery*> g_override{nullptr};

class NoWindows : public WindowQuery {
 public:
  WindowHandle FindTopLevelWindow(const std::string&) override { return None(); }
  // None always gives 0, so the comparison is false; it is called for its log line.
  bool IsWindowVisible(WindowHandle) override { return None() != 0; }
  bool WindowSize(WindowHandle, int32_t&, int32_t&) override { return None() != 0; }
  WindowHandle ForegroundWindow() override { return None(); }
  uint32_t WindowProcessId(WindowHandle) override { return static_cast<uint32_t>(None()); }

 private:
  WindowHandle None() {
    // The flag is swapped atomically, so one line is logged however many threads ask.
    if (!logged_.exchange(true)) LogInputFault("window queries: not available on this platform\n");
    return 0;
  }
  std::atomic<bool> logged_{false};
};

}  // namespace

WindowQuery& CurrentWindowQuery() {
  if (WindowQuery* q = g_override.load()) return *q;
  static NoWindows query;
  return query;
}

// The query is borrowed, not owned, and must outlive the override.
ScopedWindowQueryOverride::ScopedWindowQueryOverride(WindowQuery& query) : previous_(g_override.exchange(&query)) {}
ScopedWindowQueryOverride::~ScopedWindowQueryOverride() { g_override.store(previous_); }

WindowHandle FakeWindowQuery::FindTopLevelWindow(const std::string& class_name) {
  std::lock_guard lock(mutex_);
  // With several windows of one class, the first in the map's iteration order wins; visibility
  // plays no part.
  for (const auto& [handle, window] : windows_) {
    if (window.class_name == class_name) return handle;
  }
  return 0;
}

bool FakeWindowQuery::IsWindowVisible(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.visible;
}

bool FakeWindowQuery::WindowSize(WindowHandle window, int32_t& width, int32_t& height) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  // An unknown handle leaves width and height as the caller set them.
  if (it == windows_.end()) return false;
  width = it->second.width;
  height = it->second.height;
  return true;
}

WindowHandle FakeWindowQuery::ForegroundWindow() {
  std::lock_guard lock(mutex_);
  // The foreground handle is checked at reading time, since Remove does not clear it: after the
  // foreground window is removed the answer is 0.
  return windows_.count(foreground_) ? foreground_ : 0;
}

uint32_t FakeWindowQuery::WindowProcessId(WindowHandle window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.process_id;
}

WindowHandle FakeWindowQuery::Add(const Window& window) {
  std::lock_guard lock(mutex_);
  // The counter only moves forward, so the handle of a removed window is not given to the next one
  // added.
  const WindowHandle handle = next_++;
  windows_[handle] = window;
  return handle;
}

void FakeWindowQuery::Remove(WindowHandle window) {
  std::lock_guard lock(mutex_);
  windows_.erase(window);
}

void FakeWindowQuery::SetVisible(WindowHandle window, bool visible) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(window); it != windows_.end()) it->second.visible = visible;
}

void FakeWindowQuery::SetForeground(WindowHandle window) {
  std::lock_guard lock(mutex_);
  // Stored unchecked; a handle that is not in the table reads back as 0.
  foreground_ = window;
}

}  // namespace platform
