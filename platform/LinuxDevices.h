// Shared pieces of the Linux device back ends (not for use outside platform/): the
// device path form, udev look-ups, device node numbers and USB string descriptors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DeviceInterfaceClass.h"
#include "platform/HidDevice.h"

struct udev;
struct udev_device;

namespace platform::linux_devices {

// A device path of the suite's forms, taken apart.
struct ParsedPath {
  DeviceInterfaceClass cls = DeviceInterfaceClass::kHid;
  bool ble = false;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  int interface_number = -1;  // "mi_NN"; -1 when absent
  int collection = 0;         // "colCC"; 0 when absent
  std::string port;           // usb port, Bluetooth address or HID device name
  std::string node;           // hidraw node name (HID paths only)
};

// False for anything not of the forms (bad characters included: a path never names
// a file outside /dev/hidraw*).
bool ParsePath(const std::wstring& path, ParsedPath* parsed);

struct UdevDeleter {
  void operator()(udev* u) const;
  void operator()(udev_device* d) const;
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

UdevPtr NewUdev();
// The device at `syspath`, or null.
UdevDevicePtr DeviceAt(udev* u, const std::string& syspath);

// The HID path (without "&colCC") of hidraw node `node`, with the syspath of its
// parent node (the USB interface of a USB HID device, else the HID device's parent)
// and of its USB device ("" when not USB). False when the node is not present.
struct HidNodeInfo {
  std::wstring path;
  std::string parent_syspath;
  std::string usb_device_syspath;
  uint16_t release_number = 0;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};
bool DescribeHidraw(udev* u, const std::string& node, HidNodeInfo* info);

// The syspath of the USB device at `port` ("1-2.3"); "" when absent.
std::string UsbDeviceSyspath(udev* u, const std::string& port);
// Adds "&colCC" (CC from 01) to a HID path of DescribeHidraw.
std::wstring WithCollection(const std::wstring& path, int collection);

// The process-wide number of a node; 0 only for "".
uint32_t NodeNumber(const std::string& syspath);
// The syspath of a number ("" when unknown).
std::string NodeSyspath(uint32_t node);

// A USB string descriptor (US English) of the USB device at `usb_syspath`.
bool ReadUsbString(udev* u, const std::string& usb_syspath, uint8_t index, std::wstring* text);

// The path of USB device or interface `d` in class `cls` (kBulkDriver: the maker's
// vendor-specific interface; kBulkDevice: a bulk-only frame; kUsbDevice: any USB
// device), or "" when `d` has none of that class.
std::wstring UsbPathOf(DeviceInterfaceClass cls, udev_device* d);

// Takes the lock that stands for the sharing mode on an open descriptor: exclusive
// (LOCK_EX) for "no sharing", shared (LOCK_SH) otherwise, never waiting. 0, or
// kErrorSharingViolation when another descriptor holds a conflicting lock.
uint32_t LockForSharing(int fd, HidShare share);

std::string Lower(std::string text);
std::wstring LowerW(std::wstring text);

}  // namespace platform::linux_devices
