// The second check of a diagnosis: can the frame's bulk interface be opened?
//
// A bulk-only frame's own path, or for a HID frame the bulk interface of the next
// sibling of its interface node, is opened through the platform's bulk channel
// factory and closed again at once. A failed open gives a problem code:
//
//    0   the interface is held by another program (retrying may help)
//   28   the interface cannot be opened for lack of rights: the driver is not set up
//        for this user (on Linux the udev rule config/70-kavrel-touch.rules)
//   -1   no frame answers to the path (it went away, or no bulk back end exists)
//   any other  the channel's own error number (31: the device refused)
// A HID frame without a bulk sibling gives GetSiblingProblemCode of its node. The
// cause of a failed open is written to the report.
#pragma once

#include <cstdint>
#include <string>

namespace JY_ANE {

// The problem code of a bulk channel open error (platform/BulkChannel.h numbers).
int32_t BulkOpenProblemCode(uint32_t open_error);

// True when the bulk interface of the frame at `path` opens; else false with the
// problem code in `*code`.
bool TryOpenBulkDevice(const std::wstring& path, int32_t* code);

}  // namespace JY_ANE
