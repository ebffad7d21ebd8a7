/*
 * Drives the diagnostics dialog from its first display to its close, with the window, the timers
 * and the device notifications behind interfaces. Construction wires the view and the state
 * together, OnInitDialog fills the window, opens the report and starts the preparation thread, and
 * window events then run on the loop's thread, handing long work to worker threads. Events from
 * other threads reach the loop through Post, which drops them once the dialog has closed. OnClose
 * sets the stop signals, joins the workers, and only then closes the report and ends the window.
 */
#include "medic/dialog/KavrelMedicDlg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device/hid/UsbHid.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SmtpClient.h"
#include "foundation/VersionFile.h"
#include "foundation/UIStringImpl.h"
#include "medic/ReportLog.h"
#include "medic/dialog/NativeTouchChecks.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace JY_ANE {

namespace {

const char* DlgText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// Groups and labels without a role of their own.
constexpr int kIdDeviceGroup = 1055;
constexpr int kIdSerialLabel = 1054;
constexpr int kIdFirmwareLabel = 1053;
constexpr int kIdPreparationGroup = 1056;
constexpr int kIdStepsGroup = 1057;
constexpr int kIdDetailsGroup = 1058;

// With 7 blink ticks of 500 ms the button alternates for 3.5 s, and the eighth tick, at 4 s,
// restores its text and stops the timer.
constexpr uint32_t kBlinkPeriodMs = 500;
constexpr int kBlinkTicks = 7;

const char kAboutItemText[] = "&About KavrelMedic...";
const char kNativeTouchRetryText[] = "-->";

std::string CurrentTimeText() {
  const std::time_t now = std::time(nullptr);
  char buffer[64] = {};
  // ctime_r's text brings its own newline, so the failure text is a bare newline to keep the
  // report's layout the same.
  if (ctime_r(&now, buffer) == nullptr) return std::string("\n");
  return buffer;  // ends with '\n', as ctime does
}

// Call this straight after the failed start, before another call can change errno. An errno of 0
// is taken as EAGAIN, so that the report does not give a success text as the reason.
std::string ThreadFailureText() { return std::strerror(errno != 0 ? errno : EAGAIN); }

}  // namespace

// The dialog state's view: everything goes to the window's view except the timers,
// which run on the dialog's loop (SetTimer is posted to the loop's thread).
class CKavrelMedicDlg::TimerRoutingView : public IMedicView {
 public:
  TimerRoutingView(IMedicDialogView& view, foundation::ITrayLoop& loop) : view_(view), loop_(loop) {}

  void SetText(int id, const std::string& text) override { view_.SetText(id, text); }
  std::string GetText(int id) const override { return view_.GetText(id); }
  void SetCheck(int id, int state) override { view_.SetCheck(id, state); }
  int GetCheck(int id) const override { return view_.GetCheck(id); }
  void Enable(int id, bool enabled) override { view_.Enable(id, enabled); }
  bool IsEnabled(int id) const override { return view_.IsEnabled(id); }
  void Show(int id, bool shown) override { view_.Show(id, shown); }
  bool IsShown(int id) const override { return view_.IsShown(id); }
  void ClearCombo(int id) override { view_.ClearCombo(id); }
  int AddComboItem(int id, const std::string& text) override { return view_.AddComboItem(id, text); }
  void RemoveComboItem(int id, int index) override { view_.RemoveComboItem(id, index); }
  int FindComboItem(int id, const std::string& text) const override { return view_.FindComboItem(id, text); }
  void SelectComboItem(int id, int index) override { view_.SelectComboItem(id, index); }
  int ComboSelection(int id) const override { return view_.ComboSelection(id); }
  std::vector<std::string> ComboItems(int id) const override { return view_.ComboItems(id); }
  void SetSliderRange(int id, int low, int high) override { view_.SetSliderRange(id, low, high); }
  void SetSliderPos(int id, int position) override { view_.SetSliderPos(id, position); }
  int GetSliderPos(int id) const override { return view_.GetSliderPos(id); }
  void SetProgressPos(int id, int position) override { view_.SetProgressPos(id, position); }
  void StepProgress(int id) override { view_.StepProgress(id); }
  void SetTooltip(int id, const std::string& text) override { view_.SetTooltip(id, text); }
  void AppendListLine(int id, const std::string& line) override { view_.AppendListLine(id, line); }
  void ClearList(int id) override { view_.ClearList(id); }
  void SetTitle(const std::string& title) override { view_.SetTitle(title); }
  std::string Title() const override { return view_.Title(); }
  bool IsWindowVisible() const override { return view_.IsWindowVisible(); }
  void ShowWindow(bool shown) override { view_.ShowWindow(shown); }
  void EndDialog() override { view_.EndDialog(); }

  void SetStepImage(int id, StepImage image) override { view_.SetStepImage(id, image); }
  void SetProgressRange(int id, int low, int high, int step) override {
    view_.SetProgressRange(id, low, high, step);
  }
  void StartTimer(int timer_id, int period_ms) override {
    // The task captures the loop and not this view, because it may run after the view is gone,
    // while the loop outlives the dialog. It bypasses the dialog's Post, so a timer can still be
    // set after the close; OnTimer kills such a timer on its first tick.
    foundation::ITrayLoop* loop = &loop_;
    // The period must not be negative: the cast would turn -1 into 4294967295 ms.
    loop_.Post([loop, timer_id, period_ms] { loop->SetTimer(timer_id, static_cast<uint32_t>(period_ms)); });
  }
  void KillTimer(int timer_id) override {
    foundation::ITrayLoop* loop = &loop_;
    loop_.Post([loop, timer_id] { loop->KillTimer(timer_id); });
  }
  void SetWaitCursor(bool on) override { view_.SetWaitCursor(on); }
  void EnableCloseCommand(bool enabled) override { view_.EnableCloseCommand(enabled); }
  platform::AlertResult MessageBox(const platform::AlertRequest& request) override {
    return view_.MessageBox(request);
  }
  bool ConfirmHint(const std::string& caption, const std::string& text, int countdown_seconds) override {
    return view_.ConfirmHint(caption, text, countdown_seconds);
  }

 private:
  IMedicDialogView& view_;
  foundation::ITrayLoop& loop_;
};

// The device watcher's notifications of the frames (vendor 0x7A3C, any product, usage
// 0x8C/1): a removal cancels the job of its frame at once; the rest is posted.
class CKavrelMedicDlg::NotificationHook : public CUsbHid {
 public:
  explicit NotificationHook(CKavrelMedicDlg& dlg) : dlg_(dlg) {}
  // Unregistering here, and not in the base class, happens while the overrides below can still be
  // called on a whole object.
  ~NotificationHook() override { UnregisterDeviceNotifications(); }

  void OnHidDeviceArrival(const std::wstring& path) override {
    // The path is copied into the task, since the task runs after this call has returned.
    dlg_.Post([d = &dlg_, path] { d->OnHidDeviceArrival(path); });
  }
  void OnTouchDeviceArrival(const std::wstring& path) override {
    dlg_.Post([d = &dlg_, path] { d->OnTouchDeviceArrival(path); });
  }
  void OnHidDeviceRemoval(const std::wstring& path) override {
    // Called here and not in the posted task, because the loop may be busy and the job would go on
    // using a removed frame until it got there.
    dlg_.state_->OnDeviceRemoved(path);
    dlg_.Post([d = &dlg_, path] { d->OnHidDeviceRemoval(path); });
  }

 private:
  CKavrelMedicDlg& dlg_;
};

CKavrelMedicDlg::CKavrelMedicDlg(MedicDialogParts parts, MedicDialogOptions options, MedicSteps steps,
                                 MedicDeviceQueries queries)
    : parts_(parts),
      options_(std::move(options)),
      steps_(std::move(steps)),
      queries_(std::move(queries)),
      program_folder_(options_.program_folder.empty() ? platform::ProgramDir() : options_.program_folder) {
  // Code that appends a file name relies on the trailing slash: "/opt/kv" becomes "/opt/kv/". The
  // empty test comes first because back() on an empty string is undefined.
  if (program_folder_.empty() || program_folder_.back() != '/') program_folder_ += '/';
  // The state keeps using this view, so the view is made first; being declared before state_, it
  // is also destroyed after it.
  routed_view_ = std::make_unique<TimerRoutingView>(parts_.view, parts_.loop);
  state_ = std::make_unique<MedicDialogState>(*routed_view_, *this, options_.tuning);
  silent_.store(options_.command_line.silent);
  parts_.loop.SetTimerHandler([this](int id) { OnTimer(id); });
  if (options_.watch_devices) {
    // The registry is started before the listener joins it. bulk_listening_ records the
    // registration, so that either OnClose or the destructor removes it, not both.
    BulkDeviceRegistry& registry = GetBulkDeviceRegistry();
    registry.Start();
    registry.AddListener(this);
    bulk_listening_ = true;
  }
}

CKavrelMedicDlg::~CKavrelMedicDlg() {
  // The workers use this object's members, so they are joined before anything is torn down. When
  // OnClose has already run, this passes through StopWorkers a second time.
  StopWorkers();
  if (bulk_listening_) GetBulkDeviceRegistry().RemoveListener(this);
  notifications_.reset();
  // From here on, tasks still queued in the loop find their weak pointer expired and do nothing.
  life_.reset();
}

void CKavrelMedicDlg::Post(std::function<void()> task) {
  // Nothing posted runs once the dialog has closed (a close request is harmless then).
  std::weak_ptr<int> life = life_;
  // The life test must come first: the task may outlive the dialog, and closed_ is a member that
  // is gone with it.
  parts_.loop.Post([this, life, task = std::move(task)] {
    if (life.lock() && !closed_.load()) task();
  });
}

// Differs from Closed: the event is set in StopWorkers, which the destructor also calls, while
// closed_ is set only by OnClose, before the workers are joined.
bool CKavrelMedicDlg::Closing() const { return close_event_.IsSet(); }

bool CKavrelMedicDlg::Closed() const { return closed_.load(); }

bool CKavrelMedicDlg::Silent() const { return silent_.load(); }

bool CKavrelMedicDlg::Windows7() const { return Windows7Flag(); }

// The event is manual-reset, so once the close has begun each later sleep returns true at once.
bool CKavrelMedicDlg::SleepOrClose(uint32_t ms) { return close_event_.Wait(ms); }

void CKavrelMedicDlg::SetTitleSuffix(int ui_text) {
  // The title is rebuilt from text 125 each time, so suffixes do not pile up. No separator is
  // added between the two texts.
  parts_.view.SetTitle(std::string(DlgText(125)) + DlgText(ui_text));
}

std::string CKavrelMedicDlg::AboutText() {
  char text[256];
  // The build number is two values printed without a gap: 1 and 13479 give "build 113479", after
  // version "4.2104". WriteReportHeader repeats the same numbers, so change both together.
  std::snprintf(text, sizeof(text), "%s\n%s %d.%d\n(build %d%d, at %s)", DlgText(125), DlgText(16), 4, 2104, 1,
                13479, __DATE__);
  return text;
}

// ---- Initialisation ----

void CKavrelMedicDlg::OnInitDialog() {
  // The order below matters: the log is opened before the header is written, and the header is
  // written before the preparation thread starts, so the thread's own lines cannot land ahead of
  // it.
  IMedicDialogView& v = parts_.view;
  // The tray icon comes with the window.
  v.AddTrayIcon(kMedicTrayIcon, DlgText(125));
  // 1. Menu, texts, timer 46, title, Cancel.
  v.AddAboutMenuItem(kAboutItemText);
  const std::pair<int, const char*> texts[] = {
      {kIdDeviceGroup, DlgText(28)},         {kIdSerialLabel, DlgText(29)},
      {kIdFirmwareLabel, DlgText(30)},       {kIdPreparationGroup, DlgText(126)},
      {kIdCloseAppsLabel, DlgText(130)},     {kIdNativeTouchLabel, DlgText(131)},
      {kIdNativeTouchRetry, kNativeTouchRetryText},
      {kIdStepsGroup, DlgText(128)},         {kIdCompatibilityLabel, DlgText(132)},
      {kIdOpenBulkLabel, DlgText(133)},      {kIdPowerLabel, DlgText(134)},
      {kIdTouchDataLabel, DlgText(135)},     {kIdAmbientLightLabel, DlgText(137)},
      {kIdDetailsGroup, DlgText(127)},       {kIdNotes, DlgText(157)},
      {kIdCheckUsb, MedicDialogState::kCheckUsbText},
      {kIdDiagnose, DlgText(37)},            {kIdCancel, DlgText(40)},
      {kIdResetTouchData, DlgText(20)},      {kIdSendReport, DlgText(129)},
  };
  for (const auto& [id, text] : texts) v.SetText(id, text);
  // As the dialog's resource has them: step labels disabled, Send Report disabled,
  // the "-->" button, the progress bar and the USB check hidden.
  for (int id : {kIdCloseAppsLabel, kIdNativeTouchLabel, kIdCompatibilityLabel, kIdOpenBulkLabel, kIdPowerLabel,
                 kIdTouchDataLabel, kIdAmbientLightLabel, kIdSendReport}) {
    v.Enable(id, false);
  }
  for (int id : {kIdNativeTouchRetry, kIdProgress, kIdCheckUsb, kIdUsbCheckImage, kIdCloseAppsImage,
                 kIdNativeTouchImage, kIdCompatibilityImage, kIdOpenBulkImage, kIdPowerImage, kIdTouchDataImage,
                 kIdAmbientLightImage}) {
    v.Show(id, false);
  }
  // Send Report was disabled just above, and ticks on a disabled button change only the counter;
  // the blink shows only if the button is enabled before the run ends.
  parts_.loop.SetTimer(kTimerSendReportBlink, kBlinkPeriodMs);
  v.SetTitle(DlgText(125));
  v.Enable(kIdCancel, false);
  // 2. Progress range.
  v.SetProgressRange(kIdProgress, 0, options_.tuning.sample_frames + 40, 10);
  // 4. This run's report.
  ReportLogImpl::Instance()->StartLog();
  // 5, 6. Its header.
  WriteReportHeader();
  // 7. The preparation.
  {
    // The thread moves into the member only after a successful start, so a non-null
    // prepare_thread_ is one that StopWorkers has to join.
    auto thread = std::make_unique<platform::Thread>();
    if (thread->Start([this] { RunPrepare(); }, "MedicPrepare")) {
      prepare_thread_ = std::move(thread);
    } else {
      // Without a thread nothing else would mark the preparation as done, so it is marked here
      // under the mutex that guards the flag; the dialog stays usable.
      state_->WriteReportLine("create prepare thread fail:%s\n", ThreadFailureText().c_str());
      std::lock_guard lock(diagnose_mutex_);
      prepared_ = true;
    }
  }
  // 8. The native-touch step exists from Windows 7 on.
  ReadWindowsVersion();
  if (!Windows7Flag()) {
    v.Enable(kIdNativeTouchLabel, false);
    v.Show(kIdNativeTouchImage, false);
  }
  // 9. Arrival and removal of the frames.
  if (options_.watch_devices) {
    notifications_ = std::make_unique<NotificationHook>(*this);
    notifications_->RegisterDeviceNotifications(CUsbHid::kMakerVendorId, 0, this, 0x8C, 1, 0);
  }
  // 10. Another pointer driver.
  if (steps_.other_pointer_driver_check) steps_.other_pointer_driver_check(*state_);
  // 12. A silent start keeps the window out of sight until the tray icon is clicked.
  if (silent_.load()) {
    // Only the window is held back; the preparation thread and the device notifications are
    // already running.
    v.SetSilentStyle(true);
  } else {
    v.ShowWindow(true);
  }
}

void CKavrelMedicDlg::WriteReportHeader() {
  MedicDialogState& s = *state_;
  // The time text ends in a newline of its own, so with the one in the format a blank line follows
  // it, as after the other sections.
  s.WriteReportLine("[ReportDateTime]\n%s\n", CurrentTimeText().c_str());
  s.WriteReportLine("[InstallPath]\n%s\n", program_folder_.c_str());
  s.WriteReportLine("[SystemInfo]\n");
  // Passed through "%s" because the description is foreign text and a '%' in it must not act as a
  // conversion.
  s.WriteReportLine("%s", ErrorLogImpl::Instance().DescribeWindowsVersion().c_str());
  s.WriteReportLine("\n\n");
  s.WriteReportLine("[KavrelMedicVersion]\n%d.%d(build %d%d, at %s)\n\n", 4, 2104, 1, 13479, __DATE__);
  s.WriteReportLine("[JYKVDriverVersion]\n%s\n\n", foundation::VersionTextOrNotFound(program_folder_).c_str());
}

void CKavrelMedicDlg::ReadWindowsVersion() { UpdateWindows7Flag(); }

// ---- Window messages ----

void CKavrelMedicDlg::OnTrayNotify(int icon, MedicTrayEvent event) {
  if (icon != kMedicTrayIcon) return;
  if (event != MedicTrayEvent::kLeftButtonUp && event != MedicTrayEvent::kRightButtonUp) return;
  // exchange lets just the first accepted click leave silent mode: it drops the silent style and
  // puts the window through a hide and a show. Later clicks only show the window.
  if (silent_.exchange(false)) {
    parts_.view.SetSilentStyle(false);
    parts_.view.ShowWindow(false);
  }
  parts_.view.ShowWindow(true);
}

void CKavrelMedicDlg::OnInstanceRequest(int32_t code) {
  if (code == 0) {
    Post([this] {
      if (!Closed()) parts_.view.ShowWindow(true);
    });
  } else if (code == 1) {
    Post([this] { OnClose(); });
  }
}

void CKavrelMedicDlg::OnSessionEnd() {
  // OnClose joins the workers and ends the window, so it has to run on the loop's thread, not on
  // the caller's.
  Post([this] { OnClose(); });
}

// Set directly, not posted: OnClose reads the flag as its last step, so a call that comes while
// the workers are being joined still prevents the restore.
void CKavrelMedicDlg::OnKeepSuiteClosed() { state_->SetKeepSuiteClosed(true); }

void CKavrelMedicDlg::PostDiagnose() {
  // Goes through OnCommand, so a posted request takes the same path as a click on the button.
  Post([this] { OnCommand(kIdDiagnose); });
}

void CKavrelMedicDlg::OnTimer(int id) {
  // A timer a worker asked for just before the close may still tick.
  if (closed_.load()) {
    parts_.loop.KillTimer(id);
    return;
  }
  switch (id) {
    case kTimerProgressStep:
      parts_.view.StepProgress(kIdProgress);
      break;
    case kTimerSendReportBlink:
      OnBlinkTick();
      break;
    case kTimerDevicePoll:
      // The frames are listed again only while the combo box is empty; once it has an entry, a
      // tick just moves the progress bar.
      if (parts_.view.ComboItems(kIdSerialCombo).empty()) EnumerateDevices();
      parts_.view.StepProgress(kIdProgress);
      break;
    default:
      break;
  }
}

void CKavrelMedicDlg::OnBlinkTick() {
  IMedicDialogView& v = parts_.view;
  // blink_on_ starts true, so ticks 1, 3, 5 and 7 show the text and ticks 2, 4 and 6 blank it.
  // Ticks are counted even while the button is disabled.
  if (blink_count_ < kBlinkTicks) {
    if (v.IsEnabled(kIdSendReport)) v.SetText(kIdSendReport, blink_on_ ? DlgText(129) : "");
    blink_on_ = !blink_on_;
    ++blink_count_;
    return;
  }
  if (v.IsEnabled(kIdSendReport)) v.SetText(kIdSendReport, DlgText(129));
  // Count and phase go back to their start values, so the next start of the timer gives a full run
  // that begins with the text shown.
  blink_on_ = true;
  blink_count_ = 0;
  parts_.loop.KillTimer(kTimerSendReportBlink);
}

void CKavrelMedicDlg::StartWorker(std::unique_ptr<platform::Thread>& slot, std::function<void()> routine,
                                  const char* name, const char* failure_format) {
  // The buttons that start a worker are disabled while its job runs; a click that
  // comes while the last one is still ending is not taken.
  if (slot && slot->IsRunning()) return;
  // Only an ended thread gets here, so the join does not hold up the loop for a whole job; it must
  // happen before the slot is overwritten.
  if (slot) slot->Join();
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start(std::move(routine), name)) {
    // failure_format is used as the format itself and must hold exactly one %s. The slot keeps its
    // old, already joined thread.
    state_->WriteReportLine(failure_format, ThreadFailureText().c_str());
    return;
  }
  slot = std::move(thread);
}

void CKavrelMedicDlg::OnCommand(int id) {
  // The window can call this directly, without the closed test that Post makes.
  if (Closed()) return;
  switch (id) {
    case kIdDiagnose:
      OnDiagnoseCommand();
      break;
    case kIdCancel:
      state_->Cancel();
      break;
    case kIdResetTouchData:
      StartWorker(
          reset_thread_,
          [this] {
            // An empty step is skipped, since calling an empty std::function throws. The state
            // reference stays valid because StopWorkers joins this thread before the state is
            // destroyed.
            if (steps_.reset_touch_data) steps_.reset_touch_data(*state_);
          },
          "MedicReset", "create reset touchscreen data thread fail:%s\n");
      break;
    case kIdCheckUsb:
      // One button both starts and stops the check. A click that comes before the new thread
      // reports itself as running falls through to StartWorker, which refuses it because the slot
      // is busy.
      if (state_->UsbCheckRunning()) {
        state_->StopEvent().Set();
      } else {
        StartWorker(
            usb_thread_,
            [this] {
              if (steps_.usb_check) steps_.usb_check(*state_);
            },
            "MedicUsbCheck", "create check usb connection thread fail:%s\n");
      }
      break;
    case kIdNativeTouchRetry:
      // Runs on the loop's thread, unlike the reset and the USB check, so the window waits until
      // the step returns.
      if (steps_.native_touch_step) steps_.native_touch_step(*state_);
      break;
    case kIdSendReport:
      OnSendReport();
      break;
    case kMedicAboutCommand:
      parts_.view.ShowAbout(AboutText());
      break;
    default:
      break;
  }
}

void CKavrelMedicDlg::OnComboSelect() {
  const std::string serial = ShownSerial();
  DeviceRecord record;
  // A frame that was removed in the meantime is not found, and the details shown before stay as
  // they are.
  if (!serial.empty() && FindDeviceBySerial(serial, &record)) ShowDevice(record);
}

void CKavrelMedicDlg::OnSendReport() {
  const std::string archive = state_->ReportArchivePath();
  // When the send dialog returns false, the dumps and the archive are kept, so the report can be
  // sent later.
  if (!parts_.view.ShowSendReport(archive)) return;
  const std::vector<std::string> dumps = state_->DumpFiles();
  // Without dumps the archive is kept too, even after the send dialog returned true.
  if (dumps.empty()) return;
  for (const std::string& path : dumps) std::remove(path.c_str());
  // The paths now name deleted files, so they are dropped from the state. A failed removal is
  // ignored: that file stays on disk but is no longer listed.
  state_->ClearDumpFiles();
  if (!archive.empty()) std::remove(archive.c_str());
}

// ---- Close ----

void CKavrelMedicDlg::StopWorkers() {
  {
    // The signals are set under the mutex so that a thread which tests them under it before
    // waiting on diagnose_cv_ either sees them or is already waiting when notify_all comes.
    std::lock_guard lock(diagnose_mutex_);
    state_->SetCancelled(true);
    state_->CancelEvent().Set();
    state_->StopEvent().Set();
    close_event_.Set();
  }
  diagnose_cv_.notify_all();
  // The preparation first: once it has ended nothing starts another diagnosis.
  if (prepare_thread_) prepare_thread_->Join();
  std::shared_ptr<platform::Thread> diagnose;
  {
    std::lock_guard lock(diagnose_mutex_);
    // The pointer is taken out under the mutex but joined outside it: a diagnosis that needs the
    // mutex to finish would otherwise deadlock with this join. The latest thread joins the one
    // before it, so one join covers them all.
    diagnose = std::move(diagnose_thread_);
  }
  if (diagnose) diagnose->Join();
  // These two are started only from the loop's thread through OnCommand, which refuses commands
  // once OnClose has set closed_.
  if (reset_thread_) reset_thread_->Join();
  if (usb_thread_) usb_thread_->Join();
}

void CKavrelMedicDlg::OnClose() {
  // Besides stopping a second call, this makes queued Post tasks do nothing and OnTimer kill late
  // timers.
  if (closed_.exchange(true)) return;
  IMedicDialogView& v = parts_.view;
  v.BeginClosing();
  v.ShowWindow(false);
  for (int timer : {kTimerProgressStep, kTimerSendReportBlink, kTimerDevicePoll}) parts_.loop.KillTimer(timer);
  // The workers draw through the view, so they must have ended before EndDialog below.
  StopWorkers();
  if (notifications_) notifications_->UnregisterDeviceNotifications();
  if (bulk_listening_) {
    GetBulkDeviceRegistry().RemoveListener(this);
    bulk_listening_ = false;
  }
  // The report is complete before the suite comes back: the restarted engine may end
  // this program.
  ReportLogImpl::Instance()->CloseFile();
  v.RemoveTrayIcon();
  v.EndDialog();
  // Comes last, with the flag read only now. The flag is set when the inspection tool has started,
  // which then has the frame to itself.
  if (!state_->KeepSuiteClosed()) parts_.guard.JYRestoreKVApps();
}

}  // namespace JY_ANE
