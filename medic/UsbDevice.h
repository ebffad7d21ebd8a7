// One touch frame as the diagnostics code watches it: the recording screen with a
// state of its own, the admission checks a frame passes before it may be sampled,
// three kinds of sampling request (a frame sampling that ends in a verdict, live
// sampling, the periodic USB-state report), read-failure accounting, and a report
// log line for everything that happens to the frame. It parses no touches: it hands
// measurements to one registered event callback as lists of values (every list
// starts with the frame's serial number).
//
// Device state (DeviceState), by event:
//   state          Open ok   checks pass   read fails (22/1167 | other)   close / no handle
//   0 init         1         -             3 | 4                          4
//   1 openning     1         2             3 | 4                          4
//   2 working      1         -             3 | 4                          4
//   3 plugout      1         -             3 | 4                          4
//   4 closed       1         -             3 | 4                          4
// A failed Open leaves the state as it was.
//
// Admission (CheckStep), advanced only by PollState while the state is 1; a step
// that completes falls through to the next in the same call:
//   1 getting_property  description arrived: firmware refused -> 3, serial refused
//                       -> 2, else -> 4
//   4 openning_bulk     bulk handle open: power wait starts -> 5 (power taken as
//                       reported and sufficient when the frame reports none)
//   5 checking_power    sufficient report -> 0 (state 2); insufficient report, or
//                       none within the power wait limit -> 6
//   0 ok                state 2
//   2, 3, 6             final: the state stays 1 until the frame is closed
//
// Events (code: list after the serial number):
//   2  JY_FRAME_DATA    the LED text of one frame ("" when the frame holds fewer
//                       values than the properties promise), or "Completion" when a
//                       sampling's recording has been saved
//   3  JY_CANCEL_FRAME  nothing (a running frame sampling was cancelled, also by the
//                       frame's removal: the serial is the frame's as it was open)
//   4  JY_PCB_STATE     the verdict: state, side, axis, number
//   8  JY_USB_STATE     window failures, window reads, total failures, total reads
//   10 JY_AXIS_DATA     X count, Y count, the X values, the Y values
// The callback runs on a device thread (the caller's for the cancel event) with the
// sink's mutex held and, for frame events, the request's mutex: it may only copy
// values, queue them or set an event; it must not call back into the device.
//
// Locks, in order (after the screen's output mutex, see device/screen/UsbKVScreen.h,
// which the HID reader holds when it hands a frame to RecordRawData):
//   0. the control mutex: taken by user threads only (Open, OnDeviceDisconnected, the
//      request switches), before the output mutex; it serialises the starts and
//      stops, which send device commands and start recordings with no other mutex
//      of this class held (a start decides under the request mutex, sends, then sets
//      the flag under it again);
//   1. the frame-request mutex, the axis-request mutex or the USB-state mutex (never
//      one of them while another is held);
//   2. the frame-data mutex (the sink's properties and LED tables, the current
//      properties);
//   3. the sink's mutex (the callback);
//   4. the result mutex, then the state mutex.
// The recorder's mutexes (UsbKVScreenWithLog) are taken under any of these, and the
// recorder takes none of them while it holds its own, so a callback may read
// RecordedCount. The read counters live under the USB-state mutex; the power flags
// are atomics.
//
// Time comes from the clock given to the constructor (the process clock when none).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/screen/UsbKVScreenWithLog.h"
#include "medic/AxisDataAnalyser.h"
#include "medic/CheckResult.h"
#include "medic/DeviceEventSink.h"
#include "medic/DeviceProperties.h"

namespace platform {
class Clock;
}  // namespace platform

namespace JY_ANE {

// The device's own state; texts as the extension reports them.
enum DeviceState : int32_t {
  kDeviceInit = 0,      // "init"
  kDeviceOpenning = 1,  // "openning"
  kDeviceWorking = 2,   // "working"
  kDevicePlugout = 3,   // "plugout"
  kDeviceClosed = 4,    // "closed"
};

// The position in the admission checks; texts as reported.
enum CheckStep : int32_t {
  kStepOk = 0,                    // "ok"
  kStepGettingProperty = 1,       // "getting_property"
  kStepSnIncompatible = 2,        // "sn_incompatible"
  kStepFirmwareIncompatible = 3,  // "firmware_incompatible"
  kStepOpenningBulk = 4,          // "openning_bulk"
  kStepCheckingPower = 5,         // "checking_power"
  kStepPowerFailed = 6,           // "power_failed"
};

// The texts above; a value outside the table gives "".
const char* DeviceStateText(int32_t state);
const char* CheckStepText(int32_t step);

inline constexpr int32_t kCancelFrameEvent = 3;
inline constexpr int32_t kPcbStateEvent = 4;
inline constexpr int32_t kUsbStateEvent = 8;
inline constexpr int32_t kAxisDataEvent = 10;

class UsbDevice : public UsbKVScreenWithLog {
 public:
  static constexpr uint32_t kUsbStatePeriodMs = 2000;
  static constexpr uint32_t kPowerWaitLimitMs = 15000;
  static constexpr uint32_t kRepowerPauseMs = 100;
  // "[Readfailed]" lines of one run of the same error: the first this many, then one
  // every kReadFailLineEvery failures (with the count).
  static constexpr int32_t kReadFailLines = 100;
  static constexpr int32_t kReadFailLineEvery = 1000;
  // Read errors that mean the frame has gone (state 3); any other gives state 4.
  static constexpr int kErrorDeviceGone = 22;
  static constexpr int kErrorDeviceNotConnected = 1167;
  // The longest frame sampling (StartFrameSampling refuses more, and less than 1).
  static constexpr int32_t kMaxSamplingFrames = 100000;

  // `clock` (not owned) must outlive the device; null reads the process clock.
  explicit UsbDevice(platform::Clock* clock = nullptr);
  // OnDeviceDisconnected, then the properties and the analyser are freed, the
  // device-parameter hooks cleared and the last check result set to 5.
  ~UsbDevice() override;

  // Stores the callback and its user data (under the sink's mutex); null silences the
  // device. Set it before any request.
  void SetEventCallback(DeviceEventCallback callback, void* user_data);

  // Opens the frame (UsbKVScreenWithLog::OpenDevice). Returns 0, or the open's error
  // code, which is also written to the report (the state is then unchanged). On
  // success: the report's connection lines and the current device, the description
  // asked for (unless the open does so itself), check step 1, mode value 1, state 1,
  // and one PollState.
  int Open(const std::wstring& path);
  // Writes the disconnection line, closes the frame, cancels a frame sampling and
  // sets state 4. When PollState already gives 4 it writes nothing but still closes
  // the screen's sides (a frame held after a failed read, a bulk side retrying its
  // open) and cancels a sampling. Returns 0.
  // Also run by the destructor.
  int OnDeviceDisconnected();
  // Advances the admission checks as far as they can go now and returns the state;
  // gives 4 (and sets it) when neither the HID side nor the bulk side is open.
  int32_t PollState();
  // Sets the state; returns the previous one.
  int32_t SetState(int32_t state);

  // Starts a frame sampling of `frames` frames (frames 31 to frames + 30 of a
  // recording saved as Report/<serial>.jyg, the first 30 skipped); its end raises the
  // verdict. False when PollState does not give 2 (or `frames` is outside 1 to
  // kMaxSamplingFrames, reported); true otherwise, also when a sampling already runs
  // (it is left alone). Frames of the re-power types are re-powered first when the
  // last verdict was 2 or 3. A serial that is not a safe file name
  // samples without saving a file (SamplingFilePath is then "").
  bool StartFrameSampling(int32_t frames);
  // Ends a running sampling with the cancel event; in every case drops the running
  // recording (no file, no completion event).
  void CancelFrameSampling();
  bool IsFrameSampling() const { return frame_request_.load(); }
  // The file the last sampling records into ("" before, or for an unsafe serial).
  std::string SamplingFilePath() const;

  // Live sampling (frame-data events of every frame, axis-data events): false unless
  // PollState gives 2; true at once when it runs already; else re-powers frames of
  // the re-power types, sends 11 BC, sizes the frame buffers and starts.
  bool StartLiveSampling();
  void StopLiveSampling();
  bool IsLiveSampling() const { return axis_request_.load(); }
  // The USB-state report: starts only in state 2 (false otherwise), clearing the
  // window counters first; its first event comes once more than kUsbStatePeriodMs
  // have passed since the start, then at most once per period (checked at each read
  // result).
  bool StartUsbStateReport();
  void StopUsbStateReport();
  bool IsUsbStateReporting() const { return usb_state_report_.load(); }

  // Report lines: the current device (serial and firmware text, then the USB tree),
  // the USB tree of a device path, and the current state with the read failures.
  void LogCurrentDevice();
  static void LogUsbTree(const std::wstring& path);
  void LogCurrentState();

  // Whether the frame reports its power state (the device layer's rule, with the
  // frame's protocol level).
  bool SupportsPowerReport() const;
  // The re-power types: 0x03 to 0x07, 0x10, 0x12, 0x13, 0x14, 0x18, 0x22, 0x29, 0x39,
  // and 0x09 or 0x11 with a firmware word below 0x1000.
  bool IsRepowerType() const;

  // Read without advancing anything.
  int32_t CurrentState() const;
  int32_t CurrentCheckStep() const;
  int32_t LastCheckResult() const;
  bool PowerReported() const { return power_reported_.load(); }
  bool PowerSufficient() const { return power_sufficient_.load(); }
  // A copy of the record OnHardwareProperties built last (default before).
  DeviceProperties CurrentProperties() const;
  // The power wait of the admission (kPowerWaitLimitMs by default).
  void SetPowerWaitLimitMs(uint32_t ms) { power_wait_limit_ms_.store(ms); }

  // ---- Slots of the screen chain ----
  // Per accepted frame: feeds the recorder and the requests.
  void RecordRawData(const uint8_t* frame, int length) override;
  // 0 and 3 sufficient, 1 and 2 insufficient, above 3 unchanged; power reported.
  void OnDataRateState(int state) override;
  // Read-failure accounting and the USB-state report.
  void OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error) override;
  // Axis-data events while live sampling runs.
  void ProcessAxisValues(const AxisScanBlock* blocks, int count) override;
  // Rebuilds the current properties and hands them to the sink.
  void OnHardwareProperties(const ::DeviceProperties& properties) override;
  // The sampling's recording was saved: the completion event.
  void OnRecordCompleted(const std::string& serial) override;

 protected:
  DeviceEventSink& Sink() { return sink_; }
  uint32_t Now() const;
  // The serial as the report writes it.
  std::string SerialForReport() const;

 private:
  // The admission steps (state mutex held).
  void AdvanceChecks();
  bool AnySideOpen();
  // Control mutex held; the cancel event carries `serial`.
  void CancelLocked(const std::string& serial);
  void Repower();
  // The verdict of the frames analysed (frame-request mutex held).
  void RaiseVerdict(const std::string& serial);
  // UnpackFrame, with zeros for the LED values of types 0x19, 0x24, 0x28, 0x31, 0x33
  // and 0x35.
  bool UnpackHandedOn(const uint8_t* frame, int length, std::vector<int>* leds,
                      std::vector<int>* levels);
  void RaiseFrameData(const std::string& serial, const std::vector<int>& leds,
                      const std::vector<int>& levels);
  bool ZeroLedValues() const;
  std::string OpenedPathText() const;

  platform::Clock* clock_;

  std::mutex control_mutex_;

  mutable std::mutex state_mutex_;
  int32_t device_state_ = kDeviceInit;
  int32_t check_step_ = kStepGettingProperty;

  // The frame request, its recording end and path, the analyser and the frame buffers.
  mutable std::mutex frame_mutex_;
  std::atomic<bool> frame_request_{false};
  int32_t recording_end_ = 0;
  std::string sampling_path_;
  std::unique_ptr<AxisDataAnalyser> analyser_;
  std::vector<int> frame_leds_, frame_levels_;

  std::mutex axis_mutex_;
  std::atomic<bool> axis_request_{false};
  std::vector<int> live_leds_, live_levels_;

  mutable std::mutex usb_mutex_;
  std::atomic<bool> usb_state_report_{false};

  mutable std::mutex result_mutex_;
  int32_t last_check_result_ = kCheckUnknown;

  // The sink's properties and tables, the current properties.
  mutable std::mutex data_mutex_;
  DeviceEventSink sink_;
  std::unique_ptr<DeviceProperties> current_properties_;

  // Read accounting (USB-state mutex).
  int32_t last_read_error_ = 0;
  int32_t same_error_count_ = 0;
  uint32_t last_usb_state_time_ = 0;
  int32_t window_reads_ = 0, window_failures_ = 0;
  int32_t total_reads_ = 0, total_failures_ = 0;
  std::string last_error_time_;

  // Power (the wait start under the state mutex).
  uint32_t power_wait_start_ = 0;
  std::atomic<uint32_t> power_wait_limit_ms_{kPowerWaitLimitMs};
  std::atomic<bool> power_reported_{false};
  std::atomic<bool> power_sufficient_{false};

  device::RateLimitedError bad_power_value_;
  device::RateLimitedError bad_axis_block_;
};

}  // namespace JY_ANE
