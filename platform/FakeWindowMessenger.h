// A window messenger for tests: keeps every message sent, posted and every show or
// hide in order, converts desktop points with a client origin set per window, and
// answers the Shift and Ctrl state it is given. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/WindowMessenger.h"

namespace platform {

class RecordingWindowMessenger : public WindowMessenger {
 public:
  enum class Call { kSend, kPostToAll, kShow, kHide };
  struct Entry {
    Call call = Call::kSend;
    WindowHandle window = kNoWindow;
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    uint32_t timeout_ms = 0;
    bool operator==(const Entry&) const = default;
  };

  bool SendWithTimeout(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       uint32_t timeout_ms) override;
  bool PostToAllWindows(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
  bool ShowWindow(WindowHandle window, bool show) override;
  // Subtracts the window's client origin; false for a window without one.
  bool ScreenToClient(WindowHandle window, int32_t& x, int32_t& y) override;
  bool IsShiftDown() override;
  bool IsCtrlDown() override;

  void SetClientOrigin(WindowHandle window, int32_t x, int32_t y);
  void SetModifiers(bool shift, bool ctrl);
  // What sends answer (true at first).
  void SetSendResult(bool result);
  std::vector<Entry> Entries() const;
  void Clear();

 private:
  struct Point {
    int32_t x = 0;
    int32_t y = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<WindowHandle, Point> origins_;
  bool shift_ = false;
  bool ctrl_ = false;
  bool send_result_ = true;
};

}  // namespace platform
