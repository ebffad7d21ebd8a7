// The service worker's event queue and the listener that feeds it bulk-only frames.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "device/registry/BulkDeviceRegistry.h"
#include "platform/Event.h"

// The int codes in the worker's event queue.
enum class ServiceEventCode : int32_t {
  kOpen = 0,     // open (or reopen) the frame
  kClose = 1,    // close the frame
  kResume = 2,   // clear suspended, open the frame
  kSuspend = 3,  // set suspended, close the frame
};

// A double-ended queue of codes under its own lock. Push sets the queue event when the
// queue was empty before; Pop takes from the front. Any thread may push.
class ServiceEventQueue {
 public:
  void Push(int32_t code);
  std::optional<int32_t> Pop();
  size_t Size() const;
  platform::Event& QueueEvent() { return queue_event_; }

 private:
  mutable std::mutex lock_;  // queueLock
  std::deque<int32_t> queue_;
  platform::Event queue_event_{platform::Event::Mode::kAutoReset};
};

// Queues 0 for a bulk-only frame that arrives and 1 for one that goes away (the path is
// not looked at).
class OnlyBulkDeviceListener : public IOnlyBulkDeviceListener {
 public:
  explicit OnlyBulkDeviceListener(ServiceEventQueue* queue) : queue_(queue) {}
  ~OnlyBulkDeviceListener() override = default;
  void OnBulkDeviceArrived(const std::wstring& path) override;
  void OnBulkDeviceRemoved(const std::wstring& path) override;

 private:
  ServiceEventQueue* queue_;
};
