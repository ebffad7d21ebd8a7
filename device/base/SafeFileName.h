// The one way a frame's serial text becomes part of a file name.
//
// Serial texts come from the frame (HID strings, description records) and are not
// trusted: before one names a file under Reserved, Report or log it must pass here.
// A safe piece holds only ASCII letters, digits, '-' and '_', and is 1 to
// kMaxSafeFileNameLength characters long. An unsafe serial names no file: the result
// is empty and the caller must not build a path from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

inline constexpr size_t kMaxSafeFileNameLength = 64;

// The serial text up to its first NUL (serials are kept in fixed, NUL-filled fields)
// when that text is a safe file-name piece; otherwise "" (nothing is repaired or
// dropped silently: one bad character makes the whole serial unusable as a name).
std::string SafeFileNamePiece(std::string_view serial);
// The same for a wide serial; a character outside ASCII makes it unsafe.
std::string SafeFileNamePiece(std::wstring_view serial);

// True when `piece` is already a safe file-name piece (no NUL allowed).
bool IsSafeFileNamePiece(std::string_view piece);

}  // namespace device
