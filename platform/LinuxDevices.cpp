/*
 * Turns hidraw nodes and USB devices found through udev into '#'-separated path strings, and takes
 * such strings apart again. DescribeHidraw and UsbPathOf build paths from sysfs data,
 * WithCollection adds a collection to one, and ParsePath checks a path and yields its ids, port
 * and node; UsbDeviceSyspath leads from a port back to the sysfs device. The builders and the
 * parser must agree on field widths, separators and lower case, so a change to a form has to be
 * made on both sides. The node number table is the only state kept between calls, and it has its
 * own mutex.
 */
#include "platform/LinuxDevices.h"

#include <libudev.h>
#include <sys/file.h>

#include <cerrno>
#include <libusb-1.0/libusb.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Text.h"
#include "platform/Win32Error.h"

namespace platform::linux_devices {
namespace {

// Upper-case digits give -1 too, so callers lower the text first.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// `count` lower-case hexadecimal digits at `at`.
bool ReadHex(const std::string& s, size_t at, size_t count, uint32_t* value) {
  // With `count` at most 8 the value fits 32 bits. `*value` is written only when the digits are
  // complete and valid.
  if (at + count > s.size()) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int d = HexValue(s[at + i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Exactly two decimal digits: "07" gives 7, while "7" and "0a" fail. Collections are decimal; the
// interface number beside them in a path is hexadecimal.
bool ReadDec2(const std::string& s, size_t at, int* value) {
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1]))) {
    return false;
  }
  *value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// Accepts names such as "1-2.3" or "aabbccddeeff". A '#' is refused, since it would add a part to
// a path built from the port.
bool ValidPort(const std::string& port) {
  if (port.empty() || port.size() > 64) return false;
  // "." and ".." name folders, not a port (the port is looked up by name in sysfs).
  if (port.find_first_not_of('.') == std::string::npos) return false;
  for (char c : port) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_') {
      return false;
    }
  }
  return true;
}

// The size limits leave one to ten digits after "hidraw", so "hidraw" alone and "hidraw1x" both
// fail.
bool ValidHidrawNode(const std::string& node) {
  if (node.size() <= 6 || node.size() > 16 || node.compare(0, 6, "hidraw") != 0) return false;
  for (size_t i = 6; i < node.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(node[i]))) return false;
  }
  return true;
}

// Empty parts are kept, so n separators give n + 1 parts: "a##b" becomes "a", "", "b". ParsePath
// relies on this when it counts parts.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Ends where the vendor digits begin, so its length is also the offset of the vendor id in
// ParsePath. DescribeHidraw repeats this text in its format string; the two must stay equal.
constexpr char kBlePrefix[] = "hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&01";

// Reads the attribute as hexadecimal text: "0110" gives 0x0110. A missing attribute gives 0, which
// callers cannot tell from a real zero.
uint32_t HexAttr(udev_device* d, const char* name) {
  const char* v = udev_device_get_sysattr_value(d, name);
  if (!v) return 0;
  return static_cast<uint32_t>(std::strtoul(v, nullptr, 16));
}

std::wstring Ids(const char* format, unsigned a, unsigned b) {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), format, a, b);
  return Utf8ToWide(buffer);
}

}  // namespace

void UdevDeleter::operator()(udev* u) const { udev_unref(u); }
void UdevDeleter::operator()(udev_device* d) const { udev_device_unref(d); }

UdevPtr NewUdev() { return UdevPtr(udev_new()); }

UdevDevicePtr DeviceAt(udev* u, const std::string& syspath) {
  if (!u || syspath.empty()) return nullptr;
  return UdevDevicePtr(udev_device_new_from_syspath(u, syspath.c_str()));
}

// A flock belongs to the open file description, so two separate opens of a node conflict even
// within one process. Shared locks coexist; an exclusive one conflicts with both kinds.
uint32_t LockForSharing(int fd, HidShare share) {
  if (flock(fd, (share == HidShare::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? kErrorSharingViolation : Win32ErrorFromErrno(errno);
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::wstring LowerW(std::wstring text) {
  for (auto& c : text) c = ToLowerChar(c);
  return text;
}

// Works on a local copy and writes `*parsed` only on success. Limiting the text to printable ASCII
// first means that character and byte offsets agree in the checks below.
bool ParsePath(const std::wstring& wide, ParsedPath* parsed) {
  if (wide.size() > 512) return false;
  for (wchar_t c : wide) {
    if (c < 0x20 || c > 0x7E || c == L'/' || c == L'\\') return false;
  }
  const std::string path = WideToUtf8(wide);
  const std::vector<std::string> parts = Split(path, '#');
  ParsedPath p;
  const std::string head = Lower(path);
  if (head.compare(0, sizeof(kBlePrefix) - 1, kBlePrefix) == 0) {
    // hid#{...}_dev_vid&01VVVV_pid&PPPP#addr#node
    if (parts.size() != 4) return false;
    uint32_t vid = 0, pid = 0;
    // From the first vendor digit, the vendor takes 4 characters, "_pid&" 5 and the product 4, so
    // '#' must stand at `at` + 13. If the text ends right there, the index yields the string's
    // terminator and the path is refused.
    const size_t at = sizeof(kBlePrefix) - 1;
    if (!ReadHex(head, at, 4, &vid) || head.compare(at + 4, 5, "_pid&") != 0 ||
        !ReadHex(head, at + 9, 4, &pid) || head[at + 13] != '#') {
      return false;
    }
    p.ble = true;
    p.vendor_id = static_cast<uint16_t>(vid);
    p.product_id = static_cast<uint16_t>(pid);
    p.port = Lower(parts[2]);
    p.node = parts[3];
    if (!ValidPort(p.port) || !ValidHidrawNode(p.node)) return false;
    *parsed = p;
    return true;
  }
  if (parts.size() < 3) return false;
  const std::string kind = Lower(parts[0]);
  const std::string ids = Lower(parts[1]);
  uint32_t vid = 0, pid = 0;
  // The order matters: each ReadHex proves that the string reaches the start offset of the next
  // compare, which would throw for a start past the end.
  if (ids.compare(0, 4, "vid_") != 0 || !ReadHex(ids, 4, 4, &vid) ||
      ids.compare(8, 5, "&pid_") != 0 || !ReadHex(ids, 13, 4, &pid)) {
    return false;
  }
  p.vendor_id = static_cast<uint16_t>(vid);
  p.product_id = static_cast<uint16_t>(pid);
  // For "vid_7a3c&pid_0011&mi_01&col02" the ids end at 17, "&mi_01" moves `at` to 23 and "&col02"
  // to 29, the full size. Both suffixes are optional but must come in this order, and leftover
  // text is refused further down.
  size_t at = 17;
  if (ids.compare(at, 4, "&mi_") == 0) {
    uint32_t mi = 0;
    if (!ReadHex(ids, at + 4, 2, &mi)) return false;
    p.interface_number = static_cast<int>(mi);
    at += 6;
  }
  if (ids.compare(at, 4, "&col") == 0) {
    if (!ReadDec2(ids, at + 4, &p.collection) || p.collection == 0) return false;
    at += 6;
  }
  if (at != ids.size()) return false;
  p.port = Lower(parts[2]);
  if (!ValidPort(p.port)) return false;
  if (kind == "hid") {
    // An interface number is required even for devices that are not on USB, which is why
    // DescribeHidraw writes "mi_00" for those.
    if (parts.size() != 4 || p.interface_number < 0) return false;
    p.cls = DeviceInterfaceClass::kHid;
    p.node = parts[3];
    if (!ValidHidrawNode(p.node)) return false;
  } else if (kind == "usb") {
    if (p.collection != 0) return false;
    // Three parts name a whole USB device and must carry no interface. With "bulk" as fourth part,
    // the interface number decides between the two bulk classes.
    if (parts.size() == 3) {
      if (p.interface_number >= 0) return false;
      p.cls = DeviceInterfaceClass::kUsbDevice;
    } else if (parts.size() == 4 && Lower(parts[3]) == "bulk") {
      p.cls = p.interface_number >= 0 ? DeviceInterfaceClass::kBulkDriver
                                      : DeviceInterfaceClass::kBulkDevice;
    } else {
      return false;
    }
  } else {
    return false;
  }
  *parsed = p;
  return true;
}

// Climbs from the hidraw node to its HID parent and lets the bus number choose the path form.
// `info` may be partly filled when this returns false, so use it only after success.
bool DescribeHidraw(udev* u, const std::string& node, HidNodeInfo* info) {
  if (!u || !ValidHidrawNode(node)) return false;
  UdevDevicePtr raw(udev_device_new_from_subsystem_sysname(u, "hidraw", node.c_str()));
  if (!raw) return false;
  // udev's parent look-ups return borrowed pointers that live as long as the child, so `raw` must
  // outlive `hid`, `iface` and `usb`, and none of these may be unreferenced.
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw.get(), "hid", nullptr);
  if (!hid) return false;
  const char* hid_id = udev_device_get_property_value(hid, "HID_ID");
  unsigned bus = 0, vid = 0, pid = 0;
  // The three fields are hexadecimal: "0003:00007A3C:00000011" gives bus 3, vendor 0x7A3C and
  // product 0x0011.
  if (!hid_id || std::sscanf(hid_id, "%x:%x:%x", &bus, &vid, &pid) != 3) return false;
  info->vendor_id = static_cast<uint16_t>(vid);
  info->product_id = static_cast<uint16_t>(pid);
  info->usb_device_syspath.clear();
  info->release_number = 0;
  udev_device* parent = udev_device_get_parent(hid);
  info->parent_syspath = parent ? udev_device_get_syspath(parent) : "";
  if (bus == 0x03) {  // USB
    udev_device* iface = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_interface");
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
    if (!iface || !usb) return false;
    info->parent_syspath = udev_device_get_syspath(iface);
    info->usb_device_syspath = udev_device_get_syspath(usb);
    info->release_number = static_cast<uint16_t>(HexAttr(usb, "bcdDevice"));
    const std::string port = Lower(udev_device_get_sysname(usb));
    const unsigned mi = HexAttr(iface, "bInterfaceNumber");
    char head[64];
    std::snprintf(head, sizeof(head), "hid#vid_%04x&pid_%04x&mi_%02x#", vid & 0xFFFF, pid & 0xFFFF,
                  mi & 0xFF);
    info->path = Utf8ToWide(head + port + "#") + Utf8ToWide(node);
    return ValidPort(port);
  }
  std::string port;
  if (bus == 0x05) {  // Bluetooth: the address without separators
    // "AA:BB:CC:DD:EE:FF" becomes "aabbccddeeff". Without an address the port is "0", because
    // ParsePath refuses an empty one.
    const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ");
    for (const char* c = uniq ? uniq : ""; *c; ++c) {
      if (std::isxdigit(static_cast<unsigned char>(*c))) port += static_cast<char>(std::tolower(*c));
    }
    if (port.empty()) port = "0";
    info->path = Ids("hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&01%04x_pid&%04x#", vid & 0xFFFF,
                     pid & 0xFFFF) +
                 Utf8ToWide(port + "#" + node);
    return true;
  }
  port = Lower(udev_device_get_sysname(hid));
  if (!ValidPort(port)) return false;
  info->path = Ids("hid#vid_%04x&pid_%04x&mi_00#", vid & 0xFFFF, pid & 0xFFFF) +
               Utf8ToWide(port + "#" + node);
  return true;
}

std::string UsbDeviceSyspath(udev* u, const std::string& port) {
  if (!u || !ValidPort(port)) return "";
  UdevDevicePtr d(udev_device_new_from_subsystem_sysname(u, "usb", port.c_str()));
  if (!d) return "";
  // The usb subsystem also holds interfaces, such as "1-2:1.0", whose names pass ValidPort; the
  // device type tells them apart.
  const char* type = udev_device_get_devtype(d.get());
  if (!type || std::string(type) != "usb_device") return "";
  return udev_device_get_syspath(d.get());
}

std::wstring WithCollection(const std::wstring& path, int collection) {
  if (collection <= 0) return path;
  // The search starts at 4 to pass the '#' of "hid#". With collection 2,
  // "hid#vid_7a3c&pid_0011&mi_00#1-2#hidraw3" gets "&col02" right after "mi_00", where ParsePath
  // expects it.
  const size_t hash = path.find(L'#', 4);
  if (hash == std::wstring::npos) return path;
  wchar_t col[16];
  std::swprintf(col, 16, L"&col%02d", collection);
  return path.substr(0, hash) + col + path.substr(hash);
}

namespace {
// The number of a syspath is its index in `paths` plus one. Entries are never removed, so a number
// keeps its meaning until the process ends, even when the device is unplugged.
struct NodeTable {
  std::mutex mutex;
  std::map<std::string, uint32_t> numbers;
  std::vector<std::string> paths;
};
NodeTable& Nodes() {
  static NodeTable* table = new NodeTable;  // lives for the whole process
  return *table;
}
}  // namespace

uint32_t NodeNumber(const std::string& syspath) {
  if (syspath.empty()) return 0;
  auto& t = Nodes();
  std::lock_guard lock(t.mutex);
  // emplace leaves an existing entry alone, so a known syspath gets its old number back; the first
  // new one gets 1.
  auto [it, added] = t.numbers.emplace(syspath, static_cast<uint32_t>(t.paths.size() + 1));
  if (added) t.paths.push_back(syspath);
  return it->second;
}

std::string NodeSyspath(uint32_t node) {
  auto& t = Nodes();
  std::lock_guard lock(t.mutex);
  if (node == 0 || node > t.paths.size()) return "";
  return t.paths[node - 1];
}

// Finds the device in libusb's list by the bus number and address that sysfs reports, then asks it
// for the descriptor. `*text` is written only on success.
bool ReadUsbString(udev* u, const std::string& usb_syspath, uint8_t index, std::wstring* text) {
  auto d = DeviceAt(u, usb_syspath);
  if (!d || index == 0) return false;
  const unsigned bus = static_cast<unsigned>(std::strtoul(
      udev_device_get_sysattr_value(d.get(), "busnum") ?: "0", nullptr, 10));
  const unsigned address = static_cast<unsigned>(std::strtoul(
      udev_device_get_sysattr_value(d.get(), "devnum") ?: "0", nullptr, 10));
  if (bus == 0 || address == 0) return false;

  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return false;
  bool ok = false;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count && !ok; ++i) {
    if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) {
      continue;
    }
    libusb_device_handle* handle = nullptr;
    if (libusb_open(list[i], &handle) != 0) break;
    unsigned char buffer[256];
    const int n = libusb_get_string_descriptor(handle, index, 0x0409, buffer, sizeof(buffer));
    // A string descriptor: length, type 3, then UTF-16LE text, all within `n`.
    if (n >= 2 && buffer[1] == LIBUSB_DT_STRING) {
      // Trusts neither length alone: the smaller of the bytes received and the descriptor's own
      // length byte bounds the loop. With both at 8, offsets 2, 4 and 6 give three UTF-16 units;
      // an odd last byte is dropped.
      const size_t length = std::min<size_t>(static_cast<size_t>(n), buffer[0]);
      std::u16string utf16;
      for (size_t at = 2; at + 1 < length; at += 2) {
        utf16.push_back(static_cast<char16_t>(buffer[at] | (buffer[at + 1] << 8)));
      }
      *text = Utf16ToWide(utf16);
      ok = true;
    }
    // The handle must be closed before the list is freed and the context ends, so the loop leaves
    // by break and not by return.
    libusb_close(handle);
    break;
  }
  if (list) libusb_free_device_list(list, 1);
  libusb_exit(context);
  return ok;
}

namespace {
std::string DevTypeOf(udev_device* d) {
  const char* t = udev_device_get_devtype(d);
  return t ? t : "";
}
std::wstring FormatIds(const char* format, unsigned a, unsigned b) {
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), format, a & 0xFFFF, b & 0xFFFF);
  return Utf8ToWide(buffer);
}
}  // namespace

// The path of `d` in class `cls`, or "" when `d` has none of that class.
std::wstring UsbPathOf(DeviceInterfaceClass cls, udev_device* d) {
  const std::string type = DevTypeOf(d);
  if (cls == DeviceInterfaceClass::kBulkDriver && type == "usb_interface") {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
    // The maker's vendor-specific interface of a HID frame carries its bulk data.
    if (!usb || HexAttr(usb, "idVendor") != 0x7A3C || HexAttr(d, "bInterfaceClass") != 0xFF) {
      return L"";
    }
    char head[64];
    std::snprintf(head, sizeof(head), "usb#vid_%04x&pid_%04x&mi_%02x#", HexAttr(usb, "idVendor"),
                  HexAttr(usb, "idProduct"), HexAttr(d, "bInterfaceNumber") & 0xFF);
    return Utf8ToWide(head + Lower(udev_device_get_sysname(usb)) + "#bulk");
  }
  // From here on only whole devices count; an interface asked for in another class ends here with
  // "".
  if (type != "usb_device") return L"";
  const unsigned vid = HexAttr(d, "idVendor");
  const unsigned pid = HexAttr(d, "idProduct");
  const std::wstring port = Utf8ToWide(Lower(udev_device_get_sysname(d)));
  if (cls == DeviceInterfaceClass::kBulkDevice && vid == 0x7A3C && pid == 0x0011) {
    return FormatIds("usb#vid_%04x&pid_%04x#", vid, pid) + port + L"#bulk";
  }
  if (cls == DeviceInterfaceClass::kUsbDevice) return FormatIds("usb#vid_%04x&pid_%04x#", vid, pid) + port;
  return L"";
}

}  // namespace platform::linux_devices
