/*
 * Provides the process-wide session watcher and a scripted one that is driven by hand. SetActive
 * only changes what the queries answer, with session 1 as its own and 2 standing for another;
 * subscribers hear nothing until Emit is called. State is guarded by mutex_, while emit_mutex_ is
 * taken before it and held through the callbacks.
 */
#include "platform/SessionWatcher.h"

#include <vector>

namespace platform {

SessionWatcher& DefaultSessionWatcher() {
  static SingleSessionWatcher* watcher = new SingleSessionWatcher();  // never destroyed
  return *watcher;
}

bool FakeSessionWatcher::IsActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

int32_t FakeSessionWatcher::OwnSession() const { return 1; }

int32_t FakeSessionWatcher::ActiveSession() const {
  std::lock_guard lock(mutex_);
  return active_ ? 1 : 2;
}

uint64_t FakeSessionWatcher::Subscribe(Callback callback) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  subscribers_[id] = std::move(callback);
  return id;
}

void FakeSessionWatcher::Unsubscribe(uint64_t id) {
  // Waits out an Emit running on another thread, so the callback is not called after this returns.
  std::lock_guard emit(emit_mutex_);
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

void FakeSessionWatcher::SetActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
}

void FakeSessionWatcher::Emit(SessionEvent event) {
  std::lock_guard emit(emit_mutex_);
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    // Copied so that callbacks run without mutex_ and can query the watcher.
    for (const auto& [id, callback] : subscribers_) callbacks.push_back(callback);
  }
  for (const Callback& callback : callbacks) callback(event);
}

}  // namespace platform

namespace platform {

void FakeSessionWatcher::ReleaseSleepDelay() {
  std::lock_guard lock(mutex_);
  ++sleep_releases_;
}

int FakeSessionWatcher::SleepReleases() const {
  std::lock_guard lock(mutex_);
  return sleep_releases_;
}

}  // namespace platform
