/*
 * Answers window and taskbar questions through one process-wide pointer: the installed override if
 * there is one, else a desktop that reports nothing.
 */
#include "foundation/WindowQuery.h"

#include <atomic>

#include "foundation/ErrorLogImpl.h"

namespace {

// A desktop without windows: what a program sees where window queries are unavailable.
class NoWindows : public WindowQuery {
 public:
  WindowHandle WindowAt(int, int) const override {
    LogOnce();
    return kNoWindow;
  }
  std::string ClassName(WindowHandle) const override { return {}; }
  std::string Title(WindowHandle) const override { return {}; }
  WindowHandle Parent(WindowHandle) const override { return kNoWindow; }
  WindowHandle Find(const std::string&, const std::string&) const override {
    LogOnce();
    return kNoWindow;
  }
  bool IsEnabled(WindowHandle) const override { return false; }
  uint32_t AppBarState() const override {
    LogOnce();
    return 0;
  }
  bool TaskbarPosition(AppBarEdge&, AppBarRect&) const override { return false; }

 private:
  void LogOnce() const {
    // exchange returns the old value, so exactly one caller logs even when threads race.
    if (logged_.exchange(true)) return;
    ErrorLogImpl::Instance().Write("window and taskbar queries are not available on this platform\n");
  }
  mutable std::atomic<bool> logged_{false};
};

std::atomic<const WindowQuery*> g_override{nullptr};

}  // namespace

const WindowQuery& CurrentWindowQuery() {
  // One object for the whole process, so its logged flag holds for all callers.
  static NoWindows none;
  const WindowQuery* query = g_override.load();
  return query ? *query : none;
}

// Only the address is kept, so the query must outlive this object. Nested overrides must end in
// reverse order, as each restores the one it replaced.
ScopedWindowQueryOverride::ScopedWindowQueryOverride(const WindowQuery& query)
    : previous_(g_override.exchange(&query)) {}

ScopedWindowQueryOverride::~ScopedWindowQueryOverride() { g_override.store(previous_); }
