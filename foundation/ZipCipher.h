// The traditional PKWARE encryption of ZIP entries: three 32-bit keys started from a
// password and stepped with every plain byte. The archive writer encrypts with it and
// the reader decrypts with it.
#pragma once

#include <cstdint>
#include <string_view>

class ZipCipher {
 public:
  ZipCipher() { Reset({}); }
  explicit ZipCipher(std::string_view password) { Reset(password); }

  // Starts the keys anew from `password` (0x12345678, 0x23456789, 0x34567890, then
  // one step per password byte).
  void Reset(std::string_view password);

  // One byte each way; both step the keys with the plain byte.
  uint8_t Encrypt(uint8_t plain) {
    const uint8_t cipher = plain ^ StreamByte();
    Step(plain);
    return cipher;
  }
  uint8_t Decrypt(uint8_t cipher) {
    const uint8_t plain = cipher ^ StreamByte();
    Step(plain);
    return plain;
  }

 private:
  void Step(uint8_t plain);
  uint8_t StreamByte() const {
    const uint32_t t = (keys_[2] & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }

  uint32_t keys_[3] = {};
};
