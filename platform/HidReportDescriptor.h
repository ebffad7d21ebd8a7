// Reads the top-level collections out of a HID report descriptor: one entry per
// collection opened at depth 0, with the usage page and usage that precede it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/HidDevice.h"

namespace platform {

// False (output cleared) when the descriptor is cut inside an item, closes a
// collection it never opened, or leaves one open; every item is read within `size`.
bool ParseTopLevelCollections(const uint8_t* descriptor, size_t size, std::vector<HidCaps>* out);

}  // namespace platform
