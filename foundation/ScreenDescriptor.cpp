/*
 * Converts a screen descriptor between its struct and its 112-byte wire record, and fills and
 * reads its two fixed-size text fields. ToBytes and FromBytes use the same byte offsets, so a
 * field moved in one must be moved in the other. The serial keeps room for a closing NUL while the
 * product text may fill its whole array, so both are read back with a bounded length.
 */
#include "foundation/ScreenDescriptor.h"

#include <algorithm>
#include <cstring>

#include "foundation/LittleEndian.h"

namespace {

// Low byte first whatever the machine's byte order: 0x0170 is stored as 70 01.
void DescriptorPut16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t DescriptorGet16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

void ScreenDescriptor::SetSerial(std::string_view text) {
  serial.fill('\0');
  std::memcpy(serial.data(), text.data(), std::min(text.size(), kSerialSize - 1));
}

void ScreenDescriptor::SetProduct(std::string_view text) {
  product.fill('\0');
  std::memcpy(product.data(), text.data(), std::min(text.size(), kProductSize));
}

std::string ScreenDescriptor::SerialText() const {
  return std::string(serial.data(), strnlen(serial.data(), kSerialSize));
}

std::string ScreenDescriptor::ProductText() const {
  // A 64-character product has no NUL, so the array size must end the scan.
  return std::string(product.data(), strnlen(product.data(), kProductSize));
}

std::array<uint8_t, ScreenDescriptor::kWireSize> ScreenDescriptor::ToBytes() const {
  std::array<uint8_t, kWireSize> out{};
  PutLeInt32(&out[0], size);
  DescriptorPut16(&out[4], width_mm);
  DescriptorPut16(&out[6], height_mm);
  std::memcpy(&out[8], serial.data(), kSerialSize);
  PutLeInt32(&out[24], hardware_version);
  DescriptorPut16(&out[28], device_string_word);
  out[30] = resolution_byte;
  out[31] = resolution_mode;
  std::memcpy(&out[32], firmware_info.data(), kFirmwareInfoSize);
  std::memcpy(&out[48], product.data(), kProductSize);
  return out;
}

bool ScreenDescriptor::FromBytes(const uint8_t* bytes, size_t length, ScreenDescriptor* out) {
  // Every check comes before the first write, so *out is untouched when this returns false.
  if (bytes == nullptr || out == nullptr || length < kWireSize ||
      LeInt32(bytes) != static_cast<int32_t>(kWireSize)) {
    return false;
  }
  // `size` keeps its default of 112, which the check above has just matched.
  ScreenDescriptor d;
  d.width_mm = DescriptorGet16(bytes + 4);
  d.height_mm = DescriptorGet16(bytes + 6);
  std::memcpy(d.serial.data(), bytes + 8, kSerialSize);
  d.serial[kSerialSize - 1] = '\0';
  d.hardware_version = LeInt32(bytes + 24);
  d.device_string_word = DescriptorGet16(bytes + 28);
  d.resolution_byte = bytes[30];
  d.resolution_mode = bytes[31];
  std::memcpy(d.firmware_info.data(), bytes + 32, kFirmwareInfoSize);
  std::memcpy(d.product.data(), bytes + 48, kProductSize);
  *out = d;
  return true;
}
