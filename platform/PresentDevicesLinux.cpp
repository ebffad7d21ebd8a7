/*
 * Walks udev's usb and hid devices afresh on each call and turns them into PresentDevice entries
 * with at most one hardware id. PresentDevices picks a builder by subsystem; the builder forms the
 * id from sysfs attributes or the HID_ID property, and Described joins it with the driver state. A
 * device whose id cannot be built is still listed, with no ids.
 */
#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/LinuxDevices.h"
#include "platform/PresentDevices.h"

namespace platform {
namespace {

// A hexadecimal sysfs attribute ("7a3c"); -1 when absent or not a number.
long HexAttribute(udev_device* d, const char* name) {
  const char* text = udev_device_get_sysattr_value(d, name);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 16);
  while (end != nullptr && (*end == '\n' || *end == ' ')) ++end;
  // Leftover text, as in "12zz", voids the whole value. Negative numbers are refused, so -1 can
  // only mean failure: "7a3c" gives 31292, "12345" gives -1.
  return (end != nullptr && *end == '\0' && value >= 0 && value <= 0xFFFF) ? value : -1;
}

// printf ignores surplus values, so a format may use fewer than four; each conversion must take a
// long.
std::string Format(const char* format, long a, long b, long c = 0, long d = 0) {
  char text[96];
  std::snprintf(text, sizeof(text), format, a, b, c, d);
  return text;
}

// The USB device's "USB\VID_&PID_&REV_" id; "" when its attributes are unreadable.
std::string UsbDeviceId(udev_device* usb) {
  const long vid = HexAttribute(usb, "idVendor");
  const long pid = HexAttribute(usb, "idProduct");
  const long rev = HexAttribute(usb, "bcdDevice");
  if (vid < 0 || pid < 0 || rev < 0) return {};
  return Format("USB\\VID_%04lX&PID_%04lX&REV_%04lX", vid, pid, rev);
}

PresentDevice Described(udev_device* d, std::string id) {
  PresentDevice device;
  if (!id.empty()) device.hardware_ids.push_back(std::move(id));
  if (udev_device_get_driver(d) != nullptr) device.status |= kDeviceNodeStarted;
  return device;
}

void AddUsb(udev_device* d, std::vector<PresentDevice>* out) {
  const char* type = udev_device_get_devtype(d);
  if (type == nullptr) return;
  if (std::strcmp(type, "usb_device") == 0) {
    out->push_back(Described(d, UsbDeviceId(d)));
  } else if (std::strcmp(type, "usb_interface") == 0) {
    // The vendor and product ids are read from the enclosing device. libudev ties that parent to
    // d, so it must not be unreferenced here.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
    const std::string id = usb != nullptr ? UsbDeviceId(usb) : std::string();
    const long number = HexAttribute(d, "bInterfaceNumber");
    out->push_back(Described(d, id.empty() || number < 0 ? std::string() : id + Format("&MI_%02lX", number, 0)));
  }
}

void AddHid(udev_device* d, std::vector<PresentDevice>* out) {
  // HID_ID is "BUS:VVVVVVVV:PPPPPPPP".
  const char* hid_id = udev_device_get_property_value(d, "HID_ID");
  unsigned bus = 0;
  unsigned long vid = 0;
  unsigned long pid = 0;
  std::string id;
  // The bus is parsed only to reach the ids. "0003:00001A2B:0000003C" gives HID\VID_1A2B&PID_003C;
  // a value above FFFF would not fit four digits and leaves the id empty.
  if (hid_id != nullptr && std::sscanf(hid_id, "%x:%lx:%lx", &bus, &vid, &pid) == 3 && vid <= 0xFFFF &&
      pid <= 0xFFFF) {
    id = Format("HID\\VID_%04lX&PID_%04lX", static_cast<long>(vid), static_cast<long>(pid));
    udev_device* parent = udev_device_get_parent(d);
    const char* parent_type = parent != nullptr ? udev_device_get_devtype(parent) : nullptr;
    if (parent_type != nullptr && std::strcmp(parent_type, "usb_interface") == 0) {
      const long number = HexAttribute(parent, "bInterfaceNumber");
      // An unreadable number only costs the suffix here, while AddUsb then drops the whole id.
      if (number >= 0) id += Format("&MI_%02lX", number, 0);
    }
  }
  out->push_back(Described(d, id));
}

}  // namespace

std::vector<PresentDevice> PresentDevices() {
  std::vector<PresentDevice> out;
  linux_devices::UdevPtr u = linux_devices::NewUdev();
  if (!u) return out;
  udev_enumerate* e = udev_enumerate_new(u.get());
  if (e == nullptr) return out;
  // Subsystem matches are alternatives, not joint conditions, and must be added before the scan.
  udev_enumerate_add_match_subsystem(e, "usb");
  udev_enumerate_add_match_subsystem(e, "hid");
  udev_enumerate_scan_devices(e);
  for (udev_list_entry* i = udev_enumerate_get_list_entry(e); i != nullptr; i = udev_list_entry_get_next(i)) {
    linux_devices::UdevDevicePtr d = linux_devices::DeviceAt(u.get(), udev_list_entry_get_name(i));
    // A device can vanish between the scan and this lookup.
    if (!d) continue;
    const char* subsystem = udev_device_get_subsystem(d.get());
    if (subsystem == nullptr) continue;
    if (std::strcmp(subsystem, "usb") == 0) {
      AddUsb(d.get(), &out);
    } else if (std::strcmp(subsystem, "hid") == 0) {
      AddHid(d.get(), &out);
    }
  }
  // The loop's entries belong to the enumeration, so it is released only after the walk.
  udev_enumerate_unref(e);
  return out;
}

}  // namespace platform
