/*
 * Both commands follow one course: claim the selected frame with BeginDeviceJob, put the dialog
 * into its busy state, open a device object of their own on the claimed path, do the work, then
 * restore the dialog and call EndDeviceJob. Once the frame is claimed nothing returns early; a
 * failure falls through to the shared tail, so the claim is given back. The outcome travels in
 * local flags that the tail turns into the return value.
 */
#include "medic/DeviceJobs.h"

#include <chrono>
#include <string>
#include <thread>

#include "foundation/UIStringImpl.h"
#include "medic/USBConnectionChecker.h"

namespace JY_ANE {

namespace {

const char* JobText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

}  // namespace

bool RunUsbConnectionCheck(MedicDialogState& state) {
  DeviceRecord record;
  if (!state.BeginDeviceJob(&record)) return false;
  IMedicView& view = state.View();
  const MedicTuning& tuning = state.Tuning();

  state.WriteReportLine("[Check USB Connection Start]\n\n");
  view.Enable(kIdCancel, false);
  // The reset comes before the button is offered as Cancel. A stop left from an earlier run would
  // otherwise end the first wait at once, and a reset after enabling could wipe out a real press.
  state.StopEvent().Reset();
  view.Show(kIdUsbCheckImage, false);
  state.SetUsbCheckRunning(true);
  view.SetText(kIdCheckUsb, "&Cancel");
  view.Enable(kIdCheckUsb, true);

  // The two extra positions are the starting one and the step after a successful open. With 300
  // ticks the bar runs 1, 2, then one step per tick up to 302.
  view.SetProgressRange(kIdProgress, 0, tuning.usb_check_seconds + 2, 1);
  view.SetProgressPos(kIdProgress, 1);
  view.Show(kIdProgress, true);

  // Stays false only when the wait itself fails; the step's image is then left as it was and the
  // check returns false.
  bool has_image = false;
  StepImage image = StepImage::kFail;
  auto checker = std::make_unique<USBConnectionChecker>();
  if (checker->Open(record.path) != 0) {
    state.ShowAdvice("%s", JobText(147));
    has_image = true;
  } else {
    view.StepProgress(kIdProgress);
    checker->ReadProperties();
    UsbCounters reference;
    int seconds = 0;
    for (;;) {
      const int wait = platform::WaitAny({&state.StopEvent()}, tuning.usb_check_tick_ms);
      if (wait == 0) {
        state.ShowAdvice("%s", JobText(148));
        has_image = true;
        break;
      }
      if (wait != platform::kWaitTimeout) {
        state.WriteReportLine(" wait the device disconnect failed, return:0x%x\n",
                              static_cast<unsigned>(wait));
        break;
      }
      // Each tick is judged against the reference the previous judgement returned; the first uses
      // a default UsbCounters.
      const UsbRuleOutcome outcome =
          EvaluateUsbCounters(checker->Counters(), reference, seconds, tuning.read_fail_percent,
                              tuning.power_fail_percent);
      if (outcome.verdict != UsbRuleVerdict::kGoOn) {
        state.ShowAdvice("%s", outcome.advice.c_str());
        state.WriteReportLine("%s", outcome.report_line.c_str());
        has_image = true;
        break;
      }
      reference = outcome.reference;
      ++seconds;
      view.StepProgress(kIdProgress);
      // Reached only when this tick's verdict was to go on, so a pass needs every tick to be good.
      // The variable counts ticks of usb_check_tick_ms, not clock time.
      if (seconds >= tuning.usb_check_seconds) {
        state.ShowAdvice("%s", JobText(155));
        state.WriteReportLine("USB Cable Connection is stable.\n");
        has_image = true;
        image = StepImage::kPass;
        break;
      }
    }
  }

  if (has_image) state.SetStepImage(kIdUsbCheckImage, image);
  view.Show(kIdProgress, false);
  checker->Close();
  state.EndDeviceJob();
  view.Enable(kIdCancel, false);
  state.WriteReportLine("[Check USB Connection End]\n\n");
  checker.reset();
  return has_image && image == StepImage::kPass;
}

bool RunResetTouchScreenData(MedicDialogState& state) {
  IMedicView& view = state.View();
  // Asked before the frame is claimed, so a refusal has nothing to undo.
  if (!state.TouchDataFailed() && !view.ConfirmHint(JobText(20), JobText(19), 0)) return false;
  DeviceRecord record;
  if (!state.BeginDeviceJob(&record)) return false;

  view.SetWaitCursor(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(state.Tuning().wait_cursor_ms));
  view.SetWaitCursor(false);

  state.WriteReportLine("[ResetTouchScreenDataStart]\n");
  view.SetProgressPos(kIdProgress, 0);
  view.Show(kIdProgress, true);
  // MeasureMaxLight blocks this thread and is given no progress callback, so a timer of the view
  // moves the bar meanwhile.
  view.StartTimer(kTimerProgressStep, kProgressStepTimerMs);

  bool ok = false;
  auto screen = std::make_unique<CUsbKVScreen>();
  if (screen->Open(record.path) != 0) {
    state.WriteReportLine("Open Device Failed\n");
    view.MessageBox({"FAILED", "Open device failed.", platform::AlertButtons::kOk,
                     platform::AlertIcon::kError});
  } else {
    screen->ReadProperties();
    ok = screen->MeasureMaxLight();
    state.WriteReportLine("start get max light: %s\n", ok ? "OK" : "FAIL");
    if (ok) {
      view.MessageBox({JobText(144), std::string(JobText(20)) + ": " + JobText(144),
                       platform::AlertButtons::kOk, platform::AlertIcon::kNone});
    } else {
      state.ShowAdvice("%s", JobText(156));
      view.MessageBox({JobText(145), std::string(JobText(20)) + ": " + JobText(145),
                       platform::AlertButtons::kOk, platform::AlertIcon::kError});
    }
    screen->Close();
  }

  // The timer stops before the bar is set to 100, so that a later tick does not move it again.
  view.KillTimer(kTimerProgressStep);
  view.SetProgressPos(kIdProgress, 100);
  view.Show(kIdProgress, false);
  state.EndDeviceJob();
  state.WriteReportLine("[ResetTouchScreeDataEnd]\n\n");
  screen.reset();
  return ok;
}

}  // namespace JY_ANE
