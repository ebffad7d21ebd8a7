// One open HID interface of a device (one top-level collection).
//
// Device paths are wide texts in the suite's one Linux form:
//   hid#vid_VVVV&pid_PPPP&mi_NN[&colCC]#<usb port>#<node>
//       a USB HID interface; "&colCC" (two decimal digits, from 01) only when the
//       interface has several top-level collections
//   hid#{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&01VVVV_pid&PPPP#<addr>#<node>
//       a Bluetooth LE HID device
// Everything is lower-case except <node> (the hidraw node's name, "hidraw3"), which
// is used as written. Paths are compared ignoring case.
//
// Error contract: every function that fails gives a number of platform/Win32Error.h;
// nothing throws. A device that goes away while open makes Read return 0 and
// Write return kErrorDeviceNotConnected; the object then stays valid until destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// How an interface is opened. kExclusive is "no sharing": it fails with
// kErrorSharingViolation when any other handle (of this or another process) holds
// the interface, and while it is held every other open fails the same way.
// kShared fails only while an exclusive handle is held.
enum class HidShare { kExclusive, kShared };
enum class HidAccess { kReadWrite, kRead };

struct HidAttributes {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t version_number = 0;  // the USB release number (bcdDevice)
};

// The capabilities of the interface's top-level collection.
struct HidCaps {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Blocks until one input report arrives, the device goes or CancelRead is called.
  // Copies at most `size` bytes of the report (report id first) into `buffer`.
  // Returns the byte count (> 0); 0 when the device has gone (end of stream, the
  // error is kErrorDeviceNotConnected); -1 on a failure or a cancel, with the error
  // (kErrorOperationAborted for a cancel) in `*error` when given.
  virtual int Read(uint8_t* buffer, size_t size, uint32_t* error) = 0;
  // Ends a Read pending on another thread, and every later Read, with
  // kErrorOperationAborted. Thread-safe; never blocks.
  virtual void CancelRead() = 0;
  // Writes one output report (report id first). Waits up to `timeout_ms` for the
  // device to take it. Returns 0, kErrorWaitTimeout when it did not take it in time,
  // kErrorDeviceNotConnected when it has gone, or another error. May run on another
  // thread than Read.
  virtual uint32_t Write(const uint8_t* data, size_t size, uint32_t timeout_ms) = 0;
  // Sends one feature report (report id first) to the device and returns once it is
  // taken: 0, kErrorDeviceNotConnected when the device has gone, or another error.
  virtual uint32_t SetFeature(const uint8_t* data, size_t size) = 0;

  // False when they cannot be read (the device has gone).
  virtual bool GetAttributes(HidAttributes* attributes) = 0;
  // False when the report descriptor cannot be read or parsed.
  virtual bool GetCaps(HidCaps* caps) = 0;
  // HID string `index` (a USB string descriptor of the device, read in US English).
  // False (output untouched) when the device has no such string or cannot be asked.
  virtual bool GetIndexedString(uint32_t index, std::wstring* text) = 0;
};

}  // namespace platform
