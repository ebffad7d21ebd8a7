// The device watcher for tests: Emit delivers an event to the matching
// subscribers at once, on the calling thread (no thread of its own).
#pragma once

#include <map>
#include <mutex>

#include "platform/DeviceWatcher.h"

namespace platform {

class FakeDeviceWatcher : public DeviceWatcher {
 public:
  bool Start(uint32_t* error) override;
  void Stop() override;
  bool IsRunning() const override;
  uint64_t Subscribe(DeviceInterfaceClass cls, Callback callback, uint32_t* error) override;
  void Unsubscribe(uint64_t id) override;

  // Delivers `event` to the subscribers of its class while running; dropped otherwise.
  void Emit(const DeviceEvent& event);
  // Later Starts fail with `error` (0 ends that).
  void SetStartError(uint32_t error);
  size_t SubscriberCount() const;

 private:
  mutable std::mutex mutex_;
  std::mutex emit_mutex_;  // one event at a time, and Unsubscribe waits for it
  bool running_ = false;
  uint32_t start_error_ = 0;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::pair<DeviceInterfaceClass, Callback>> subscribers_;
};

}  // namespace platform
