/*
 * Answers questions about touch input by testing the uhid node with access and by searching udev's
 * input devices.
 */
#include "platform/TouchInputFacts.h"

#include <libudev.h>
#include <unistd.h>


#include "platform/LinuxDevices.h"

namespace platform {

// access judges by the real user id and opens nothing.
bool IsUhidWritable() { return access("/dev/uhid", W_OK) == 0; }

bool IsUhidPresent() { return access("/dev/uhid", F_OK) == 0; }

bool HasDirectTouchDevice() {
  linux_devices::UdevPtr u = linux_devices::NewUdev();
  if (!u) return false;
  udev_enumerate* enumerate = udev_enumerate_new(u.get());
  if (enumerate == nullptr) return false;
  udev_enumerate_add_match_subsystem(enumerate, "input");
  udev_enumerate_add_match_property(enumerate, "ID_INPUT_TOUCHSCREEN", "1");
  bool found = false;
  // A failed scan leaves the answer false; one list entry is enough for true.
  if (udev_enumerate_scan_devices(enumerate) >= 0) {
    found = udev_enumerate_get_list_entry(enumerate) != nullptr;
  }
  udev_enumerate_unref(enumerate);
  return found;
}

}  // namespace platform
