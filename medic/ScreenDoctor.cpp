/*
 * Turns the device layer's reports into what a diagnosis waits for: a power event, a read-failed
 * event, progress calls and one finished call per sampling. PrepareSampling resets the state of
 * the last run and installs the callbacks, so it has to come before the sampling starts. Recorder
 * completion and verdict then arrive independently; each raises its flag and checks whether the
 * other is there. Callbacks and verdict are shared under one mutex, flags and counts are atomics.
 */
#include "medic/ScreenDoctor.h"

#include "device/base/RateLimitedError.h"
#include "device/protocol/DeviceParamBlocks.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

namespace JY_ANE {

namespace {

device::RateLimitedError g_bad_verdict;
device::RateLimitedError g_missing_export;

}  // namespace

std::string ScreenDoctor::ParameterLibraryFileName() {
  return platform::LibraryFileName("UnitProfile.dll");
}

ScreenDoctor::ScreenDoctor(platform::Clock* clock) : UsbDevice(clock) {}

ScreenDoctor::~ScreenDoctor() {
  UsbDevice::CancelFrameSampling();
  low_power_reports_.store(0);
  power_event_.Set();
  UsbDevice::OnDeviceDisconnected();
  // The event is set once more so that a waiter that reset it while the frame was closing is woken
  // too.
  power_event_.Set();
  // The hooks point into the library: nothing may reach them once it is gone.
  SetDeviceParamHooks(DeviceParamHooks{});
  library_.reset();
}

bool ScreenDoctor::LoadParameterLibrary() {
  if (library_) return true;
  std::string error;
  library_ = platform::DynamicLibrary::Open(platform::ProgramDir() + ParameterLibraryFileName(), &error);
  if (!library_) return false;
  DeviceParamHooks hooks;
  hooks.query_by_path = library_->Function<DeviceParamHooks::QueryByPath>("QueryDeviceParamByPathW");
  hooks.open = library_->Function<DeviceParamHooks::OpenByPath>("OpenDeviceByPathW");
  hooks.close = library_->Function<DeviceParamHooks::CloseHandle>("CloseDevice");
  hooks.query_param = library_->Function<DeviceParamHooks::QueryParam>("QueryDeviceParam");
  hooks.query_user_param =
      library_->Function<DeviceParamHooks::QueryUserParam>("QueryDeviceUserParam");
  if (!hooks.query_by_path || !hooks.open || !hooks.close || !hooks.query_param ||
      !hooks.query_user_param) {
    // Only logged: the exports that were found are still installed and the load counts as
    // successful.
    g_missing_export.Log("[ERROR] the device parameter library %s lacks some of its exports",
                         library_->Path().c_str());
  }
  SetDeviceParamHooks(hooks);
  return true;
}

void ScreenDoctor::PrepareSampling(DoctorProgressCallback progress, void* progress_context,
                                   DoctorFinishedCallback finished, void* finished_context) {
  SetEventCallback(&ScreenDoctorEventCallback, this);
  low_power_reports_.store(0);
  recording_completed_.store(false);
  verdict_received_.store(false);
  finished_fired_.store(false);
  std::lock_guard lock(mutex_);
  // Just the state is reset; the other verdict fields keep their old values until the next verdict
  // arrives.
  verdict_.state = kCheckUnknown;
  progress_ = progress;
  progress_context_ = progress_context;
  finished_ = finished;
  finished_context_ = finished_context;
}

CheckResult ScreenDoctor::Verdict() const {
  std::lock_guard lock(mutex_);
  return verdict_;
}

void ScreenDoctor::OnDataRateState(int state) {
  UsbDevice::OnDataRateState(state);
  // A value outside 0..3 is no power report: it neither counts nor ends a wait.
  if (state < 0 || state > 3) return;
  // Counted before the event is set, so a woken waiter sees the new count. Reports 1, 2, 3 leave
  // the count at 2, and each of them sets the event.
  if (state == 1 || state == 2) low_power_reports_.fetch_add(1);
  power_event_.Set();
}

void ScreenDoctor::OnRecordCompleted(const std::string& serial) {
  UsbDevice::OnRecordCompleted(serial);
  recording_completed_.store(true);
  FinishIfComplete();
}

void ScreenDoctor::OnBulkReadResult(bool ok, const uint8_t* buffer, int size, int error) {
  UsbDevice::OnBulkReadResult(ok, buffer, size, error);
  if (!ok) read_failed_event_.Set();
}

void ScreenDoctor::OnProgress() {
  DoctorProgressCallback progress;
  void* context;
  {
    std::lock_guard lock(mutex_);
    progress = progress_;
    context = progress_context_;
  }
  // Called from copies after the lock is released: a callback that asks for Verdict() would
  // otherwise lock the same mutex twice.
  if (progress) progress(RecordedCount(), context);
}

void ScreenDoctor::OnVerdict(const CheckResult& verdict) {
  {
    std::lock_guard lock(mutex_);
    verdict_ = verdict;
  }
  // The flag follows the stored verdict, so whoever sees it set, the finished callback included,
  // reads the new values.
  verdict_received_.store(true);
  FinishIfComplete();
}

void ScreenDoctor::FinishIfComplete() {
  if (!recording_completed_.load() || !verdict_received_.load()) return;
  // Both threads may find both flags set when completion and verdict arrive together. The exchange
  // lets one through: the first caller gets false and goes on, the second gets true and returns.
  if (finished_fired_.exchange(true)) return;
  DoctorFinishedCallback finished;
  void* context;
  {
    std::lock_guard lock(mutex_);
    finished = finished_;
    context = finished_context_;
  }
  if (finished) finished(context);
}

void ScreenDoctorEventCallback(int32_t code, const JY_KV_Service::ExternalArray& values,
                               void* user_data) {
  auto* doctor = static_cast<ScreenDoctor*>(user_data);
  if (!doctor) return;
  if (code == kFrameDataEvent) {
    doctor->OnProgress();
  } else if (code == kPcbStateEvent) {
    int32_t v[4] = {};
    bool ok = values.size() >= 5;
    for (size_t i = 0; ok && i < 4; ++i) {
      // Index 0 holds the serial, so the integers are read from 1 to 4: {serial, 0, 2, 7, 1} gives
      // v = {0, 2, 7, 1}. The first value that is no integer ends the loop.
      ok = values[i + 1].ToInt(v[i]) == JY_KV_Service::ExternalResult::kOk;
    }
    if (!ok) {
      g_bad_verdict.Log("[ERROR] a verdict event without four integers after the serial was ignored");
      return;
    }
    doctor->OnVerdict(CheckResult{v[0], v[1], v[2], v[3]});
  }
}

}  // namespace JY_ANE
