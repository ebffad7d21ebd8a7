/*
 * Three chained keys are stepped in order with each plain byte: the new key 0 feeds key 1, whose
 * top byte feeds key 2.
 */
#include "foundation/ZipCipher.h"

#include "foundation/Crc32.h"

void ZipCipher::Reset(std::string_view password) {
  keys_[0] = 0x12345678u;
  keys_[1] = 0x23456789u;
  keys_[2] = 0x34567890u;
  for (char c : password) Step(static_cast<uint8_t>(c));
}

void ZipCipher::Step(uint8_t plain) {
  keys_[0] = Crc32Step(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = Crc32Step(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}
