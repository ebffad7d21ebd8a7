/*
 * Plays both ends of a service's life in memory. The host keeps the handler, the reported states
 * and the stop request. Deliver passes a control to the handler last registered, and what the
 * handler reports can then be read back. The watcher keeps pairs of callbacks by id and calls one
 * half of each pair per emitted event. Both copy callbacks under the lock and run them after it is
 * released.
 */
#include "platform/ServiceHost.h"

namespace platform {

bool FakeServiceHost::RegisterControlHandler(const std::string& name,
                                             ServiceControlHandlerFunction handler) {
  std::lock_guard lock(mutex_);
  // A refused registration changes nothing: an earlier name, handler and notification flag stay in
  // force.
  if (fail_registration_) return false;
  name_ = name;
  handler_ = std::move(handler);
  device_notification_ = true;
  return true;
}

void FakeServiceHost::UnregisterDeviceNotification() {
  std::lock_guard lock(mutex_);
  device_notification_ = false;
}

void FakeServiceHost::ReportStatus(ServiceState state) {
  std::lock_guard lock(mutex_);
  reports_.push_back(state);
}

ServiceState FakeServiceHost::CurrentStatus() const {
  std::lock_guard lock(mutex_);
  // Before the first report the state counts as stopped; afterwards the last report wins.
  return reports_.empty() ? ServiceState::kStopped : reports_.back();
}

bool FakeServiceHost::Deliver(uint32_t control, uint32_t event_type, const void* data) {
  ServiceControlHandlerFunction handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  // The handler runs without the lock, so it can call ReportStatus or RequestStop, which take
  // mutex_ themselves.
  if (!handler) return false;
  handler(control, event_type, data);
  return true;
}

std::vector<ServiceState> FakeServiceHost::Reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::string FakeServiceHost::RegisteredName() const {
  std::lock_guard lock(mutex_);
  return name_;
}

bool FakeServiceHost::DeviceNotificationRegistered() const {
  std::lock_guard lock(mutex_);
  return device_notification_;
}

void FakeServiceHost::RequestStop() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
}

bool FakeServiceHost::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_requested_;
}

uint64_t FakeSystemSessionWatcher::SubscribeSystem(ChangeCallback change, PowerCallback power) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  subscribers_[id] = {std::move(change), std::move(power)};
  return id;
}

void FakeSystemSessionWatcher::UnsubscribeSystem(uint64_t id) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(id);
}

void FakeSystemSessionWatcher::ReleaseSleepDelay() {
  std::lock_guard lock(mutex_);
  ++releases_;
}

void FakeSystemSessionWatcher::EmitChange(SystemSessionChange change) {
  std::vector<ChangeCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    // The round works on this copy, so a callback may unsubscribe itself or others; one removed
    // meanwhile is still called this time.
    for (const auto& [id, pair] : subscribers_) callbacks.push_back(pair.first);
  }
  for (const auto& callback : callbacks) callback(change);
}

void FakeSystemSessionWatcher::EmitPower(bool suspending) {
  std::vector<PowerCallback> callbacks;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, pair] : subscribers_) callbacks.push_back(pair.second);
  }
  for (const auto& callback : callbacks) callback(suspending);
}

int FakeSystemSessionWatcher::Releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

}  // namespace platform
