/*
 * Describes four kinds of virtual input device with libevdev and keeps at most one live uinput
 * device of each kind. Write and Create both go through CreateLocked, which makes a missing device
 * from NewDeviceDescription and leaves an existing one alone. Remake only stores the new displays
 * and destroys the device, so the following Write or Create builds it with the new ranges. One
 * mutex guards the device pointers, the stored displays and the log flags.
 */
#include "platform/UinputDevices.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Indexed by the InputDevice value, so the order must match that enum.
constexpr const char* kNames[] = {"Kavrel Pointer", "Kavrel Absolute Pointer", "Kavrel Keyboard",
                                  "Kavrel Touch"};

void EnableButtons(libevdev* dev) {
  for (unsigned code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}) {
    libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
  }
}

// Enabling an EV_ABS code needs its range; libevdev enables the event type along with the code.
void EnableAbs(libevdev* dev, unsigned code, int minimum, int maximum, int resolution = 0) {
  input_absinfo info{};
  info.minimum = minimum;
  info.maximum = maximum;
  info.resolution = resolution;
  libevdev_enable_event_code(dev, EV_ABS, code, &info);
}

// Limits a size to 1..2^30, so that subtracting one for the last pixel never goes negative and
// adding it back stays within int.
int Extent(int64_t v) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, 1), 1 << 30)); }

}  // namespace

void LibevdevDeleter::operator()(libevdev* dev) const { libevdev_free(dev); }

LibevdevPtr NewDeviceDescription(InputDevice device, const std::vector<DisplayInfo>& displays) {
  LibevdevPtr dev(libevdev_new());
  libevdev_set_name(dev.get(), kNames[static_cast<int>(device)]);
  libevdev_set_id_bustype(dev.get(), BUS_VIRTUAL);
  libevdev_set_id_vendor(dev.get(), 0x7a3c);
  libevdev_enable_event_type(dev.get(), EV_SYN);
  switch (device) {
    case InputDevice::kRelativePointer:
      libevdev_enable_event_type(dev.get(), EV_REL);
      for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}) {
        libevdev_enable_event_code(dev.get(), EV_REL, code, nullptr);
      }
      libevdev_set_id_product(dev.get(), 1);
      EnableButtons(dev.get());
      break;
    case InputDevice::kAbsolutePointer:
      // The range is fixed whatever the displays are, because InputEncoder scales positions to
      // 0..65535 over the bounding box.
      EnableAbs(dev.get(), ABS_X, 0, 65535);
      EnableAbs(dev.get(), ABS_Y, 0, 65535);
      libevdev_set_id_product(dev.get(), 2);
      EnableButtons(dev.get());
      break;
    case InputDevice::kKeyboard:
      libevdev_set_id_product(dev.get(), 3);
      // Several virtual keys can share one code (16 and 160 both give KEY_LEFTSHIFT); enabling it
      // twice is harmless. Code 0 means no key.
      for (unsigned vk = 0; vk < 256; ++vk) {
        if (uint16_t code = KeyCodeOfVirtualKey(static_cast<uint16_t>(vk))) {
          libevdev_enable_event_code(dev.get(), EV_KEY, code, nullptr);
        }
      }
      libevdev_enable_event_type(dev.get(), EV_REP);
      break;
    case InputDevice::kTouch: {
      const DesktopBox box = BoxOfDisplays(displays);
      // Axis maxima are inclusive: a box 1920 wide gives 0..1919, while the contact size limits
      // below go up to 1920 again.
      const int w = Extent(box.width) - 1, h = Extent(box.height) - 1;
      libevdev_set_id_product(dev.get(), 4);
      libevdev_enable_property(dev.get(), INPUT_PROP_DIRECT);
      libevdev_enable_event_code(dev.get(), EV_KEY, BTN_TOUCH, nullptr);
      EnableAbs(dev.get(), ABS_X, 0, w);
      EnableAbs(dev.get(), ABS_Y, 0, h);
      EnableAbs(dev.get(), ABS_MT_SLOT, 0, TouchEncoder::kSlots - 1);
      EnableAbs(dev.get(), ABS_MT_TRACKING_ID, 0, 65535);
      EnableAbs(dev.get(), ABS_MT_POSITION_X, 0, w);
      EnableAbs(dev.get(), ABS_MT_POSITION_Y, 0, h);
      EnableAbs(dev.get(), ABS_MT_TOUCH_MAJOR, 0, std::max(w, h) + 1);
      EnableAbs(dev.get(), ABS_MT_TOUCH_MINOR, 0, std::max(w, h) + 1);
      EnableAbs(dev.get(), ABS_MT_ORIENTATION, 0, 359);
      EnableAbs(dev.get(), ABS_MT_PRESSURE, 0, TouchEncoder::kMaxPressure);
      break;
    }
  }
  return dev;
}

bool UinputWritable() { return access("/dev/uinput", W_OK) == 0; }

UinputEventWriter::~UinputEventWriter() { Destroy(); }

// The caller must hold mutex_, which is not recursive; that is why Write calls this and not
// Create.
bool UinputEventWriter::CreateLocked(InputDevice device) {
  const size_t i = static_cast<size_t>(device);
  if (devices_[i]) return true;
  LibevdevPtr description = NewDeviceDescription(device, displays_[i] ? *displays_[i] : CurrentDisplays().List());
  libevdev_uinput* made = nullptr;
  const int rc = libevdev_uinput_create_from_device(description.get(), LIBEVDEV_UINPUT_OPEN_MANAGED, &made);
  if (rc != 0) {
    // Each later batch tries again, but the message is not repeated until a success has cleared
    // the flag.
    if (!failure_logged_[i]) {
      failure_logged_[i] = true;
      LogInputFault(std::string("uinput: cannot create \"") + kNames[i] + "\": " + std::strerror(-rc) +
                    " (needs write access to /dev/uinput)\n");
    }
    return false;
  }
  failure_logged_[i] = false;
  devices_[i] = made;
  return true;
}

bool UinputEventWriter::Create(InputDevice device) {
  std::lock_guard lock(mutex_);
  return CreateLocked(device);
}

bool UinputEventWriter::Write(InputDevice device, std::span<const InputEvent> events) {
  std::lock_guard lock(mutex_);
  if (!CreateLocked(device)) return false;
  libevdev_uinput* dev = devices_[static_cast<size_t>(device)];
  bool ok = true;
  for (const InputEvent& e : events) {
    // A failed event does not stop the loop, so the rest of the batch, including its closing
    // SYN_REPORT, is still attempted.
    if (libevdev_uinput_write_event(dev, e.type, e.code, e.value) != 0) ok = false;
  }
  return ok;
}

// Contacts held on the old device are unknown to the new one; TouchEncoder::RestartOnNewDevice
// announces them again.
void UinputEventWriter::Remake(InputDevice device, const std::vector<DisplayInfo>& displays) {
  std::lock_guard lock(mutex_);
  const size_t i = static_cast<size_t>(device);
  displays_[i] = displays;
  if (devices_[i]) libevdev_uinput_destroy(devices_[i]);
  // Must be cleared, or CreateLocked would take the destroyed device for a live one.
  devices_[i] = nullptr;
}

std::string UinputEventWriter::DeviceNode(InputDevice device) {
  std::lock_guard lock(mutex_);
  libevdev_uinput* dev = devices_[static_cast<size_t>(device)];
  const char* node = dev ? libevdev_uinput_get_devnode(dev) : nullptr;
  return node ? node : "";
}

void UinputEventWriter::Destroy() {
  std::lock_guard lock(mutex_);
  // Taken by reference so that the array entries themselves become null; a second call then does
  // nothing, and a later Write can create the devices again.
  for (libevdev_uinput*& dev : devices_) {
    if (dev) libevdev_uinput_destroy(dev);
    dev = nullptr;
  }
}

}  // namespace platform
