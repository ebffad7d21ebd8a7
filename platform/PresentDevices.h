// The devices present in the system, as a device manager lists them: each with its
// hardware ids (most specific first) and its node status.
//
// The Linux back end reads udev: USB devices ("USB\VID_%04X&PID_%04X&REV_%04X"), USB
// interfaces (the same with "&MI_%02X") and HID devices ("HID\VID_%04X&PID_%04X", with
// "&MI_%02X" when the HID device sits on a USB interface). A device counts as started
// while a driver is bound to it; udev knows no pending removal, so that flag stays
// clear. Devices of other kinds are not listed. Nothing throws; an unreadable udev
// gives an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Node status flags, as the device manager numbers them.
inline constexpr uint32_t kDeviceNodeStarted = 0x8;
inline constexpr uint32_t kDeviceNodeWillBeRemoved = 0x40000;

struct PresentDevice {
  std::vector<std::string> hardware_ids;  // may be empty: the property is unreadable
  bool status_readable = true;
  uint32_t status = 0;  // kDeviceNode* flags
};

// The present devices, in udev's order.
std::vector<PresentDevice> PresentDevices();

// How a component lists devices; tests give a function that returns a fixed list.
using PresentDeviceLister = std::function<std::vector<PresentDevice>()>;

}  // namespace platform
