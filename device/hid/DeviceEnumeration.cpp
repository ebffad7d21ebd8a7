/*
 * Finds devices by asking the platform back ends anew on each call, then filters them by ids in
 * the path text and, where a usage is given, by opening the device. The Enumerate functions put a
 * published path first and the matching interfaces after it, and the List functions join their
 * results into larger answers. The identity readers sort a path into bulk-only, configured or
 * plain HID and ask a different source for each. What is known of bulk-only frames comes from a
 * lookup shared by the whole process, which has to be installed before their serials can be read.
 */
#include "device/hid/DeviceEnumeration.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <set>

#include "device/base/ByteReader.h"
#include "device/base/RateLimitedError.h"
#include "device/config/ConfigDeviceName.h"
#include "device/hid/UsbHid.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/Text.h"
#include "platform/Win32Error.h"

namespace device {
namespace {

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = platform::ToLowerChar(c);
  return text;
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  return text.find(part) != std::wstring::npos;
}

// A 16-bit id printed with %04x has exactly four digits, so 0x11 gives "0011". The longest pattern
// built in these helpers has 29 characters, well inside the buffer.
std::wstring Format(const wchar_t* format, unsigned a) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, format, a);
  return buffer;
}

std::wstring Format(const wchar_t* format, unsigned a, unsigned b) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, format, a, b);
  return buffer;
}

bool SamePathIgnoringCase(const std::wstring& a, const std::wstring& b) {
  // Lower works character by character and keeps the length, so texts of different sizes can be
  // refused before any copy is made.
  return a.size() == b.size() && Lower(a) == Lower(b);
}

std::wstring DescriptionOf(const std::wstring& description) {
  // The limit counts UTF-8 bytes, not characters: 84 characters of three bytes each (252) are
  // kept, 85 (255) give the placeholder.
  if (description.empty() || platform::WideToUtf8(description).size() >= 253) {
    return L"(Unnamed HID device)";
  }
  return description;
}

// Whether the path of a present interface names the ids (0 = any).
bool PathHasIds(const std::wstring& path, uint16_t vendor_id, uint16_t product_id) {
  // The path is not lower-cased here, so the match relies on the back end giving lower-case ids.
  if (vendor_id != 0 && !Contains(path, Format(L"vid_%04x", vendor_id))) return false;
  if (product_id != 0 && !Contains(path, Format(L"pid_%04x", product_id))) return false;
  return true;
}

std::mutex& LookupMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<BulkDeviceLookup>& LookupSlot() {
  static std::shared_ptr<BulkDeviceLookup> slot;
  return slot;
}

// Hands out a shared reference, so callers use the lookup without holding the mutex and it stays
// alive for them even if it is replaced meanwhile.
std::shared_ptr<BulkDeviceLookup> Lookup() {
  std::lock_guard lock(LookupMutex());
  return LookupSlot();
}

std::vector<std::wstring> PathsOf(const DeviceList& list) {
  std::vector<std::wstring> paths;
  for (const auto& e : list) paths.push_back(e.path);
  return paths;
}

}  // namespace

void SetBulkDeviceLookup(std::shared_ptr<BulkDeviceLookup> lookup) {
  std::lock_guard lock(LookupMutex());
  // If the slot held the last reference, the old lookup is destroyed while the mutex is held, so
  // its destructor must not call back into functions that take this mutex.
  LookupSlot() = std::move(lookup);
}

void RequestBulkDeviceCheck(const std::wstring& path) {
  if (auto lookup = Lookup()) lookup->RequestCheck(path);
}

std::string NarrowFromWide(const std::wstring& text) { return platform::WideToUtf8(text); }
std::wstring WideFromNarrow(const std::string& text) { return platform::Utf8ToWide(text); }

void AddMappedDevicePath(uint16_t vendor_id, uint16_t product_id, DeviceList* out) {
  char name[64];
  // Ids of 0 are printed like any others: a search for any device asks for
  // "USBFileMapvid_0000pid_0000", though 0 matches every id in the comparison below.
  std::snprintf(name, sizeof(name), "USBFileMapvid_%04xpid_%04x", vendor_id, product_id);
  std::string published;
  switch (platform::TopologyBackend()->ReadPublishedPath(name, &published)) {
    case platform::PublishedPathStatus::kNone:
      return;
    case platform::PublishedPathStatus::kUnreadable:
      LogDeviceError("map file error!\n");
      return;
    case platform::PublishedPathStatus::kFound:
      break;
  }
  const std::wstring path = WideFromNarrow(published);
  // A published path counts only when it names a present interface of the ids.
  for (const auto& info : platform::HidBackend()->Enumerate()) {
    if ((vendor_id == 0 || info.vendor_id == vendor_id) &&
        (product_id == 0 || info.product_id == product_id) &&
        SamePathIgnoringCase(info.path, path)) {
      out->push_back({path, L"USB File Map"});
      return;
    }
  }
  ErrorLogImpl::Instance().Write("published device path %s names no present device of %04x:%04x\n",
                                 published.c_str(), vendor_id, product_id);
}

int EnumerateHidDevices(uint16_t vendor_id, uint16_t product_id, DeviceList* out,
                        uint16_t usage_page, uint16_t usage) {
  out->clear();
  // The published path is not put to the usage test. Its interface is listed a second time below
  // if it passes the tests there.
  AddMappedDevicePath(vendor_id, product_id, out);
  for (const auto& info : platform::HidBackend()->Enumerate()) {
    // The text test comes first because the usage test may have to open the device.
    if (!PathHasIds(info.path, vendor_id, product_id)) continue;
    if (!HidPathHasUsage(info.path, usage_page, usage)) continue;
    out->push_back({info.path, DescriptionOf(info.description)});
  }
  return static_cast<int>(out->size());
}

int EnumerateHidDevicesMatching(uint16_t vendor_id, uint16_t product_id, DeviceList* out,
                                const wchar_t* path_filter) {
  out->clear();
  AddMappedDevicePath(vendor_id, product_id, out);
  std::wstring filter;
  // Lower-cased to match the back end's paths, since a filter such as kBleStylusFilter is written
  // in capitals. A null filter accepts every path that has the ids.
  if (path_filter) filter = Lower(std::wstring(path_filter).substr(0, 259));
  for (const auto& info : platform::HidBackend()->Enumerate()) {
    if (!PathHasIds(info.path, vendor_id, product_id)) continue;
    if (path_filter && !Contains(info.path, filter)) continue;
    out->push_back({info.path, DescriptionOf(info.description)});
  }
  return static_cast<int>(out->size());
}

int EnumerateHidDevicesByInterface(uint16_t vendor_id, uint16_t product_id, DeviceList* out) {
  out->clear();
  AddMappedDevicePath(vendor_id, product_id, out);
  for (const auto& info : platform::HidBackend()->Enumerate()) {
    // Unlike in PathHasIds, an id of 0 is no wildcard here: it looks for "vid_0000" or "pid_0000".
    if (!Contains(info.path, Format(L"vid_%04x", vendor_id)) ||
        !Contains(info.path, Format(L"pid_%04x", product_id))) {
      continue;
    }
    if (!IsTouchInterfacePath(vendor_id, product_id, info.path)) continue;
    out->push_back({info.path, DescriptionOf(info.description)});
  }
  return static_cast<int>(out->size());
}

int ListTouchHidDevices(DeviceList* out) {
  DeviceList all;
  for (uint16_t product : kTouchProductIds) {
    DeviceList one;
    // Clears its output, so each product is gathered in `one` and then added to `all`.
    EnumerateHidDevicesByInterface(kMakerVendorId, product, &one);
    all.insert(all.end(), one.begin(), one.end());
  }
  *out = std::move(all);
  return static_cast<int>(out->size());
}

std::vector<std::wstring> ListTouchHidPaths() {
  DeviceList list;
  ListTouchHidDevices(&list);
  return PathsOf(list);
}

int ListSupportedDevicePaths(std::vector<std::wstring>* out) {
  DeviceList found;
  EnumerateHidDevices(kMakerVendorId, 0x0001, &found, 0x8C, 0x01);
  // Has to follow the HID search, which clears `found` at its start.
  AppendBulkDevices(&found);
  if (!found.empty()) *out = PathsOf(found);
  return static_cast<int>(found.size());
}

int ListStylusHidDevices(DeviceList* out) {
  DeviceList all, one;
  EnumerateHidDevices(kMakerVendorId, 0x8FE0, &one, 0x808C, 0x01);
  all.insert(all.end(), one.begin(), one.end());
  // With both usages 0 the path alone decides, and no device is opened for this search.
  EnumerateHidDevices(0x0451, 0x16A7, &one, 0, 0);
  all.insert(all.end(), one.begin(), one.end());
  EnumerateHidDevices(kMakerVendorId, 0x0FE0, &one, 0x8C, 0x01);
  all.insert(all.end(), one.begin(), one.end());
  *out = std::move(all);
  return static_cast<int>(out->size());
}

int ListBleStylusPaths(DeviceList* out) {
  DeviceList found;
  // The filter carries the ids in the form "VID&018FE0", which the "vid_%04x" pattern cannot
  // match, so both ids are passed as 0.
  EnumerateHidDevicesMatching(0, 0, &found, kBleStylusFilter);
  *out = std::move(found);
  return static_cast<int>(out->size());
}

int ListIgnoredMakerDevices(DeviceList* out) {
  DeviceList one;
  // Goes through `one` because the search clears its output, which would lose the entries the
  // caller already has in `out`.
  EnumerateHidDevicesMatching(kMakerVendorId, 0x0002, &one, nullptr);
  out->insert(out->end(), one.begin(), one.end());
  EnumerateHidDevicesMatching(kMakerVendorId, 0x0022, &one, nullptr);
  out->insert(out->end(), one.begin(), one.end());
  return static_cast<int>(out->size());
}

int ListUnsupportedDevicePaths(std::vector<std::wstring>* out) {
  std::vector<std::wstring> supported;
  if (ListSupportedDevicePaths(&supported) > 0) return 0;
  DeviceList known;
  ListIgnoredMakerDevices(&known);
  DeviceList stylus;
  ListStylusHidDevices(&stylus);
  // The keys are lower-cased because a published path keeps its publisher's spelling and may
  // differ in case from the back end's path for the same interface.
  std::set<std::wstring> explained;
  for (const auto& e : known) explained.insert(Lower(e.path));
  for (const auto& e : stylus) explained.insert(Lower(e.path));
  DeviceList maker;
  // Product 0 stands for any product, so this gathers the maker's HID interfaces, from which the
  // explained ones are then left out.
  EnumerateHidDevicesMatching(kMakerVendorId, 0, &maker, nullptr);
  for (const auto& e : maker) {
    if (!explained.count(Lower(e.path))) out->push_back(e.path);
  }
  return static_cast<int>(out->size());
}

int ListBulkDeviceInterfaces(DeviceList* out, bool* listed) {
  std::vector<platform::UsbDeviceInfo> devices;
  const bool ok = platform::TopologyBackend()->ListUsbDevices(&devices);
  if (listed) *listed = ok;
  if (!ok) return 0;
  for (const auto& d : devices) {
    if (!d.interfaces.empty() && IsBulkDevicePath(d.interfaces.front())) {
      out->push_back({d.interfaces.front().substr(0, 1024), d.instance_id.substr(0, 1024)});
    }
  }
  return static_cast<int>(out->size());
}

int AppendBulkDevices(DeviceList* out) {
  auto lookup = Lookup();
  if (!lookup) return static_cast<int>(out->size());
  std::vector<std::wstring> paths = lookup->ListPaths();
  // The lookup gives its paths in any order, so sorting keeps the list steady between calls. Paths
  // that differ only in case keep the lookup's order.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); });
  for (auto& p : paths) out->push_back({std::move(p), L""});
  return static_cast<int>(out->size());
}

bool GetBulkDeviceIdentity(const std::wstring& path, std::wstring* serial,
                           uint16_t* firmware_word, uint16_t* build_word) {
  auto lookup = Lookup();
  return lookup && lookup->GetIdentity(path, serial, firmware_word, build_word);
}

int ListInterfacesOfDevInst(platform::DeviceInterfaceClass cls, DeviceList* out, uint32_t node) {
  // Cleared before the node test, so that node 0 gives an empty list and not the caller's old
  // entries.
  out->clear();
  if (node == 0) return 0;
  for (auto& path : platform::TopologyBackend()->InterfacesOfNode(cls, node)) {
    out->push_back({std::move(path), L""});
  }
  return static_cast<int>(out->size());
}

bool FindSiblingInterfacePath(platform::DeviceInterfaceClass cls, DeviceListEntry* out,
                              uint32_t node) {
  auto topology = platform::TopologyBackend();
  // Just the next sibling is asked: if it has no interface of the class, later siblings are not
  // tried and `out` is left untouched.
  const uint32_t sibling = topology->NextSibling(node, nullptr);
  if (sibling == 0) return false;
  auto paths = topology->InterfacesOfNode(cls, sibling);
  if (paths.empty()) return false;
  *out = {paths.front(), L""};
  return true;
}

int ListComPortsByVidPid(std::vector<std::string>* out, uint16_t vendor_id, uint16_t product_id) {
  out->clear();
  std::vector<platform::ComPortInfo> ports;
  // The list is already empty here, so a caller that ignores the -1, as the power test's port
  // lister does, simply sees no ports.
  if (platform::TopologyBackend()->ListComPorts(&ports) < 0) return -1;
  const std::wstring vid = Format(L"vid_%04x", vendor_id);
  const std::wstring pid = Format(L"pid_%04x", product_id);
  for (const auto& port : ports) {
    // Lower-cased because the patterns use lower-case hexadecimal: "USB\VID_1A86&PID_7523\5" then
    // contains both "vid_1a86" and "pid_7523".
    const std::wstring id = Lower(port.instance_id.substr(0, 260));
    if (Contains(id, vid) && Contains(id, pid)) out->push_back(port.port_name.substr(0, 20));
  }
  return static_cast<int>(out->size());
}

bool HidPathHasUsage(const std::wstring& path, uint16_t usage_page, uint16_t usage) {
  if (usage_page == 0 && usage == 0) return true;
  auto device = platform::HidBackend()->Open(path, platform::HidAccess::kReadWrite,
                                             platform::HidShare::kShared, nullptr);
  // A device that cannot be opened counts as not having the usage, and nothing is logged.
  if (!device) return false;
  platform::HidCaps caps;
  if (!device->GetCaps(&caps)) {
    // A device whose report descriptor cannot be read is asked about on every
    // listing: its error line must not flood the log.
    static RateLimitedError caps_failed;
    caps_failed.Log("get caps failed!");
    return false;
  }
  return (usage_page == 0 || caps.usage_page == usage_page) && (usage == 0 || caps.usage == usage);
}

// Accepts a path when one of three usages fits together with its own path pattern. Each usage test
// opens the device again, so a path that fails them all costs three opens.
bool IsTouchInterfacePath(uint16_t vendor_id, uint16_t product_id, const std::wstring& path) {
  const std::wstring l = Lower(path);
  const auto ids = [&](const wchar_t* format) { return Format(format, vendor_id, product_id); };
  if (HidPathHasUsage(path, 0x0D, 0x04)) {
    // The first pattern is fixed to product 1, where mi_00 is enough with any collection. Other
    // products need col01 right after the product id or after mi_00, so "pid_0017&mi_01&col01" is
    // refused by this group.
    if ((Contains(l, Format(L"vid_%04x&pid_%04x&", vendor_id, 1)) && Contains(l, L"mi_00")) ||
        Contains(l, ids(L"vid_%04x&pid_%04x&col01")) ||
        Contains(l, ids(L"vid_%04x&pid_%04x&mi_00&col01"))) {
      return true;
    }
  }
  if (HidPathHasUsage(path, 0x8C, 0x07)) {
    if (Contains(l, ids(L"vid_%04x&pid_%04x&col04")) ||
        Contains(l, ids(L"vid_%04x&pid_%04x&mi_00&col04"))) {
      return true;
    }
  }
  // For this usage the ids are enough; neither the interface nor the collection number matters.
  return HidPathHasUsage(path, 0xFF00, 0x07) && Contains(l, ids(L"vid_%04x&pid_%04x"));
}

bool IsBulkDevicePath(const std::wstring& path) {
  return Contains(Lower(path), Format(L"vid_%04x&pid_%04x", kMakerVendorId, kBulkOnlyProductId));
}

uint32_t GetParentDevInst(const std::wstring& path) {
  return platform::TopologyBackend()->ParentNodeOfPath(path);
}

int32_t GetSiblingProblemCode(uint32_t node) {
  auto topology = platform::TopologyBackend();
  uint32_t error = 0;
  const uint32_t sibling = topology->NextSibling(node, &error);
  // The error starts at 0, so a missing sibling without a reported error looks the same as a
  // sibling without a problem. A positive result may likewise be a query error or a problem
  // number.
  if (sibling == 0) return static_cast<int32_t>(error);
  uint32_t problem = 0;
  if (!topology->NodeProblem(sibling, &problem)) return -1;
  return static_cast<int32_t>(problem);
}

int32_t GetDevNodeProblemCode(uint32_t node) {
  uint32_t problem = 0;
  if (!platform::TopologyBackend()->NodeProblem(node, &problem)) return -1;
  return static_cast<int32_t>(problem);
}

std::wstring GetDeviceSerialByPath(const std::wstring& path) {
  std::wstring serial;
  if (IsBulkDevicePath(path)) {
    GetBulkDeviceIdentity(path, &serial, nullptr, nullptr);
    return serial;
  }
  // Only the prefix is lower-cased for the comparison, and the path goes on to the config reader
  // in its own spelling.
  if (path.size() >= kConfigDevicePrefix.size() &&
      Lower(path.substr(0, kConfigDevicePrefix.size())) == kConfigDevicePrefix) {
    GetConfigDeviceSerial(path, &serial);
    return serial;
  }
  uint32_t error = 0;
  auto device = platform::HidBackend()->Open(path, platform::HidAccess::kReadWrite,
                                             platform::HidShare::kExclusive, &error);
  if (!device) {
    LogDeviceError(" create file fail:%d\n", static_cast<int>(error));
    return L"";
  }
  // A failed read is tried again after 1 ms, at most ten times, before the serial is given up as
  // empty. The buffer is zeroed on each attempt, and wcsnlen keeps the length within it even
  // without a terminator.
  for (int attempt = 0; attempt < 10; ++attempt) {
    wchar_t buffer[260] = {};
    if (ReadHidInfoString(device.get(), buffer, sizeof(buffer))) {
      return std::wstring(buffer, wcsnlen(buffer, 260));
    }
    LogDeviceError(" get device info fail:%d\n", static_cast<int>(platform::kErrorGenFailure));
    platform::SleepMs(1);
  }
  return L"";
}

bool ReadDeviceIdentityByPath(const std::wstring& path, std::wstring* serial,
                              uint16_t* firmware_word, uint16_t* build_word,
                              std::array<uint8_t, 16>* feature_bytes) {
  // Done before any return, so that bulk-only paths, configured paths and failed opens all leave
  // zeros and not old bytes.
  if (feature_bytes) feature_bytes->fill(0);
  if (IsBulkDevicePath(path)) {
    return GetBulkDeviceIdentity(path, serial, firmware_word, build_word);
  }
  if (path.size() >= kConfigDevicePrefix.size() &&
      Lower(path.substr(0, kConfigDevicePrefix.size())) == kConfigDevicePrefix) {
    // Without a serial output, just the form of the name is checked. The firmware and build words
    // are not written for a configured path.
    return serial ? GetConfigDeviceSerial(path, serial) : ParseConfigDeviceName(path, nullptr, nullptr);
  }
  CUsbHid hid;
  const int result = hid.Open(path);
  if (result != 0) {
    LogDeviceError(" create file fail:%d\n", static_cast<int>(hid.LastError()));
    return false;
  }
  bool ok = true;
  if (serial) {
    wchar_t buffer[260] = {};
    // A failed serial read makes the result false, but the version words and feature bytes below
    // are still filled in. When no serial is asked for, a successful open is enough for true.
    ok = hid.ReadSerial(buffer, sizeof(buffer)) != 0;
    if (ok) *serial = std::wstring(buffer, wcsnlen(buffer, 260));
  }
  if (firmware_word) *firmware_word = hid.FirmwareWord();
  if (build_word) *build_word = hid.BuildWord();
  if (feature_bytes) {
    static_assert(CUsbHid::kFeatureByteCount == 16);
    *feature_bytes = hid.FeatureBytes();
  }
  hid.Close();
  return ok;
}

int FindDevicePathBySerial(const std::wstring& serial, std::vector<std::wstring>* out) {
  const std::vector<std::wstring> paths = ListTouchHidPaths();
  for (const auto& path : paths) {
    // An empty serial takes every path without reading its serial. For any other, a device whose
    // serial cannot be read gives an empty text, which does not match.
    if (serial.empty() || SamePathIgnoringCase(GetDeviceSerialByPath(path), serial)) {
      out->push_back(path);
    }
  }
  // Counts the interfaces examined, not the matches: with three touch interfaces and one match,
  // one path is added and 3 is returned.
  return static_cast<int>(paths.size());
}

void PrimeDeviceStrings(const std::wstring& path) {
  auto device = platform::HidBackend()->Open(path, platform::HidAccess::kReadWrite,
                                             platform::HidShare::kShared, nullptr);
  if (!device) return;
  // The result of each read is ignored, so a string the device cannot give does not keep the later
  // ones from being requested.
  for (uint32_t index : {6u, 17u, 18u, 19u}) {
    std::wstring discarded;
    device->GetIndexedString(index, &discarded);
  }
}

}  // namespace device
