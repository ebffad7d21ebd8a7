// Two facts about the system's touch input that the native-touch check asks for.
// Nothing here throws; an unreadable udev answers false.
#pragma once

namespace platform {

// True when /dev/uhid can be opened for writing by this process (the virtual
// digitizer's node).
bool IsUhidWritable();

// True when the node /dev/uhid exists (the kernel's uhid module is loaded).
bool IsUhidPresent();

// True when udev lists an input device marked as a touch screen (a direct-touch
// device: property ID_INPUT_TOUCHSCREEN=1).
bool HasDirectTouchDevice();

}  // namespace platform
