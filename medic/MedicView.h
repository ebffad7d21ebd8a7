// What the diagnostics logic draws in the main dialog (dialog 102), addressed by the
// dialog's control ids: the shared control view (texts, enabling, showing, the
// progress bar) and the dialog's own parts (step images, progress range, timers, the
// wait cursor, the system menu's Close item, message boxes and the hint dialog).
//
// The worker threads of the diagnosis, the reset and the USB check call it, not only
// the dialog's thread: a window implementation hands each call to its own thread and
// waits for it to be done (as a window message sent to it would); the message box and
// the hint dialog block their caller until the user answers. RecordingMedicView
// records every call for tests and is thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/ControlView.h"
#include "platform/Alert.h"

namespace JY_ANE {

// Control ids of dialog 102.
enum MedicControl : int {
  kIdOpenBulkLabel = 1001,
  kIdCompatibilityLabel = 1002,
  kIdCloseAppsLabel = 1003,
  kIdAmbientLightLabel = 1005,
  kIdTouchDataLabel = 1006,
  kIdNativeTouchLabel = 1007,
  kIdDiagnose = 1008,
  kIdCancel = 1009,
  kIdResetTouchData = 1010,
  kIdSendReport = 1011,
  kIdPowerLabel = 1012,
  kIdOpenBulkImage = 1015,
  kIdCloseAppsImage = 1016,
  kIdCompatibilityImage = 1017,
  kIdAmbientLightImage = 1019,
  kIdTouchDataImage = 1020,
  kIdPowerImage = 1022,
  kIdNativeTouchImage = 1023,
  kIdProgress = 1024,
  kIdUsbCheckImage = 1025,
  kIdNotes = 1027,
  kIdCheckUsb = 1043,
  kIdSerialCombo = 1045,
  kIdFirmwareEdit = 1046,
  kIdNativeTouchRetry = 1049,
};

// Timers of the dialog: the progress step (500 ms, while a preparation or a reset
// runs), the Send Report blink (500 ms) and the device poll (1000 ms).
inline constexpr int kTimerProgressStep = 41;
inline constexpr int kTimerSendReportBlink = 46;
inline constexpr int kTimerDevicePoll = 47;
inline constexpr int kProgressStepTimerMs = 500;

enum class StepImage { kPass, kFail };

class IMedicView : public virtual foundation::IControlView {
 public:
  // Sets the bitmap of a step image control (the caller shows the control).
  virtual void SetStepImage(int id, StepImage image) = 0;
  // The progress bar's range and step.
  virtual void SetProgressRange(int id, int low, int high, int step) = 0;
  virtual void StartTimer(int timer_id, int period_ms) = 0;
  virtual void KillTimer(int timer_id) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // Enables or disables the Close item of the window's system menu.
  virtual void EnableCloseCommand(bool enabled) = 0;
  // A message box owned by the dialog; returns the button pressed.
  virtual platform::AlertResult MessageBox(const platform::AlertRequest& request) = 0;
  // The hint dialog with OK and Cancel (a count-down of `countdown_seconds` on OK,
  // none for 0); true when the user chose OK.
  virtual bool ConfirmHint(const std::string& caption, const std::string& text,
                           int countdown_seconds) = 0;
};

// Records every call; the hint is answered with a preset choice (OK by default) and
// message boxes with the default button. Log() adds, to the control view's lines,
// "image ID: pass|fail", "range ID: LOW HIGH STEP", "pos ID: P", "step ID",
// "timer ID: MS", "kill timer ID", "wait cursor: 0|1", "close command: 0|1",
// "message: CAPTION: TEXT" and "hint: CAPTION".
class RecordingMedicView : public foundation::RecordingControlView, public virtual IMedicView {
 public:
  void SetProgressPos(int id, int position) override;
  void StepProgress(int id) override;
  void SetStepImage(int id, StepImage image) override;
  void SetProgressRange(int id, int low, int high, int step) override;
  void StartTimer(int timer_id, int period_ms) override;
  void KillTimer(int timer_id) override;
  void SetWaitCursor(bool on) override;
  void EnableCloseCommand(bool enabled) override;
  platform::AlertResult MessageBox(const platform::AlertRequest& request) override;
  bool ConfirmHint(const std::string& caption, const std::string& text,
                   int countdown_seconds) override;

  // Test side.
  void SetHintAnswer(bool ok);
  std::vector<platform::AlertRequest> Messages() const;
  int HintCount() const;
  int ProgressSteps(int id) const;
  // The log's lines that start with `prefix`.
  std::vector<std::string> LogOf(const std::string& prefix) const;

 private:
  mutable std::mutex mutex_;  // guards the members below; never held with the base's
  bool hint_answer_ = true;
  int hints_ = 0;
  std::vector<platform::AlertRequest> messages_;
  std::vector<int> step_ids_;
};

}  // namespace JY_ANE
