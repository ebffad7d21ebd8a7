// The main dialog's timers: the request repeats, the KavrelHelper watchdog, the
// progress animations, the open retry and the delayed checks.
#include "foundation/ErrorLogImpl.h"
#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/KavrelServerDlg.h"

namespace host {

namespace {
constexpr int32_t kMaxOpenRetries = 30;
// At the 500 ms interval used to start kTimerBlink, ten toggles last about five seconds.
constexpr int kBlinkToggles = 10;
constexpr char kCalibratePressureText[] = "Calibrate &Pressure";
}  // namespace

// Sends each timer to its handler. The one-shot handlers kill their own timer, mostly as their
// first step, so that a dialog they open or a slow call does not let the timer start them again.
void CKavrelServerDlg::OnTimer(int id) {
  switch (id) {
    case kTimerGetVersion:
      SendCommand(frames::GetVersion());
      break;
    case kTimerGetParam:
      SendCommand(frames::GetParam());
      break;
    case kTimerWatchdog:
      Watchdog();
      break;
    case kTimerRescaleProgress:
    case kTimerPrepareProgress:
      parts_.view.StepProgress(kIdProgressBar);
      break;
    case kTimerPrepareEnd:
      parts_.loop.KillTimer(kTimerPrepareProgress);
      parts_.loop.KillTimer(kTimerPrepareEnd);
      // The override must be cleared before UpdateStatus, or the preparing text would be chosen
      // again instead of the line from the tables.
      status_override_.clear();
      UpdateStatus();
      parts_.view.Show(kIdProgressBar, false);
      break;
    case kTimerNightClubCheck:
      NightClubCheck();
      break;
    case kTimerOpenRetry:
      OpenRetryTick();
      break;
    case kTimerIncompatibleDriver:
      CheckIncompatibleDriver();
      break;
    case kTimerUnsupportedWatch:
      // The scan goes on at each tick until a frame is open; then the state is reset and the watch
      // disarmed.
      if (AnyFrameOpen()) {
        unsupported_state_ = -1;
        parts_.loop.KillTimer(kTimerUnsupportedWatch);
        unsupported_watch_armed_ = false;
      } else {
        UnsupportedDeviceScan();
      }
      break;
    case kTimerTrayWarning:
      TrayWarning();
      break;
    case kTimerOpenAfterStatus:
      parts_.loop.KillTimer(kTimerOpenAfterStatus);
      OpenDevices(0);
      break;
    case kTimerBlink:
      Blink();
      break;
    case kTimerResumeOpen:
      ResumeOpen();
      break;
    case kTimerNightClubRescale:
      NightClubRescale();
      break;
    default:
      break;  // not one of the dialog's
  }
}

void CKavrelServerDlg::Watchdog() {
  // A negative process id ends the check, so a restart happens only for a process that has an id
  // and is no longer alive.
  if (parts_.link.ProcessId() < 0 || parts_.link.IsProcessAlive()) return;
  LogErrorLine("KavrelHelper quit, restart it here.\n");
  AppendEventRecord("**** KavrelHelper NOT response, restart it here.\n");
  RestartHelper();
}

// The override is set before the refresh so that it shows at once. The bar steps every 500 ms
// until kTimerPrepareEnd removes both after 2000 ms.
void CKavrelServerDlg::StartPrepareProgress() {
  status_override_ = " preparing for touch";
  UpdateStatus();
  parts_.view.SetProgressPos(kIdProgressBar, 0);
  parts_.view.Show(kIdProgressBar, true);
  parts_.loop.SetTimer(kTimerPrepareProgress, 500);
  parts_.loop.SetTimer(kTimerPrepareEnd, 2000);
}

// Makes one attempt per tick, repeating the last open reason. After 30 attempts the next tick
// records the failure and stops the timer; a frame found open stops it earlier. Both ways set the
// count back to 0 for the next round.
void CKavrelServerDlg::OpenRetryTick() {
  if (AnyFrameOpen()) {
    ResetRetry();
    return;
  }
  if (open_retry_count_ < kMaxOpenRetries) {
    ++open_retry_count_;
    OpenDevices(last_open_reason_);
    return;
  }
  AppendEventRecord(Format("stop trying to open, last open reason:%d, try count:%d.\n", last_open_reason_,
                           open_retry_count_));
  ResetRetry();
}

void CKavrelServerDlg::ResetRetry() {
  parts_.loop.KillTimer(kTimerOpenRetry);
  open_retry_count_ = 0;
}

void CKavrelServerDlg::NightClubCheck() {
  parts_.loop.KillTimer(kTimerNightClubCheck);
  std::wstring serial;
  {
    // The serial is copied out so that the lock is released before the question, which waits for
    // the user.
    std::lock_guard lock(scaled_mutex_);
    if (!scaled_devices_.empty()) serial = *scaled_devices_.begin();
  }
  if (serial.empty() || parts_.view.GetCheck(kIdNightClubMode) != 1) return;
  const bool ok = parts_.dialogs.HintDialog(
      "Reset Touchscreen Data",
      "It's necessary to reset the settings of the touchscreen for the working mode changed.\n\n Please clean "
      "the surface of touchscreen and click \"OK\" to start the operation.\n\n Notes: During the reset "
      "operation, please DO NOT touch the touchscreen or plug it out.");
  if (ok) {
    Rescale(serial);
    AppendEventRecord(Format("NightClubMode ON, [%s] plugin and rescaling\n", PrintableText(serial).c_str()));
  } else {
    AppendEventRecord(Format("NightClubMode ON, [%s] plugin but rescale CANCELED\n", PrintableText(serial).c_str()));
  }
}

// Five seconds have passed since the line was shown, so the conditions are tested again: a frame
// must be open, and a category 4 entry must still be first among the errors.
void CKavrelServerDlg::CheckIncompatibleDriver() {
  parts_.loop.KillTimer(kTimerIncompatibleDriver);
  const bool open = AnyFrameOpen();
  if (!open || !compatibility_noted_ || parts_.dialogs.IsUpdateHintShowing()) return;
  {
    std::lock_guard lock(status_mutex_);
    if (error_statuses_.empty() || error_statuses_.begin()->first.Category() != 4) return;
  }
  parts_.dialogs.ShowUpdateHint();
}

// Runs 10000 ms after the tray left its normal state and gives up if the window was opened, the
// warning ended or no pressure error is left. UpdateStatus sets the same icon, tip and balloon
// with false as last argument; here it is true.
void CKavrelServerDlg::TrayWarning() {
  parts_.loop.KillTimer(kTimerTrayWarning);
  if (options_.enable_error_twinkle == 0 || !last_status_warning_ || parts_.view.IsWindowVisible() ||
      tray_tip_ == title_ || !FindPressureStatus(nullptr)) {
    return;
  }
  parts_.view.SetTrayIcon(tray_icon_, tray_tip_, tray_balloon_, true);
}

// Alternates the caption with an empty one. Ten ticks toggle it and the eleventh restores text,
// phase and count and kills the timer. A disabled button ends the blink early by the same path, so
// the caption cannot stay blank.
void CKavrelServerDlg::Blink() {
  if (blink_count_ < kBlinkToggles && parts_.view.IsEnabled(kIdCalibratePressure)) {
    parts_.view.SetText(kIdCalibratePressure, blink_phase_ ? kCalibratePressureText : "");
    blink_phase_ = !blink_phase_;
    ++blink_count_;
    return;
  }
  parts_.view.SetText(kIdCalibratePressure, kCalibratePressureText);
  blink_phase_ = true;
  blink_count_ = 0;
  parts_.loop.KillTimer(kTimerBlink);
}

}  // namespace host
