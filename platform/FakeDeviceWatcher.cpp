/*
 * Hands each emitted event to the matching callbacks on the emitting thread. One lock is held for
 * the whole delivery, so Stop and Unsubscribe return only once no callback is running; a callback
 * must therefore not call them or Emit. The other guards the state, and is taken second.
 */
#include "platform/FakeDeviceWatcher.h"

#include <vector>

namespace platform {

bool FakeDeviceWatcher::Start(uint32_t* error) {
  std::lock_guard lock(mutex_);
  if (start_error_ != 0) {
    if (error) *error = start_error_;
    return false;
  }
  running_ = true;
  return true;
}

void FakeDeviceWatcher::Stop() {
  std::lock_guard emit(emit_mutex_);
  std::lock_guard lock(mutex_);
  running_ = false;
}

bool FakeDeviceWatcher::IsRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

uint64_t FakeDeviceWatcher::Subscribe(DeviceInterfaceClass cls, Callback callback,
                                      uint32_t* error) {
  // Subscribing also starts the watcher. The 0 for failure cannot be mistaken for an id, as ids
  // begin at 1.
  if (!Start(error)) return 0;
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  subscribers_[id] = {cls, std::move(callback)};
  return id;
}

void FakeDeviceWatcher::Unsubscribe(uint64_t id) {
  std::lock_guard emit(emit_mutex_);
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

void FakeDeviceWatcher::Emit(const DeviceEvent& event) {
  std::lock_guard emit(emit_mutex_);
  std::vector<Callback> targets;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    for (const auto& [id, sub] : subscribers_) {
      if (sub.first == event.interface_class) targets.push_back(sub.second);
    }
  }
  // Runs on copies with the state lock released, so a callback may itself subscribe.
  for (const auto& cb : targets) cb(event);
}

void FakeDeviceWatcher::SetStartError(uint32_t error) {
  std::lock_guard lock(mutex_);
  start_error_ = error;
}

size_t FakeDeviceWatcher::SubscriberCount() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace platform
