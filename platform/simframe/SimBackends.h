// The platform's device back ends over one simulated frame.
//
// MakeSimBackends gives a DeviceBackendSet whose HID enumerator, device tree,
// device watcher and bulk channel factory all see `frame` (and nothing else):
//   model A   a bulk-only USB device (7A3C/0011) with one kBulkDevice interface
//   model B   a USB device (7A3C/0001) whose interface 0 is HID with two
//             collections, col01 (0x0D/0x04) and col02 (0x8C/0x01, the one that
//             carries commands and reports), and whose interface 1 is the vendor
//             bulk interface (kBulkDriver) with the same serial
// Device nodes: the USB device 100 (model A's bulk path names it), interface 0 is
// 101 (the parent of the HID paths), interface 1 is 102, its next sibling. Every
// node reports problem code 0 while the frame is plugged and cannot be read
// while it is not. The bulk driver variant is 0x400.
//
// Install the set with platform::ScopedDeviceBackends (tests) or
// platform::InstallDeviceBackends (a program). The back ends keep `frame` alive.
#pragma once

#include <memory>

#include "platform/DeviceBackends.h"
#include "platform/simframe/SimFrame.h"

namespace simframe {

inline constexpr uint32_t kNodeRootHub = 99;  // the hub the frame is plugged into
inline constexpr uint32_t kNodeUsbDevice = 100;
inline constexpr uint32_t kNodeHidInterface = 101;
inline constexpr uint32_t kNodeBulkInterface = 102;

// The descriptions (USB product strings) of the frame's USB device and of its hub.
inline constexpr wchar_t kSimFrameProduct[] = L"KSIM touch frame";
inline constexpr wchar_t kSimHubProduct[] = L"KSIM root hub";
inline constexpr uint16_t kSimHubVendorId = 0x1D6B;
inline constexpr uint16_t kSimHubProductId = 0x0002;

platform::DeviceBackendSet MakeSimBackends(std::shared_ptr<SimFrame> frame);

}  // namespace simframe
