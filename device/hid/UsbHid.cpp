/*
 * Opens a HID device for exclusive use, reads its identity strings, and then exchanges reports
 * with it. Open starts a reader thread that hands input reports to OnInputReport under
 * output_mutex_, while WriteCommand sends commands from the caller's thread, paced through
 * pacing_event_, which the reader also signals. Close stops the reader; the device pointer is
 * shared, so a call in progress keeps its own copy alive. Separately, device arrivals and removals
 * come in through a watcher or OnDeviceChange, meet in HandleDeviceInterfaceEvent and go out to
 * the arrival and removal handlers.
 */
#include "device/hid/UsbHid.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "device/base/ByteReader.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/protocol/FrameModel.h"
#include "device/protocol/ReportSubstitution.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/DeviceBackends.h"
#include "platform/HidDevice.h"
#include "platform/Text.h"
#include "platform/Win32Error.h"

namespace {

using device::LogDeviceError;

std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Two hexadecimal digits at `text[at]`, or -1.
int HexPair(std::wstring_view text, size_t at) {
  // The length is checked before either character is read. In "2F" the digits 2 and 15 give 2 * 16
  // + 15 = 47.
  if (at + 2 > text.size()) return -1;
  const int hi = HexDigit(text[at]);
  const int lo = HexDigit(text[at + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The characters a fixed area of `area_bytes` (two bytes a character, NUL-ended)
// can hold of `text`.
std::wstring FitArea(const std::wstring& text, size_t area_bytes) {
  // One character is kept back for the NUL: 128 bytes hold 63 characters, 256 hold 127. The area
  // must be at least 2 bytes, or the unsigned subtraction wraps round.
  const size_t chars = area_bytes / 2 - 1;
  std::wstring out = text.substr(0, std::min(text.size(), chars));
  const size_t nul = out.find(L'\0');
  if (nul != std::wstring::npos) out.resize(nul);
  return out;
}

}  // namespace

DeviceInterfaceGuid GuidOfInterfaceClass(platform::DeviceInterfaceClass cls) {
  switch (cls) {
    case platform::DeviceInterfaceClass::kHid: return kHidInterfaceClass;
    case platform::DeviceInterfaceClass::kBulkDriver: return BulkDriverInterfaceClass;
    case platform::DeviceInterfaceClass::kBulkDevice: return BulkDeviceInterfaceClass;
    case platform::DeviceInterfaceClass::kUsbDevice: return DeviceInterfaceGuid{};
  }
  return DeviceInterfaceGuid{};
}

CUsbHid::CUsbHid() = default;

CUsbHid::~CUsbHid() {
  // Goes first, because the subscribed callbacks hold this object and could otherwise report a
  // device to it while it closes.
  UnregisterDeviceNotifications();
  Close();
}

std::wstring CUsbHid::SerialText() const {
  std::lock_guard lock(path_mutex_);
  // serial_ has no NUL when all kSerialChars are used, so the count is bounded by the array length
  // as well.
  size_t n = 0;
  while (n < kSerialChars && serial_[n] != 0) ++n;
  return std::wstring(serial_.data(), n);
}

std::wstring CUsbHid::DevicePath() const {
  std::lock_guard lock(path_mutex_);
  return device_path_;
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
  std::lock_guard lock(path_mutex_);
  serial_.fill(0);
  std::copy_n(serial.begin(), std::min(serial.size(), kSerialChars), serial_.begin());
}

bool CUsbHid::SupportsStoredDeviceData(uint16_t firmware_word, uint16_t build_word) {
  return device::FrameModel(firmware_word, build_word).SupportsStoredDeviceData();
}

// "01.0A.05" gives the firmware word 1 * 256 + 10 = 266 (0x010A) and the build word 5. Characters
// after the eighth are ignored, and neither output is written on failure.
bool CUsbHid::ParseVersionString(std::wstring_view text, uint16_t* firmware_word,
                                 uint16_t* build_word) {
  const int aa = HexPair(text, 0);
  const int bb = HexPair(text, 3);
  const int cc = HexPair(text, 6);
  // The indexing is in range only because cc >= 0, tested first, proves at least eight characters.
  // A separator may be any character but NUL.
  if (aa < 0 || bb < 0 || cc < 0 || text[2] == 0 || text[5] == 0) return false;
  *firmware_word = static_cast<uint16_t>(aa * 256 + bb);
  *build_word = static_cast<uint16_t>(cc);
  return true;
}

bool CUsbHid::ParseFeatureString(std::wstring_view text,
                                 std::array<uint8_t, kFeatureByteCount>* bytes) {
  // Parsed into a local array, so a bad digit half-way leaves the caller's bytes untouched.
  std::array<uint8_t, kFeatureByteCount> parsed{};
  for (size_t i = 0; i < kFeatureByteCount; ++i) {
    const int v = HexPair(text, 2 * i);
    if (v < 0) return false;
    parsed[i] = static_cast<uint8_t>(v);
  }
  *bytes = parsed;
  return true;
}

// Hands out a shared copy, so callers do their I/O without device_mutex_ and the device outlives a
// DropDevice in the meantime.
std::shared_ptr<platform::HidDevice> CUsbHid::Device() const {
  std::lock_guard lock(device_mutex_);
  return device_;
}

bool CUsbHid::IsOpen() const { return device_held_.load(); }

void CUsbHid::DropDevice() {
  std::shared_ptr<platform::HidDevice> dropped;
  {
    std::lock_guard lock(device_mutex_);
    dropped = std::move(device_);
    device_held_ = false;
  }
  // The handle closes here, outside the lock.
}

bool CUsbHid::ReadString(uint32_t index, std::wstring* text) {
  auto device = Device();
  return device && device->GetIndexedString(index, text);
}

int CUsbHid::FailOpen(int result) {
  Close();
  return result;
}

int CUsbHid::Open(const std::wstring& path) {
  {
    std::lock_guard lock(path_mutex_);
    device_path_.clear();
    serial_.fill(0);
  }

  uint32_t error = 0;
  std::unique_ptr<platform::HidDevice> opened = platform::HidBackend()->Open(
      path, platform::HidAccess::kReadWrite, platform::HidShare::kExclusive, &error);
  if (!opened) {
    // Zero means success to the caller, so a failure without a code gets a general one.
    if (error == 0) error = platform::kErrorGenFailure;
    last_error_ = error;
    LogDeviceError("open device failed:%d!\n", static_cast<int>(error));
    return static_cast<int>(error);
  }
  {
    std::lock_guard lock(device_mutex_);
    device_ = std::move(opened);
    device_held_ = true;
  }

  device_node_ = device::GetParentDevInst(path);
  if (device_node_ == 0) {
    LogDeviceError("GetDevInstFromPath failed:%s\n", Narrow(path).c_str());
    return FailOpen(-1);
  }

  stop_event_.Reset();
  last_write_time_ = platform::NowMs();
  // Signalled from the start, so a first command sent within kPacingMs of the time just stored
  // need not wait.
  pacing_event_.Set();

  platform::HidAttributes attributes;
  if (!Device()->GetAttributes(&attributes)) {
    LogDeviceError("get attributes failed!\n");
    LogDeviceError("GetAttributes failed:%s\n", Narrow(path).c_str());
    return FailOpen(-1);
  }
  hardware_word_ = attributes.version_number;

  // Below 0x200 the version number itself is the firmware word: 0x0105 gives firmware 0x0105 and
  // build 0, and string 4 is not read.
  if (attributes.version_number < 0x200) {
    firmware_word_ = attributes.version_number;
    build_word_ = 0;
  } else {
    std::wstring version;
    if (!ReadString(4, &version)) {
      LogDeviceError("HidD_GetIndexedString 4 failed:%s\n", Narrow(path).c_str());
      return FailOpen(-1);
    }
    version = FitArea(version, 128);
    uint16_t firmware = 0, build = 0;
    if (!ParseVersionString(version, &firmware, &build)) {
      LogDeviceError("version string 4 \"%s\" is not of the form hh.hh.hh (device fault):%s\n",
               Narrow(version).c_str(), Narrow(path).c_str());
      return FailOpen(-1);
    }
    firmware_word_ = firmware;
    build_word_ = build;
  }

  std::wstring serial;
  if (!ReadString(3, &serial)) {
    LogDeviceError("GetSerialString failed:%s\n", Narrow(path).c_str());
    return FailOpen(-1);
  }
  SetSerial(FitArea(serial, 256));

  if (SupportsStoredDeviceData(firmware_word_, build_word_)) {
    std::wstring features;
    // Feature bytes are optional: a failed read passes silently, a malformed string is logged, and
    // in both cases feature_bytes_ keeps its contents and the open goes on.
    if (ReadString(159, &features) && !ParseFeatureString(FitArea(features, 128), &feature_bytes_)) {
      LogDeviceError("feature string 159 is not 32 hexadecimal digits (device fault):%s\n",
               Narrow(path).c_str());
    }
  }

  if (reader_.Joinable() && !reader_.IsRunning()) reader_.Join();  // ended when the device went
  if (!reader_.Joinable()) {
    stop_flag_ = false;
    if (!reader_.Start([this] { ReaderLoop(); }, "hid reader")) {
      last_error_ = platform::kErrorNotEnoughMemory;
      LogDeviceError("create threadProc thread failed!\n");
      LogDeviceError("startListener failed!\n");
      return FailOpen(-1);
    }
  }

  {
    std::lock_guard lock(path_mutex_);
    device_path_ = path.substr(0, kDevicePathChars - 1);
  }
  last_error_ = 0;
  return 0;
}

void CUsbHid::ReaderLoop() {
  auto device = Device();
  if (!device) return;
  while (!stop_flag_) {
    uint8_t buffer[256] = {};
    uint32_t error = 0;
    const int n = device->Read(buffer, kReportBytes, &error);
    if (n < 0) {
      // Cancelled by Close, or the read failed.
      last_error_ = error;
      return;
    }
    // A read that completes releases a command waiting for its turn in WriteCommand.
    pacing_event_.Set();
    if (stop_flag_) return;
    // Only a zero-length read counts as the device having gone. The handle is dropped before
    // OnHidDeviceGone, so IsOpen is already false there; the call runs on this thread, which Close
    // would have to join.
    if (n == 0) {
      ErrorLogImpl::Instance().Write("HID device gone, handle closed\n");
      DropDevice();
      OnHidDeviceGone();
      return;
    }
    std::lock_guard lock(output_mutex_);
    OnInputReport(buffer, n);
  }
}

int CUsbHid::Close() {
  if (reader_.Joinable()) {
    // Set before the cancel, so that a read which completes with data at that moment also leads
    // the reader out.
    stop_flag_ = true;
    stop_event_.Set();
    if (auto device = Device()) device->CancelRead();
    reader_.Join();
    stop_flag_ = false;
  }
  stop_event_.Reset();
  pacing_event_.Reset();
  last_error_ = 0;
  DropDevice();
  owner_counter_ = 0;
  hardware_word_ = 0;
  firmware_word_ = 0;
  build_word_ = 0;
  {
    std::lock_guard lock(path_mutex_);
    device_path_.clear();
    serial_.fill(0);
  }
  return 0;
}

int CUsbHid::WriteCommand(const uint8_t* bytes, int length, int* written, int pause_ms,
                          bool hold_pacing) {
  auto device = Device();
  if (!device || length < 0) return 0;

  if (hardware_word_ < 0x200) {
    for (int i = 0; i < length; ++i) {
      // This form sends one byte per report, behind a leading 1: A0 03 goes out as 01 A0 and 01
      // 03. When the second write fails, *written is 1.
      const uint8_t report[2] = {1, bytes[i]};
      const uint32_t error = device->Write(report, sizeof(report), kByteWriteTimeoutMs);
      if (error != 0) {
        last_error_ = error;
        if (written) *written = i;
        return static_cast<int>(error);
      }
    }
    if (written) *written = length;
    return 0;
  }

  std::lock_guard lock(command_mutex_);
  uint8_t report[kReportBytes] = {};
  // Shorter commands are padded with zeros and longer ones cut. The copy also means that the
  // change of the first byte below does not reach the caller's array.
  std::copy_n(bytes, std::min<size_t>(static_cast<size_t>(length), kReportBytes), report);
  if (report[0] == 0x55) report[0] = 0x11;

  // After a gap of kPacingMs or more the command goes at once. Sooner than that it waits for
  // pacing_event_, through pacing_waiter_ when one is set, with kPacingMs as the limit.
  if (platform::ElapsedMs(platform::NowMs(), last_write_time_) >= kPacingMs) {
    pacing_event_.Reset();
  } else if (pacing_waiter_) {
    pacing_waiter_(pacing_event_, kPacingMs);
  } else {
    pacing_event_.Wait(kPacingMs);
  }

  const uint32_t error = device->Write(report, kReportBytes, kReportWriteTimeoutMs);
  if (error != 0) {
    last_error_ = error;
    LogDeviceError("write usb command timeout\n");
    return static_cast<int>(error);
  }
  if (pause_ms > 0) platform::SleepMs(static_cast<uint32_t>(pause_ms));
  // Taken after the pause, so the pacing interval counts from its end; command_mutex_ is still
  // held, so other commands of this form queue behind the pause.
  last_write_time_ = platform::NowMs();
  // With hold_pacing the event is left for the reader to set when the next report arrives.
  if (!hold_pacing) pacing_event_.Set();
  if (written) *written = length;
  return 0;
}

int ReadHidInfoString(platform::HidDevice* device, wchar_t* buffer, size_t byte_length) {
  if (!device) return 0;
  std::wstring text;
  if (!device->GetIndexedString(3, &text)) return 0;
  text = FitArea(text, 256);
  const size_t room = byte_length / sizeof(wchar_t);
  // No NUL is added and the rest of the buffer is untouched, so a caller that needs one has to
  // clear the buffer beforehand. byte_length counts bytes: with two-byte characters, 32 gives room
  // for 16.
  std::copy_n(text.begin(), std::min(text.size(), room), buffer);
  return 1;
}

int CUsbHid::ReadSerial(wchar_t* buffer, size_t byte_length) {
  auto device = Device();
  if (!device) {
    LogDeviceError("get serial string failed!\n");
    return 0;
  }
  return ReadHidInfoString(device.get(), buffer, byte_length);
}

int CUsbHid::ReadSerialPrefix(std::array<wchar_t, kSerialChars>* out) {
  auto device = Device();
  if (!device) {
    LogDeviceError("get device serial failed!\n");
    return 0;
  }
  std::wstring text;
  if (!device->GetIndexedString(3, &text)) return 0;
  text = FitArea(text, 128);
  text.resize(15, L'\0');
  // Read as NUL-ended text the result has at most 12 characters, though elements 13 and 14 keep
  // what was copied.
  std::copy_n(text.begin(), 15, out->begin());
  (*out)[12] = 0;
  return 1;
}

int CUsbHid::RegisterDeviceNotifications(uint16_t vendor_id, uint16_t product_id,
                                         const void* recipient, uint16_t usage_page,
                                         uint16_t usage, uint32_t tag) {
  notification_vendor_id_ = vendor_id;
  notification_product_id_ = product_id;
  notification_recipient_ = recipient;
  usage_page_filter_ = usage_page;
  usage_filter_ = usage;
  notification_tag_ = tag;
  // Without a recipient the ids and usage filters are stored, and existing subscriptions stay as
  // they are.
  if (!recipient) return 0;

  UnregisterDeviceNotifications();
  auto watcher = platform::WatcherBackend();
  auto forward = [this](const platform::DeviceEvent& event) {
    DeviceInterfaceBroadcast record;
    record.class_guid = GuidOfInterfaceClass(event.interface_class);
    record.name = event.path;
    // For a path of 10 characters this is 28 + 2 * 11 = 50, counting the NUL.
    record.size = static_cast<uint32_t>(28 + 2 * (event.path.size() + 1));
    HandleDeviceInterfaceEvent(
        event.kind == platform::DeviceEventKind::kArrival ? kDeviceArrival : kDeviceRemoveComplete,
        &record);
  };
  std::lock_guard lock(subscription_mutex_);
  watcher_ = watcher;
  hid_subscription_ = watcher->Subscribe(platform::DeviceInterfaceClass::kHid, forward, nullptr);
  if (hid_subscription_ == 0) {
    platform::ShowAlert("Error!", "Can't register device notification: ");
  }
  bulk_subscription_ =
      watcher->Subscribe(platform::DeviceInterfaceClass::kBulkDriver, forward, nullptr);
  if (bulk_subscription_ == 0) {
    platform::ShowAlert("Error!", "Can't register bulk device notification: ");
  }
  return 0;
}

void CUsbHid::UnregisterDeviceNotifications() {
  std::lock_guard lock(subscription_mutex_);
  if (!watcher_) return;
  if (hid_subscription_) watcher_->Unsubscribe(hid_subscription_);
  if (bulk_subscription_) watcher_->Unsubscribe(bulk_subscription_);
  hid_subscription_ = bulk_subscription_ = 0;
  watcher_.reset();
}

int CUsbHid::OnDeviceChange(uint32_t event_type, DeviceInterfaceBroadcast* header) {
  if (header && (event_type == kDeviceArrival || event_type == kDeviceRemoveComplete) &&
      header->device_type == kDeviceTypeDeviceInterface) {
    HandleDeviceInterfaceEvent(event_type, header);
  }
  return 0;
}

void CUsbHid::HandleDeviceInterfaceEvent(uint32_t event_type, DeviceInterfaceBroadcast* record) {
  if (!record) return;
  const bool arrival = event_type == kDeviceArrival;
  const std::wstring& name = record->name;

  if (record->class_guid == kHidInterfaceClass) {
    if (!arrival) {
      // HID removals are passed on unfiltered; the usage and product tests apply to arrivals.
      OnHidDeviceRemoval(name);
      return;
    }
    if (device::HidPathHasUsage(name, usage_page_filter_, usage_filter_)) {
      OnHidDeviceArrival(name);
      owner_buffer_.fill(0);
    }
    // Independent of the usage test, so one arrival can reach both handlers; the break keeps it to
    // one touch call per path.
    for (uint16_t product : device::kTouchProductIds) {
      if (device::IsTouchInterfacePath(kMakerVendorId, product, name)) {
        OnTouchDeviceArrival(name);
        break;
      }
    }
    return;
  }

  if (record->class_guid == BulkDriverInterfaceClass) {
    if (!arrival) {
      OnBulkInterfaceRemoval(name);
      return;
    }
    // The interface's serial is the USB serial string of its device, cut to the
    // 16 characters a serial field holds.
    std::wstring serial;
    if (!platform::TopologyBackend()->ReadUsbString(name, 3, &serial)) return;
    serial = FitArea(serial, 2 * (kSerialChars + 1));
    if (serial == SerialText()) OnBulkInterfaceArrival(name);
    return;
  }

  if (record->class_guid == BulkDeviceInterfaceClass) {
    if (!device::IsBulkDevicePath(name)) return;
    if (arrival) {
      OnHidDeviceArrival(name);
    } else {
      OnHidDeviceRemoval(name);
    }
  }
}

void SubstituteReportBytes(uint8_t* dst, const uint8_t* src, size_t count) {
  const auto& table = device::ReportSubstitutionTable();
  // Runs from the end backwards, so dst may overlap src from above: with dst = src + 1, src[2] is
  // read before the write to dst[1] replaces it.
  for (size_t i = count; i-- > 0;) dst[i] = table[src[i]];
}
