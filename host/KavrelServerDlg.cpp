// The main dialog: construction, initialisation, KavrelHelper's start, stop and
// restart, the handling of the engine's messages, and the bus and session
// dispatch.
#include "host/KavrelServerDlg.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/config/ConfigDeviceRegistry.h"
#include "device/hid/DeviceEnumeration.h"
#include "foundation/DeviceReport.h"
#include "foundation/SystemServices.h"
#include "foundation/ToolProtocol.h"
#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/MainDialogTexts.h"
#include "host/StartupFlag.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ProcessQuery.h"
#include "platform/RuntimeDir.h"

namespace host {

// The order is fixed: the constructor binds handlers by index into this array, so moving an entry
// would bind a topic to the wrong handler.
const char* const CKavrelServerDlg::kTopics[6] = {
    kMsgRequestOpenDevice, kMsgReplyOfRequestOpenDevice, kMsgDeviceOpened,
    kMsgDeviceClosed,      kMsgCalibrationDone,          kMsgStopPlatformFromConnectDevice,
};

namespace {

constexpr char kHelperProgramName[] = "KavrelHelper";
constexpr char kHelperPidFileName[] = "KavrelHelper.pid";

}  // namespace

// The device-interface notifications of the frames: HID arrivals and removals come
// on the device watcher's thread and are posted while the session is active.
class CKavrelServerDlg::NotificationHook : public CUsbHid {
 public:
  explicit NotificationHook(CKavrelServerDlg& dlg) : dlg_(dlg) {}
  // Unregistered here and not left to the base class: once this destructor has finished, a
  // callback would no longer reach the overrides below.
  ~NotificationHook() override { UnregisterDeviceNotifications(); }

  void OnHidDeviceArrival(const std::wstring& path) override {
    if (!dlg_.parts_.session.IsActive()) return;
    // Captures the dialog and not the hook, because the destructor drops the hook first while
    // tasks may still be queued. Post discards the task if the dialog is gone. The path is copied
    // since the task runs after this call has returned.
    dlg_.Post([d = &dlg_, path] { d->PlugIn(path); });
  }
  void OnTouchDeviceArrival(const std::wstring& path) override {
    if (!dlg_.parts_.session.IsActive()) return;
    dlg_.Post([d = &dlg_, path] {
      if (d->queries_.prime_strings) d->queries_.prime_strings(path);
    });
  }
  void OnHidDeviceRemoval(const std::wstring& path) override {
    if (!dlg_.parts_.session.IsActive()) return;
    dlg_.Post([d = &dlg_, path] { d->PlugOut(path); });
  }

 private:
  CKavrelServerDlg& dlg_;
};

// The composite-screen manager's messages go through the dialog's command check.
class CKavrelServerDlg::CompositeSender : public device::IConsoleSender {
 public:
  explicit CompositeSender(CKavrelServerDlg& dlg) : dlg_(dlg) {}
  // Copies the bytes so that SendCommand's length check applies here too. The interface returns
  // nothing, so a refused message shows up in the log and not at the caller.
  void Send(const void* bytes, size_t length) override {
    const auto* b = static_cast<const uint8_t*>(bytes);
    dlg_.SendCommand(Bytes(b, b + length));
  }

 private:
  CKavrelServerDlg& dlg_;
};

// Binds each query to the device layer. Single members can be replaced or left empty where the
// caller tests them first, as Init does for list_touch_hid and prime_strings.
DeviceQueries DeviceQueries::Default() {
  DeviceQueries q;
  q.list_supported = [] {
    std::vector<std::wstring> paths;
    device::ListSupportedDevicePaths(&paths);
    return paths;
  };
  q.list_unsupported = [] {
    std::vector<std::wstring> paths;
    device::ListUnsupportedDevicePaths(&paths);
    return paths;
  };
  q.list_touch_hid = [] { return device::ListTouchHidPaths(); };
  q.list_all_hid = [] {
    device::DeviceList list;
    device::EnumerateHidDevices(0, 0, &list, 0, 0);
    std::vector<std::wstring> paths;
    for (const auto& entry : list) paths.push_back(entry.path);
    return paths;
  };
  q.list_non_usb = [] {
    std::vector<std::wstring> names;
    device::LoadServiceDeviceFile(&names);  // the scrambled service file's devices
    return names;
  };
  // The serial is read through an exclusive open of the interface. Right after an
  // arrival the device watcher's thread may still hold it open for a moment (its
  // classification reads the interface's usages), so a failed read is tried again a
  // few times, 5 ms apart.
  q.serial_of_path = [](const std::wstring& path) {
    std::wstring serial = device::GetDeviceSerialByPath(path);
    // One read plus up to 20 more, so at most 100 ms of sleep on top of the reads. Bulk device
    // paths are read once. The result may still be empty, and callers have to expect that.
    for (int attempt = 0; attempt < 20 && serial.empty() && !device::IsBulkDevicePath(path); ++attempt) {
      platform::SleepMs(5);
      serial = device::GetDeviceSerialByPath(path);
    }
    return serial;
  };
  q.prime_strings = [](const std::wstring& path) { device::PrimeDeviceStrings(path); };
  q.request_bulk_check = [](const std::wstring& path) { GetBulkDeviceRegistry().RequestCheck(path); };
  return q;
}

// The names stand in the byte order in which std::map sorts its keys, and must match the keys of
// FillPipeCommandMap. GetVersion and GetParam are absent because HandlePipeData treats them
// itself.
std::vector<std::string> CKavrelServerDlg::PipeCommandNames() {
  return {"CloseComposite",        "CloseDeviceForConsole", "CloseUSB",
          "DevicePlugInOut",       "GetHardwareProperty",   "OpenComposite",
          "OpenDeviceForConsole",  "OpenUSB",               "QueryDevHeight",
          "QueryDevScaled",        "QueryStatusHint",       "Rescale",
          "SetCalibrationProfile", "SetMultiDisplayScreenTrans", "SetParam",
          "SetTrans",              "StatusReport"};
}

// Connects the dialog to the bus, link, loop and registry, but touches no control and starts no
// engine; both wait for Init. The composite sender receives a reference to the unfinished object
// and merely stores it.
CKavrelServerDlg::CKavrelServerDlg(TrayParts parts, HostSettings settings, DeviceQueries queries)
    : parts_(parts),
      settings_(std::move(settings)),
      queries_(std::move(queries)),
      composite_sender_(std::make_unique<CompositeSender>(*this)) {
  // 1. Icon and the launch-at-logon flag.
  application_icon_ = settings_.client_mode ? kIconClient : kIconApplication;
  tray_icon_ = application_icon_;
  launch_at_logon_ = ReadStartupFlag();
  FillPipeCommandMap();
  // 2. The bus and its six topics.
  parts_.bus.Register(this);
  // The bus hands out the ids, and a message carries its id and not the topic's name, so the
  // handler table is keyed by id. Topic 1, the reply to an open request, gets no handler, and
  // OnMessage's lookup drops it.
  for (size_t i = 0; i < 6; ++i) topic_ids_[i] = parts_.bus.Subscribe(kTopics[i]);
  topic_handlers_[topic_ids_[0]] = &CKavrelServerDlg::OnRequestOpenDevice;
  topic_handlers_[topic_ids_[2]] = &CKavrelServerDlg::OnDeviceOpenedMessage;
  topic_handlers_[topic_ids_[3]] = &CKavrelServerDlg::OnDeviceClosedMessage;
  topic_handlers_[topic_ids_[4]] = &CKavrelServerDlg::OnCalibrationDoneMessage;
  topic_handlers_[topic_ids_[5]] = &CKavrelServerDlg::OnStopPlatformMessage;
  // 3. The engine's messages come through the loop.
  parts_.link.SetReceiver([this](const uint8_t* bytes, size_t length) { OnPipeData(bytes, length); });
  parts_.loop.SetTimerHandler([this](int id) { OnTimer(id); });
  // 4. Bulk-only frames: the registry runs as in the engine, and tells the dialog.
  if (settings_.watch_devices) {
    BulkDeviceRegistry& registry = GetBulkDeviceRegistry();
    registry.Start();
    registry.AddListener(this);
    // Records that RemoveListener is still due. Shutdown clears it, so the destructor does not
    // remove the listener a second time.
    bulk_listening_ = true;
  }
  // Configured frames are answered first; other paths are read from the device itself. On a failed
  // read it returns false and leaves the three fields unassigned.
  composite_.SetFrameIdentifier([](const std::wstring& path, device::FrameIdentity* identity) {
    if (device::IdentifyConfiguredFrame(path, identity)) return true;
    std::wstring serial;
    uint16_t firmware = 0, build = 0;
    if (!device::ReadDeviceIdentityByPath(path, &serial, &firmware, &build)) return false;
    identity->serial = serial;
    identity->firmware_word = firmware;
    identity->build_word = build;
    return true;
  });
}

// Cuts off the sources of events before the members they use are destroyed. It sends no quit to
// the engine and closes no frame; that is the work of Shutdown, which must come first.
CKavrelServerDlg::~CKavrelServerDlg() {
  if (bulk_listening_) GetBulkDeviceRegistry().RemoveListener(this);
  // Set at the end of Init's subscription, so a dialog that was constructed but not initialised
  // skips this.
  if (session_subscribed_) parts_.session.Unsubscribe(session_subscription_);
  notifications_.reset();
  parts_.bus.Unregister(this);
  for (const char* topic : kTopics) parts_.bus.Unsubscribe(topic);
  // The receiver goes before the link stops, so bytes that arrive during Stop find no
  // half-destroyed dialog.
  parts_.link.SetReceiver(nullptr);
  parts_.link.Stop();
}

// Queues a task that is skipped once the dialog no longer exists: the weak copy of `life_` expires
// with it. The lock is not held while the task runs, so the dialog must be destroyed on the loop's
// thread or after the loop has stopped.
void CKavrelServerDlg::Post(std::function<void()> task) {
  std::weak_ptr<int> life = life_;
  parts_.loop.Post([life, task = std::move(task)] {
    if (life.lock()) task();
  });
}

void CKavrelServerDlg::FillPipeCommandMap() {
  // Keys are compared whole, including case. SetTrans and SetMultiDisplayScreenTrans share one
  // handler because both answer a transform command. A new entry belongs in PipeCommandNames as
  // well.
  pipe_command_map_ = {
      {"OpenUSB", &CKavrelServerDlg::OnOpenUSBReply},
      {"CloseUSB", &CKavrelServerDlg::OnCloseUSBReply},
      {"GetHardwareProperty", &CKavrelServerDlg::OnGetHardwarePropertyReply},
      {"SetTrans", &CKavrelServerDlg::OnSetTransReply},
      {"SetCalibrationProfile", &CKavrelServerDlg::OnSetCalibrationProfileReply},
      {"SetMultiDisplayScreenTrans", &CKavrelServerDlg::OnSetTransReply},
      {"SetParam", &CKavrelServerDlg::OnSetParamReply},
      {"OpenComposite", &CKavrelServerDlg::OnOpenCompositeReply},
      {"CloseComposite", &CKavrelServerDlg::OnCloseCompositeReply},
      {"StatusReport", &CKavrelServerDlg::OnStatusReport},
      {"Rescale", &CKavrelServerDlg::OnRescaleReply},
      {"QueryDevScaled", &CKavrelServerDlg::OnQueryDevScaledReply},
      {"QueryDevHeight", &CKavrelServerDlg::OnQueryDevHeightReply},
      {"DevicePlugInOut", &CKavrelServerDlg::OnDevicePlugInOut},
      {"QueryStatusHint", &CKavrelServerDlg::OnQueryStatusHint},
      {"CloseDeviceForConsole", &CKavrelServerDlg::OnCloseDeviceForConsole},
      {"OpenDeviceForConsole", &CKavrelServerDlg::OnOpenDeviceForConsole},
  };
}

std::string CKavrelServerDlg::HelperCommandPath() const {
  if (!settings_.helper_program.empty()) return settings_.helper_program;
  return platform::JoinPath(platform::ProgramDir(), kHelperProgramName);
}

std::string CKavrelServerDlg::HelperPidFile() const {
  std::string error;
  const std::string folder = platform::RuntimeDir(&error);
  if (folder.empty()) {
    // The empty result means that no process id is kept. Callers test for it and go on, so a
    // missing runtime folder does not stop the engine from starting.
    LogErrorLine(Format("no runtime folder for %s: %s\n", kHelperPidFileName, error.c_str()));
    return std::string();
  }
  return platform::JoinPath(folder, kHelperPidFileName);
}

// Order matters here: texts, options and screen settings are in place before StartHelper, because
// starting sends commands and opens frames at once. Call it one time, since it subscribes to the
// session.
void CKavrelServerDlg::Init() {
  ITrayView& v = parts_.view;
  // 1. The window starts hidden; the message list is hidden in the resource.
  v.Show(kIdMessageList, false);
  v.Show(kIdPositionBox, false);
  v.Show(kIdPositionLabel, false);
  v.Show(kIdHeightSetting, false);
  // 2. Sliders.
  v.SetSliderRange(kIdPressureSlider, 0, 6);
  v.SetSliderRange(kIdSliderHidden2, 0, 4);
  v.SetSliderRange(kIdSliderHidden1, 0, 9);
  v.SetSliderRange(kIdSliderHidden3, 0, 2);
  // 3. The status box's tooltip.
  v.SetTooltip(kIdStatusBox, "status detail");
  // 4. Texts by mode.
  if (settings_.client_mode) {
    running_text_ = UiText(15);
    title_ = UiText(6);
    // The same names as HostSettingsFileName returns; a change has to be made in both places.
    settings_file_ = "kvclient.xml";
    v.Enable(kIdDiagnose, false);
  } else {
    running_text_ = UiText(14);
    title_ = UiText(5);
    settings_file_ = "kvsvrset.xml";
  }
  v.SetTitle(title_);
  v.SetText(kIdFirmwareBox, UiText(7));
  v.SetText(kIdDescriptionBox, UiText(7));
  for (const ControlText& c : kMainDialogControlTexts) v.SetText(c.control_id, UiText(c.text_index));
  tray_tip_ = title_;
  tray_balloon_ = running_text_;
  v.SetTrayIcon(application_icon_, tray_tip_, tray_balloon_, false);
  // 6. Read each touch panel's strings once.
  if (!settings_.client_mode && queries_.list_touch_hid && queries_.prime_strings) {
    for (const std::wstring& path : queries_.list_touch_hid()) queries_.prime_strings(path);
  }
  // 7. Options and screen settings.
  options_ = OptionBlock();
  // Differs from kWireSize, the size a GetParam reply must carry, until the engine's own options
  // replace this block.
  options_.size = 0;
  LoadScreenSettings(settings_file_);
  // 8. Disconnected until a frame opens; an outside touch driver is reported.
  SetTitleSuffix(2);
  CheckForeignDriver();
  // 9. Launch at logon; Apply waits for a change.
  v.SetCheck(kIdLaunchAtLogon, launch_at_logon_ != 0 ? 1 : 0);
  v.Enable(kIdApply, false);
  // The bulk-only frames present now are known before the first open.
  if (settings_.watch_devices) GetBulkDeviceRegistry().WaitUntilSettled(5000);
  // Set after the registry has settled: the bulk callbacks ignore events until then, so frames
  // already present are left to the first open in StartHelper and are not posted as plug-ins too.
  initialised_ = true;
  // 10. KavrelHelper.
  StartHelper();
  // 11. Session changes.
  session_subscription_ = parts_.session.Subscribe([this](platform::SessionEvent event) {
    // Posted and not run in place, so a session change takes its turn with the engine's messages.
    Post([this, event] { OnSessionEvent(event); });
  });
  session_subscribed_ = true;
  // 13. Device-interface notifications of the maker's frames (product 1, 0x8C/1).
  if (settings_.watch_devices) {
    notifications_ = std::make_unique<NotificationHook>(*this);
    notifications_->RegisterDeviceNotifications(CUsbHid::kMakerVendorId, 1, this, 0x8C, 1, 0);
  }
}

// The flag comes first: from then on OnPipeData and HandlePipeData drop what the engine sends,
// including tasks already queued. Device events are cut off next, so no new frame arrives while
// StopHelper closes the open one.
void CKavrelServerDlg::Shutdown() {
  SetShuttingDown();
  if (notifications_) notifications_->UnregisterDeviceNotifications();
  if (bulk_listening_) {
    GetBulkDeviceRegistry().RemoveListener(this);
    bulk_listening_ = false;
  }
  if (!helper_stopped_) StopHelper();
  // Also reached when the engine was not running and StopHelper was skipped.
  parts_.link.Stop();
}

// Appends to the stored `title_`, which stays without a suffix, so repeated calls replace the
// suffix and do not pile up.
void CKavrelServerDlg::SetTitleSuffix(int ui_text) { parts_.view.SetTitle(title_ + UiText(ui_text)); }

// ---- KavrelHelper ----

void CKavrelServerDlg::EndStaleHelper() {
  // Ends an engine left over from an earlier run, found through the process id that StartHelper
  // wrote. StopHelper removes the file, so one that is still there points to a run that did not
  // stop in the normal way.
  const std::string pid_file = HelperPidFile();
  if (pid_file.empty()) return;
  std::ifstream in(pid_file);
  int pid = 0;
  // An unreadable number, the own process and ids of 0 or below are left alone; on POSIX systems
  // such ids address process groups when signalled.
  if (!(in >> pid) || pid <= 0 || pid == platform::CurrentPid()) return;
  in.close();
  // Only an engine started from this program folder's KavrelHelper, and still alive,
  // is ended: the file may name a process id that has been reused since.
  std::error_code ec;
  // Made canonical so that symbolic links or ".." in the configured path do not hide a match. On
  // failure the path is empty, and the check below then ends nothing.
  const std::filesystem::path ours = std::filesystem::weakly_canonical(HelperCommandPath(), ec);
  const std::optional<std::string> exe = platform::ProcessExePath(pid);
  if (!exe || ours.empty() || *exe != ours.string() || !IsProcessAlive(pid)) {
    std::filesystem::remove(pid_file, ec);
    return;
  }
  ErrorLogImpl::Instance().Write("end the stale %s, pid:%d\n", kHelperProgramName, pid);
  std::string error;
  // Waits up to 2 s for the old engine to go. The start continues whatever the outcome.
  if (platform::SignalProcess(pid, true, &error)) platform::WaitForProcessEnd(pid, 2000);
  std::filesystem::remove(pid_file, ec);
}

void CKavrelServerDlg::StartHelper() {
  // Makes a second call harmless while the engine runs. The flag starts out true and StopHelper
  // sets it again.
  if (!helper_stopped_) return;
  AppendEventRecord("-------- Platform run\n");
  platform::SessionWatcher& session = parts_.session;
  if (!session.IsActive()) {
    ErrorLogImpl::Instance().Write("current session: %d is NOT active: %d, not to start server %s\n",
                                   session.OwnSession(), session.ActiveSession(),
                                   GetTimeStampString().c_str());
    // Leaves before the watchdog timer is set, and `helper_stopped_` stays true, so a later call
    // can start the engine.
    return;
  }
  std::vector<std::string> command{HelperCommandPath()};
  if (settings_.client_mode) command.push_back("/client");
  // Client mode keeps no process id file, so it must not look at the one of the server instance.
  if (!settings_.client_mode) EndStaleHelper();
  if (parts_.link.Start(command)) {
    parts_.view.ClearList(kIdMessageList);
    helper_stopped_ = false;
    const std::string pid_file = settings_.client_mode ? std::string() : HelperPidFile();
    if (!pid_file.empty()) {
      // Truncates, so a shorter id does not leave digits of an older one behind.
      std::ofstream out(pid_file, std::ios::trunc);
      out << parts_.link.ProcessId() << "\n";
    }
    // Each of the two questions has a timer of 1 s, which HandlePipeData kills when the matching
    // reply arrives.
    SendCommand(frames::GetVersion());
    parts_.loop.SetTimer(kTimerGetVersion, 1000);
    SendCommand(frames::GetParam());
    parts_.loop.SetTimer(kTimerGetParam, 1000);
    OpenDevices(0);
  } else {
    platform::ShowAlert("",
                        Format("  Cannot launch application \"%s\"!\n\nPlease check whether the file is "
                               "missing, and re-install the Kavrel Platform to retrive the necessary files.\n",
                               command[0].c_str()),
                        platform::AlertButtons::kOk);
  }
  // Armed after a failed start too, when `helper_stopped_` is still true.
  parts_.loop.SetTimer(kTimerWatchdog, 10000);
}

// Stops the engine in two halves. First the open frame is closed and "quit" is sent; after the
// process has ended, or the wait has run out, the dialog's own state is cleared. It blocks the
// loop's thread in between.
void CKavrelServerDlg::StopHelper() {
  // Killed first, so that no watchdog tick falls into a planned stop.
  parts_.loop.KillTimer(kTimerWatchdog);
  SendServiceToHandleDevice(true);
  // Remembered before closing, so that the second half finishes the same frame even if the members
  // change on the way.
  const bool single = device_opened_;
  const std::wstring serial = open_serial_;
  if (single) {
    CloseDevice(serial, 0);
  } else if (composite_.IsCompositeEnabled()) {
    composite_.CloseCompositeScreens(*composite_sender_, 0);
    ResetRetry();
  }
  SendCommand(frames::Quit());
  ClearStatuses();
  parts_.view.SetWaitCursor(true);
  // Up to 6000 ms by default. Replies that arrive meanwhile are posted to this same thread and
  // cannot be handled before this method returns.
  parts_.link.WaitProcessEnd(settings_.helper_exit_wait_ms);
  parts_.view.SetWaitCursor(false);
  helper_stopped_ = true;
  parts_.loop.KillTimer(kTimerGetVersion);
  parts_.loop.KillTimer(kTimerGetParam);
  // The engine's close reply cannot be handled during the wait, so the close is finished here
  // directly, with result 0 and reason 0.
  if (single) {
    FinishDeviceClose(serial, 0, 0);
  } else if (composite_.IsCompositeEnabled()) {
    composite_.UnregisterAllScreens();
    open_composites_.clear();
  }
  parts_.link.Stop();
  const std::string pid_file = settings_.client_mode ? std::string() : HelperPidFile();
  if (!pid_file.empty()) {
    // With an error code, remove does not throw, and a file that is already missing is no error.
    std::error_code ec;
    std::filesystem::remove(pid_file, ec);
  }
  AppendEventRecord("Platform ready quit.\n");
}

// Relies on StopHelper setting `helper_stopped_`; without it StartHelper would return at once.
void CKavrelServerDlg::RestartHelper() {
  StopHelper();
  StartHelper();
}

bool CKavrelServerDlg::SendCommand(const Bytes& message) {
  // The limit itself is allowed: 1024 bytes go out, 1025 are refused. True means the message was
  // handed to the link, not that the engine has acted on it.
  if (message.size() > kHelperCommandSize) {
    // Bounded by the message size, because a refused message need not contain a NUL.
    const size_t name_length = strnlen(reinterpret_cast<const char*>(message.data()), message.size());
    LogErrorLine(Format("command %s of %zu bytes is longer than the engine takes (%zu), not sent\n",
                        std::string(reinterpret_cast<const char*>(message.data()), name_length).c_str(),
                        message.size(), kHelperCommandSize));
    return false;
  }
  parts_.link.Send(message.data(), message.size());
  return true;
}

void CKavrelServerDlg::SendTransform(CalibrationBlock& block) {
  // Written into the caller's block, which is why the parameter is not const.
  block.size = static_cast<int32_t>(CalibrationBlock::kWireSize);
  SendCommand(frames::SetTrans(block));
}

void CKavrelServerDlg::SendServiceToHandleDevice(bool to_service) {
  SendCommand(frames::ServiceToHandleDevice(to_service));
}

void CKavrelServerDlg::SendQueryStatusHint(const std::string& text) { SendCommand(frames::QueryStatusHint(text)); }

void CKavrelServerDlg::SendDevHeight(const std::wstring& serial, int32_t height) {
  SendCommand(frames::SetDevHeight(serial, height));
}

// ---- Messages from the engine ----

void CKavrelServerDlg::OnPipeData(const uint8_t* bytes, size_t length) {
  if (shutting_down_.load() || length == 0) return;
  // Shared ownership keeps the copied block alive until the posted task has run, and makes the
  // lambda copyable as std::function requires.
  auto message = std::make_shared<PipeData>();
  // A message longer than the block is cut to its size; the length stored below is the cut one.
  const size_t n = std::min(length, message->data.size());
  std::memcpy(message->data.data(), bytes, n);
  message->length = static_cast<int32_t>(n);
  Post([this, message] { HandlePipeData(*message); });
}

void CKavrelServerDlg::AppendListLine(const std::string& line) {
  // Lines that come while the list is hidden are dropped and not kept for later. Init hides it.
  if (!parts_.view.IsShown(kIdMessageList)) return;
  parts_.view.AppendListLine(kIdMessageList, line);
}

// Splits a message into name and payload and passes it to a handler. The flag is tested again
// because shutdown may have begun after the message was posted.
void CKavrelServerDlg::HandlePipeData(const PipeData& message) {
  // 1.
  if (shutting_down_.load() || message.length <= 0) return;
  const size_t length = std::min(static_cast<size_t>(message.length), message.data.size());
  const uint8_t* bytes = message.data.data();
  // 2. The name ends at the first NUL; the payload follows it.
  const size_t name_length = strnlen(reinterpret_cast<const char*>(bytes), length);
  const std::string name(reinterpret_cast<const char*>(bytes), name_length);
  // For "OpenUSB", a NUL and 4 more bytes, the length is 12 and the name 7, so the payload starts
  // at 8 and has 4 bytes. Without a NUL the name takes the whole message and the payload is empty,
  // so the pointer stays within bounds.
  const size_t payload_at = name_length < length ? name_length + 1 : length;
  const uint8_t* payload = bytes + payload_at;
  const size_t payload_length = length - payload_at;
  std::string line = name;

  // The map needs the exact name. The two fallbacks compare the first 10 or 8 bytes, so a longer
  // name that begins with "GetVersion" or "GetParam" is accepted there as well.
  auto handler = pipe_command_map_.find(name);
  if (handler != pipe_command_map_.end()) {
    (this->*(handler->second))(payload, payload_length);
  } else if (length >= 10 && std::memcmp(bytes, "GetVersion", 10) == 0) {
    // 3.
    parts_.loop.KillTimer(kTimerGetVersion);
    VersionBlock version;
    // The timer is already dead at this point, so even a malformed reply ends the wait; the
    // previous `helper_version_` then stays.
    if (VersionBlock::FromBytes(payload, payload_length, &version)) {
      helper_version_ = version;
      // Bounded by the array, since a tag that fills it has no NUL at its end.
      const std::string tag(version.tag.data(), strnlen(version.tag.data(), version.tag.size()));
      parts_.view.SetText(kIdVersionLabel, Format("%s %d.%d (build %d%s)", UiText(16).c_str(), version.major,
                                                  version.minor, version.revision, tag.c_str()));
      AppendEventRecord(Format("-------- version: %d.%d (build %d%s)\n", version.major, version.minor,
                               version.revision, tag.c_str()));
    }
  } else if (length >= 8 && std::memcmp(bytes, "GetParam", 8) == 0) {
    // 4.
    parts_.loop.KillTimer(kTimerGetParam);
    OptionBlock options;
    if (OptionBlock::FromBytes(payload, payload_length, &options) &&
        options.size == static_cast<int32_t>(OptionBlock::kWireSize)) {
      // Replaced as a whole, and only after the block parsed and its size field matched. On a
      // mismatch the old options stay and the list shows "Error Param!".
      options_ = options;
      options_received_ = true;
      ShowOptions();
      line = Format("GetParam: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d", options_.log, options_.data, options_.tuio_support,
                    options_.flash_tuio_support, options_.bound_with_display, options_.enable_self_checking,
                    options_.dbclick_optimize, options_.writing_optimize, options_.enable_auto_scale,
                    options_.enable_mouse_key_simulation);
    } else {
      line = "Error Param!";
    }
  }
  // 5.
  AppendListLine(line);
}

// ---- The bus ----

int CKavrelServerDlg::OnMessage(const BusMessage& message) {
  // The bus may call from another thread and the message need not outlive the call, so a copy is
  // posted. The 0 returned means queued: the sender does not learn how the handler fared.
  auto copy = std::make_shared<BusMessage>(message);
  Post([this, copy] {
    auto handler = topic_handlers_.find(copy->topic);
    if (handler != topic_handlers_.end()) (this->*(handler->second))(*copy);
  });
  return 0;
}

// Events before the end of Init or during an inactive session are dropped, not queued for later.
// Called outside the loop, which is why `initialised_` is atomic.
void CKavrelServerDlg::OnBulkDeviceArrived(const std::wstring& path) {
  if (!initialised_ || !parts_.session.IsActive()) return;
  Post([this, path] { PlugIn(path); });
}

// Uses the same gate as arrivals. Both go through one queue, so a quick arrival and removal are
// handled in the order they were reported.
void CKavrelServerDlg::OnBulkDeviceRemoved(const std::wstring& path) {
  if (!initialised_ || !parts_.session.IsActive()) return;
  Post([this, path] { PlugOut(path); });
}

}  // namespace host
