/*
 * Turns bulk device arrivals and removals into int codes in a locked queue, whose event signals
 * the consumer only on the step from empty to non-empty.
 */
#include "touchsvc/ServiceEvents.h"

void ServiceEventQueue::Push(int32_t code) {
  bool was_empty = false;
  {
    std::lock_guard lock(lock_);
    was_empty = queue_.empty();
    queue_.push_back(code);
  }
  // After one wake the consumer must Pop until nullopt, since pushes onto a non-empty queue signal
  // nothing.
  if (was_empty) queue_event_.Set();
}

std::optional<int32_t> ServiceEventQueue::Pop() {
  std::lock_guard lock(lock_);
  if (queue_.empty()) return std::nullopt;
  const int32_t code = queue_.front();
  queue_.pop_front();
  return code;
}

size_t ServiceEventQueue::Size() const {
  std::lock_guard lock(lock_);
  return queue_.size();
}

void OnlyBulkDeviceListener::OnBulkDeviceArrived(const std::wstring&) {
  queue_->Push(static_cast<int32_t>(ServiceEventCode::kOpen));
}

void OnlyBulkDeviceListener::OnBulkDeviceRemoved(const std::wstring&) {
  queue_->Push(static_cast<int32_t>(ServiceEventCode::kClose));
}
