// The device tree around a device path: device nodes (parent, sibling, problem
// code), the interfaces of a node, USB string descriptors, the USB devices that
// carry bulk-only frames, serial (COM) ports and published device paths.
//
// A device node is a nonzero 32-bit number that names one node of the tree for the
// life of the process (0 names none). For a HID path the parent node is the USB
// interface the HID interface belongs to; its next sibling is the next interface of
// the same USB device (the vendor bulk interface of a frame). For a bulk-only path
// the node is the USB device itself.
//
// Error contract: nothing throws; each function says what its failure gives. All
// functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceInterfaceClass.h"

namespace platform {

// Device-manager style failure of a node query: the node is not present.
inline constexpr uint32_t kNodeErrorNoSuchDevNode = 0x0D;

struct UsbDeviceInfo {
  std::wstring instance_id;               // "usb\vid_VVVV&pid_PPPP\<usb port>"
  std::vector<std::wstring> interfaces;   // its kBulkDevice interface paths
};

struct ComPortInfo {
  std::string port_name;    // "/dev/ttyUSB0"
  std::wstring instance_id;  // of the USB device behind it, "usb\vid_VVVV&pid_PPPP\..."
};

// What ReadPublishedPath found.
enum class PublishedPathStatus { kNone, kFound, kUnreadable };

class DeviceTopology {
 public:
  virtual ~DeviceTopology() = default;

  // The parent node of a HID path, or the own node of a bulk-only path (any
  // kBulkDevice or kUsbDevice path). 0 when no present interface has that path
  // (compared ignoring case).
  virtual uint32_t ParentNodeOfPath(const std::wstring& path) = 0;
  // The next sibling of `node`. 0 when it has none or `node` is not present, with
  // kNodeErrorNoSuchDevNode in `*error` (when given).
  virtual uint32_t NextSibling(uint32_t node, uint32_t* error) = 0;
  // The status of `node`: false when it cannot be read (the node is not present);
  // otherwise true with its problem number (0 = none) in `*problem`.
  virtual bool NodeProblem(uint32_t node, uint32_t* problem) = 0;
  // The parent of `node` (a USB device's hub, an interface's USB device). 0 when it has
  // none that is a node or `node` is not present, with kNodeErrorNoSuchDevNode in
  // `*error` (when given).
  virtual uint32_t ParentNode(uint32_t node, uint32_t* error) {
    (void)node;
    if (error) *error = kNodeErrorNoSuchDevNode;
    return 0;
  }
  // The node's description: the USB product string the system read (sysfs
  // "product"), an interface taking its USB device's. False (output untouched) when
  // `node` is not present or has none.
  virtual bool NodeDescription(uint32_t node, std::wstring* text) {
    (void)node;
    (void)text;
    return false;
  }
  // The node's device id in the device-manager form, hexadecimal in upper case:
  // "USB\VID_XXXX&PID_YYYY\<port>" for a USB device (hubs included) and
  // "USB\VID_XXXX&PID_YYYY&MI_NN\<port>:<config>.<interface>" for an interface.
  // False (output untouched) when `node` is not present or is no USB node.
  virtual bool NodeDeviceId(uint32_t node, std::wstring* id) {
    (void)node;
    (void)id;
    return false;
  }
  // The present interfaces of class `cls` whose node is `node` (for kHid: whose
  // parent node is `node`), in a stable order. Empty when none.
  virtual std::vector<std::wstring> InterfacesOfNode(DeviceInterfaceClass cls,
                                                     uint32_t node) = 0;
  // The present interfaces of class `cls` with their nodes (kHid: parent nodes).
  virtual std::vector<std::pair<std::wstring, uint32_t>> ListInterfaces(
      DeviceInterfaceClass cls) = 0;

  // Every present USB device with its bulk-only interfaces. False when the system
  // cannot be asked (the output is then empty).
  virtual bool ListUsbDevices(std::vector<UsbDeviceInfo>* devices) = 0;

  // USB string descriptor `index` of the USB device behind `path` (any path form),
  // in US English. False (output untouched) when the device has gone, cannot be
  // opened or has no such string.
  virtual bool ReadUsbString(const std::wstring& path, uint8_t index, std::wstring* text) = 0;

  // The present serial ports that belong to USB devices. -1 when the system cannot
  // list ports, else the count (the output is replaced).
  virtual int ListComPorts(std::vector<ComPortInfo>* ports) = 0;

  // The device path another program published under `name` (a read-only file of
  // that name in the runtime folder holding a NUL-ended path of at most 259 bytes).
  // kNone when there is no such file; kUnreadable when it exists but cannot be read.
  virtual PublishedPathStatus ReadPublishedPath(const std::string& name, std::string* path) = 0;
};

}  // namespace platform
