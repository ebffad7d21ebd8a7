/*
 * Serves window queries on a desktop that cannot answer them. Unless an override is installed,
 * callers get one shared object whose answers are fixed: no window, empty text, zero or false. Its
 * queries fall into two groups with separate log routes and separate once-only flags, so a report
 * from one group does not silence the other. A few answers are given without any report.
 */
#include <atomic>

#include "platform/InputSender.h"
#include "platform/WindowQuery.h"

namespace platform {
namespace {

std::atomic<WindowQuery*> g_query_override{nullptr};
// Atomic because a query on one thread may read the hook while another installs it.
std::atomic<WindowQueryLogHook> g_query_log_hook{nullptr};

// A desktop without windows: what a program sees where window queries are unavailable.
// The queries the input code asks report through the input fault log, those the touch
// filters ask through the process log; each reports once.
class NoWindows : public WindowQuery {
 public:
  WindowHandle FindTopLevelWindow(const std::string&) const override { return InputQuery(); }
  WindowHandle Find(const std::string&, const std::string&) const override {
    LogTouchQuery();
    return kNoWindow;
  }
  WindowHandle WindowAt(int, int) const override {
    LogTouchQuery();
    return kNoWindow;
  }
  // From here to IsEnabled the answers are silent: they take a handle, and this object never hands
  // out one other than kNoWindow.
  std::string ClassName(WindowHandle) const override { return {}; }
  std::string Title(WindowHandle) const override { return {}; }
  WindowHandle Parent(WindowHandle) const override { return kNoWindow; }
  bool IsEnabled(WindowHandle) const override { return false; }
  // InputQuery always returns kNoWindow, so this is false; going through it makes the report
  // happen.
  bool IsWindowVisible(WindowHandle) const override { return InputQuery() != kNoWindow; }
  bool WindowSize(WindowHandle, int32_t&, int32_t&) const override { return InputQuery() != kNoWindow; }
  WindowHandle ForegroundWindow() const override { return InputQuery(); }
  uint32_t WindowProcessId(WindowHandle) const override { return static_cast<uint32_t>(InputQuery()); }
  uint32_t AppBarState() const override {
    LogTouchQuery();
    return 0;
  }
  bool TaskbarPosition(AppBarEdge&, AppBarRect&) const override { return false; }

 private:
  WindowHandle InputQuery() const {
    if (!input_logged_.exchange(true)) LogInputFault("window queries: not available on this platform\n");
    return kNoWindow;
  }
  void LogTouchQuery() const {
    // The flag is set before the hook is looked up, so a first query made with no hook uses up the
    // only report. The hook has to be installed before the first such query for the line to
    // appear.
    if (touch_logged_.exchange(true)) return;
    if (WindowQueryLogHook hook = g_query_log_hook.load()) {
      hook("window and taskbar queries are not available on this platform\n");
    }
  }
  // Mutable because the queries are const yet must record that they have reported.
  mutable std::atomic<bool> input_logged_{false};
  mutable std::atomic<bool> touch_logged_{false};
};

}  // namespace

WindowQuery& CurrentWindowQuery() {
  if (WindowQuery* q = g_query_override.load()) return *q;
  static NoWindows query;
  return query;
}

// Saves the pointer it replaces, so nested overrides unwind correctly when destroyed in reverse
// order.
ScopedWindowQueryOverride::ScopedWindowQueryOverride(WindowQuery& query) : previous_(g_query_override.exchange(&query)) {}
ScopedWindowQueryOverride::~ScopedWindowQueryOverride() { g_query_override.store(previous_); }

void SetWindowQueryLogHook(WindowQueryLogHook hook) { g_query_log_hook.store(hook); }

}  // namespace platform
