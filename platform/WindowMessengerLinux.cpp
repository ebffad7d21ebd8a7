/*
 * Picks the messenger the process uses: an installed override, else one shared object that fails
 * its calls and logs the first failure. The override is a single atomic pointer, read anew at each
 * lookup.
 */
#include <atomic>

#include "platform/InputSender.h"
#include "platform/WindowMessenger.h"

namespace platform {
namespace {

std::atomic<WindowMessenger*> g_messenger_override{nullptr};

// Where window messages cannot be delivered: every call fails; the first says so.
class NoWindowMessages : public WindowMessenger {
 public:
  bool SendWithTimeout(WindowHandle, uint32_t, uintptr_t, intptr_t, uint32_t) override { return Unavailable(); }
  bool PostToAllWindows(uint32_t, uintptr_t, intptr_t) override { return Unavailable(); }
  bool ShowWindow(WindowHandle, bool) override { return Unavailable(); }
  bool ScreenToClient(WindowHandle, int32_t&, int32_t&) override { return Unavailable(); }
  bool IsShiftDown() override { return Unavailable(); }
  bool IsCtrlDown() override { return Unavailable(); }

 private:
  bool Unavailable() {
    // exchange returns the old value, so when several threads fail at once exactly one of them
    // logs.
    if (!logged_.exchange(true)) LogInputFault("window messages not available on this platform\n");
    return false;
  }
  std::atomic<bool> logged_{false};
};

}  // namespace

WindowMessenger& PlatformWindowMessenger() {
  static NoWindowMessages messenger;
  return messenger;
}

WindowMessenger& CurrentWindowMessenger() {
  if (WindowMessenger* m = g_messenger_override.load()) return *m;
  return PlatformWindowMessenger();
}

// Only the address is kept, so the messenger must outlive this object. The replaced pointer is
// saved so that overrides can nest; they must end in reverse order of their creation.
ScopedWindowMessengerOverride::ScopedWindowMessengerOverride(WindowMessenger& messenger)
    : previous_(g_messenger_override.exchange(&messenger)) {}
ScopedWindowMessengerOverride::~ScopedWindowMessengerOverride() { g_messenger_override.store(previous_); }

}  // namespace platform
