// Format constants of the raw-data recordings, shared by the recorder and every
// reader of its files.
//
// This is obfuscation, not protection: it keeps the recordings from being opened
// by accident with an ordinary tool. The values are part of the file formats (a
// reader undoes exactly what the writer did) and are never logged or shown.
//   - A frame recording is a ZIP archive whose first kRecordMaskedBytes bytes are
//     combined with kRecordMaskByte by exclusive or (undo: the same operation).
//   - An exception dump (".jyg") is a gzip stream of text whose every byte was
//     increased by kRecordShiftOffset modulo 256 before compression (undo: subtract).
#pragma once

#include <cstddef>
#include <cstdint>

namespace device {

inline constexpr uint8_t kRecordMaskByte = 0xA7;
inline constexpr size_t kRecordMaskedBytes = 4;
inline constexpr uint8_t kRecordShiftOffset = 0x3D;
// The byte the ".jyd" log reader adds to every byte it reads: it undoes the shift, so
// the text of an exception dump, once out of its gzip stream, reads as a ".jyd" log.
inline constexpr uint8_t kJydByteOffset = static_cast<uint8_t>(256 - kRecordShiftOffset);
static_assert(static_cast<uint8_t>(kRecordShiftOffset + kJydByteOffset) == 0);

inline uint8_t ShiftRecordByte(uint8_t b) { return static_cast<uint8_t>(b + kRecordShiftOffset); }
inline uint8_t UnshiftRecordByte(uint8_t b) {
  return static_cast<uint8_t>(b - kRecordShiftOffset);
}
// Masks (or unmasks) the head of a frame recording in place; `size` may be short.
inline void MaskRecordHead(uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size && i < kRecordMaskedBytes; ++i) bytes[i] ^= kRecordMaskByte;
}

}  // namespace device
