// The library's own small HID class: opens a frame's command interface through the
// platform's HID back end (read/write, shared), reads its 64-byte input reports on
// a reader thread and sends 64-byte output reports. Independent of the device
// layer's class of the same name.
//
// Error contract: Open and SendReport return 0 or a number of platform/Win32Error.h
// (also kept as LastError()); nothing throws. The reader thread is owned by the
// object: StopReader (and the destructor) cancel the pending read and join it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/HidDevice.h"
#include "platform/Thread.h"
#include "unitprofile/UnitProfileSettings.h"

namespace unitprofile {

inline constexpr size_t kReportBytes = 64;
// HID strings are read as at most 64 UTF-16 units (a 128-byte buffer).
inline constexpr size_t kStringUnits = 64;

class CUsbHid {
 public:
  CUsbHid();
  virtual ~CUsbHid();
  CUsbHid(const CUsbHid&) = delete;
  CUsbHid& operator=(const CUsbHid&) = delete;

  // Opens `path`, starts the reader and reads the version word and minor number.
  // 0 or an error (the object is then closed).
  uint32_t Open(const std::wstring& path);
  bool StartReader();
  // Cancels the pending read and joins the reader.
  void StopReader();
  // Stops the reader and closes the device.
  void Close();
  bool IsOpen() const;

  // One 64-byte output report. 0 or an error (kErrorInvalidHandle when closed).
  uint32_t SendReport(const uint8_t* report, uint32_t timeout_ms);

  // The three virtual operations: input reports, and two hooks nothing calls.
  virtual void OnInputReport(const uint8_t* report, size_t length);
  virtual void OnHookA(intptr_t) {}
  virtual void OnHookB(intptr_t) {}

  // HID string `index`, cut to 64 units. False when it cannot be read.
  bool ReadString(uint32_t index, std::u16string* text);

  uint16_t ReleaseNumber() const { return release_number_; }
  uint16_t VersionWord() const { return version_word_; }
  uint16_t MinorNumber() const { return minor_number_; }
  uint16_t HardwareType() const { return static_cast<uint16_t>(version_word_ & 0xFF00); }
  uint32_t LastError() const { return last_error_.load(); }
  const Timeouts& GetTimeouts() const { return timeouts_; }
  void SetTimeouts(const Timeouts& t) { timeouts_ = t; }

  // Parses string 4's version fields as Open does: units 2 and 5 end the fields.
  static void ParseVersionString(const std::u16string& text, uint16_t* version, uint16_t* minor);

 protected:
  std::shared_ptr<platform::HidDevice> Device() const;
  void ReadLoop();
  void RecordError(uint32_t error) { last_error_ = error; }

  Timeouts timeouts_;

 private:
  mutable std::mutex device_mutex_;
  std::shared_ptr<platform::HidDevice> device_;
  platform::Thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> last_error_{0};
  uint16_t release_number_ = 0;
  uint16_t version_word_ = 0;
  uint16_t minor_number_ = 0;
};

}  // namespace unitprofile
