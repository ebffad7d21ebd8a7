// The service's frame feed: while no program claims the frame, the service opens it
// through the screen factory (the parser screen), binds a digitizer to it (the first
// virtual digitizer, else the frame's own digitizer interface, else none) and passes
// every touch event to that digitizer, on newer systems through the edge swipe assist
// (touchsvc/EdgeAssist.h), each input frame leaving as one or more renumbered frames.
//
// It also keeps the frame's size and fixed values for the virtual digitizer in HKLM
// "Software\Ondrel\VDevice" ("Param1".."Param4"), filters the host's device events,
// asks for a reopen after a bulk read failure, and primes the frame's HID interfaces.
//
// Without a virtual digitizer (no /dev/uhid, or KAVREL_SYSTEM_INPUT=off) and without a
// digitizer interface of its own, the frame stays open and its events are dropped.
//
// Threads:
//   worker        OpenServiceScreen, CloseServiceScreen, ListServiceTouchDevices,
//                 PrimeTouchInterfaces, SetCalibrationTable, the bulk-read callback's
//                 registration
//   control       FilterDeviceEvent (keeps no state); RunHidPass (ServiceMain, before
//                 the worker starts)
//   frame         OnServiceTouchEvent (processing thread: the edge assist and the frame
//                 numbering are its alone), OnScreenDescriptor
//   notification  OnBulkReadNotification (any posting thread)
// screenOpen and reopenRequested are atomics; openSerial is under serial_mutex_; the
// frame size is held in atomics by the edge assist.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/ScreenDescriptor.h"
#include "gestures/digitizer/OpenedScreen.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "touchsvc/EdgeAssist.h"
#include "touchsvc/ServiceParts.h"

namespace touchsvc {

inline constexpr char kSetupStateKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\State";
inline constexpr int32_t kBulkReadCategory = 260;

// Registry value types of WriteMachineRegistryValue.
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

// Reads the text value `value` of HKLM `key` (at most 254 bytes are kept). kOk with
// `text` set, else the failure (text untouched).
platform::RegistryResult ReadMachineRegistryString(const std::string& key, const std::string& value,
                                                   std::string* text);
// Creates or opens HKLM `key` and sets `value`: kRegDword takes 4 little-endian bytes,
// kRegBinary any bytes; other types and short DWORD data give kBadData.
platform::RegistryResult WriteMachineRegistryValue(const std::string& key, const std::string& value,
                                                   uint32_t type, const uint8_t* data, size_t size);

// True when the setup state "ImageState" was read and is not "IMAGE_STATE_COMPLETE"
// (letter case ignored); false when it cannot be read.
bool IsWindowsSetupInProgress();
// True when the path is a touch interface of the maker for any of its touch product ids.
bool IsTouchProductPath(const std::wstring& path);

// "Param1"/"Param2": a side in hundredths of an inch.
uint32_t HundredthsOfInch(int32_t millimetres);

// The HID pass's reach into the device layer (tests replace it).
struct HidPassHooks {
  std::function<std::vector<std::wstring>()> list_touch_hid;   // default: ListTouchHidDevices
  std::function<bool(const std::wstring&)> is_touch_product;   // default: IsTouchProductPath
  std::function<void(const std::wstring&)> prime;              // default: PrimeDeviceStrings
};

struct ServiceFeedSetup {
  // Null: a factory of the feed's own that makes parser screens.
  JY_KV_Service::IScreenFactory* factory = nullptr;
  bool windows8_or_later = true;
  // Null: the process's current clock (read when the feed is made).
  const platform::Clock* clock = nullptr;
  // Below 0: the primary display, read once now.
  int64_t display_width = -1;
  int64_t display_height = -1;
  // Empty: the system's digitizer calibration tool test.
  std::function<bool()> calibration_tool_running;
  // Null: the process's notification centre.
  NotificationCenter* notifications = nullptr;
  HidPassHooks hid_pass;
};

class ServiceFeed : public IServiceFeed {
 public:
  explicit ServiceFeed(ServiceFeedSetup setup = {});
  // Closes the frame and leaves the notification centre.
  ~ServiceFeed() override;
  ServiceFeed(const ServiceFeed&) = delete;
  ServiceFeed& operator=(const ServiceFeed&) = delete;

  // 0 opened (or a "ZR" frame left closed), 4 already open, 5 no device could be
  // opened, 7 no screen object, 8 no touch device present.
  int OpenServiceScreen() override;
  void CloseServiceScreen() override;
  bool IsScreenOpen() const override { return screen_open_.load(); }
  bool ReopenRequested() const override { return reopen_requested_.load(); }
  size_t ListServiceTouchDevices() override { return ListServiceTouchDevicePaths().size(); }
  void PrimeTouchInterfaces() override;
  void RunHidPass() override { PrimeTouchInterfaces(); }
  std::optional<int32_t> FilterDeviceEvent(uint32_t event_type, const platform::ServiceDeviceEvent* event) override {
    return HandleDeviceEvent(event_type, event);
  }
  void AddBulkReadCallback() override;
  void RemoveBulkReadCallback() override;
  void SetCalibrationTable(const std::array<double, 16>& table) override { calibration_ = table; }

  // The touch HID interfaces (0x7A3C/0x0001, usage 0x8C/1), then the bulk devices.
  static std::vector<std::wstring> ListServiceTouchDevicePaths();
  // The event code to queue for a device event: 0 open, 1 close, or nothing.
  static std::optional<int32_t> HandleDeviceEvent(uint32_t event_type, const platform::ServiceDeviceEvent* event);

  // The screen's touch callback.
  void OnServiceTouchEvent(const TouchPointData& event);
  // The screen's descriptor callback (null: nothing).
  void OnScreenDescriptor(const ScreenDescriptor* descriptor);
  void OnBulkReadNotification(const NotifyMessage& message);

  std::string OpenSerial() const;
  int32_t ScreenWidthMm() const { return edge_.ScreenWidthMm(); }
  int32_t ScreenHeightMm() const { return edge_.ScreenHeightMm(); }
  // The digitizer bound to the open screen (worker thread; tests).
  std::shared_ptr<IDigitizerDevice> Digitizer() const { return digitizer_; }
  uint32_t EmittedFrames() const { return emitted_frames_.load(); }
  const EdgeAssist& Edge() const { return edge_; }
  // Tests and benchmarks: where the frame counter stands.
  void SetEmittedFramesForTesting(uint32_t count) { emitted_frames_.store(count); }

 private:
  static void TouchThunk(const TouchPointData& event, void* context);
  static void DescriptorThunk(const ScreenDescriptor& descriptor, void* owner);
  static void NotificationThunk(const NotifyMessage& message, void* context);
  void BindDigitizer();
  void ApplyCalibration();

  std::unique_ptr<JY_KV_Service::IScreenFactory> own_factory_;
  JY_KV_Service::IScreenFactory* factory_;
  const bool windows8_or_later_;
  NotificationCenter* notifications_;
  HidPassHooks hid_pass_;
  bool callback_added_ = false;

  // The frame state (worker).
  std::unique_ptr<JY_KV_Service::IOpenedScreen> screen_;
  std::shared_ptr<IDigitizerDevice> digitizer_;
  std::atomic<bool> screen_open_{false};
  std::atomic<bool> reopen_requested_{false};
  std::array<double, 16> calibration_{};
  bool bad_calibration_said_ = false;
  mutable std::mutex serial_mutex_;  // guards open_serial_
  std::string open_serial_;

  // The processing thread's.
  EdgeAssist edge_;
  std::atomic<uint32_t> emitted_frames_{0};  // wraps
  uint32_t frame_value_ = 0;
  std::vector<std::vector<TouchPointData>> frames_;  // reused from frame to frame
};

}  // namespace touchsvc
