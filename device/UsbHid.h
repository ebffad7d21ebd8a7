// The HID side of one touch frame: its identity words, feature bytes and serial,
// the output mutex that serialises every call into the parser, and the first seven
// virtual slots of the screen contract (HID reports and device-interface events).
//
// Identity (see UsbKVScreen.h for every rule read from it):
//   hardware word  the HID version number; below 0x200 the frame is of the oldest kind
//   firmware word  high byte the hardware type (firmware major), low byte the minor, BCD
//   build word     BCD digits; the high nibble is a product-line digit
//   feature bytes  16 bytes, the first (F0) carries the tested feature bits
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

class CUsbHid {
 public:
  static constexpr size_t kFeatureByteCount = 16;
  static constexpr size_t kSerialChars = 16;

  CUsbHid() = default;
  virtual ~CUsbHid() = default;
  CUsbHid(const CUsbHid&) = delete;
  CUsbHid& operator=(const CUsbHid&) = delete;

  // Slots 0 to 6. The base does nothing.
  virtual void OnInputReport(const uint8_t* /*report*/, int /*length*/) {}
  virtual void OnHidDeviceArrival(const std::wstring& /*path*/) {}
  virtual void OnTouchDeviceArrival(const std::wstring& /*path*/) {}
  virtual void OnHidDeviceRemoval(const std::wstring& /*path*/) {}
  virtual void OnValueWords(const uint32_t* /*words*/, int /*byte_count*/) {}
  virtual void OnBulkInterfaceArrival(const std::wstring& /*path*/) {}
  virtual void OnBulkInterfaceRemoval(const std::wstring& /*path*/) {}

  uint16_t HardwareWord() const { return hardware_word_; }
  uint16_t FirmwareWord() const { return firmware_word_; }
  uint16_t BuildWord() const { return build_word_; }
  // The hardware type: the firmware word's high byte.
  uint8_t HardwareType() const { return static_cast<uint8_t>(firmware_word_ >> 8); }
  const std::array<uint8_t, kFeatureByteCount>& FeatureBytes() const { return feature_bytes_; }
  // The wide serial: up to its first NUL, at most 16 characters.
  std::wstring SerialText() const;
  const std::array<wchar_t, kSerialChars>& SerialField() const { return serial_; }

  // Identity as read from the frame's HID attributes and strings.
  void SetIdentity(uint16_t hardware_word, uint16_t firmware_word, uint16_t build_word);
  // Copies at most 16 bytes; the rest stay as they were.
  void SetFeatureBytes(std::span<const uint8_t> bytes);
  // Stores the first 16 characters of `serial`, zero-filled.
  void SetSerial(std::wstring_view serial);

  std::mutex& OutputMutex() { return output_mutex_; }

  // Whether a frame with these words keeps stored device data (and so reports
  // feature bytes): type 0x22 with build digits 007 or more, type 0x39 with a build
  // word of 4 or more, or type 0x24 and above except 0x25, 0x29, 0x30 and 0x39.
  static bool SupportsStoredDeviceData(uint16_t firmware_word, uint16_t build_word);

 protected:
  uint16_t hardware_word_ = 0;
  uint16_t firmware_word_ = 0;
  uint16_t build_word_ = 0;
  std::array<uint8_t, kFeatureByteCount> feature_bytes_{};
  std::array<wchar_t, kSerialChars> serial_{};
  std::mutex output_mutex_;
};
