// The device monitor as the hardware diagnosis uses it: one frame opened, its power
// report awaited, a frame sampling run, and the sampling's verdict received through
// the monitor's events.
//
// IScreenDoctor is what the diagnosis asks of that frame; ScreenDoctor is the real
// one (a UsbDevice), and tests give the diagnosis a scripted one.
//
// ScreenDoctor adds a power event (manual reset, set at every power report), the count
// of insufficient power reports, the progress and finished callbacks of a sampling,
// and the verdict as the PCB-state event brings it. The finished callback fires
// exactly once per sampling, from whichever of the recorder's completion and the
// verdict arrives second.
//
// Threads: OnDataRateState, OnRecordCompleted and ScreenDoctorEventCallback run on the
// device layer's threads; the diagnosis thread calls the rest. The flags and the count
// are atomics; the callbacks and the verdict are under the doctor's own mutex, a leaf
// taken after the monitor's sink mutex (the event callback runs under it) and never
// held while a callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gestures/base/ExternalValue.h"
#include "medic/CheckResult.h"
#include "medic/UsbDevice.h"
#include "platform/Event.h"

namespace platform {
class Clock;
class DynamicLibrary;
}  // namespace platform

namespace JY_ANE {

// Called with the recorded frame count for every frame-data event of a sampling.
using DoctorProgressCallback = void (*)(int32_t recorded, void* context);
// Called once both the recording and the verdict of a sampling have arrived.
using DoctorFinishedCallback = void (*)(void* context);

class IScreenDoctor {
 public:
  virtual ~IScreenDoctor() = default;

  // Loads the device parameter library (libUnitProfile.so in the program folder) and
  // makes its five exports the screen's device-parameter hooks (a missing export
  // stays null). False when the library cannot be loaded: the screen then works
  // without hooks.
  virtual bool LoadParameterLibrary() = 0;
  // UsbDevice::Open: 0, or the open's error code.
  virtual int Open(const std::wstring& path) = 0;
  virtual void ReadProperties() = 0;
  virtual int32_t PollState() = 0;
  virtual bool SupportsPowerReport() const = 0;
  virtual platform::Event& PowerEvent() = 0;
  virtual int32_t LowPowerReports() const = 0;
  virtual void ClearLowPowerReports() = 0;
  // Before a sampling: registers the doctor's event callback with the monitor,
  // clears the low-power count and both flags, sets the verdict's state to 5 and
  // installs the two callbacks (null ones are skipped).
  virtual void PrepareSampling(DoctorProgressCallback progress, void* progress_context,
                               DoctorFinishedCallback finished, void* finished_context) = 0;
  virtual bool StartFrameSampling(int32_t frames) = 0;
  virtual void CancelFrameSampling() = 0;
  virtual bool VerdictReceived() const = 0;
  virtual CheckResult Verdict() const = 0;
  // Re-measures the frame's reference light (the reset of the touch data); true when
  // done or not needed.
  virtual bool MeasureMaxLight() = 0;
  // Closes the frame (UsbDevice::OnDeviceDisconnected).
  virtual int OnDeviceDisconnected() = 0;
  // Set (manual reset) by every failed bulk read of the frame; the diagnosis resets it.
  virtual platform::Event& ReadFailedEvent() = 0;
  // Whether the last failed read said the frame has gone (the monitor's state 3).
  virtual bool FrameGone() const = 0;
};

class ScreenDoctor : public UsbDevice, public IScreenDoctor {
 public:
  // "UnitProfile.dll" as this platform names it.
  static std::string ParameterLibraryFileName();

  explicit ScreenDoctor(platform::Clock* clock = nullptr);
  // Cancels the sampling, wakes a power wait, closes the frame, clears the hooks and
  // only then unloads the parameter library.
  ~ScreenDoctor() override;

  bool LoadParameterLibrary() override;
  int Open(const std::wstring& path) override { return UsbDevice::Open(path); }
  void ReadProperties() override { UsbDevice::ReadProperties(); }
  int32_t PollState() override { return UsbDevice::PollState(); }
  bool SupportsPowerReport() const override { return UsbDevice::SupportsPowerReport(); }
  platform::Event& PowerEvent() override { return power_event_; }
  int32_t LowPowerReports() const override { return low_power_reports_.load(); }
  void ClearLowPowerReports() override { low_power_reports_.store(0); }
  void PrepareSampling(DoctorProgressCallback progress, void* progress_context,
                       DoctorFinishedCallback finished, void* finished_context) override;
  bool StartFrameSampling(int32_t frames) override { return UsbDevice::StartFrameSampling(frames); }
  void CancelFrameSampling() override { UsbDevice::CancelFrameSampling(); }
  bool VerdictReceived() const override { return verdict_received_.load(); }
  CheckResult Verdict() const override;
  bool MeasureMaxLight() override { return UsbDevice::MeasureMaxLight(); }
  int OnDeviceDisconnected() override { return UsbDevice::OnDeviceDisconnected(); }
  platform::Event& ReadFailedEvent() override { return read_failed_event_; }
  bool FrameGone() const override { return UsbDevice::CurrentState() == kDevicePlugout; }

  // The monitor's slots: the power report (then the power event; a value outside 0..3
  // is no report and neither counts nor sets it), and the recorder's completion (then
  // the finished callback when the verdict is in).
  void OnDataRateState(int state) override;
  void OnRecordCompleted(const std::string& serial) override;
  // The monitor's accounting, then the read-failed event for a failed read.
  void OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error) override;

  bool RecordingCompleted() const { return recording_completed_.load(); }
  bool ParameterLibraryLoaded() const { return library_ != nullptr; }

 private:
  friend void ScreenDoctorEventCallback(int32_t code, const JY_KV_Service::ExternalArray& values,
                                        void* user_data);
  void OnProgress();
  void OnVerdict(const CheckResult& verdict);
  // Calls the finished callback when both conditions hold and it has not fired yet.
  void FinishIfComplete();

  platform::Event power_event_{platform::Event::Mode::kManualReset};
  platform::Event read_failed_event_{platform::Event::Mode::kManualReset};
  std::atomic<int32_t> low_power_reports_{0};
  std::atomic<bool> recording_completed_{false};
  std::atomic<bool> verdict_received_{false};
  std::atomic<bool> finished_fired_{false};

  mutable std::mutex mutex_;  // the callbacks, their contexts and the verdict
  DoctorProgressCallback progress_ = nullptr;
  void* progress_context_ = nullptr;
  DoctorFinishedCallback finished_ = nullptr;
  void* finished_context_ = nullptr;
  CheckResult verdict_;

  std::unique_ptr<platform::DynamicLibrary> library_;
};

// The event callback a ScreenDoctor registers with itself as the user data: frame
// data (code 2, also the completion event) calls the progress callback with the
// recorded count; the PCB state (code 4) stores the verdict (a list without four
// integers after the serial is logged and ignored); other codes are ignored.
void ScreenDoctorEventCallback(int32_t code, const JY_KV_Service::ExternalArray& values,
                               void* user_data);

}  // namespace JY_ANE
