// The process-wide set of device back ends: HID enumeration and I/O, the device
// tree, the device watcher and the bulk channel factory.
//
// By default the set holds the Linux back ends (hidapi on hidraw, libusb for string
// descriptors, libudev for the tree and the monitor), created on first use; the bulk
// channel factory is empty until the bulk channel's back end installs its default
// with SetDefaultBulkChannelFactory. A simulated frame or a test replaces any part
// of the set: InstallDeviceBackends for the rest of the process, ScopedDeviceBackends
// for one scope. Parts left null (or an empty factory) keep what was there.
//
// The accessors hand out shared pointers, so a back end a caller is using stays
// alive when the set is replaced meanwhile. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/DeviceTopology.h"
#include "platform/DeviceWatcher.h"
#include "platform/HidEnumerator.h"

namespace platform {

class BulkChannel;  // platform/BulkChannel.h

// Opens the bulk channel of a frame by path (a kBulkDriver or kBulkDevice path).
// Returns the channel, or null with a number of platform/Win32Error.h in `*error`
// (when given). The caller holds the only reference; dropping it closes the channel.
// (A shared pointer, so that code which only passes factories around needs no more
// than the declaration above.)
using BulkChannelFactory =
    std::function<std::shared_ptr<BulkChannel>(const std::wstring& path, uint32_t* error)>;

struct DeviceBackendSet {
  std::shared_ptr<HidEnumerator> hid;
  std::shared_ptr<DeviceTopology> topology;
  std::shared_ptr<DeviceWatcher> watcher;
  BulkChannelFactory bulk;
};

// The parts of the current set. Never null (the Linux back ends are made on first
// use); BulkFactory may be empty, meaning no bulk channel can be opened.
std::shared_ptr<HidEnumerator> HidBackend();
std::shared_ptr<DeviceTopology> TopologyBackend();
std::shared_ptr<DeviceWatcher> WatcherBackend();
BulkChannelFactory BulkFactory();
// All four at once (one consistent set).
DeviceBackendSet CurrentDeviceBackends();

// Replaces the non-null parts of the default set for the rest of the process.
void InstallDeviceBackends(const DeviceBackendSet& set);
// The bulk channel's own default; a factory installed by InstallDeviceBackends or a
// ScopedDeviceBackends wins over it.
void SetDefaultBulkChannelFactory(BulkChannelFactory factory);

// Stops the threads of the default watcher and of an installed one. Programs call it before they return from main
// so that no thread runs into static destruction; safe to call more than once.
void ShutdownDeviceBackends();

// Puts the given non-null parts in front of the current set for its lifetime.
// Scopes nest; each must end on the thread that made it, innermost first.
class ScopedDeviceBackends {
 public:
  explicit ScopedDeviceBackends(DeviceBackendSet set);
  ~ScopedDeviceBackends();
  ScopedDeviceBackends(const ScopedDeviceBackends&) = delete;
  ScopedDeviceBackends& operator=(const ScopedDeviceBackends&) = delete;

 private:
  DeviceBackendSet previous_;
};

// The Linux back ends (each a new object; the default set holds one of each).
std::shared_ptr<HidEnumerator> MakeLinuxHidEnumerator();
std::shared_ptr<DeviceTopology> MakeLinuxDeviceTopology();
std::shared_ptr<DeviceWatcher> MakeLinuxDeviceWatcher();

}  // namespace platform
