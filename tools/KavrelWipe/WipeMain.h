// KavrelWipe: removes the linearity data that the system's digitizer calibration tool
// keeps for the maker's frames, so that it does not add to the suite's own calibration.
// The data is deleted from the local-machine registry; when that fails for a product id,
// the calibration tool is asked to clear it, and when that cannot be started either, one
// warning is shown. The exit code is always 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SystemTools.h"
#include "platform/WindowMessenger.h"

namespace wipe {

// Product ids of the frames whose data is cleared, in this order.
inline constexpr uint16_t kProductIds[] = {0x0001, 0x0002, 0x0017, 0x0027, 0x0037, 0x0047, 0x0057};

inline constexpr char kWarningText[] =
    "The calibrate data of Digitizer Calibrate Tool is NOT reset.\nPlease reset it in \"Tablet PC Settings\" "
    "manually.";
inline constexpr char kWarningCaption[] = "Reset Digitizer Calibrate Data";

// The hardware part (between the first and second '#') and the instance part (between
// the second and third '#') of a HID interface path; both empty without a second '#',
// the instance part empty without a third.
struct HidPathParts {
  std::string hardware;
  std::string instance;
  bool operator==(const HidPathParts&) const = default;
};
HidPathParts SplitHidDevicePath(const std::string& path);

// What the wiper reaches outside the registry.
struct WipeSystem {
  // Touch-screen HID interfaces of one product id of the maker.
  std::function<std::vector<std::string>(uint16_t product_id)> list_product;
  // Interfaces of product 0x0002 whose first top-level collection is listed.
  std::function<std::vector<std::string>()> list_fallback;
  platform::SystemTools* tools = nullptr;
  platform::WindowMessenger* messenger = nullptr;
};

// The HID enumeration of the device layer (simulated frame included).
WipeSystem DeviceWipeSystem(platform::SystemTools& tools, platform::WindowMessenger& messenger);

bool ClearDeviceLinearityData(const std::string& path);
bool ClearProductLinearityData(const WipeSystem& system, uint16_t product_id);
std::vector<std::string> ListFallbackDevices(const WipeSystem& system);
bool ResetCalibrationWithTabcal(const WipeSystem& system);
int WipeMain(const WipeSystem& system);

}  // namespace wipe
