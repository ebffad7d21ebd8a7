// The device tree on Linux, read through libudev; USB string descriptors through
// libusb; published device paths from files in the runtime folder.
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/DeviceBackends.h"
#include "platform/LinuxDevices.h"
#include "platform/RuntimeDir.h"
#include "platform/Text.h"

namespace platform {
namespace {

using namespace linux_devices;

// Turns a missing attribute into an empty string, so callers can parse or compare without a null
// check. The text belongs to the device and must not outlive it.
const char* Attr(udev_device* d, const char* name) {
  const char* v = udev_device_get_sysattr_value(d, name);
  return v ? v : "";
}

// sysfs writes these ids in hexadecimal without a prefix: "1a2b" gives 6699. A missing attribute
// parses as 0.
unsigned TopologyHexAttr(udev_device* d, const char* name) {
  return static_cast<unsigned>(std::strtoul(Attr(d, name), nullptr, 16));
}

std::string DevType(udev_device* d) {
  const char* t = udev_device_get_devtype(d);
  return t ? t : "";
}

// The format must hold exactly two conversions for unsigned values. Masking to 16 bits keeps a
// %04x field at four digits.
std::wstring Format(const char* format, unsigned a, unsigned b) {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), format, a & 0xFFFF, b & 0xFFFF);
  return Utf8ToWide(buffer);
}

// Calls `visit` for every device of the "usb" subsystem.
template <typename Visit>
bool ForEachUsb(udev* u, Visit visit) {
  udev_enumerate* e = udev_enumerate_new(u);
  if (!e) return false;
  udev_enumerate_add_match_subsystem(e, "usb");
  udev_enumerate_scan_devices(e);
  // The names belong to the enumerator, so they are copied before it is released.
  std::vector<std::string> paths;
  for (udev_list_entry* i = udev_enumerate_get_list_entry(e); i; i = udev_list_entry_get_next(i)) {
    paths.push_back(udev_list_entry_get_name(i));
  }
  udev_enumerate_unref(e);
  // Sorting by syspath gives visitors a stable order, which the interface lists and the first
  // match in InterfaceSyspath rely on.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    // A device can disappear between the scan and this lookup; it is then skipped. The visitor
    // only borrows the device, which is released after each call.
    auto d = DeviceAt(u, p);
    if (d) visit(d.get());
  }
  return true;
}

class LinuxDeviceTopology : public DeviceTopology {
 public:
  uint32_t ParentNodeOfPath(const std::wstring& path) override {
    ParsedPath parsed;
    if (!ParsePath(path, &parsed)) return 0;
    UdevPtr u = NewUdev();
    if (!u) return 0;
    if (parsed.cls == DeviceInterfaceClass::kHid) {
      HidNodeInfo info;
      // The path is rebuilt from what the hidraw node is now and compared in full, ignoring case,
      // since a node number can be reused by another device after a replug.
      if (!DescribeHidraw(u.get(), parsed.node, &info) ||
          LowerW(WithCollection(info.path, parsed.collection)) != LowerW(path)) {
        return 0;
      }
      return NodeNumber(info.parent_syspath);
    }
    const std::string usb = UsbDeviceSyspath(u.get(), parsed.port);
    auto d = DeviceAt(u.get(), usb);
    // The port alone does not identify the device, because another one may be plugged in there
    // now. Both ids must match too.
    if (!d || TopologyHexAttr(d.get(), "idVendor") != parsed.vendor_id ||
        TopologyHexAttr(d.get(), "idProduct") != parsed.product_id) {
      return 0;
    }
    if (parsed.cls == DeviceInterfaceClass::kBulkDriver) {
      return NodeNumber(InterfaceSyspath(u.get(), d.get(), parsed.interface_number));
    }
    return NodeNumber(usb);
  }

  // Picks the smallest syspath greater than the node's own among devices with the same parent and
  // type. With siblings ending in 1-2:1.0, 1-2:1.1 and 1-2:1.2, the first leads to 1-2:1.1 and the
  // last has none.
  uint32_t NextSibling(uint32_t node, uint32_t* error) override {
    UdevPtr u = NewUdev();
    auto d = DeviceAt(u.get(), NodeSyspath(node));
    if (d) {
      // libudev ties the parent to its child, so it needs no unref and is valid only while d
      // lives.
      udev_device* parent = udev_device_get_parent(d.get());
      const std::string type = DevType(d.get());
      if (parent) {
        const std::string parent_path = udev_device_get_syspath(parent);
        const std::string own = udev_device_get_syspath(d.get());
        std::string next;
        ForEachUsb(u.get(), [&](udev_device* c) {
          udev_device* p = udev_device_get_parent(c);
          const std::string path = udev_device_get_syspath(c);
          // The type check matters under a hub, whose children include both its own interface and
          // the devices plugged into it.
          if (p && parent_path == udev_device_get_syspath(p) && DevType(c) == type && path > own &&
              (next.empty() || path < next)) {
            next = path;
          }
        });
        if (!next.empty()) return NodeNumber(next);
      }
    }
    if (error) *error = kNodeErrorNoSuchDevNode;
    return 0;
  }

  bool NodeProblem(uint32_t node, uint32_t* problem) override {
    UdevPtr u = NewUdev();
    auto d = DeviceAt(u.get(), NodeSyspath(node));
    if (!d) return false;
    *problem = 0;  // a present node has no problem to report on Linux
    return true;
  }

  uint32_t ParentNode(uint32_t node, uint32_t* error) override {
    UdevPtr u = NewUdev();
    auto d = DeviceAt(u.get(), NodeSyspath(node));
    if (d) {
      udev_device* parent = udev_device_get_parent(d.get());
      if (parent) return NodeNumber(udev_device_get_syspath(parent));
    }
    if (error) *error = kNodeErrorNoSuchDevNode;
    return 0;
  }

  // The "product" attribute of the node or, for an interface, of its USB device.
  bool NodeDescription(uint32_t node, std::wstring* text) override {
    UdevPtr u = NewUdev();
    auto d = DeviceAt(u.get(), NodeSyspath(node));
    if (!d) return false;
    // An interface passes the search up to its USB device. The break then stops at the device, so
    // a device without a product string does not report its hub's name.
    for (udev_device* x = d.get(); x; x = udev_device_get_parent(x)) {
      const char* product = udev_device_get_sysattr_value(x, "product");
      if (product && *product) {
        *text = Utf8ToWide(product);
        return true;
      }
      if (DevType(x) != "usb_interface") break;
    }
    return false;
  }

  // A device with ids 1a2b and 003c on port 1-2 gives USB\VID_1A2B&PID_003C\1-2; its interface 1
  // in configuration 1 gives USB\VID_1A2B&PID_003C&MI_01\1-2:1.1. The id is written only after
  // every check, so failure leaves it untouched.
  bool NodeDeviceId(uint32_t node, std::wstring* id) override {
    UdevPtr u = NewUdev();
    auto d = DeviceAt(u.get(), NodeSyspath(node));
    if (!d) return false;
    const std::string type = DevType(d.get());
    if (type == "usb_device") {
      *id = Format("USB\\VID_%04X&PID_%04X\\", TopologyHexAttr(d.get(), "idVendor"),
                   TopologyHexAttr(d.get(), "idProduct")) +
            Utf8ToWide(udev_device_get_sysname(d.get()));
      return true;
    }
    if (type != "usb_interface") return false;
    // The vendor and product ids are attributes of the USB device, not of the interface, so they
    // are read from this ancestor.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_device");
    if (!usb) return false;
    char mi[16];
    // The interface number is read and printed as hexadecimal, so interface 10 becomes MI_0A.
    std::snprintf(mi, sizeof(mi), "&MI_%02X", TopologyHexAttr(d.get(), "bInterfaceNumber") & 0xFF);
    *id = Format("USB\\VID_%04X&PID_%04X", TopologyHexAttr(usb, "idVendor"),
                 TopologyHexAttr(usb, "idProduct")) +
          Utf8ToWide(mi) + L"\\" + Utf8ToWide(udev_device_get_sysname(d.get()));
    return true;
  }

  // Filters a complete listing, so each call scans the system again and keeps the order of
  // ListInterfaces.
  std::vector<std::wstring> InterfacesOfNode(DeviceInterfaceClass cls, uint32_t node) override {
    std::vector<std::wstring> out;
    for (auto& [path, n] : ListInterfaces(cls)) {
      if (n == node) out.push_back(path);
    }
    return out;
  }

  std::vector<std::pair<std::wstring, uint32_t>> ListInterfaces(DeviceInterfaceClass cls) override {
    std::vector<std::pair<std::wstring, uint32_t>> out;
    if (cls == DeviceInterfaceClass::kHid) {
      // Goes through the current HID back end, so an installed or scoped enumerator decides what
      // is listed. That call takes the back-end mutex, so this must not run while it is held.
      for (const auto& info : HidBackend()->Enumerate()) {
        const uint32_t n = ParentNodeOfPath(info.path);
        // Node 0 means the path no longer matches a present interface, for example after an unplug
        // during the listing.
        if (n != 0) out.emplace_back(info.path, n);
      }
      return out;
    }
    UdevPtr u = NewUdev();
    if (!u) return out;
    ForEachUsb(u.get(), [&](udev_device* d) {
      std::wstring path = UsbPathOf(cls, d);
      // An empty path marks a device that does not belong to the requested class.
      if (!path.empty()) out.emplace_back(path, NodeNumber(udev_device_get_syspath(d)));
    });
    return out;
  }

  bool ListUsbDevices(std::vector<UsbDeviceInfo>* devices) override {
    devices->clear();
    UdevPtr u = NewUdev();
    if (!u) return false;
    return ForEachUsb(u.get(), [&](udev_device* d) {
      if (DevType(d) != "usb_device") return;
      UsbDeviceInfo info;
      info.instance_id = InstanceId(d);
      std::wstring bulk = UsbPathOf(DeviceInterfaceClass::kBulkDevice, d);
      // A device without a bulk-only interface is still listed, with its interface list empty.
      if (!bulk.empty()) info.interfaces.push_back(bulk);
      devices->push_back(std::move(info));
    });
  }

  // String descriptors belong to the whole USB device, so every path form is first reduced to that
  // device's syspath: a HID path through its hidraw node, the others through their port.
  bool ReadUsbString(const std::wstring& path, uint8_t index, std::wstring* text) override {
    ParsedPath parsed;
    if (!ParsePath(path, &parsed)) return false;
    UdevPtr u = NewUdev();
    if (!u) return false;
    std::string usb;
    if (parsed.cls == DeviceInterfaceClass::kHid) {
      HidNodeInfo info;
      if (!DescribeHidraw(u.get(), parsed.node, &info)) return false;
      usb = info.usb_device_syspath;
    } else {
      usb = UsbDeviceSyspath(u.get(), parsed.port);
    }
    return linux_devices::ReadUsbString(u.get(), usb, index, text);
  }

  int ListComPorts(std::vector<ComPortInfo>* ports) override {
    ports->clear();
    UdevPtr u = NewUdev();
    if (!u) return -1;
    udev_enumerate* e = udev_enumerate_new(u.get());
    if (!e) return -1;
    udev_enumerate_add_match_subsystem(e, "tty");
    udev_enumerate_scan_devices(e);
    for (udev_list_entry* i = udev_enumerate_get_list_entry(e); i; i = udev_list_entry_get_next(i)) {
      auto d = DeviceAt(u.get(), udev_list_entry_get_name(i));
      if (!d) continue;
      const char* node = udev_device_get_devnode(d.get());
      udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_device");
      // Skips terminals with no USB device above them, such as virtual consoles, and entries
      // without a device node.
      if (!node || !usb) continue;
      ports->push_back({node, InstanceId(usb)});
    }
    // Released only after the loop, because the list entries belong to the enumerator.
    udev_enumerate_unref(e);
    return static_cast<int>(ports->size());
  }

  PublishedPathStatus ReadPublishedPath(const std::string& name, std::string* path) override {
    for (char c : name) {
      // Only letters, digits and underscores pass, so the name cannot hold a slash or a dot and
      // always names an entry directly in the folder. An empty name passes this loop and is
      // refused below.
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return PublishedPathStatus::kNone;
    }
    const std::string dir = RuntimeDir();
    if (dir.empty() || name.empty()) return PublishedPathStatus::kNone;
    // Folder and name are joined without a separator, so the folder text must end in a slash.
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a symbolic link fail,
    // which is reported as kUnreadable.
    const int fd = open((dir + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? PublishedPathStatus::kNone : PublishedPathStatus::kUnreadable;
    char buffer[260];
    struct stat st{};
    ssize_t n = -1;
    // Only a regular file is read; for anything else n stays -1 and the result is kUnreadable, as
    // for an empty file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, buffer, sizeof(buffer));
    close(fd);
    if (n <= 0) return PublishedPathStatus::kUnreadable;
    // The buffer takes 259 path bytes plus the NUL. A 300-byte file with no NUL in its first 260
    // bytes is refused; bytes after the first NUL are ignored.
    const void* nul = std::memchr(buffer, 0, static_cast<size_t>(n));
    if (!nul) return PublishedPathStatus::kUnreadable;  // not a NUL-ended path of 259 bytes or less
    *path = std::string(buffer, static_cast<const char*>(nul) - buffer);
    return PublishedPathStatus::kFound;
  }

 private:
  // The device list and the serial port list both build their ids here, so a port can be matched
  // to its USB device by equal text.
  static std::wstring InstanceId(udev_device* usb) {
    return Format("usb\\vid_%04x&pid_%04x\\", TopologyHexAttr(usb, "idVendor"), TopologyHexAttr(usb, "idProduct")) +
           Utf8ToWide(Lower(udev_device_get_sysname(usb)));
  }

  static std::string InterfaceSyspath(udev* u, udev_device* usb, int number) {
    std::string found;
    const std::string usb_path = udev_device_get_syspath(usb);
    ForEachUsb(u, [&](udev_device* d) {
      udev_device* p = udev_device_get_parent(d);
      if (DevType(d) == "usb_interface" && p && usb_path == udev_device_get_syspath(p) &&
          static_cast<int>(TopologyHexAttr(d, "bInterfaceNumber")) == number && found.empty()) {
        found = udev_device_get_syspath(d);
      }
    });
    return found;
  }

};

}  // namespace

std::shared_ptr<DeviceTopology> MakeLinuxDeviceTopology() {
  return std::make_shared<LinuxDeviceTopology>();
}

}  // namespace platform
