// The device layer's way to its back ends, and the simulated frame chosen by the
// environment.
//
// With KAVREL_SIMFRAME=<scene name or scene file>[,hid][,loop] set, a paced
// simulated frame is installed as the process's HID, device-tree, watcher and bulk
// back ends (platform::InstallDeviceBackends) when a program that links the device
// layer starts, before any device code asks for a back end, so hidraw, libusb and
// udev are never touched; without it the real back ends stay. The functions here
// make sure of it too (the first call reads the environment when start-up did not).
// A bad setting or scene is logged as an error (with the scene file's line) and
// installs nothing. Device code takes its back ends through DeviceBackends() (or the
// single accessors) so that no program needs a call of its own. Tests build a
// simframe::SimFrame and install it with platform::ScopedDeviceBackends instead.
//
// The frame's threads are stopped at process exit, before static destruction.
#pragma once

#include <memory>

#include "platform/BulkChannel.h"
#include "platform/DeviceBackends.h"
#include "platform/simframe/SimFrame.h"

namespace device {

// Reads the environment once per process; later calls return the first result.
// True when a simulated frame is installed.
bool InstallSimFrameFromEnvironment();

// The frame installed from the environment, or null.
std::shared_ptr<simframe::SimFrame> InstalledSimFrame();

// The process's back ends, after InstallSimFrameFromEnvironment.
platform::DeviceBackendSet DeviceBackends();
std::shared_ptr<platform::HidEnumerator> HidBackend();
std::shared_ptr<platform::DeviceTopology> TopologyBackend();
std::shared_ptr<platform::DeviceWatcher> WatcherBackend();
// Opens a bulk channel by path through the current factory; null with
// kErrorFileNotFound when no factory is installed.
std::shared_ptr<platform::BulkChannel> OpenBulkChannel(const std::wstring& path, uint32_t* error);

// Test hook: forgets the result of the first reading so that the next call reads
// the environment again (an installed frame stays installed).
void ResetSimFrameInstallForTesting();

}  // namespace device
