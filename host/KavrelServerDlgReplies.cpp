// The main dialog's handlers of the touch engine's replies and requests. Each reads
// its payload within the message: a wide text without its terminator or a missing
// int32 is logged and the message dropped.
#include <cstring>

#include "foundation/ScreenDescriptor.h"
#include "foundation/ToolProtocol.h"
#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/KavrelServerDlg.h"
#include "platform/Alert.h"
#include "platform/Paths.h"

namespace host {

namespace {

// Turns the engine's replies into dialog state and follow-up commands. An open reply marks the
// frame as open, asks for its hardware properties and may send pending calibration results; a
// close reply clears that state and then searches again or tells other tools, depending on the
// reason. Single frames and composite screens run through parallel handlers, so a change to the
// reason rules in one usually belongs in the other. The remaining handlers finish an operation
// begun elsewhere in the dialog, such as restoring the controls after a rescale.
void Malformed(const char* command) {
  LogErrorLine(Format("%s message from the engine is malformed, dropped\n", command));
}

// Wide text (cut at `max_units`) and `count` int32 values.
bool ReadTextAndInts(const uint8_t* payload, size_t length, size_t max_units, std::wstring* text,
                     std::initializer_list<int32_t*> values, PayloadReader* rest = nullptr) {
  // Values are stored as they are read, so after a failure the text and some of the numbers may
  // already be filled; callers must use none of them when this returns false.
  PayloadReader reader(payload, length);
  if (!reader.ReadWide(text, max_units)) return false;
  for (int32_t* v : values) {
    if (!reader.ReadInt32(v)) return false;
  }
  // Hands back the reader placed just after the last number, which lets OnOpenUSBReply go on to
  // the path.
  if (rest != nullptr) *rest = reader;
  return true;
}

}  // namespace

void CKavrelServerDlg::OnOpenUSBReply(const uint8_t* payload, size_t length) {
  std::wstring serial, path;
  int32_t result = 0, reason = 0;
  PayloadReader rest(payload, length);
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &serial, {&result, &reason}, &rest)) {
    Malformed("OpenUSB");
    return;
  }
  if (!rest.ReadWide(&path, kMaxPathUnits)) path.clear();  // the path is only kept
  // Any nonzero result counts as failure. The frame is not marked open, and another attempt is
  // left to the retry timer.
  if (result != 0) {
    LogErrorLine("open usb fail\n");
    parts_.loop.SetTimer(kTimerOpenRetry, 4000);
  } else {
    device_opened_ = true;
    // A path in the reply replaces the requested one, because PlugOut compares against it. The
    // serial from the request is kept and the reply's is used only if none was set.
    if (!path.empty()) open_path_ = path;
    if (open_serial_.empty()) open_serial_ = serial;
    SetTitleSuffix(1);
    parts_.view.Enable(kIdCalibratePosition, true);
    parts_.view.Enable(kIdResetCalibration, true);
    // Cleared before the request, so the flag stands for this frame's answer and not for that of
    // an earlier one.
    hardware_property_received_ = false;
    SendCommand(frames::GetHardwareProperty());
    HandleStatus(NotifyMessage(258, 2, NotifyValue::MakeInt(0)));
    // Reason 2 is the reopening after a calibration. The results are sent only now, since the
    // engine has just confirmed that the frame is open.
    if (reason == 2) {
      if (!pending_cells_.empty()) {
        AppendEventRecord(Format("Calibrate [%s] done\n", PrintableText(serial).c_str()));
        SendCalibrationResults(serial);
      }
      StartPrepareProgress();
    }
    // A frame is open: the unsupported-device watch ends.
    parts_.loop.KillTimer(kTimerUnsupportedWatch);
    unsupported_watch_armed_ = false;
  }
  // Sent for both outcomes with the serial attached: 2 for a failed open, 0 for a successful one.
  HandleStatus(NotifyMessage(257, result != 0 ? 2 : 0, NotifyValue::MakeWideText(serial.c_str())));
}

void CKavrelServerDlg::OnCloseUSBReply(const uint8_t* payload, size_t length) {
  std::wstring serial;
  int32_t result = 0, reason = 0;
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &serial, {&result, &reason})) {
    Malformed("CloseUSB");
    return;
  }
  FinishDeviceClose(serial, result, reason);
}

// Completes a close. A failed result changes nothing, so the frame still counts as open here.
void CKavrelServerDlg::FinishDeviceClose(const std::wstring& serial, int32_t result, int32_t reason) {
  if (result != 0) {
    LogErrorLine("close usb fail\n");
    return;
  }
  // This state has to be cleared before the search below. OpenDevices can set open_serial_ and
  // open_path_ for the next frame, and clearing them later would wipe those values.
  device_opened_ = false;
  open_serial_.clear();
  open_path_.clear();
  {
    std::lock_guard lock(scaled_mutex_);
    scaled_devices_.erase(serial);
  }
  OnDeviceClosedUi(reason);
  // Reason 1 looks for a frame again unless another tool owns this one. Reasons 2 to 4 announce
  // the release on the bus instead. Others, such as 0, 5 and 7, do neither, so the frame stays
  // closed until something else opens it.
  if (reason == 1) {
    JY_KV_Service::IMessageListener* owner = OwnerOf(serial);
    if (owner == nullptr || owner == this) OpenDevices(1);
  } else if (reason >= 2 && reason <= 4) {
    PublishDeviceClosed(serial, reason);
  }
}

// Also called directly by OnRequestOpenDevice, when a requested frame is registered here but not
// open and no close reply will come.
void CKavrelServerDlg::PublishDeviceClosed(const std::wstring& serial, int32_t reason) {
  parts_.bus.Publish(MakeFrameModeMessage(this, topic_ids_[3], serial, reason));
}

void CKavrelServerDlg::OnGetHardwarePropertyReply(const uint8_t* payload, size_t length) {
  ScreenDescriptor descriptor;
  // The fixed offsets read further down reach byte 47 and rely on FromBytes having accepted the
  // payload.
  if (!ScreenDescriptor::FromBytes(payload, length, &descriptor)) {
    LogErrorLine("get hardware property failed\n");
    return;
  }
  const std::wstring serial = Wide(descriptor.SerialText());
  // A composite member must not overwrite the single-frame fields below, so only the details of
  // its composite are refreshed, and only if that is open.
  if (composite_.IsCompositeMember(serial)) {
    device::OpenedScreenRecord record;
    if (composite_.LookupOpenedScreen(serial, &record)) ShowCompositeDeviceDetails(serial);
    return;
  }
  hardware_property_received_ = true;
  // Both words arrive low byte first: bytes 0x34 and 0x12 give 0x1234.
  firmware_word_ = static_cast<uint16_t>(payload[24] | (payload[25] << 8));
  type_word_ = static_cast<uint16_t>(payload[26] | (payload[27] << 8));
  ShowDeviceDetails(serial, type_word_, firmware_word_, payload[30], payload + 32, 16);
  HandleStatus(NotifyMessage(258, 0, NotifyValue::MakeInt(0)));
  parts_.loop.SetTimer(kTimerIncompatibleDriver, 5000);
  // The serial reported by the frame itself replaces the one read from the path, and later close
  // commands use it.
  open_serial_ = serial;
  SetPointOrderForOrientation(options_.bound_with_display != 0);
  // Asked only while Night Club Mode is on. A positive answer marks the frame and starts the check
  // timer in OnQueryDevScaledReply.
  if (parts_.view.GetCheck(kIdNightClubMode) == 1) SendCommand(frames::QueryDevScaled(serial));
  const std::string name = Narrow(serial);
  int index = parts_.view.FindComboItem(kIdDeviceCombo, name);
  // The entry is looked up first so that repeated replies for one frame do not add duplicates.
  if (index < 0) index = parts_.view.AddComboItem(kIdDeviceCombo, name);
  parts_.view.SelectComboItem(kIdDeviceCombo, index);
  // Hidden first, so a frame that is not part of a multi-display layout does not keep showing the
  // position of the previous one.
  parts_.view.Show(kIdPositionBox, false);
  parts_.view.Show(kIdPositionLabel, false);
  device::MdsConfiguration mds;
  if (multi_display_.FindScreen(serial, &mds)) {
    std::wstring configure;
    multi_display_.FindConfigureName(serial, &configure);
    parts_.view.SetText(kIdPositionBox, Format("Row:%d,Col:%d", mds.total_row, mds.total_col));
    parts_.view.SetText(kIdPositionLabel, Format("%s:", UiText(18).c_str()));
    parts_.view.Show(kIdPositionBox, true);
    parts_.view.Show(kIdPositionLabel, true);
  }
}

void CKavrelServerDlg::OnSetTransReply(const uint8_t* payload, size_t length) {
  PayloadReader reader(payload, length);
  int32_t flag = 0;
  if (!reader.ReadInt32(&flag)) {
    Malformed("SetTrans");
    return;
  }
  // Only the low byte carries the result: 0x100 counts as success, while 1 or -1 counts as
  // failure. The other flag replies are tested the same way.
  if ((flag & 0xFF) != 0) {
    platform::ShowAlert("", SettingsFailure("Set calibration value fail!"));
    return;
  }
  // The reply does not say which command it answers, so the last one sent decides: 1 leaves
  // nothing to reset and disables the button, 0 enables it.
  if (last_calibration_command_ == 1) {
    parts_.view.Enable(kIdResetCalibration, false);
  } else if (last_calibration_command_ == 0) {
    parts_.view.Enable(kIdResetCalibration, true);
    parts_.view.Enable(kIdResetDefaults, true);
  }
}

void CKavrelServerDlg::OnSetCalibrationProfileReply(const uint8_t* payload, size_t length) {
  PayloadReader reader(payload, length);
  int32_t flag = 0;
  if (!reader.ReadInt32(&flag)) {
    Malformed("SetCalibrationProfile");
    return;
  }
  if ((flag & 0xFF) == 0) {
    parts_.view.Enable(kIdResetCalibration, true);
  } else {
    platform::ShowAlert("", SettingsFailure("Set calibration profile fail!"));
  }
}

// Completes an options update according to the button that started it. On failure the buttons stay
// as they are.
void CKavrelServerDlg::OnSetParamReply(const uint8_t* payload, size_t length) {
  PayloadReader reader(payload, length);
  int32_t flag = 0;
  if (!reader.ReadInt32(&flag)) {
    Malformed("SetParam");
    return;
  }
  if ((flag & 0xFF) != 0) {
    platform::ShowAlert("", SettingsFailure("Set server parameter fail!"));
    AppendEventRecord("**** Options update Failed\n");
    return;
  }
  static const char* const kButtons[] = {"Apply\n", "OK\n", "Default\n", "Send Log\n"};
  const int button = update_button_;
  // Guards the array index below. A value outside 0 to 3 means no button is waiting, and the
  // dialog is left unchanged.
  if (button < 0 || button > 3) return;
  AppendEventRecord(std::string("Options updated by button:") + kButtons[button]);
  switch (button) {
    case 1:  // OK: the dialog goes to the tray, then as Apply
      OnSysCommand(SysCommand::kClose);
      [[fallthrough]];
    case 0:
      parts_.view.Enable(kIdApply, false);
      parts_.view.Enable(kIdResetDefaults, true);
      parts_.view.Show(kIdSendLog, options_.data != 0);
      break;
    case 2:
      // The controls are refreshed only after the engine has accepted the defaults, so a refused
      // update does not show values that are not in force.
      ShowOptions();
      parts_.view.Enable(kIdResetDefaults, false);
      break;
    case 3:
      CollectAndSendLogs();
      parts_.view.Enable(kIdResetDefaults, true);
      parts_.view.Enable(kIdApply, false);
      break;
  }
}

void CKavrelServerDlg::OnOpenCompositeReply(const uint8_t* payload, size_t length) {
  std::wstring name;
  int32_t result = 0, reason = 0;
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &name, {&result, &reason})) {
    Malformed("OpenComposite");
    return;
  }
  if (result != 0) {
    LogErrorLine("open composite fail\n");
    parts_.loop.SetTimer(kTimerOpenRetry, 4000);
  } else {
    // Both records are needed: the manager's for lookups by name, and open_composites_ for PlugOut
    // and for telling whether anything is still open.
    composite_.RegisterOpenedScreen(name);
    open_composites_.insert(name);
    SetTitleSuffix(1);
    parts_.view.Enable(kIdCalibratePosition, true);
    parts_.view.Enable(kIdResetCalibration, true);
    ShowCompositeDeviceDetails(name);
    if (reason == 2) {
      if (!pending_cells_.empty()) SendCompositeCalibration(name);
      StartPrepareProgress();
    }
    parts_.loop.KillTimer(kTimerUnsupportedWatch);
    unsupported_watch_armed_ = false;
  }
  UpdateStatus();
}

// Unlike a single close, this may leave other composite screens running, so the dialog is reset
// only when the last one is gone.
void CKavrelServerDlg::OnCloseCompositeReply(const uint8_t* payload, size_t length) {
  std::wstring name;
  int32_t result = 0, reason = 0;
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &name, {&result, &reason})) {
    Malformed("CloseComposite");
    return;
  }
  if (result != 0) {
    LogErrorLine("close composite fail\n");
    return;
  }
  composite_.UnregisterScreen(name);
  open_composites_.erase(name);
  const int index = parts_.view.FindComboItem(kIdDeviceCombo, Narrow(name));
  if (index >= 0) parts_.view.RemoveComboItem(kIdDeviceCombo, index);
  // Read after the removal, so the first entry is a screen that is still listed and can be shown
  // next.
  const std::vector<std::string> remaining = parts_.view.ComboItems(kIdDeviceCombo);
  const bool any_open = !open_composites_.empty() && !remaining.empty();
  if (any_open) {
    {
      std::lock_guard lock(scaled_mutex_);
      // With others still open, only this screen's mark and statuses go. OnDeviceClosedUi would
      // clear those of every device.
      scaled_devices_.erase(name);
    }
    RemoveStatusesOfDevice(name);
    RemoveCategory3Statuses();
    UpdateStatus();
    parts_.view.SelectComboItem(kIdDeviceCombo, 0);
    ShowCompositeDeviceDetails(Wide(remaining.front()));
  } else {
    OnDeviceClosedUi(reason);
  }
  // Follows the same reason rules as FinishDeviceClose, and likewise runs only after the screen is
  // unregistered, so the new search does not find it as open.
  if (reason == 1) {
    JY_KV_Service::IMessageListener* owner = OwnerOf(name);
    if (owner == nullptr || owner == this) OpenDevices(1);
  } else if (reason >= 2 && reason <= 4) {
    PublishDeviceClosed(name, reason);
  }
}

void CKavrelServerDlg::OnRescaleReply(const uint8_t* payload, size_t length) {
  std::wstring serial;
  int32_t flag = 0;
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &serial, {&flag})) {
    Malformed("Rescale");
    return;
  }
  const bool failed = (flag & 0xFF) != 0;
  // The controls are restored before the result is examined, so a failed reset does not leave the
  // check box disabled or the progress bar visible.
  parts_.view.Enable(kIdNightClubMode, true);
  status_override_.clear();
  UpdateStatus();
  parts_.view.Show(kIdProgressBar, false);
  parts_.view.SetProgressPos(kIdProgressBar, 0);
  parts_.loop.KillTimer(kTimerRescaleProgress);
  AppendEventRecord(Format("[%s] rescale: %s\n", PrintableText(serial).c_str(), failed ? "FAILED" : "OK"));
  if (failed) {
    platform::ShowAlert("Error", Format("Reset touchscreen data of [%s] failed.\n", Narrow(serial).c_str()),
                        platform::AlertButtons::kOk, platform::AlertIcon::kError);
    return;
  }
  {
    // After a successful reset the frame no longer counts as scaled, so the mark set by
    // OnQueryDevScaledReply is removed.
    std::lock_guard lock(scaled_mutex_);
    scaled_devices_.erase(serial);
  }
  if (parts_.view.GetCheck(kIdNightClubMode) == 1) SendCommand(frames::UpdateScaledDev(serial));
}

void CKavrelServerDlg::OnQueryDevScaledReply(const uint8_t* payload, size_t length) {
  std::wstring serial;
  int32_t scaled = 0;
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &serial, {&scaled})) {
    Malformed("QueryDevScaled");
    return;
  }
  // Zero means nothing to do. Otherwise the frame is marked and a check follows after 15 s; the
  // mark is set first so that it is there when the timer fires.
  if (scaled == 0) return;
  {
    std::lock_guard lock(scaled_mutex_);
    scaled_devices_.insert(serial);
  }
  parts_.loop.SetTimer(kTimerNightClubCheck, 15000);
}

void CKavrelServerDlg::OnQueryDevHeightReply(const uint8_t* payload, size_t length) {
  std::wstring serial;
  int32_t missing = 0, height = 0;
  if (!ReadTextAndInts(payload, length, kMaxSerialUnits, &serial, {&missing, &height})) {
    Malformed("QueryDevHeight");
    return;
  }
  // Nonzero means no height is stored: the user is asked, with the reported value as the starting
  // point. If the dialog is cancelled, nothing is sent or remembered. With zero, the reported
  // height is taken as it is.
  if (missing != 0) {
    int32_t entered = height;
    if (parts_.dialogs.AdjustHeightDlg(serial, height, &entered)) {
      SendDevHeight(serial, entered);
      device_heights_[serial] = entered;
    }
  } else {
    device_heights_[serial] = height;
  }
  parts_.view.Show(kIdHeightSetting, true);
}

void CKavrelServerDlg::OnDevicePlugInOut(const uint8_t* payload, size_t length) {
  std::wstring path;
  int32_t event = 0;
  if (!ReadTextAndInts(payload, length, kMaxPathUnits, &path, {&event})) {
    Malformed("DevicePlugInOut");
    return;
  }
  // Only event 1 leads to a check; other events are read and ignored.
  if (event == 1 && queries_.request_bulk_check) queries_.request_bulk_check(path);
}

// The payload is not needed: the answer is the last status the dialog holds.
void CKavrelServerDlg::OnQueryStatusHint(const uint8_t*, size_t) { SendQueryStatusHint(last_status_); }

// Closes with reason 7, for which the close reply neither searches again nor informs other tools.
// The frame therefore stays closed until OnOpenDeviceForConsole opens it with the same reason.
void CKavrelServerDlg::OnCloseDeviceForConsole(const uint8_t*, size_t) {
  if (device_opened_) {
    CloseDevice(open_serial_, 7);
  } else if (composite_.IsCompositeEnabled()) {
    composite_.CloseCompositeScreens(*composite_sender_, 7);
    ResetRetry();
  }
}

void CKavrelServerDlg::OnOpenDeviceForConsole(const uint8_t*, size_t) {
  // Reloaded before the search because the composite list decides how the candidates are opened. A
  // failed reload is logged, and the search still runs.
  if (!composite_.Reload(SettingsFilePath(settings_file_))) LogErrorLine(" ReInit composite device fail\n");
  OpenDevices(7);
}

}  // namespace host
