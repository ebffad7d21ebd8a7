// Lists the present HID interfaces and opens them by path (see HidDevice.h for the
// path form and the error contract).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidDevice.h"

namespace platform {

// One present HID interface: one entry per top-level collection.
struct HidInterfaceInfo {
  std::wstring path;         // the path form of HidDevice.h
  std::wstring description;  // the product text the system knows; "" when none
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t release_number = 0;  // the hardware word
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  int interface_number = -1;  // -1 when not a USB interface
};

class HidEnumerator {
 public:
  virtual ~HidEnumerator() = default;

  // Every present HID interface, in a stable order (by path). An empty list when
  // there are none or the system cannot be asked; never fails otherwise.
  virtual std::vector<HidInterfaceInfo> Enumerate() = 0;

  // Opens `path`. Returns the device, or null with the error in `*error` (when
  // given): kErrorFileNotFound for a path that names no present interface (or is
  // not of the path form), kErrorAccessDenied, kErrorSharingViolation (see
  // HidShare). The caller owns the device; destroying it closes it.
  virtual std::unique_ptr<HidDevice> Open(const std::wstring& path, HidAccess access,
                                          HidShare share, uint32_t* error) = 0;
};

}  // namespace platform
