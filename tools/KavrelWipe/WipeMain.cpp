/*
 * Clears the calibration tool's linearity values for a fixed list of product ids, first directly
 * in the registry and then, if a product did not count as cleared, through the calibration tool.
 * WipeMain drives this: each interface path from the device lists is cut into hardware and
 * instance parts, which name the registry values and keys to delete. Device listing, tool start
 * and window messages come in through WipeSystem, whereas the registry is used directly. A warning
 * appears only when both ways fail.
 */
#include "tools/KavrelWipe/WipeMain.h"

#include <cstdint>
#include <string>
#include <vector>

#include "device/hid/DeviceEnumeration.h"
#include "platform/Alert.h"
#include "platform/Registry.h"
#include "platform/SystemTools.h"
#include "platform/WindowMessenger.h"

namespace wipe {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryResult;

constexpr uint16_t kVendorId = 0x7A3C;
constexpr uint16_t kDigitizerPage = 0x0D;
constexpr uint16_t kTouchScreenUsage = 0x04;
constexpr uint16_t kFallbackProduct = 0x0002;

constexpr char kLinearityKey[] = "System\\CurrentControlSet\\Control\\TabletPC\\UserLinearityData";
constexpr char kHidEnumKey[] = "System\\CurrentControlSet\\Enum\\HID\\";
constexpr char kInstallAgentKey[] = "SOFTWARE\\Microsoft\\AllUserInstallAgent";
constexpr char kLinearityValue[] = "UserLinearityData";

// The Windows values of HWND_BROADCAST and WM_WININICHANGE: together they tell all top-level
// windows that a system setting has changed.
constexpr platform::WindowHandle kBroadcast = 0xFFFF;
constexpr uint32_t kWinIniChange = 0x001A;

std::vector<std::string> NarrowPaths(const device::DeviceList& list) {
  std::vector<std::string> paths;
  for (const device::DeviceListEntry& entry : list) paths.push_back(device::NarrowFromWide(entry.path));
  return paths;
}

// A delete that found nothing to delete, or that this user may not make, leaves the
// device cleared as far as this program can tell.
bool ClearedBy(RegistryResult result) {
  return result == RegistryResult::kOk || result == RegistryResult::kNotFound ||
         result == RegistryResult::kAccessDenied;
}

// Neither a missing subkey nor a failed delete is reported, so these per-device copies have no
// influence on the result of ClearDeviceLinearityData.
void DeleteLinearityValueIn(const std::string& device_key, const char* subkey) {
  RegistryKey key;
  if (RegistryKey::Open(RegistryHive::kLocalMachine, device_key + "\\" + subkey, &key) == RegistryResult::kOk) {
    key.DeleteValue(kLinearityValue);
  }
}

}  // namespace

// For "hid#vid_1#9-1#x" the hardware part is "vid_1" and the instance part "9-1". Text after the
// third '#' is ignored.
HidPathParts SplitHidDevicePath(const std::string& path) {
  HidPathParts parts;
  const size_t first = path.find('#');
  if (first == std::string::npos) return parts;
  const size_t second = path.find('#', first + 1);
  if (second == std::string::npos) return parts;
  parts.hardware = path.substr(first + 1, second - first - 1);
  const size_t third = path.find('#', second + 1);
  if (third != std::string::npos) parts.instance = path.substr(second + 1, third - second - 1);
  return parts;
}

// The returned functions capture nothing, but the two pointers refer to the caller's objects,
// which must outlive the WipeSystem.
WipeSystem DeviceWipeSystem(platform::SystemTools& tools, platform::WindowMessenger& messenger) {
  WipeSystem system;
  system.list_product = [](uint16_t product_id) {
    device::DeviceList list;
    device::EnumerateHidDevices(kVendorId, product_id, &list, kDigitizerPage, kTouchScreenUsage);
    return NarrowPaths(list);
  };
  system.list_fallback = [] {
    device::DeviceList list;
    device::EnumerateHidDevicesMatching(kVendorId, kFallbackProduct, &list, L"&col01#");
    return NarrowPaths(list);
  };
  system.tools = &tools;
  system.messenger = &messenger;
  return system;
}

bool ClearDeviceLinearityData(const std::string& path) {
  const HidPathParts parts = SplitHidDevicePath(path);
  bool result = true;
  RegistryKey linearity;
  const RegistryResult opened = RegistryKey::Open(RegistryHive::kLocalMachine, kLinearityKey, &linearity);
  if (opened == RegistryResult::kOk) {
    result = ClearedBy(linearity.DeleteValue(parts.hardware));
  } else {
    // A missing key means there is no data to remove, so it counts as cleared just like a missing
    // value.
    result = ClearedBy(opened);
  }
  const std::string device_key = kHidEnumKey + parts.hardware + "\\" + parts.instance;
  // The null output asks only whether the key exists; the two subkeys are opened separately.
  if (RegistryKey::Open(RegistryHive::kLocalMachine, device_key, nullptr) == RegistryResult::kOk) {
    DeleteLinearityValueIn(device_key, "Device Parameters");
    DeleteLinearityValueIn(device_key, "LogConf");
  }
  return result;
}

// The last path decides the result, since each pass overwrites it. An empty list gives false, so a
// product with no frame attached sends WipeMain on to the calibration tool.
bool ClearProductLinearityData(const WipeSystem& system, uint16_t product_id) {
  bool result = false;
  for (const std::string& path : system.list_product(product_id)) result = ClearDeviceLinearityData(path);
  return result;
}

std::vector<std::string> ListFallbackDevices(const WipeSystem& system) { return system.list_fallback(); }

bool ResetCalibrationWithTabcal(const WipeSystem& system) {
  const std::vector<std::string> devices = ListFallbackDevices(system);
  RegistryKey agent;
  if (RegistryKey::Open(RegistryHive::kLocalMachine, kInstallAgentKey, &agent) != RegistryResult::kOk) return true;
  std::string user_sid;
  // The name of the first subkey is used as the user's SID in the tool's parameters. Without the
  // key or a subkey no tool can be started for a user, and true keeps WipeMain from warning.
  if (agent.SubkeyName(0, &user_sid) != RegistryResult::kOk) return true;
  // No frame to clear through the tool: nothing left to warn about.
  bool result = true;
  for (const std::string& path : devices) {
    const std::string parameters = "UserSid=" + user_sid + " ClearCal DevicePath=\"" + path + "\"";
    // Only a value above kToolStarted counts as a start, and the last device's outcome is the one
    // returned.
    result = system.tools->StartCalibrationTool(parameters) > platform::kToolStarted;
  }
  return result;
}

int WipeMain(const WipeSystem& system) {
  bool all_cleared = true;
  for (uint16_t product_id : kProductIds) {
    if (!ClearProductLinearityData(system, product_id)) all_cleared = false;
  }
  // Sent once, after all the direct deletes and whether or not they succeeded, but before the
  // calibration tool is tried.
  system.messenger->SendWithTimeout(kBroadcast, kWinIniChange, 0, 0, 0);
  if (!all_cleared && !ResetCalibrationWithTabcal(system)) {
    platform::ShowAlert(kWarningCaption, kWarningText, platform::AlertButtons::kOk, platform::AlertIcon::kWarning);
  }
  return 0;
}

}  // namespace wipe
