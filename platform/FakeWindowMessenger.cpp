/*
 * Turns window calls into entries of a list, in the order they take the lock, and touches no real
 * window. Fields that a call has no value for are stored as zero or kNoWindow, so whole entries
 * can be compared. Origins, modifier keys and the send result are set beforehand and only read by
 * the calls.
 */
#include "platform/FakeWindowMessenger.h"

namespace platform {

bool RecordingWindowMessenger::SendWithTimeout(WindowHandle window, uint32_t message, uintptr_t wparam,
                                               intptr_t lparam, uint32_t timeout_ms) {
  std::lock_guard lock(mutex_);
  // The entry is stored whatever send_result_ says, so a send that answers false is still seen in
  // Entries.
  entries_.push_back({Call::kSend, window, message, wparam, lparam, timeout_ms});
  return send_result_;
}

bool RecordingWindowMessenger::PostToAllWindows(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::lock_guard lock(mutex_);
  entries_.push_back({Call::kPostToAll, kNoWindow, message, wparam, lparam, 0});
  return true;
}

bool RecordingWindowMessenger::ShowWindow(WindowHandle window, bool show) {
  std::lock_guard lock(mutex_);
  entries_.push_back({show ? Call::kShow : Call::kHide, window, 0, 0, 0, 0});
  return true;
}

bool RecordingWindowMessenger::ScreenToClient(WindowHandle window, int32_t& x, int32_t& y) {
  std::lock_guard lock(mutex_);
  auto it = origins_.find(window);
  // Without an origin the caller's x and y stay unchanged.
  if (it == origins_.end()) return false;
  // With origin (100, 50), the desktop point (130, 45) becomes (30, -5); points left of or above
  // the origin turn negative.
  x -= it->second.x;
  y -= it->second.y;
  return true;
}

bool RecordingWindowMessenger::IsShiftDown() {
  std::lock_guard lock(mutex_);
  return shift_;
}

bool RecordingWindowMessenger::IsCtrlDown() {
  std::lock_guard lock(mutex_);
  return ctrl_;
}

void RecordingWindowMessenger::SetClientOrigin(WindowHandle window, int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  origins_[window] = {x, y};
}

void RecordingWindowMessenger::SetModifiers(bool shift, bool ctrl) {
  std::lock_guard lock(mutex_);
  shift_ = shift;
  ctrl_ = ctrl;
}

void RecordingWindowMessenger::SetSendResult(bool result) {
  std::lock_guard lock(mutex_);
  send_result_ = result;
}

std::vector<RecordingWindowMessenger::Entry> RecordingWindowMessenger::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void RecordingWindowMessenger::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace platform
