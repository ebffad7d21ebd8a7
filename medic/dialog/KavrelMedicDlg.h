// KavrelMedic's main dialog without its window: the list of attached frames, the
// report header, the tray icon's silent start, the commands, the timers, and the
// worker threads of the preparation, the diagnosis, the touch-data reset and the USB
// connection check.
//
// Threads. The handlers (On...) run on the loop's thread (the program's GUI thread):
// timers tick there and requests from other threads are posted to it. The workers are
// platform::Threads the dialog owns and joins; they draw through the view (which
// hands their calls to the window's thread) and share the dialog state's helpers.
// Worker sleeps wait on the close event, so a close never waits for a sleep. Device
// notifications come on the device watcher's or the bulk registry's thread: a removal
// cancels the job that uses the frame at once there; the list changes are posted.
//
// Locks, in this order (never held together otherwise): the diagnose mutex (the
// diagnose thread and the count of running diagnoses), then the device mutex (both
// device maps). Neither is held while the view, the guard or the state is called,
// except that the diagnose mutex is held while a diagnose thread is started.
//
// Life: construct (joins the bulk registry when watching devices), OnInitDialog on
// the loop's thread, ..., OnClose on the loop's thread (the dialog ends). The
// destructor closes too when that was not done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/TrayLoop.h"
#include "medic/MedicDialogState.h"
#include "medic/dialog/InspectionLauncher.h"
#include "medic/dialog/MedicCommandLine.h"
#include "medic/dialog/MedicDialogView.h"
#include "medic/dialog/MedicProcGuard.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace JY_ANE {

// The parts the dialog works with; all must outlive it.
struct MedicDialogParts {
  foundation::ITrayLoop& loop;
  IMedicDialogView& view;
  IProcGuard& guard;
  IStartTool& tool;
};

// How the dialog finds frames (the device layer by default).
struct MedicDeviceQueries {
  // The supported frames' paths (HID, then bulk-only).
  std::function<std::vector<std::wstring>()> list_supported;
  // The touch interfaces whose strings the preparation reads once.
  std::function<std::vector<std::wstring>()> list_touch_hid;
  std::function<void(const std::wstring& path)> prime_strings;
  // A frame's identity; false when it cannot be read.
  std::function<bool(const std::wstring& path, DeviceRecord* out)> read_identity;
  // Whether a bulk-only frame the registry reported removed is still on the bus (a
  // failed read makes the registry check the frame again, which it announces as a
  // removal and a new arrival). Null: taken as gone.
  std::function<bool(const std::wstring& path)> bulk_still_present;
  static MedicDeviceQueries Default();
};

// Result of the command line's reset of a frame's reference light.
enum class MaxLightResult { kOpenFailed, kFailed, kOk };

// The work the threads do; each default is the real routine. Tests script them, and
// the program plugs in the touch environment checks.
struct MedicSteps {
  // The "Check Windows 7 native multi-touch" step (preparation and button 1049).
  // Default: CheckNativeTouchStep over this system's facts.
  std::function<void(MedicDialogState& state)> native_touch_step;
  // The start-up warning about another pointer driver. Default: CheckOtherPointerDriver.
  std::function<void(MedicDialogState& state)> other_pointer_driver_check;
  // CheckCompatibility.
  std::function<bool(MedicDialogState& state, const DeviceRecord& record)> check_compatibility;
  // TryOpenBulkDevice.
  std::function<bool(const std::wstring& path, int32_t* code)> try_open_bulk;
  // DiagnoseHardware: kDiagnosePassed, kDiagnoseFailed or kDiagnoseCancelled.
  std::function<int(MedicDialogState& state, const std::wstring& path, const std::string& serial)>
      diagnose_hardware;
  // RunResetTouchScreenData and RunUsbConnectionCheck (the buttons).
  std::function<bool(MedicDialogState& state)> reset_touch_data;
  std::function<bool(MedicDialogState& state)> usb_check;
  // The command line's reset: opens the frame, reads its properties and measures its
  // reference light.
  std::function<MaxLightResult(const std::wstring& path)> measure_max_light;
  // PackReportData: packs the files and returns the archive's path.
  std::function<std::string(const std::vector<std::string>& files)> pack_report;
  static MedicSteps Default();
};

// The sleeps of the threads (tests shorten them).
struct MedicWaits {
  uint32_t after_terminate_ms = 100;      // after the suite's programs were ended
  uint32_t diagnose_lookup_ms = 500;      // between the "/diagnose" serial's lookups
  uint32_t diagnose_only_lookup_ms = 1000;
  uint32_t reset_lookup_ms = 500;
  uint32_t bulk_retry_ms = 1000;          // between the bulk-open tries
};

struct MedicDialogOptions {
  MedicCommandLine command_line;
  MedicTuning tuning;
  MedicWaits waits;
  // Follow device arrival and removal (device watcher and bulk registry).
  bool watch_devices = true;
  // The program folder (ending with '/'); empty: platform::ProgramDir().
  std::string program_folder;
  // The support mailbox of the closing advice; empty: UI text 13.
  std::string mailbox;
};

// Tray icon events.
enum class MedicTrayEvent { kLeftButtonUp, kRightButtonUp, kOther };

class CKavrelMedicDlg : public IDeviceJobPort, public IOnlyBulkDeviceListener {
 public:
  // Tries of the bulk open after the first failure, of the serial lookups.
  static constexpr int kBulkOpenRetries = 15;
  static constexpr int kLookupTries = 10;

  CKavrelMedicDlg(MedicDialogParts parts, MedicDialogOptions options = {},
                  MedicSteps steps = MedicSteps::Default(),
                  MedicDeviceQueries queries = MedicDeviceQueries::Default());
  ~CKavrelMedicDlg() override;
  CKavrelMedicDlg(const CKavrelMedicDlg&) = delete;
  CKavrelMedicDlg& operator=(const CKavrelMedicDlg&) = delete;

  MedicDialogState& State() { return *state_; }
  IStartTool& Tool() { return parts_.tool; }

  // ---- The window's handlers (loop thread) ----
  // Texts, icons, the About item, timer 46, the report log and its header, the
  // preparation thread, the native-touch label, device notifications, the other-driver
  // check, the tray icon and the silent style.
  void OnInitDialog();
  void OnTimer(int id);
  // Buttons 1008-1011, 1043, 1049 and the About item (16).
  void OnCommand(int id);
  // The combo box's selection was made (the shown serial).
  void OnComboSelect();
  void OnTrayNotify(int icon, MedicTrayEvent event);
  // Enter does nothing; Escape closes like the Close item.
  void OnOK() {}
  void OnCancel() { OnClose(); }
  // Ends the dialog: flags and events, hides the window, joins every worker, closes
  // the report, ends the dialog and, unless KeepSuiteClosed, restores the suite's
  // programs. A second call does nothing.
  void OnClose();
  bool Closed() const;
  // Whether a diagnosis of this dialog ran to its end and packed its report (an
  // unattended run tells its caller from this whether it finished).
  bool DiagnosisCompleted() const { return diagnosis_completed_.load(); }

  // ---- Requests from other threads (posted) ----
  // A later instance's request: 0 shows the window, 1 closes it.
  void OnInstanceRequest(int32_t code);
  // The session ends or changes (log-off, a terminate signal, the session manager's
  // request): closes.
  void OnSessionEnd();
  // The inspection tool took the frame: no restore on close.
  void OnKeepSuiteClosed();
  // Posts the Diagnose command (the preparation's command line does the same).
  void PostDiagnose();

  // ---- Device list ----
  // On the loop's thread (the device notifications post them here).
  void OnHidDeviceArrival(const std::wstring& path);
  void OnTouchDeviceArrival(const std::wstring& path);
  void OnHidDeviceRemoval(const std::wstring& path);
  // Any thread.
  void OnBulkDeviceArrived(const std::wstring& path) override;
  void OnBulkDeviceRemoved(const std::wstring& path) override;
  // Lists the supported frames into the maps and the combo box and shows the lowest
  // serial (any thread).
  void EnumerateDevices();
  void ShowDevice(const DeviceRecord& record);
  void ResetDeviceView();
  // IDeviceJobPort (any thread; case-insensitive serial).
  bool FindDeviceBySerial(const std::string& serial, DeviceRecord* out) override;
  bool HasDevices() override;
  // The firmware text of edit 1046 ("B31.0027", "C33.0100", "24.0012", ...).
  static std::string FirmwareText(const DeviceRecord& record);

  // ---- Shared helpers (the state's, for the workers) ----
  bool BeginDeviceJob(DeviceRecord* out) { return state_->BeginDeviceJob(out); }
  void EndDeviceJob() { state_->EndDeviceJob(); }

  // ---- The threads' routines (run on their threads; public for tests) ----
  void RunPrepare();
  void RunDiagnose();

  // ---- For tests and the program ----
  // Waits until the preparation thread has ended; false on timeout.
  bool WaitPrepared(uint32_t timeout_ms);
  // Waits until no diagnosis runs (none started counts); false on timeout.
  bool WaitDiagnoseIdle(uint32_t timeout_ms);
  // Silent is on until the first tray click.
  bool Silent() const;
  // The process-wide flag of version 6.1 and later (UpdateWindows7Flag).
  bool Windows7() const;
  // The About box's text.
  static std::string AboutText();

 private:
  class TimerRoutingView;
  class NotificationHook;

  void Post(std::function<void()> task);
  void StartWorker(std::unique_ptr<platform::Thread>& slot, std::function<void()> routine,
                   const char* name, const char* failure_format);
  void OnDiagnoseCommand();
  // Sets the flags and events of a close and joins every worker.
  void StopWorkers();
  void OnSendReport();
  void OnBlinkTick();
  void WriteReportHeader();
  void ReadWindowsVersion();
  // Writes `head`, then the USB tree of the frame at `path`, as one block.
  void LogDeviceUsbTree(const std::wstring& path, const std::string& head);
  bool StoreDevice(const std::wstring& path, DeviceRecord* record);
  // Selects the serial in the combo box, adding it when this thread is the first.
  void SelectComboSerial(const std::wstring& serial);
  // Sleeps `ms`; true when the dialog is closing (the sleep ends then).
  bool SleepOrClose(uint32_t ms);
  bool Closing() const;
  void SetTitleSuffix(int ui_text);
  std::vector<std::string> ComboItems() const;
  std::string ShownSerial() const;
  bool PrepareDiagnoseRequest();
  void PrepareCommandLineReset();
  int DiagnoseBulkStep(const DeviceRecord& record, bool* failed, bool* stopped);

  MedicDialogParts parts_;
  const MedicDialogOptions options_;
  const MedicSteps steps_;
  const MedicDeviceQueries queries_;
  std::string program_folder_;
  std::unique_ptr<TimerRoutingView> routed_view_;
  std::unique_ptr<MedicDialogState> state_;
  std::unique_ptr<NotificationHook> notifications_;
  bool bulk_listening_ = false;

  // Manual-reset: set once when the dialog begins to close.
  platform::Event close_event_{platform::Event::Mode::kManualReset};
  std::atomic<bool> closed_{false};
  std::atomic<bool> diagnosis_completed_{false};
  std::atomic<bool> silent_{false};
  // Blink of Send Report (loop thread only).
  int blink_count_ = 0;
  bool blink_on_ = true;

  mutable std::mutex diagnose_mutex_;
  std::condition_variable diagnose_cv_;
  // The latest diagnose thread; it joins the one before it first.
  std::shared_ptr<platform::Thread> diagnose_thread_;
  int diagnoses_running_ = 0;
  bool prepared_ = false;

  // Owned by the loop's thread (started there or, for the preparation, in
  // OnInitDialog); joined by OnClose.
  std::unique_ptr<platform::Thread> prepare_thread_;
  std::unique_ptr<platform::Thread> reset_thread_;
  std::unique_ptr<platform::Thread> usb_thread_;

  mutable std::mutex device_mutex_;
  struct NoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };
  std::map<std::wstring, DeviceRecord, NoCaseLess> devices_by_serial_;
  std::map<std::wstring, std::wstring, NoCaseLess> serial_by_path_;
  // The serials this dialog put into the combo box: the thread that adds one to the
  // set adds it to the box, so two threads listing at once add it once.
  std::set<std::wstring, NoCaseLess> combo_serials_;

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace JY_ANE
