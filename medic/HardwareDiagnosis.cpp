/*
 * Takes one frame through the hardware checks in a fixed order: open, readiness, power, sampling,
 * then the touch data and ambient light verdicts. DiagnoseHardware creates the doctor and shuts it
 * down, so RunStages may return from any point. During sampling the doctor's callbacks only set
 * events and step the progress bar, while RunStages waits on those events together with cancel and
 * read failure. A bad first verdict leads to one new light measurement and a second sampling; a
 * failed read repeats the sampling without using up that second chance.
 */
#include "medic/HardwareDiagnosis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/base/SafeFileName.h"
#include "foundation/UIStringImpl.h"
#include "medic/ReportLog.h"
#include "platform/Alert.h"

namespace JY_ANE {

namespace {

const char* DiagnosisText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

struct SamplingContext {
  MedicDialogState* state;
};

// The first recorded frame releases the start wait in RunStages. The bar then moves once per ten
// frames, so 100 frames make ten steps.
void OnSamplingProgress(int32_t recorded, void* context) {
  MedicDialogState& state = *static_cast<SamplingContext*>(context)->state;
  if (recorded == 1) state.SampleStartedEvent().Set();
  if (recorded > 0 && recorded % 10 == 0) state.View().StepProgress(kIdProgress);
}

void OnSamplingFinished(void* context) {
  static_cast<SamplingContext*>(context)->state->SampleDoneEvent().Set();
}

// Steps 3 to 12 of the stage; the caller closes the doctor.
int RunStages(MedicDialogState& state, IScreenDoctor& doctor, const std::wstring& path,
              const std::string& serial) {
  IMedicView& view = state.View();
  const MedicTuning& tuning = state.Tuning();

  if (doctor.Open(path) != 0) {
    state.ShowAdvice("%s", DiagnosisText(146));
    state.SetStepImage(kIdAmbientLightImage, StepImage::kFail);
    return kDiagnoseFailed;
  }
  doctor.ReadProperties();
  if (state.Cancelled()) return kDiagnoseCancelled;

  // The monitor's own checks; after the last wait the stage goes on whatever the state.
  const auto wait_ready = [&]() {
    // The state is polled before each wait, so a frame that is already working costs no delay. The
    // longest delay is device_ready_waits times device_ready_wait_ms, and only a cancel gives
    // false.
    for (int i = 0; i < tuning.device_ready_waits && doctor.PollState() != kDeviceWorking; ++i) {
      if (platform::WaitAny({&state.CancelEvent()}, tuning.device_ready_wait_ms) == 0) return false;
    }
    return true;
  };
  if (!wait_ready()) return kDiagnoseCancelled;

  view.Enable(kIdPowerLabel, true);
  bool power_passed = true;
  // A frame that cannot report its power passes this step untested.
  if (doctor.SupportsPowerReport()) {
    // Drops an earlier signal, so the wait needs a report that arrives from now on.
    doctor.PowerEvent().Reset();
    const int woke =
        platform::WaitAny({&state.CancelEvent(), &doctor.PowerEvent()}, tuning.power_wait_ms);
    if (woke == 0) return kDiagnoseCancelled;
    // WaitAny returns the index of the event that woke it, here 1 for the power event. A timeout
    // therefore fails the step just as a low-power report does.
    power_passed = woke == 1 && doctor.LowPowerReports() == 0;
  }
  if (!power_passed) {
    if (state.Cancelled()) return kDiagnoseCancelled;
    state.ShowAdvice("%s", DiagnosisText(151));
    state.SetStepImage(kIdPowerImage, StepImage::kFail);
    return kDiagnoseFailed;
  }
  state.SetStepImage(kIdPowerImage, StepImage::kPass);
  view.StepProgress(kIdProgress);
  view.Enable(kIdTouchDataLabel, true);

  // The frame's event records, for the report package.
  state.ClearSqmFiles();
  // An unsafe serial gives an empty piece: its own .sqm file is skipped, common.sqm is still
  // collected, and the dump step below fails.
  const std::string piece = device::SafeFileNamePiece(serial);
  for (const std::string& name : {piece.empty() ? std::string() : piece + ".sqm",
                                  std::string("common.sqm")}) {
    if (name.empty()) continue;
    std::string full;
    // Opened only to find out whether the file exists and to get its full path; nothing is read.
    if (std::FILE* f = OpenReportFile(name, "r", &full)) {
      state.AddSqmFile(full);
      std::fclose(f);
    }
  }

  // The dump the recorder writes: created (or emptied) here.
  std::string dump_path;
  std::FILE* dump = piece.empty() ? nullptr : OpenReportFile(piece + ".jyg", "w+", &dump_path);
  if (!dump) {
    // errno is copied before other calls can change it. With an empty piece no open was tried, so
    // EINVAL supplies the message.
    const int error = piece.empty() ? EINVAL : errno;
    if (piece.empty()) dump_path = serial + ".jyg";
    state.ShowAdvice("Open file: %s failed:%s\n", dump_path.c_str(), std::strerror(error));
    state.SetStepImage(kIdTouchDataImage, StepImage::kFail);
    return kDiagnoseFailed;
  }
  std::fclose(dump);

  view.SetText(kIdTouchDataLabel, DiagnosisText(135));
  SamplingContext context{&state};
  // A failed read of a frame still there ends its reads (the device layer closes the
  // bulk side): the frame is opened again and sampled again, as often as the device
  // layer tries a reopen. A frame that has gone ends the stage as cancelled.
  int read_retries = 0;
  // Returns a final result of 0 or more, or -1 when the frame is open again and sampling can
  // restart. The retry count covers the whole stage, not one cycle, so the eleventh failure gives
  // up.
  const auto after_read_failure = [&]() -> int {
    doctor.CancelFrameSampling();
    if (doctor.FrameGone() || state.Cancelled()) return kDiagnoseCancelled;
    if (++read_retries > kSamplingReadRetries) {
      state.WriteReportLine("Screen doctor read failed %d times: sampling given up.\n", read_retries);
      state.SetStepImage(kIdTouchDataImage, StepImage::kFail);
      state.ShowAdvice("%s", DiagnosisText(170));
      return kDiagnoseFailed;
    }
    state.WriteReportLine("Screen doctor read failed: sampling again (%d).\n", read_retries);
    // The old connection is dropped before the same path is opened again.
    doctor.OnDeviceDisconnected();
    if (doctor.Open(path) != 0) {
      state.SetStepImage(kIdTouchDataImage, StepImage::kFail);
      state.ShowAdvice("%s", DiagnosisText(146));
      return kDiagnoseFailed;
    }
    if (!wait_ready()) return kDiagnoseCancelled;
    return -1;
  };
  for (int cycle = 0;; ++cycle) {
    // The order matters: the previous sampling is cancelled before its events are reset, and they
    // are reset before the new one starts. Otherwise an old signal could pass for a new one, or
    // the first new signal could be lost.
    doctor.CancelFrameSampling();
    state.SampleStartedEvent().Reset();
    state.SampleDoneEvent().Reset();
    doctor.ReadFailedEvent().Reset();
    doctor.PrepareSampling(&OnSamplingProgress, &context, &OnSamplingFinished, &context);
    doctor.StartFrameSampling(tuning.sample_frames);

    const int started =
        platform::WaitAny({&state.CancelEvent(), &state.SampleStartedEvent(), &doctor.ReadFailedEvent()},
                          tuning.sample_start_timeout_ms);
    if (started == 0) {
      doctor.CancelFrameSampling();
      return kDiagnoseCancelled;
    }
    if (started == 2) {
      const int result = after_read_failure();
      if (result >= 0) return result;
      // Cancels out the loop's increment, so a repeat after a failed read keeps its cycle number:
      // 0 becomes -1 and then 0 again. The light measurement reserved for cycle 0 stays available.
      --cycle;
      continue;
    }
    // Neither cancel, first frame nor read failure: no frame was recorded within
    // sample_start_timeout_ms.
    if (started != 1) {
      state.SetStepImage(kIdTouchDataImage, StepImage::kFail);
      state.ShowAdvice("%s", DiagnosisText(170));
      doctor.CancelFrameSampling();
      return kDiagnoseFailed;
    }
    state.WriteReportLine("Screen doctor sample started.\n");
    // This wait has no time limit; it ends on cancel, the end of sampling or a failed read.
    const int done = platform::WaitAny(
        {&state.CancelEvent(), &state.SampleDoneEvent(), &doctor.ReadFailedEvent()}, platform::kInfinite);
    if (done == 0) {
      doctor.CancelFrameSampling();
      return kDiagnoseCancelled;
    }
    if (done == 2) {
      const int result = after_read_failure();
      if (result >= 0) return result;
      --cycle;
      continue;
    }

    state.AddDumpFile(dump_path);
    const CheckResult verdict = doctor.Verdict();
    const bool received = doctor.VerdictReceived();
    // A missing verdict counts as failed data. Heavy ambient light is not in this list, so it
    // passes the data step and fails only the light step further down.
    const bool data_failed = !received || verdict.state == kCheckConnectionBroken ||
                             verdict.state == kCheckPcbBroken || verdict.state == kCheckLightsWeak;
    // RunResetTouchScreenData reads this flag and skips its confirmation when it is set.
    state.SetTouchDataFailed(data_failed);
    if (data_failed) {
      // Only the first cycle may measure the light again. If that succeeds, the loop goes on as
      // cycle 1, where bad data is final; if it fails, the stage fails without sampling again.
      if (cycle == 0) {
        view.StepProgress(kIdProgress);
        state.WriteReportLine("Check Touchscreen Data first time. \n\n");
        view.SetText(kIdTouchDataLabel, DiagnosisText(20));
        const bool reset = doctor.MeasureMaxLight();
        view.StepProgress(kIdProgress);
        state.WriteReportLine("Resetting Touchscreen Data result:%s\n\n", reset ? "success" : "failed");
        if (reset) {
          view.SetText(kIdTouchDataLabel, DiagnosisText(136));
          state.WriteReportLine("Recheck Touchscreen Data ...\n\n");
          continue;
        }
        view.SetText(kIdTouchDataLabel, DiagnosisText(135));
      }
      state.SetStepImage(kIdTouchDataImage, StepImage::kFail);
      state.ShowAdvice("%s", DiagnosisText(168));
      return kDiagnoseFailed;
    }

    state.SetStepImage(kIdTouchDataImage, StepImage::kPass);
    view.Enable(kIdAmbientLightLabel, true);
    if (verdict.state != kCheckAmbientHeavy) {
      state.SetStepImage(kIdAmbientLightImage, StepImage::kPass);
      state.WriteReportLine("[DiagnoseHardware SUCCESS]\n");
      return kDiagnosePassed;
    }
    state.SetStepImage(kIdAmbientLightImage, StepImage::kFail);
    state.ShowAdvice("%s", DiagnosisText(169));
    return kDiagnoseFailed;
  }
}

}  // namespace

int DiagnoseHardware(MedicDialogState& state, const std::wstring& path, const std::string& serial) {
  return DiagnoseHardware(state, path, serial, [] { return std::make_unique<ScreenDoctor>(); });
}

int DiagnoseHardware(MedicDialogState& state, const std::wstring& path, const std::string& serial,
                     const ScreenDoctorFactory& make_doctor) {
  state.WriteReportLine("[DiagnoseHardware]\n");
  std::unique_ptr<IScreenDoctor> doctor = make_doctor();
  // Without a doctor there is nothing to shut down, so this return may skip the tail.
  if (!doctor) return kDiagnoseCancelled;
  // A missing library is only reported; the stages run all the same.
  if (!doctor->LoadParameterLibrary()) {
    platform::ShowAlert("Error", ScreenDoctor::ParameterLibraryFileName() + " not found",
                        platform::AlertButtons::kOk, platform::AlertIcon::kError);
  }
  const int result = RunStages(state, *doctor, path, serial);
  // Runs for every result of RunStages. Sampling is stopped before the device is disconnected and
  // the doctor destroyed.
  doctor->CancelFrameSampling();
  doctor->ClearLowPowerReports();
  doctor->PowerEvent().Set();
  doctor->OnDeviceDisconnected();
  doctor.reset();
  return result;
}

}  // namespace JY_ANE

