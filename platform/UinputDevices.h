// The uinput devices of the suite, through libevdev: their descriptions and the
// writer that creates them on first use and plays event batches on them.
//
// Devices: "Kavrel Pointer" (relative: REL_X/Y, the wheels with their hi-res axes,
// BTN_LEFT/RIGHT/MIDDLE/SIDE/EXTRA), "Kavrel Absolute Pointer" (ABS_X/Y 0..65535 over
// the displays' bounding box, the same buttons), "Kavrel Keyboard" (every key of the
// virtual-key table) and "Kavrel Touch" (a direct multitouch screen, protocol B,
// positions in desktop pixels from the bounding box's corner).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/UinputEncoder.h"

struct libevdev;
struct libevdev_uinput;

namespace platform {

struct LibevdevDeleter {
  void operator()(libevdev* dev) const;
};
using LibevdevPtr = std::unique_ptr<libevdev, LibevdevDeleter>;

// A fresh description of `device` for the current `displays`; never null.
LibevdevPtr NewDeviceDescription(InputDevice device, const std::vector<DisplayInfo>& displays);

// Creates each device on its first batch (false, logged once per device, when
// /dev/uinput cannot be opened) and writes the batch. Thread-safe.
class UinputEventWriter : public InputEventWriter {
 public:
  UinputEventWriter() = default;
  ~UinputEventWriter() override;
  UinputEventWriter(const UinputEventWriter&) = delete;
  UinputEventWriter& operator=(const UinputEventWriter&) = delete;

  bool Write(InputDevice device, std::span<const InputEvent> events) override;
  // Destroys `device`; its next batch makes it again with ranges for `displays`.
  void Remake(InputDevice device, const std::vector<DisplayInfo>& displays) override;
  // Creates the device now if it does not exist. False when it cannot be made.
  bool Create(InputDevice device);
  // The device's event node ("" while it does not exist).
  std::string DeviceNode(InputDevice device);
  // Destroys every device made so far.
  void Destroy();

 private:
  bool CreateLocked(InputDevice device);
  std::mutex mutex_;
  std::array<libevdev_uinput*, 4> devices_{};
  std::array<bool, 4> failure_logged_{};
  std::array<std::optional<std::vector<DisplayInfo>>, 4> displays_;  // set by Remake
};

// True when /dev/uinput can be opened for writing.
bool UinputWritable();

}  // namespace platform
