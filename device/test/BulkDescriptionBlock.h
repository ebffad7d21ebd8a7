// The 540-byte bulk description block of a test frame with the fields every frame
// sets: layout 2, the LED counts, the axis counts (the block counts one more than
// there are), the firmware major (the hardware type's decimal digits) and the build.
// Everything else is zero; a test sets its own fields on top.
#pragma once

#include <cstdint>
#include <vector>

#include "device/base/ByteReader.h"

namespace descriptiontest {

inline std::vector<uint8_t> BulkDescriptionBlock(int lx, int ly, int x_axes, int y_axes, int major, int build) {
  std::vector<uint8_t> b(540, 0);
  b[4] = 2;
  device::PutLe16(&b[5], static_cast<uint16_t>(lx));
  device::PutLe16(&b[7], static_cast<uint16_t>(ly));
  b[9] = static_cast<uint8_t>(x_axes + 1);
  b[10] = static_cast<uint8_t>(y_axes + 1);
  device::PutLe16(&b[436], static_cast<uint16_t>(major));
  device::PutLe16(&b[438], static_cast<uint16_t>(build));
  return b;
}

}  // namespace descriptiontest
