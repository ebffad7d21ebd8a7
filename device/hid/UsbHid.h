// The HID connection of one touch frame (CUsbHid): opens the frame's HID interface
// exclusively by path, reads its identity from the HID attributes and strings, runs
// one reader thread that hands every 64-byte input report to OnInputReport, writes
// 64-byte command reports with pacing, and turns device arrival and removal events
// into the virtual slots below. The screen class chain derives from it; the tray
// program uses only its notification half.
//
// Identity (see UsbKVScreen.h for every rule read from it):
//   hardware word  the HID version number; below 0x200 the frame is of the oldest kind
//   firmware word  high byte the hardware type (firmware major), low byte the minor, BCD
//   build word     BCD digits; the high nibble is a product-line digit
//   feature bytes  16 bytes, the first (F0) carries the tested feature bits
//
// Threads: Open and Close belong to one controlling thread. The reader thread calls
// OnInputReport under the output mutex. WriteCommand may be called from any thread
// (64-byte writes one at a time under the command mutex). Device events arrive on the
// device watcher's thread (or any thread that calls HandleDeviceInterfaceEvent).
//
// Pacing: each input report sets the pacing event; a 64-byte command written within
// 100 ms of the previous one waits up to 100 ms for it. A writer that expects a reply
// passes hold pacing, so that its next command waits for that reply.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "device/base/TrackedMutex.h"
#include "platform/DeviceInterfaceClass.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace platform {
class HidDevice;
class DeviceWatcher;
}  // namespace platform

// A class of device interfaces as a GUID.
struct DeviceInterfaceGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
  friend bool operator==(const DeviceInterfaceGuid&, const DeviceInterfaceGuid&) = default;
};

// {4D1E55B2-F16F-11CF-88CB-001111000030}: HID interfaces.
inline constexpr DeviceInterfaceGuid kHidInterfaceClass{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// {07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}: interfaces that carry a HID frame's bulk data.
inline constexpr DeviceInterfaceGuid BulkDriverInterfaceClass{
    0x07243A85, 0xE5A0, 0x4CEC, {0x8A, 0x32, 0xEB, 0x3A, 0x1B, 0x30, 0xAD, 0xD8}};
// {59B36ABA-92D9-48EB-9579-228C13A032DF}: interfaces of bulk-only frames.
inline constexpr DeviceInterfaceGuid BulkDeviceInterfaceClass{
    0x59B36ABA, 0x92D9, 0x48EB, {0x95, 0x79, 0x22, 0x8C, 0x13, 0xA0, 0x32, 0xDF}};

// The interface class of a device watcher event as its GUID (kUsbDevice has none:
// all-zero).
DeviceInterfaceGuid GuidOfInterfaceClass(platform::DeviceInterfaceClass cls);

// Event types and the record kind of device-interface broadcasts.
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDeviceTypeDeviceInterface = 5;

// One device-interface broadcast: header (size, kind, reserved), class, name.
struct DeviceInterfaceBroadcast {
  uint32_t size = 0;
  uint32_t device_type = kDeviceTypeDeviceInterface;
  uint32_t reserved = 0;
  DeviceInterfaceGuid class_guid;
  std::wstring name;
};

class CUsbHid {
 public:
  static constexpr size_t kFeatureByteCount = 16;
  static constexpr size_t kSerialChars = 16;
  static constexpr size_t kDevicePathChars = 260;
  static constexpr size_t kOwnerBufferBytes = 1024;
  static constexpr size_t kReportBytes = 64;
  static constexpr uint32_t kPacingMs = 100;
  static constexpr uint32_t kReportWriteTimeoutMs = 2000;
  static constexpr uint32_t kByteWriteTimeoutMs = 10000;
  // The maker's vendor id and the product ids of its touch interfaces.
  static constexpr uint16_t kMakerVendorId = 0x7A3C;

  CUsbHid();
  // Closes. A derived class whose slots the device watcher may still call must call
  // UnregisterDeviceNotifications in its own destructor.
  virtual ~CUsbHid();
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
  // The open frame went away under the reader (its stream ended); called on the reader
  // thread after the handle is dropped. Nothing more comes from that handle.
  virtual void OnHidDeviceGone() {}

  // Opens the frame at `path` exclusively and starts the reader. Returns 0; on
  // failure the error number of the failed open (platform/Win32Error.h: 2 not found,
  // 5 denied, 32 held by another handle), or -1 for every later failure (no device
  // node, unreadable attributes or strings, a version string not of the form
  // "hh.hh.hh", no reader thread); a failed open leaves the object closed. Logged as
  // errors. Not re-entrant.
  int Open(const std::wstring& path);
  // Stops and joins the reader and releases the device. Returns 0; fine when closed.
  // Keeps the feature bytes and the device node.
  int Close();
  // True while the device handle is held (the reader drops it when the device goes).
  bool IsOpen() const;

  // Writes one command (at most 64 bytes are taken). Returns 0, or the error of a
  // write that failed or timed out (258; 1167 when the device has gone), which is
  // also stored as the last error; the device stays open. Without an open device
  // writes nothing and returns 0 (`written` not set). `pause_ms` > 0 sleeps after
  // the write.
  int WriteCommand(const uint8_t* bytes, int length, int* written, int pause_ms,
                   bool hold_pacing);

  // HID string 3 of the open device into `buffer` (`byte_length` bytes, at most 128
  // characters are copied and never more than fit; the caller zeroes the buffer).
  // Returns 1 when it was read, else 0; without an open device logs "get serial
  // string failed!\n".
  int ReadSerial(wchar_t* buffer, size_t byte_length);
  // The first 12 characters of HID string 3, NUL at index 12, the string's characters
  // 13 and 14 at indices 13 and 14 (index 15 untouched). Returns 1 when read, else 0;
  // without an open device logs "get device serial failed!\n".
  int ReadSerialPrefix(std::array<wchar_t, kSerialChars>* out);

  // Stores the notification ids, the usage filter of HID arrivals and the tag, and,
  // when `recipient` is not null, subscribes this object to the device watcher's HID
  // and bulk driver interface events: they then reach HandleDeviceInterfaceEvent on
  // the watcher's thread. A failed subscription shows "Can't register device
  // notification: " (or "... bulk device notification: ") with the caption "Error!";
  // the other subscription is still made. Returns 0. A second call replaces the
  // subscriptions.
  int RegisterDeviceNotifications(uint16_t vendor_id, uint16_t product_id, const void* recipient,
                                  uint16_t usage_page, uint16_t usage, uint32_t tag);
  // Ends the subscriptions; when it returns no watcher callback runs on this object.
  void UnregisterDeviceNotifications();
  // Passes arrivals (0x8000) and removals (0x8004) of device-interface records (kind
  // 5) to HandleDeviceInterfaceEvent; ignores the rest. Returns 0.
  int OnDeviceChange(uint32_t event_type, DeviceInterfaceBroadcast* header);
  // Classifies one arrival (0x8000) or removal (anything else) and calls the
  // matching slot on the calling thread. The record's name is not changed.
  void HandleDeviceInterfaceEvent(uint32_t event_type, DeviceInterfaceBroadcast* record);

  uint16_t HardwareWord() const { return hardware_word_; }
  uint16_t FirmwareWord() const { return firmware_word_; }
  uint16_t BuildWord() const { return build_word_; }
  // The hardware type: the firmware word's high byte.
  uint8_t HardwareType() const { return static_cast<uint8_t>(firmware_word_ >> 8); }
  const std::array<uint8_t, kFeatureByteCount>& FeatureBytes() const { return feature_bytes_; }
  // The wide serial: up to its first NUL, at most 16 characters.
  std::wstring SerialText() const;
  // The path of the last successful Open ("" when closed).
  std::wstring DevicePath() const;
  uint32_t DeviceNode() const { return device_node_; }
  uint32_t LastError() const { return last_error_.load(); }
  uint16_t NotificationVendorId() const { return notification_vendor_id_; }
  uint16_t NotificationProductId() const { return notification_product_id_; }
  uint32_t NotificationTag() const { return notification_tag_; }

  // Identity as read from the frame's HID attributes and strings.
  void SetIdentity(uint16_t hardware_word, uint16_t firmware_word, uint16_t build_word);
  // Copies at most 16 bytes; the rest stay as they were.
  void SetFeatureBytes(std::span<const uint8_t> bytes);
  // Stores the first 16 characters of `serial`, zero-filled.
  void SetSerial(std::wstring_view serial);

  device::TrackedMutex& OutputMutex() { return output_mutex_; }

  // Whether a frame with these words keeps stored device data (and so reports
  // feature bytes): type 0x22 with build digits 007 or more, type 0x39 with a build
  // word of 4 or more, or type 0x24 and above except 0x25, 0x29, 0x30 and 0x39.
  static bool SupportsStoredDeviceData(uint16_t firmware_word, uint16_t build_word);

  // Parses HID string 4 of the form "hh?hh?hh" (two hexadecimal digits, one
  // separator, ...): firmware word hh1 * 256 + hh2, build word hh3. False for any
  // other form.
  static bool ParseVersionString(std::wstring_view text, uint16_t* firmware_word,
                                 uint16_t* build_word);
  // Parses the first 32 characters of HID string 159 as 16 hexadecimal bytes. False
  // (output untouched) when they are not 32 hexadecimal digits.
  static bool ParseFeatureString(std::wstring_view text,
                                 std::array<uint8_t, kFeatureByteCount>* bytes);

  // Test hook: how a 64-byte write waits for the pacing event (default: the event's
  // own timed wait). Returns whether the event was set in time.
  using PacingWaiter = std::function<bool(platform::Event& pacing, uint32_t timeout_ms)>;
  void SetPacingWaiterForTesting(PacingWaiter waiter) { pacing_waiter_ = std::move(waiter); }

 protected:
  uint32_t owner_counter_ = 0;
  std::array<uint8_t, kOwnerBufferBytes> owner_buffer_{};

  // The version words: read by every model rule on every thread, rewritten by a
  // description that arrives on the bulk data thread.
  std::atomic<uint16_t> hardware_word_{0};
  std::atomic<uint16_t> firmware_word_{0};
  std::atomic<uint16_t> build_word_{0};
  std::array<uint8_t, kFeatureByteCount> feature_bytes_{};
  device::TrackedMutex output_mutex_;

 private:
  std::shared_ptr<platform::HidDevice> Device() const;
  void ReaderLoop();
  void DropDevice();
  int FailOpen(int result);
  bool ReadString(uint32_t index, std::wstring* text);

  uint16_t notification_product_id_ = 0;
  uint16_t notification_vendor_id_ = 0;
  uint32_t notification_tag_ = 0;
  const void* notification_recipient_ = nullptr;
  std::shared_ptr<platform::DeviceWatcher> watcher_;
  uint64_t hid_subscription_ = 0;
  uint64_t bulk_subscription_ = 0;
  std::mutex subscription_mutex_;

  std::atomic<uint32_t> last_error_{0};
  // The device handle; the reader drops it when the device goes, so it is guarded.
  mutable std::mutex device_mutex_;
  std::shared_ptr<platform::HidDevice> device_;
  std::atomic<bool> device_held_{false};
  uint32_t device_node_ = 0;
  platform::Event stop_event_;
  platform::Event pacing_event_;
  std::atomic<uint32_t> last_write_time_{0};
  platform::Thread reader_;
  std::atomic<bool> stop_flag_{false};
  uint16_t usage_page_filter_ = 0;
  uint16_t usage_filter_ = 0;
  mutable std::mutex path_mutex_;  // the path and the serial (SerialText, SetSerial)
  std::wstring device_path_;
  std::array<wchar_t, kSerialChars> serial_{};
  std::mutex command_mutex_;
  PacingWaiter pacing_waiter_;
};

// HID string 3 of a device the caller opened, as CUsbHid::ReadSerial. A null device
// gives 0 without a message.
int ReadHidInfoString(platform::HidDevice* device, wchar_t* buffer, size_t byte_length);

// The frame firmware scrambles the bytes of one input report kind; this undoes it:
// for each of `count` bytes, from the last to the first, dst[i] =
// ReportSubstitutionTable()[src[i]] (dst may equal src). See ReportSubstitution.h.
void SubstituteReportBytes(uint8_t* dst, const uint8_t* src, size_t count);
