/*
 * Opens a HID device, works out its version numbers and carries reports both ways. Open closes any
 * earlier device, stores the new one, starts the reader thread and then reads the attributes. The
 * reader passes input to the virtual OnInputReport, while senders write from their own threads.
 * They share the device through a shared_ptr copied under a mutex, and closing joins the reader
 * before the pointer is dropped.
 */
#include "unitprofile/UsbHid.h"

#include <cstring>

#include "platform/DeviceBackends.h"
#include "platform/Win32Error.h"
#include "platform/simframe/SimFrameEnvironment.h"

namespace unitprofile {
namespace {

// A hexadecimal number at `at` (as a C library scan: stops at the first other unit).
uint32_t HexAt(const std::u16string& s, size_t at) {
  uint32_t v = 0;
  // Eight digits fill 32 bits, so a longer run is cut there and cannot overflow the value.
  for (size_t i = at; i < s.size() && i < at + 8; ++i) {
    const char16_t c = s[i];
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    if (d < 0) break;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

CUsbHid::CUsbHid() = default;

CUsbHid::~CUsbHid() { Close(); }

std::shared_ptr<platform::HidDevice> CUsbHid::Device() const {
  // The lock covers only the copy. A caller's copy keeps the device alive during a long read or
  // write, even if Close drops the member meanwhile.
  std::lock_guard lock(device_mutex_);
  return device_;
}

bool CUsbHid::IsOpen() const { return Device() != nullptr; }

void CUsbHid::ParseVersionString(const std::u16string& text, uint16_t* version, uint16_t* minor) {
  std::u16string s(kStringUnits, u'\0');
  std::copy_n(text.begin(), std::min(text.size(), kStringUnits), s.begin());
  // The zeros stop HexAt at the end of each field. "16.2A.05" gives a = 0x16, b = 0x2A and c = 5,
  // so the version is 0x162A and the minor number 5.
  s[2] = s[5] = u'\0';
  const uint32_t a = HexAt(s, 0), b = HexAt(s, 3), c = HexAt(s, 6);
  *version = static_cast<uint16_t>(a * 256 + b);
  *minor = static_cast<uint16_t>(c);
}

uint32_t CUsbHid::Open(const std::wstring& path) {
  Close();
  simframe::InstallSimFrameFromEnvironment();
  uint32_t error = 0;
  std::unique_ptr<platform::HidDevice> device = platform::HidBackend()->Open(
      path, platform::HidAccess::kReadWrite, platform::HidShare::kShared, &error);
  if (!device) {
    // 0 means success to the caller, so a failure that set no number gets one here.
    if (error == 0) error = platform::kErrorFileNotFound;
    RecordError(error);
    return error;
  }
  {
    std::lock_guard lock(device_mutex_);
    device_ = std::move(device);
  }
  if (!StartReader()) {
    RecordError(platform::kErrorNotEnoughMemory);
    Close();
    return platform::kErrorNotEnoughMemory;
  }
  version_word_ = minor_number_ = release_number_ = 0;
  platform::HidAttributes attributes;
  if (Device()->GetAttributes(&attributes)) {
    release_number_ = attributes.version_number;
    // Below 0x200 the release number is itself the version word. From 0x200 on the version comes
    // from string 4, and both fields stay 0 if that string cannot be read.
    if (release_number_ < 0x200) {
      version_word_ = release_number_;
    } else {
      std::u16string version;
      if (ReadString(4, &version)) ParseVersionString(version, &version_word_, &minor_number_);
    }
  }
  return 0;
}

bool CUsbHid::StartReader() {
  if (reader_.Joinable()) return true;
  stop_ = false;
  return reader_.Start([this] { ReadLoop(); }, "unitprofile rd");
}

void CUsbHid::StopReader() {
  if (!reader_.Joinable()) return;
  // Set before the cancel, so that a read that returns because of it finds the flag and the loop
  // ends instead of reading again.
  stop_ = true;
  if (auto device = Device()) device->CancelRead();
  reader_.Join();
  stop_ = false;
}

void CUsbHid::Close() {
  StopReader();
  std::lock_guard lock(device_mutex_);
  device_.reset();
}

void CUsbHid::ReadLoop() {
  const auto device = Device();
  if (!device) return;
  while (!stop_) {
    uint8_t buffer[256] = {};
    uint32_t error = 0;
    const int n = device->Read(buffer, kReportBytes, &error);
    if (n < 0) {
      RecordError(error);
      return;
    }
    // Tested again after the read, so a report that arrives during a stop is not passed on.
    if (stop_ || n == 0) return;
    OnInputReport(buffer, static_cast<size_t>(n));
  }
}

uint32_t CUsbHid::SendReport(const uint8_t* report, uint32_t timeout_ms) {
  const auto device = Device();
  if (!device) {
    RecordError(platform::kErrorInvalidHandle);
    return platform::kErrorInvalidHandle;
  }
  const uint32_t result = device->Write(report, kReportBytes, timeout_ms);
  if (result != 0) RecordError(result);
  return result;
}

void CUsbHid::OnInputReport(const uint8_t*, size_t) {}

bool CUsbHid::ReadString(uint32_t index, std::u16string* text) {
  const auto device = Device();
  if (!device) return false;
  std::wstring wide;
  if (!device->GetIndexedString(index, &wide)) return false;
  text->clear();
  for (size_t i = 0; i < wide.size() && i < kStringUnits; ++i)
    text->push_back(static_cast<char16_t>(wide[i] & 0xFFFF));
  return true;
}

}  // namespace unitprofile
