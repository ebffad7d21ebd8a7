// Device arrival and removal events.
//
// A subscriber names the interface class it wants; the watcher calls it once per
// arrival or removal of an interface of that class, on the watcher's own thread,
// one event at a time, in the order the system reported them. A removal carries the
// same path text as the arrival of that interface.
//
// The watcher owns its thread: Start begins it (Subscribe starts it too), Stop ends
// and joins it (callbacks in progress finish first), and the destructor stops it.
// A callback must not call Subscribe, Unsubscribe or Stop of its own watcher.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/DeviceInterfaceClass.h"

namespace platform {

enum class DeviceEventKind { kArrival, kRemoval };

struct DeviceEvent {
  DeviceEventKind kind = DeviceEventKind::kArrival;
  DeviceInterfaceClass interface_class = DeviceInterfaceClass::kHid;
  std::wstring path;
};

class DeviceWatcher {
 public:
  using Callback = std::function<void(const DeviceEvent&)>;

  virtual ~DeviceWatcher() = default;

  // Starts the watcher thread when not running. False with the error in `*error`
  // (when given) when the system's monitor cannot be opened or the thread cannot
  // start; a later call tries again.
  virtual bool Start(uint32_t* error) = 0;
  // Ends and joins the thread; subscriptions stay and Start resumes them. Safe to
  // call when stopped.
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;

  // Subscribes `callback` to the events of `cls` and starts the watcher. Returns a
  // nonzero id, or 0 (nothing subscribed) with the error of Start in `*error`.
  virtual uint64_t Subscribe(DeviceInterfaceClass cls, Callback callback, uint32_t* error) = 0;
  // Ends a subscription; when it returns, the callback is not running and is never
  // called again. Unknown ids are ignored.
  virtual void Unsubscribe(uint64_t id) = 0;
};

}  // namespace platform
