/*
 * Keeps a touch frame's identity words, feature bytes and serial, and answers questions from them.
 * The serial field has no terminator when all its characters are used, so reading stops at its end
 * too.
 */
#include "device/UsbHid.h"

#include <algorithm>

std::wstring CUsbHid::SerialText() const {
  size_t n = 0;
  while (n < kSerialChars && serial_[n] != 0) ++n;
  return std::wstring(serial_.data(), n);
}

void CUsbHid::SetIdentity(uint16_t hardware_word, uint16_t firmware_word, uint16_t build_word) {
  hardware_word_ = hardware_word;
  firmware_word_ = firmware_word;
  build_word_ = build_word;
}

void CUsbHid::SetFeatureBytes(std::span<const uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), kFeatureByteCount), feature_bytes_.begin());
}

void CUsbHid::SetSerial(std::wstring_view serial) {
  // Cleared first so that a shorter serial leaves no tail of the previous one.
  serial_.fill(0);
  std::copy_n(serial.begin(), std::min(serial.size(), kSerialChars), serial_.begin());
}

bool CUsbHid::SupportsStoredDeviceData(uint16_t firmware_word, uint16_t build_word) {
  const unsigned m = firmware_word >> 8;
  // The mask drops the product-line digit: 0x6007 is tested as 0x007 and passes.
  if (m == 0x22) return (build_word & 0x0FFF) >= 0x07;
  if (m == 0x39) return build_word >= 0x0004;
  return m >= 0x24 && m != 0x25 && m != 0x29 && m != 0x30;
}
