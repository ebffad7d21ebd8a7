// The present devices as udev lists them on this machine (often none).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/PresentDevices.h"

namespace present_devices_test {
namespace {

TEST(PresentDevicesTest, HardwareIdsHaveTheDeviceManagerForm) {
  // Matches for example USB\VID_12AB&PID_0001&REV_0100&MI_02. Hex digits must be upper case and
  // the MI part is optional; the HID form has no REV part.
  const std::regex usb(R"(USB\\VID_[0-9A-F]{4}&PID_[0-9A-F]{4}&REV_[0-9A-F]{4}(&MI_[0-9A-F]{2})?)");
  const std::regex hid(R"(HID\\VID_[0-9A-F]{4}&PID_[0-9A-F]{4}(&MI_[0-9A-F]{2})?)");
  for (const platform::PresentDevice& device : platform::PresentDevices()) {
    EXPECT_TRUE(device.status_readable);
    // No status bit other than kDeviceNodeStarted may be set. With no devices present the loop
    // body never runs.
    EXPECT_EQ(device.status & ~platform::kDeviceNodeStarted, 0u);
    for (const std::string& id : device.hardware_ids) {
      EXPECT_TRUE(std::regex_match(id, usb) || std::regex_match(id, hid)) << id;
    }
  }
}

}  // namespace
}  // namespace present_devices_test
