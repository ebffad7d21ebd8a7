// Which frame KavrelHelper opens and when: start-up, arrival and removal, retries,
// the watch for maker devices that cannot be used, and the sharing of a frame with
// in-process tools over the message bus.
#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "foundation/ToolProtocol.h"
#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/KavrelServerDlg.h"
#include "platform/Alert.h"

namespace host {

namespace {

// Finds, opens and closes the touch frame and settles with other in-process tools who may hold it.
// A search gathers candidate paths, lets the composite manager try them first and otherwise sends
// an open command for one frame. Opening and closing are only requested here: device_opened_
// changes when the engine's reply is handled, while open_serial_ is already set with the request.
// The owner map, keyed by serial, decides whether a frame that was released or came back may be
// opened here. While stop_connecting_ is set, OpenDeviceByPath refuses to open.
bool OpensWithServiceHandOver(int32_t reason) { return reason == 0 || reason == 6 || reason == 7; }

// A device listed for more than 20 s gives state 1, one listed for more than 5 s gives state 2.
// Both comparisons are strict, so exactly 20000 ms still counts as state 2.
constexpr uint32_t kUnsupportedLongMs = 20000;
constexpr uint32_t kUnsupportedShortMs = 5000;

}  // namespace

// The order matters, because OpenDevices falls back to the first entry: supported paths come
// before the non-USB ones, which are added only when the option asks for them. Client mode lists
// non-USB paths alone and ignores that option. A query that is not set adds nothing, so the result
// can be empty.
std::vector<std::wstring> CKavrelServerDlg::CandidatePaths() const {
  std::vector<std::wstring> paths;
  if (settings_.client_mode) {
    if (queries_.list_non_usb) paths = queries_.list_non_usb();
    return paths;
  }
  if (queries_.list_supported) paths = queries_.list_supported();
  if (options_.detect_non_usb_device != 0 && queries_.list_non_usb) {
    for (const std::wstring& p : queries_.list_non_usb()) paths.push_back(p);
  }
  return paths;
}

// Runs a full search for the given reason. Reasons 0, 6 and 7 first tell the service about the
// hand-over and set the retry timer, before it is known whether any candidate exists; the other
// reasons leave the timer to the steps that fail.
void CKavrelServerDlg::OpenDevices(int32_t reason) {
  // 1.
  if (OpensWithServiceHandOver(reason)) {
    SendServiceToHandleDevice(false);
    last_open_reason_ = reason;
    parts_.loop.SetTimer(kTimerOpenRetry, 4000);
  }
  // 2. and 3.
  const std::vector<std::wstring> candidates = CandidatePaths();
  // Only the first candidate is tried as a single frame, and only when no composite screen took
  // the paths. OpenDeviceByPath then makes its own composite checks, so this fallback may still
  // send no open command.
  if (!candidates.empty() && !composite_.OpenPhysicalScreens(candidates, *composite_sender_, reason)) {
    OpenDeviceByPath(candidates.front(), reason);
  }
  // 4.
  if (candidates.empty()) {
    // Client mode leaves before the watch is armed, so an empty search there has no further
    // effect.
    if (settings_.client_mode) return;
    if (queries_.list_touch_hid && queries_.prime_strings) {
      for (const std::wstring& path : queries_.list_touch_hid()) queries_.prime_strings(path);
    }
    // The flag keeps repeated empty searches from setting the timer again while the watch is
    // already running.
    if (!unsupported_watch_armed_) {
      parts_.loop.SetTimer(kTimerUnsupportedWatch, 2000);
      unsupported_watch_armed_ = true;
    }
  } else {
    parts_.loop.KillTimer(kTimerUnsupportedWatch);
    unsupported_watch_armed_ = false;
    // UnsupportedDeviceScan yields 0, 1 or 2, so -1 differs from each of them and makes the first
    // scan of the next watch report its state.
    unsupported_state_ = -1;
  }
}

// Opens one frame, as part of a composite screen or on its own. The reason is stored before the
// serial is read, so it is already in place when an unreadable serial leads to the retry timer.
void CKavrelServerDlg::OpenDeviceByPath(const std::wstring& path, int32_t reason) {
  // 1.
  if (stop_connecting_) return;
  // 2.
  last_open_reason_ = reason;
  const std::wstring serial = queries_.serial_of_path ? queries_.serial_of_path(path) : std::wstring();
  if (serial.empty()) {
    LogErrorLine(Format(" get serial string fail:%d\n", errno));
    parts_.loop.SetTimer(kTimerOpenRetry, 4000);
    return;
  }
  // 3.
  SetOwner(serial, this);
  // Set when the open is requested, not when it succeeds. Code that needs to know whether a frame
  // is really open must test device_opened_.
  open_serial_ = serial;
  SetPointOrderForOrientation(options_.bound_with_display != 0);
  // 4.
  if (composite_.IsCompositeMember(serial)) {
    // A composite member is opened through the composite manager, and its result arrives in
    // OnOpenCompositeReply instead of OnOpenUSBReply.
    if (!composite_.OpenPhysicalScreen(path, *composite_sender_, reason)) {
      parts_.loop.SetTimer(kTimerOpenRetry, 4000);
    }
    return;
  }
  // With composite screens enabled, a frame that belongs to none of them gets no open command.
  if (composite_.IsCompositeEnabled()) return;
  // 5.
  open_path_ = path;
  // device_opened_ stays false until OnOpenUSBReply reports result 0. For reasons 0, 6 and 7 the
  // retry timer is set right away; for the others that handler sets it if the open failed.
  SendCommand(frames::OpenUSB(path, serial, reason));
  if (OpensWithServiceHandOver(reason)) parts_.loop.SetTimer(kTimerOpenRetry, 4000);
}

// Does nothing while a single frame is open, when composites are enabled and the serial is not a
// member, or when no candidate carries the serial. Serials are compared without regard to case,
// and the first match is used.
void CKavrelServerDlg::OpenDeviceBySerial(const std::wstring& serial, int32_t reason) {
  if (device_opened_) return;
  if (composite_.IsCompositeEnabled() && !composite_.IsCompositeMember(serial)) return;
  for (const std::wstring& path : CandidatePaths()) {
    const std::wstring found = queries_.serial_of_path ? queries_.serial_of_path(path) : std::wstring();
    if (SameNoCase(found, serial)) {
      OpenDeviceByPath(path, reason);
      return;
    }
  }
}

// Sends the close request only; open_serial_ and device_opened_ keep their values until
// FinishDeviceClose handles a successful reply.
void CKavrelServerDlg::CloseDevice(const std::wstring& serial, int32_t reason) {
  ResetRetry();
  SendCommand(frames::CloseUSB(serial, reason));
  // An entry that names another tool is kept. After an unplug, FinishDeviceClose looks the owner
  // up again and must not reopen a frame that tool holds.
  if (OwnerOf(serial) == this) ForgetOwner(serial);
}

// Reason 0 passes device handling to the service, the counterpart of the call with false in
// OpenDevices. Either the single frame or the composite screens are closed, never both.
void CKavrelServerDlg::CloseCurrentDevice(int32_t reason) {
  if (reason == 0) SendServiceToHandleDevice(true);
  if (device_opened_) {
    CloseDevice(open_serial_, reason);
  } else if (composite_.IsCompositeEnabled()) {
    composite_.CloseCompositeScreens(*composite_sender_, reason);
    ResetRetry();
  }
}

void CKavrelServerDlg::PlugIn(const std::wstring& path) {
  // While KavrelHelper is stopped there is nobody to open the frame for; its start
  // opens what is there.
  if (helper_stopped_ || AnyFrameOpen()) return;
  OpenDeviceByPath(path, 1);
  // The serial becomes known inside OpenDeviceByPath, so the record can only be written
  // afterwards.
  if (!open_serial_.empty()) AppendEventRecord(Format("[%s] plug in\n", PrintableText(open_serial_).c_str()));
}

// Acts only if the removed path is the one in use, so unplugging some other device does not close
// the open frame. Closing with reason 1 makes the close reply search for a frame again, unless
// another tool owns this one.
void CKavrelServerDlg::PlugOut(const std::wstring& path) {
  if (device_opened_) {
    if (!SameNoCase(open_path_, path)) return;
    AppendEventRecord(Format("[%s] plug out\n", PrintableText(open_serial_).c_str()));
    CloseDevice(open_serial_, 1);
    return;
  }
  if (!composite_.IsScreenOpened(path)) return;
  // The path has to be turned back into a composite name: each open composite is asked for its
  // opened path, and the first that matches is closed while the rest stay open.
  for (const std::wstring& serial : open_composites_) {
    std::wstring opened;
    if (!composite_.LookupOpenedPath(serial, &opened) || !SameNoCase(opened, path)) continue;
    AppendEventRecord(Format("composite screen [%s] plug out\n", PrintableText(serial).c_str()));
    composite_.SendCloseComposite(serial, *composite_sender_, 1);
    ResetRetry();
    return;
  }
}

// Puts the dialog back to its state without a device, after a single frame or the last composite
// screen has closed.
void CKavrelServerDlg::OnDeviceClosedUi(int32_t reason) {
  ITrayView& v = parts_.view;
  SetTitleSuffix(2);
  v.SetText(kIdFirmwareBox, "");
  v.SetText(kIdDescriptionBox, "");
  v.ClearCombo(kIdDeviceCombo);
  for (int id : {static_cast<int>(kIdPositionBox), static_cast<int>(kIdPositionLabel),
                 static_cast<int>(kIdHeightSetting), static_cast<int>(kIdPassivePen),
                 static_cast<int>(kIdTableMode), static_cast<int>(kIdHcMode)}) {
    v.Show(id, false);
  }
  parts_.loop.KillTimer(kTimerNightClubCheck);
  {
    std::lock_guard lock(scaled_mutex_);
    scaled_devices_.clear();
  }
  ClearStatuses();
  // The open reply ended this watch, so it has to be armed again once nothing is open.
  if (!unsupported_watch_armed_) {
    parts_.loop.SetTimer(kTimerUnsupportedWatch, 2000);
    unsupported_watch_armed_ = true;
  }
  // Reason 2 leaves the calibration and pressure controls as they are. It is also the reason with
  // which a following open sends the pending calibration results.
  if (reason != 2) {
    for (int id : {static_cast<int>(kIdCalibratePosition), static_cast<int>(kIdResetCalibration),
                   static_cast<int>(kIdCalibratePressure), static_cast<int>(kIdPressureSlider),
                   static_cast<int>(kIdLessSensitive), static_cast<int>(kIdMoreSensitive)}) {
      v.Enable(id, false);
    }
    v.SetText(kIdPressureGroup, "Pressure Sensitivity: ");
  }
}

// Keeps the time each unsupported path was first seen and derives one state from how long it has
// stayed. A path first seen at 1000 gives 6000 ms at time 7000, hence state 2, and 21000 ms at
// 22000, hence state 1.
void CKavrelServerDlg::UnsupportedDeviceScan() {
  const std::vector<std::wstring> listed =
      queries_.list_unsupported ? queries_.list_unsupported() : std::vector<std::wstring>();
  int32_t state = 0;
  {
    std::lock_guard lock(unsupported_mutex_);
    if (listed.empty()) {
      if (!unsupported_devices_.empty()) AppendEventRecord("clear unsupport device \n");
      unsupported_devices_.clear();
    } else {
      const uint32_t now = parts_.loop.NowMs();
      for (const std::wstring& path : listed) {
        auto it = unsupported_devices_.find(path);
        if (it == unsupported_devices_.end()) {
          AppendEventRecord("add unsupport dev: " + PrintableText(path) + "\n");
          unsupported_devices_[path] = now;
          continue;
        }
        const uint32_t present = platform::ElapsedMs(now, it->second);
        if (present > kUnsupportedLongMs) {
          state = 1;
          // State 1 outranks state 2, so the remaining paths cannot change the result.
          break;
        }
        if (present > kUnsupportedShortMs) state = 2;
      }
      // A path that is no longer listed loses its first-seen time, so plugging the device in again
      // starts its count from zero. erase returns the next entry, which is why the iterator
      // advances only in the other branch.
      for (auto it = unsupported_devices_.begin(); it != unsupported_devices_.end();) {
        if (std::find(listed.begin(), listed.end(), it->first) == listed.end()) {
          AppendEventRecord("remove unsupport dev: " + PrintableText(it->first) + "\n");
          it = unsupported_devices_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  // Reports changes only, and after the mutex is released, so HandleStatus does not run under
  // unsupported_mutex_.
  if (state != unsupported_state_) {
    unsupported_state_ = state;
    HandleStatus(NotifyMessage(261, state, NotifyValue::MakeInt(0)));
  }
}

// Prepares the dialog before the command goes out. OnRescaleReply undoes these steps on success
// and failure alike, so a change here needs its match there.
void CKavrelServerDlg::Rescale(const std::wstring& serial) {
  parts_.view.Enable(kIdNightClubMode, false);
  status_override_ = " resetting touchscreen data";
  UpdateStatus();
  parts_.view.SetProgressPos(kIdProgressBar, 0);
  parts_.view.Show(kIdProgressBar, true);
  parts_.loop.SetTimer(kTimerRescaleProgress, 500);
  SendCommand(frames::Rescale(serial));
}

void CKavrelServerDlg::CheckForeignDriver() {
  // A usable candidate means there is nothing to warn about, so the whole HID list is read only
  // when none was found.
  if (!CandidatePaths().empty() || !queries_.list_all_hid) return;
  for (const std::wstring& path : queries_.list_all_hid()) {
    std::wstring upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); });
    if (upper.find(L"*UPDDHID") == std::wstring::npos) continue;
    platform::ShowAlert("Invalidate Driver Installed",
                        " Invalidate Driver Installed.\n The \"Universal Pointer Device Driver\" is installed. It "
                        "will cause our screen failed to work.\n Please uninstall it and replug the touchscreen. \n ",
                        platform::AlertButtons::kOk, platform::AlertIcon::kError);
    return;
  }
}

// ---- Owners and the bus ----

JY_KV_Service::IMessageListener* CKavrelServerDlg::OwnerOf(const std::wstring& serial) const {
  // Null means nobody has claimed the frame. The reopening checks treat that like ownership by
  // this dialog. find is used so that a lookup does not add an entry.
  auto it = device_owners_.find(serial);
  return it == device_owners_.end() ? nullptr : it->second;
}

void CKavrelServerDlg::SetOwner(const std::wstring& serial, JY_KV_Service::IMessageListener* owner) {
  device_owners_[serial] = owner;
}

void CKavrelServerDlg::ForgetOwner(const std::wstring& serial) { device_owners_.erase(serial); }

// Answers a tool that wants a frame: giving up if it is open here or registered to this dialog,
// other tool if another listener owns it, not held if nobody does. Only the first answer triggers
// a close or an announcement.
void CKavrelServerDlg::OnRequestOpenDevice(const BusMessage& message) {
  std::wstring serial;
  int32_t request = 0;
  if (!ReadFrameModeMessage(message, &serial, &request)) {
    LogErrorLine("MSG_REQUEST_OPEN_DEVICE without its frame and mode, dropped\n");
    return;
  }
  device::OpenedScreenRecord record;
  const bool single_open_here = device_opened_ && SameNoCase(open_serial_, serial);
  const bool composite_open_here =
      !device_opened_ && composite_.IsCompositeEnabled() && composite_.LookupOpenedScreen(serial, &record);
  int32_t answer = kOpenDeviceNotHeld;
  if (single_open_here || composite_open_here) {
    answer = kOpenDeviceGivingUp;
  } else {
    JY_KV_Service::IMessageListener* owner = OwnerOf(serial);
    if (owner == this) {
      answer = kOpenDeviceGivingUp;
    } else if (owner != nullptr) {
      answer = kOpenDeviceOtherTool;
    }
  }
  if (answer == kOpenDeviceGivingUp) {
    if (single_open_here) {
      CloseDevice(serial, request);  // the close reply announces MSG_DEVICE_CLOSED
    } else if (composite_open_here) {
      // As with a single frame, the release is announced when the close reply arrives, for
      // requests 2 to 4.
      composite_.SendCloseComposite(serial, *composite_sender_, request);
      ResetRetry();
    } else {
      // Not open here now: the frame is free at once.
      PublishDeviceClosed(serial, request);
    }
  }
  OpenDeviceReply reply;
  reply.frame = serial;
  reply.answer = answer;
  // The answer carries the current option values along with the verdict. When a frame is still
  // open here, giving up means the close was requested, not that it has finished.
  reply.data = options_.data;
  reply.enable_auto_scale = options_.enable_auto_scale;
  reply.fps = options_.fps;
  reply.is_hc_mode = options_.is_hc_mode != 0;
  reply.is_hf_table_mode = options_.is_hf_table_mode != 0;
  parts_.bus.Publish(MakeOpenDeviceReply(this, topic_ids_[1], message.sender, reply));
}

// Registers the sender as owner. From then on, requests from other tools are answered with other
// tool, and an unplug does not make this dialog reopen the frame.
void CKavrelServerDlg::OnDeviceOpenedMessage(const BusMessage& message) {
  const std::wstring* serial = message.Item<std::wstring>(0);
  if (serial == nullptr) {
    LogErrorLine("MSG_DEVICE_OPENED without its frame, dropped\n");
    return;
  }
  SetOwner(*serial, message.sender);
}

void CKavrelServerDlg::OnDeviceClosedMessage(const BusMessage& message) {
  std::wstring serial;
  int32_t reason = 0;
  if (!ReadFrameModeMessage(message, &serial, &reason)) {
    LogErrorLine("MSG_DEVICE_CLOSED without its frame and mode, dropped\n");
    return;
  }
  // With reason 1 the frame is left alone if another tool is registered for it. With other reasons
  // it is opened whoever the entry names, and OpenDeviceByPath then overwrites that entry.
  if (reason == 1) {
    JY_KV_Service::IMessageListener* owner = OwnerOf(serial);
    if (owner == nullptr || owner == this) OpenDeviceBySerial(serial, 1);
    return;
  }
  OpenDeviceBySerial(serial, reason);
}

void CKavrelServerDlg::OnStopPlatformMessage(const BusMessage& message) {
  int32_t state = -1;
  if (!ReadStopPlatformMessage(message, &state)) {
    LogErrorLine("MSG_STOP_PLATFORM_FROM_CONNECT_DEVICE without its value, dropped\n");
    return;
  }
  // The same key stores and later erases the entry, so both branches must use identical values.
  const NotifyMessage key(5, 1, NotifyValue::MakeInt(0));
  if (state == 0) {
    // Set before the close, so OpenDeviceByPath already refuses while the close is under way.
    stop_connecting_ = true;
    if (device_opened_) {
      CloseDevice(open_serial_, 5);
    } else if (composite_.IsCompositeEnabled()) {
      composite_.CloseCompositeScreens(*composite_sender_, 5);
      ResetRetry();
    }
    std::lock_guard lock(status_mutex_);
    error_statuses_[key] = "stop from connecting device";
  } else if (state == 1) {
    // Must be cleared before OpenDevices, since OpenDeviceByPath returns at once while it is set.
    // The status lock is taken only afterwards and ends with the branch, so neither the search nor
    // UpdateStatus runs under it.
    stop_connecting_ = false;
    OpenDevices(5);
    std::lock_guard lock(status_mutex_);
    error_statuses_.erase(key);
    info_statuses_.erase(key);
  }
  UpdateStatus();
}

}  // namespace host
