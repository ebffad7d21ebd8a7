// The record with which an open frame describes itself to the touch engine, and which
// the engine passes on to the tray program in its "GetHardwareProperty" message.
//
// Wire form (112 bytes, little-endian, no gaps):
//   0  int32  size (112)
//   4  uint16 width in mm     } exchanged for a frame turned a quarter
//   6  uint16 height in mm    }
//   8  char[16] serial text, NUL-terminated
//  24  int32  hardware-type word << 16 | firmware word
//  28  uint16 device string word
//  30  uint8  resolution byte
//  31  uint8  resolution mode
//  32  16 bytes of firmware information
//  48  char[64] product name, NUL-padded (a 64-character name fills it)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ScreenDescriptor {
  static constexpr size_t kWireSize = 112;
  static constexpr size_t kSerialSize = 16;
  static constexpr size_t kFirmwareInfoSize = 16;
  static constexpr size_t kProductSize = 64;

  int32_t size = static_cast<int32_t>(kWireSize);
  uint16_t width_mm = 0;
  uint16_t height_mm = 0;
  std::array<char, kSerialSize> serial{};
  int32_t hardware_version = 0;
  uint16_t device_string_word = 0;
  uint8_t resolution_byte = 0;
  uint8_t resolution_mode = 0;
  std::array<uint8_t, kFirmwareInfoSize> firmware_info{};
  std::array<char, kProductSize> product{};

  // Copies at most 15 bytes of `text` and keeps the NUL.
  void SetSerial(std::string_view text);
  // Copies at most 64 bytes of `text`; the rest stays NUL.
  void SetProduct(std::string_view text);
  // The serial text up to its NUL (at most 15 bytes).
  std::string SerialText() const;
  // The product text up to its first NUL (at most 64 bytes).
  std::string ProductText() const;

  std::array<uint8_t, kWireSize> ToBytes() const;
  // False when fewer than kWireSize bytes are given or the size word is not 112. The
  // serial always ends with a NUL in the result.
  static bool FromBytes(const uint8_t* bytes, size_t length, ScreenDescriptor* out);
};
