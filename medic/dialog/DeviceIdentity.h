// A frame's record for the diagnostics dialog's lists, read from its interface path.
//
// The dialog names a frame's words as the compatibility check reads them: its
// hardware-type word is the word the device layer calls the firmware word (high byte
// the hardware type, low byte the firmware minor), and its firmware word is the
// device layer's build word.
#pragma once

#include <string>

namespace JY_ANE {

struct DeviceRecord;

// Fills `out` (path, serial, the two words and the 16 feature bytes, zero for a
// frame that reports none, as a bulk-only one). False, with `out` untouched, when the
// identity cannot be read.
bool ReadDeviceRecordByPath(const std::wstring& path, DeviceRecord* out);

}  // namespace JY_ANE
