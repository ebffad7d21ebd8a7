// Little-endian field access for device records. Callers check lengths first.
#pragma once

#include <cstdint>
#include <string>

namespace device {

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Logs a device-layer error: "[ERROR]:" then the formatted text (at most 1023 bytes).
void LogDeviceError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a device-layer error: "[ERROR]:" then `text` as it is.
void LogDeviceErrorText(const std::string& text);

// Logs a device-layer error: "[ERROR]:" then `format` with `detail` for its one "%s".
void LogDeviceErrorDetail(const char* format, const std::string& detail);

}  // namespace device
