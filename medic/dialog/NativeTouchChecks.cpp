/*
 * Checks whether the system can deliver a frame's touches and shows the outcome in the dialog.
 * CheckNativeTouchStep refreshes the version flag, runs CheckNativeTouch and sets the image and
 * retry button from its result. CheckNativeTouch asks the facts object about the service, the
 * digitizer node and the touch device in that order, and stops at the first failure with that
 * failure's advice. Waits go through the caller's sleep, so a closing dialog can cut them short.
 */
#include "medic/dialog/NativeTouchChecks.h"

#include <atomic>

#include "foundation/SystemServices.h"
#include "foundation/UIStringImpl.h"
#include "medic/MedicDialogState.h"
#include "medic/MedicView.h"
#include "medic/NativeTouchFacts.h"
#include "medic/SystemChecks.h"
#include "platform/Clock.h"

namespace JY_ANE {
namespace native_touch_checks {

constexpr uint32_t kServiceStartWaitMs = 100;
constexpr int kDriverTries = 10;
constexpr uint32_t kDriverTryGapMs = 100;

constexpr int kTextNotes = 157;

// Atomic because one thread may refresh the flag while another reads it.
std::atomic<bool> g_windows7{false};

const char* Text(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

void Sleep(const NativeTouchSleep& sleep, uint32_t ms) {
  if (sleep) {
    sleep(ms);
  } else {
    platform::SleepMs(ms);
  }
}

void NotApplicable(MedicDialogState& state, const char* row) {
  state.WriteReportLine("\t[%s] not applicable on this system\n", row);
}

// Either one is enough; the service is not asked about when the relay program runs.
bool TouchServiceSideRunning(INativeTouchFacts& facts) {
  return facts.IsRelayProgramRunning() || facts.IsTouchServiceRunning();
}

}  // namespace native_touch_checks

// Holds a reference to `state`, so the returned function must not outlive it. Closing the dialog
// shortens the waits but does not stop the caller's loop: the remaining tries still run, without
// spacing.
NativeTouchSleep SleepUntilDialogCloses(MedicDialogState& state) {
  return [&state](uint32_t ms) { state.CancelEvent().Wait(ms); };
}

bool UpdateWindows7Flag() {
  OsVersionInfo info;
  // Major 6 needs minor 1 or more, and a higher major needs nothing else: 6.0 gives false, 6.1 and
  // 10.0 give true.
  if (GetOsVersionInfo(&info)) {
    native_touch_checks::g_windows7 =
        info.major_version > 6 || (info.major_version == 6 && info.minor_version >= 1);
  }
  return native_touch_checks::g_windows7;
}

bool Windows7Flag() { return native_touch_checks::g_windows7; }

void ResetWindows7FlagForTesting() { native_touch_checks::g_windows7 = false; }

void CheckNativeTouchStep(MedicDialogState& state, INativeTouchFacts& facts,
                          const NativeTouchSleep& sleep) {
  state.WriteReportLine("[CheckWindows7NativeTouch]\n");
  // Returning here leaves the label, the image and the retry button as they are.
  if (!UpdateWindows7Flag()) return;
  IMedicView& view = state.View();
  view.Enable(kIdNativeTouchLabel, true);
  const bool passed = CheckNativeTouch(state, facts, sleep);
  state.SetStepImage(kIdNativeTouchImage, passed ? StepImage::kPass : StepImage::kFail);
  state.WriteReportLine(passed ? "[CheckWindows7NativeTouch SUCCESS]\n" : "[CheckWindows7NativeTouch FAIL]\n");
  view.Show(kIdNativeTouchRetry, !passed);
}

bool CheckNativeTouch(MedicDialogState& state, INativeTouchFacts& facts, const NativeTouchSleep& sleep) {
  namespace checks = native_touch_checks;
  checks::NotApplicable(state, "Edition check");

  if (IsWindows8OrLater() && !checks::TouchServiceSideRunning(facts)) {
    // The result of the start is not used; the second question after the wait decides, and it also
    // accepts the relay program.
    StartDigitizerService(facts);
    checks::Sleep(sleep, checks::kServiceStartWaitMs);
    if (!checks::TouchServiceSideRunning(facts)) {
      // Passed as an argument of "%s", so a percent sign in the advice would not be read as a
      // format.
      state.ShowAdvice("%s", kNativeTouchRelayMissing);
      return false;
    }
  }

  if (!CheckDigitizerDriver(facts, sleep)) {
    state.ShowAdvice("%s", kNativeTouchDriverMissing);
    return false;
  }

  // Just a report line; the result of the check does not depend on it.
  if (!IsWindows10OrLater()) checks::NotApplicable(state, "Multi-touch switch check");

  if (!facts.HasDirectTouchDevice()) {
    state.ShowAdvice("%s", kNativeTouchNoTouchDevice);
    return false;
  }
  checks::NotApplicable(state, "Tablet PC Input Service check");

  checks::NotApplicable(state, "Tablet PC Components check");
  checks::NotApplicable(state, "Pen and touch settings check");

  state.ShowAdvice("%s", checks::Text(checks::kTextNotes));
  return true;
}

bool CheckDigitizerDriver(INativeTouchFacts& facts, const NativeTouchSleep& sleep) {
  for (int attempt = 1; attempt <= native_touch_checks::kDriverTries; ++attempt) {
    if (facts.IsUhidWritable()) return true;
    // No wait follows the last try: ten failures cost nine gaps, 900 ms in all.
    if (attempt < native_touch_checks::kDriverTries) {
      native_touch_checks::Sleep(sleep, native_touch_checks::kDriverTryGapMs);
    }
  }
  return false;
}

// Passes on the answer of the facts object; nothing is retried here.
bool StartDigitizerService(INativeTouchFacts& facts) { return facts.StartTouchService(); }

void CheckOtherPointerDriver(MedicDialogState& state) {
  native_touch_checks::NotApplicable(state, "Other pointer driver check");
}

}  // namespace JY_ANE
