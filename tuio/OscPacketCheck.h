// Structural checks of OSC 1.0 datagrams, made before the OSC library reads them.
//
// The library trusts the sizes it finds in a packet: an element size of -4 makes it
// loop for ever and a blob size beyond the packet makes it read far past it. So a
// receiver checks every bundle and message here first and drops what fails.
//
// Both functions return nullptr when the bytes are well formed, else a short text
// naming the fault (a static string). Neither reads outside [data, data + size).
#pragma once

#include <cstddef>

namespace TUIO {

// A bundle nested this deep inside the datagram's bundle is refused.
inline constexpr int kMaxOscBundleNesting = 8;

// The frame of one bundle: a multiple of 4 bytes, "#bundle" with its NUL, the 8-byte
// time tag, then elements that each have a size word, a size above 0 that is a
// multiple of 4 and that fits in what is left. The elements' contents are not
// looked at (check each with CheckOscMessage or, for a nested bundle, again here).
const char* CheckOscBundleFrame(const char* data, size_t size);

// One message: a multiple of 4 bytes; the address (beginning with '/') and the
// type-tag string (beginning with ',') each ended by a NUL and padded with NULs
// inside the message; only known type tags, balanced array brackets; every
// argument (numbers, padded strings, blobs with their size word) inside the message.
const char* CheckOscMessage(const char* data, size_t size);

}  // namespace TUIO
