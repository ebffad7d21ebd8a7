// The main dialog's preparation and diagnose threads.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "device/screen/UsbKVScreen.h"
#include "foundation/SmtpClient.h"
#include "foundation/UIStringImpl.h"
#include "medic/DeviceJobs.h"
#include "medic/HardwareDiagnosis.h"
#include "medic/NativeTouchFacts.h"
#include "medic/ReportPackage.h"
#include "medic/dialog/BulkOpenCheck.h"
#include "medic/dialog/CompatibilityCheck.h"
#include "medic/dialog/KavrelMedicDlg.h"
#include "medic/dialog/NativeTouchChecks.h"
#include "medic/dialog/ReportFiles.h"
#include "platform/Text.h"

namespace JY_ANE {

namespace {

const char* StepText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

constexpr char kBulkOpenFailed[] = "Bulk device open failed.\n\n";
constexpr int kPrepareDevicePollMs = 1000;
constexpr uint32_t kRegistrySettleMs = 5000;

// Whether `item` begins with `prefix`, without case (the combo box's own search).
bool BeginsWithNoCase(const std::string& item, const std::string& prefix) {
  // This check keeps the indexing below inside item. An empty prefix matches every item, so a
  // diagnose request with an empty serial takes the first entry in the combo box.
  if (prefix.size() > item.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (platform::ToLowerChar(static_cast<unsigned char>(item[i])) !=
        platform::ToLowerChar(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The touch environment step over this system's facts (asked from any thread one at a
// time: the preparation runs it before the window takes commands); its waits end early
// once the dialog closes.
void SystemNativeTouchStep(MedicDialogState& state) {
  // Built on the first call and kept for later ones. The language makes that first construction
  // safe between threads, but the object is shared, so calls to the step itself must not overlap.
  static const std::unique_ptr<INativeTouchFacts> facts = MakeLinuxNativeTouchFacts();
  CheckNativeTouchStep(state, *facts, SleepUntilDialogCloses(state));
}

// A failed Open is reported as its own result, because PrepareCommandLineReset words it
// differently from a measurement that failed. Once the screen is open, it is closed whether or not
// the measurement succeeds.
MaxLightResult MeasureMaxLightOf(const std::wstring& path) {
  auto screen = std::make_unique<CUsbKVScreen>();
  if (screen->Open(path) != 0) return MaxLightResult::kOpenFailed;
  screen->ReadProperties();
  const bool ok = screen->MeasureMaxLight();
  screen->Close();
  return ok ? MaxLightResult::kOk : MaxLightResult::kFailed;
}

}  // namespace

MedicSteps MedicSteps::Default() {
  MedicSteps s;
  s.native_touch_step = SystemNativeTouchStep;
  s.other_pointer_driver_check = [](MedicDialogState& state) { CheckOtherPointerDriver(state); };
  s.check_compatibility = [](MedicDialogState& state, const DeviceRecord& record) {
    return CheckCompatibility(state, record);
  };
  s.try_open_bulk = [](const std::wstring& path, int32_t* code) { return TryOpenBulkDevice(path, code); };
  s.diagnose_hardware = [](MedicDialogState& state, const std::wstring& path, const std::string& serial) {
    return DiagnoseHardware(state, path, serial);
  };
  s.reset_touch_data = [](MedicDialogState& state) { return RunResetTouchScreenData(state); };
  s.usb_check = [](MedicDialogState& state) { return RunUsbConnectionCheck(state); };
  s.measure_max_light = MeasureMaxLightOf;
  // The package's path only when it was written.
  s.pack_report = [](const std::vector<std::string>& files) {
    const std::string package = PackReportData(files);
    std::error_code ec;
    // The error_code form does not throw when the path is missing or cannot be examined; the
    // result is then an empty string, which RunDiagnose takes as no package.
    return std::filesystem::is_regular_file(package, ec) ? package : std::string();
  };
  return s;
}

// ---- Waiting for the threads ----

bool CKavrelMedicDlg::WaitPrepared(uint32_t timeout_ms) {
  // The predicate is checked before the first wait, so a preparation that ended earlier returns
  // true at once. False means that the time ran out.
  std::unique_lock lock(diagnose_mutex_);
  return diagnose_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return prepared_; });
}

bool CKavrelMedicDlg::WaitDiagnoseIdle(uint32_t timeout_ms) {
  // The count includes threads that are still waiting for an earlier diagnosis, so idle means that
  // the whole chain of runs has ended.
  std::unique_lock lock(diagnose_mutex_);
  return diagnose_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this] { return diagnoses_running_ == 0; });
}

// ---- The Diagnose command ----

void CKavrelMedicDlg::OnDiagnoseCommand() {
  // Held until the new thread is stored, so that two commands arriving together line up one behind
  // the other instead of both waiting for the same predecessor.
  std::lock_guard lock(diagnose_mutex_);
  if (Closing()) return;
  // A diagnosis still running (past its device job: packing, the inspection offer)
  // is not cut: the new thread waits for it first.
  std::shared_ptr<platform::Thread> previous = diagnose_thread_;
  auto thread = std::make_shared<platform::Thread>();
  // Counted before the thread starts and taken back if the start fails. Waiters therefore see the
  // run from the moment of the command, not only once its thread gets going.
  ++diagnoses_running_;
  const bool started = thread->Start(
      [this, previous]() mutable {
        if (previous) {
          previous->Join();
          // Drops the finished thread's object as soon as it is joined, so it is not kept alive
          // for the length of this run.
          previous.reset();
        }
        RunDiagnose();
        {
          std::lock_guard done(diagnose_mutex_);
          --diagnoses_running_;
        }
        diagnose_cv_.notify_all();
      },
      "MedicDiagnose");
  if (!started) {
    --diagnoses_running_;
    // A start that fails without setting errno is reported with the text for EAGAIN, since error 0
    // would read as success.
    state_->WriteReportLine("create diagnose thread fail:%s\n", std::strerror(errno != 0 ? errno : EAGAIN));
    return;
  }
  // Replaced only after a successful start. After a failed one the member still names the earlier
  // thread, and the next command waits for that.
  diagnose_thread_ = std::move(thread);
}

// ---- Preparation ----

void CKavrelMedicDlg::RunPrepare() {
  // Its destructor runs on every way out of this function, including the early returns on closing,
  // so WaitPrepared is always released. The mutex is dropped before the notification so that a
  // woken waiter can take it straight away.
  struct PreparedMark {
    CKavrelMedicDlg* dlg;
    ~PreparedMark() {
      {
        std::lock_guard lock(dlg->diagnose_mutex_);
        dlg->prepared_ = true;
      }
      dlg->diagnose_cv_.notify_all();
    }
  } mark{this};

  IMedicView& v = state_->View();
  MedicDialogState& s = *state_;
  // 1. No close from the menu while the suite is being ended.
  v.EnableCloseCommand(false);
  v.SetProgressPos(kIdProgress, 0);
  v.Show(kIdProgress, true);
  v.StartTimer(kTimerProgressStep, kProgressStepTimerMs);
  // 2.
  v.Enable(kIdCloseAppsLabel, true);
  v.Enable(kIdNativeTouchLabel, false);
  v.Show(kIdNativeTouchImage, false);
  // 3. End the suite's programs; a guard that failed (or could not be loaded) shows.
  const bool terminated = parts_.guard.JYCheckAndTerminateKVApps();
  // The pause gives the ended programs time to go. A true result means that the dialog is closing,
  // and preparation stops there.
  if (SleepOrClose(options_.waits.after_terminate_ms)) return;
  s.SetStepImage(kIdCloseAppsImage, terminated ? StepImage::kPass : StepImage::kFail);
  // 4.
  if (queries_.list_touch_hid && queries_.prime_strings) {
    for (const std::wstring& path : queries_.list_touch_hid()) queries_.prime_strings(path);
  }
  // 5.
  if (steps_.native_touch_step) steps_.native_touch_step(s);
  if (Closing()) return;
  // 6. The bulk-only frames present now are known before the first listing.
  if (options_.watch_devices) GetBulkDeviceRegistry().WaitUntilSettled(kRegistrySettleMs);
  EnumerateDevices();
  v.StartTimer(kTimerDevicePoll, kPrepareDevicePollMs);
  // 7. The command line's diagnosis.
  if (!PrepareDiagnoseRequest() && Closing()) return;
  // 8. The command line's reset, then close.
  if (options_.command_line.reset_touch_screen_data) {
    PrepareCommandLineReset();
    if (Closing()) return;
    // Posted whether or not a frame was found, so a command-line reset ends with the program
    // closing. The close goes through Post because this code runs on the preparation thread.
    Post([this] { OnClose(); });
  }
  // 9.
  v.KillTimer(kTimerProgressStep);
  v.SetProgressPos(kIdProgress, 100);
  v.Show(kIdProgress, false);
  v.EnableCloseCommand(true);
  // 10. Diagnose-only: close once the diagnosis has ended.
  if (options_.command_line.diagnose_only) {
    {
      std::unique_lock lock(diagnose_mutex_);
      // There is no time limit here. If step 7 found no frame, no diagnosis was started, the count
      // is 0 and the wait ends at once.
      diagnose_cv_.wait(lock, [this] { return diagnoses_running_ == 0 || Closing(); });
    }
    Post([this] { OnClose(); });
  }
}

// A diagnose request comes before diagnose-only, and when both are given the second lookup is not
// reached. The lookup for a serial needs a matching entry, while diagnose-only accepts any frame.
bool CKavrelMedicDlg::PrepareDiagnoseRequest() {
  IMedicView& v = state_->View();
  const std::optional<std::string> serial = DiagnoseRequestSerial(options_.command_line);
  if (options_.command_line.diagnose) {
    // A refused serial was reported; it starts nothing.
    if (!serial) return true;
    for (int attempt = 0; attempt < kLookupTries; ++attempt) {
      // Read again on each try, since frames may be listed while this thread waits.
      const std::vector<std::string> items = ComboItems();
      for (size_t i = 0; i < items.size(); ++i) {
        // The requested serial may be just the beginning of a listed one, and the first match in
        // list order wins: "AB1" takes "AB123" if that stands before "AB1".
        if (!BeginsWithNoCase(items[i], *serial)) continue;
        // Selected before the diagnosis starts, because RunDiagnose later asks ShownSerial which
        // serial the report is for.
        v.SelectComboItem(kIdSerialCombo, static_cast<int>(i));
        OnDiagnoseCommand();
        return true;
      }
      if (SleepOrClose(options_.waits.diagnose_lookup_ms)) return false;
    }
    return true;
  }
  if (!options_.command_line.diagnose_only) return true;
  for (int attempt = 0; attempt < kLookupTries; ++attempt) {
    const std::vector<std::string> items = ComboItems();
    if (!items.empty()) {
      // A selection that is already there is kept; only a list with none falls back to its first
      // entry.
      if (v.ComboSelection(kIdSerialCombo) < 0) v.SelectComboItem(kIdSerialCombo, 0);
      OnDiagnoseCommand();
      return true;
    }
    if (SleepOrClose(options_.waits.diagnose_only_lookup_ms)) return false;
  }
  return true;
}

// Waits for a serial to be shown, then measures the maximum light of that frame. If no serial
// appears within the tries, it returns without writing anything to the report.
void CKavrelMedicDlg::PrepareCommandLineReset() {
  MedicDialogState& s = *state_;
  for (int attempt = 0; attempt < kLookupTries; ++attempt) {
    const std::string serial = ShownSerial();
    if (!serial.empty()) {
      DeviceRecord record;
      // The frame went away meanwhile: nothing to reset (the program still closes).
      if (!FindDeviceBySerial(serial, &record)) return;
      s.WriteReportLine("[ResetTouchScreenDataStart]\n");
      const MaxLightResult result =
          steps_.measure_max_light ? steps_.measure_max_light(record.path) : MaxLightResult::kOpenFailed;
      if (result == MaxLightResult::kOpenFailed) {
        s.WriteReportLine("Open Device Failed\n");
      } else {
        s.WriteReportLine("start get max light: %s\n", result == MaxLightResult::kOk ? "OK" : "FAIL");
        if (result != MaxLightResult::kOk) s.ShowAdvice("%s", StepText(156));
      }
      s.WriteReportLine("[ResetTouchScreeDataEnd]\n\n");
      return;
    }
    if (SleepOrClose(options_.waits.reset_lookup_ms)) return;
  }
}

// ---- Diagnosis ----

int CKavrelMedicDlg::DiagnoseBulkStep(const DeviceRecord& record, bool* failed, bool* stopped) {
  MedicDialogState& s = *state_;
  IMedicView& v = s.View();
  v.StepProgress(kIdProgress);
  v.Enable(kIdOpenBulkLabel, true);
  s.WriteReportLine("[TryToOpenBulkDevice]\n");
  int32_t code = 0;
  if (steps_.try_open_bulk(record.path, &code)) {
    s.WriteReportLine("[TryToOpenBulkDevice SUCCESS]\n");
    s.SetStepImage(kIdOpenBulkImage, StepImage::kPass);
    return 0;
  }
  // Looked at before the failure is handled, so a cancelled open ends as stopped and leaves the
  // step without a fail image.
  if (s.Cancelled()) {
    *stopped = true;
    return code;
  }
  // Another program may hold the interface: end the suite's programs again.
  if (!parts_.guard.JYCheckAndTerminateKVApps()) {
    s.SetStepImage(kIdOpenBulkImage, StepImage::kFail);
    *failed = true;
    return code;
  }
  if (s.Cancelled()) {
    *stopped = true;
    return code;
  }
  // Only code 0 is worth another try; any other code ends the loop at once. There is no wait after
  // the last try, so with kBulkOpenRetries at 3 there would be three opens and two waits.
  for (int retry = 1; retry <= kBulkOpenRetries; ++retry) {
    code = 0;
    if (steps_.try_open_bulk(record.path, &code)) {
      s.SetStepImage(kIdOpenBulkImage, StepImage::kPass);
      return 0;
    }
    if (code != 0) break;
    if (retry == kBulkOpenRetries) break;
    // Waiting on the cancel event instead of sleeping lets a cancel end the pause early.
    s.CancelEvent().Wait(options_.waits.bulk_retry_ms);
    if (s.Cancelled()) {
      *stopped = true;
      return code;
    }
  }
  // Chooses the advice by the code of the last open. Code 0 gets here only after every retry has
  // ended with it.
  switch (code) {
    case -1:
      s.ShowAdvice("%s%s", kBulkOpenFailed, StepText(160));
      break;
    case 0:
      s.ShowAdvice("%s%s", kBulkOpenFailed, StepText(158));
      break;
    case 28:
      s.ShowAdvice("%s%s", kBulkOpenFailed, StepText(159));
      break;
    default:
      s.ShowAdvice("%sThe bulk device is under wrong status (Code %d). %s", kBulkOpenFailed, static_cast<int>(code),
                   StepText(161));
      break;
  }
  s.SetStepImage(kIdOpenBulkImage, StepImage::kFail);
  *failed = true;
  return code;
}

void CKavrelMedicDlg::RunDiagnose() {
  MedicDialogState& s = *state_;
  IMedicView& v = s.View();
  // 1.
  DeviceRecord record;
  // Nothing has been changed yet when the job is refused, so this return has nothing to undo. Past
  // this point no path returns before EndDeviceJob.
  if (!s.BeginDeviceJob(&record)) return;
  const bool interactive = !options_.command_line.diagnose_only && !silent_.load();
  // 2.
  s.WriteReportLine("[DiagnoseStart]\n");
  s.ClearDumpFiles();
  s.SetTouchDataFailed(false);
  v.Enable(kIdCancel, true);
  s.ShowAdvice("%s", StepText(157));
  // 3.
  const int top = s.Tuning().sample_frames + 40;
  v.SetProgressRange(kIdProgress, 0, top, 10);
  v.SetProgressPos(kIdProgress, 10);
  v.Show(kIdProgress, true);
  v.Show(kIdUsbCheckImage, false);
  for (int id : {kIdCompatibilityLabel, kIdOpenBulkLabel, kIdPowerLabel, kIdAmbientLightLabel, kIdTouchDataLabel}) {
    v.Enable(id, false);
  }
  for (int id : {kIdCompatibilityImage, kIdOpenBulkImage, kIdPowerImage, kIdAmbientLightImage, kIdTouchDataImage}) {
    v.Show(id, false);
  }
  // Either of the first two flags skips the remaining steps and the report package. A problem
  // found in the hardware is kept apart from them, because such a run is complete and still gets
  // its package.
  bool failed = false;
  bool stopped = false;
  bool problem_found = false;
  // 4. Compatibility.
  v.Enable(kIdCompatibilityLabel, true);
  const bool compatible = steps_.check_compatibility(s, record);
  s.SetStepImage(kIdCompatibilityImage, compatible ? StepImage::kPass : StepImage::kFail);
  if (!compatible) failed = true;
  // 5. The bulk interface.
  if (!failed) {
    if (s.Cancelled()) {
      stopped = true;
    } else {
      DiagnoseBulkStep(record, &failed, &stopped);
    }
  }
  // 6. The hardware.
  if (!failed && !stopped) {
    v.StepProgress(kIdProgress);
    const int result = steps_.diagnose_hardware(s, record.path, platform::WideToUtf8(record.serial));
    if (result == kDiagnoseCancelled) {
      stopped = true;
    } else {
      // A failed hardware result does not set failed. It only chooses the inspection tool in step
      // 10, and only in an interactive run.
      if (result == kDiagnoseFailed && interactive) problem_found = true;
      if (s.Cancelled()) {
        stopped = true;
      } else {
        v.StepProgress(kIdProgress);
        // The mailbox comes from the options, then from the mail settings file, and last from the
        // built-in text.
        std::string mailbox = options_.mailbox;
        if (mailbox.empty()) {
          MailSettings mail;
          if (LoadMailSettings(DefaultMailSettingsPath(), &mail) ==
              MailSettingsResult::kLoaded) {
            mailbox = mail.mailbox;
          }
        }
        if (mailbox.empty()) mailbox = StepText(13);
        s.ShowAdvice("%s %s.\n", StepText(179), mailbox.c_str());
      }
    }
  }
  // 7.
  if ((failed || stopped) && s.Cancelled()) s.ShowAdvice("%s", StepText(178));
  // 8.
  v.Enable(kIdCancel, false);
  v.SetProgressPos(kIdProgress, top);
  v.Show(kIdProgress, false);
  // The device job ends before packing, so the frame is free while the files are collected. A new
  // diagnosis still waits for this thread to finish, as OnDiagnoseCommand joins it first.
  s.EndDeviceJob();
  s.WriteReportLine("[DiagnoseEnd]\n\n");
  if (failed || stopped) return;
  // 9. The report package of a completed run.
  v.StartTimer(kTimerSendReportBlink, 500);
  const std::string shown = ShownSerial();
  const std::vector<std::string> files = CollectReportFiles(s, shown);
  if (steps_.pack_report) {
    const std::string archive = steps_.pack_report(files);
    // Stored even when empty, so a failed packing does not leave an earlier run's path behind.
    // Only a written package marks the diagnosis as completed.
    s.SetReportArchivePath(archive);
    if (!archive.empty()) diagnosis_completed_.store(true);
  }
  // 10. The inspection tool.
  if (problem_found) {
    LaunchInspectionDetect(s, parts_.tool);
  } else if (!shown.empty() && interactive && !Closing()) {
    parts_.view.ShowInspectionDialog(shown);
  }
}

}  // namespace JY_ANE
