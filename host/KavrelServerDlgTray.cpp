// The main dialog's window side without the window: the tray icon and its menu, the
// window going to and coming back from the tray, the program's end, the requests of
// later instances, session, power and display changes, the option boxes and buttons,
// Send Log and the tool buttons.
#include <cstring>
#include <ctime>

#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/HostInstance.h"
#include "host/KavrelServerDlg.h"
#include "host/LogFileCollection.h"
#include "host/SmallDialogs.h"
#include "host/StartupFlag.h"
#include "platform/Alert.h"

namespace host {

namespace {

constexpr int kIdCancel = 1012;
constexpr int kIdTogglePadLink = 1114;

// The selected item's text of a combo box ("" without a selection).
std::string SelectedText(const ITrayView& view, int id) {
  const int selection = view.ComboSelection(id);
  const std::vector<std::string> items = view.ComboItems(id);
  // The index is checked against the item list as well, because the selection and the items come
  // from two separate calls.
  return selection >= 0 && static_cast<size_t>(selection) < items.size() ? items[static_cast<size_t>(selection)]
                                                                         : std::string();
}

// An answer other than Yes counts as a refusal.
bool AskYesNo(const std::string& caption, const std::string& text) {
  return platform::ShowAlert(caption, text, platform::AlertButtons::kYesNo, platform::AlertIcon::kInformation) ==
         platform::AlertResult::kYes;
}

std::string NowStamp() { return GetTimeStampString(); }

}  // namespace

// ---- Tray icon, menu and window ----

void CKavrelServerDlg::OnTrayNotify(int icon, TrayNotify event) {
  // Notifications for icons other than the dialog's three are ignored.
  if (icon != kIconApplication && icon != kIconError && icon != kIconClient) return;
  switch (event) {
    case TrayNotify::kLeftButtonUp:
      ShowMainWindow();
      break;
    case TrayNotify::kRightButtonUp:
      parts_.view.ShowTrayMenu();
      break;
    case TrayNotify::kBalloonClick:
      // Once the balloon was clicked, OnSysCommand no longer passes true when it sets the icon
      // again. The window opens only while the tip shows something other than the title.
      balloon_armed_ = false;
      if (tray_tip_ != title_) ShowMainWindow();
      break;
  }
}

void CKavrelServerDlg::ShowMainWindow() {
  // 1. A hidden start ends with the first show.
  if (HiddenStart()) {
    ClearHiddenStart();
    parts_.view.ShowWindow(false);
  }
  // 2.
  parts_.view.ShowWindow(true);
  // 3. The Calibrate Pressure blink.
  if (FindPressureStatus(nullptr)) parts_.loop.SetTimer(kTimerBlink, 500);
}

// Close and minimise do the same here: the window goes to the tray and the program keeps running.
// The icon is set before the window is hidden, so there is a way back to it.
void CKavrelServerDlg::OnSysCommand(SysCommand command) {
  switch (command) {
    case SysCommand::kClose:
    case SysCommand::kMinimize:
      break;
  }
  parts_.view.SetTrayIcon(tray_icon_, tray_tip_, tray_balloon_, balloon_armed_);
  // Without a tray the window could not be found again: it is minimised instead.
  if (parts_.view.HasTrayHost()) {
    parts_.view.ShowWindow(false);
  } else {
    parts_.view.MinimizeWindow();
  }
}

void CKavrelServerDlg::OnOK() {
  // update_button_ notes what began the update: 1 for OK, 2 for the defaults, 3 for Send Log, and
  // 0 for Apply, the option boxes and the slider. It is set before the options go out.
  update_button_ = 1;
  ApplyOptions();
  WriteLaunchAtLogon(parts_.view.GetCheck(kIdLaunchAtLogon));
}

// Cancel only puts the window away; option changes already sent are not taken back.
void CKavrelServerDlg::OnCancel() { OnSysCommand(SysCommand::kClose); }

// Reduces the value to 0 or 1 and writes the startup flag only when it differs from the remembered
// one, so pressing OK repeatedly does not write it again.
void CKavrelServerDlg::WriteLaunchAtLogon(int checked) {
  const int flag = checked != 0 ? 1 : 0;
  if (flag == launch_at_logon_) return;
  launch_at_logon_ = flag;
  WriteStartupFlag(flag);
}

void CKavrelServerDlg::ExitApplication() {
  if (exited_) return;
  // Set before the shutdown begins, so a second call, such as the end of the session after a quit
  // request, returns at once.
  exited_ = true;
  // 1. and 2. KavrelHelper and the device notifications.
  Shutdown();
  // A pending resume or rescale would otherwise still fire and try to open or reset a device after
  // the shutdown.
  parts_.loop.KillTimer(kTimerResumeOpen);
  parts_.loop.KillTimer(kTimerNightClubRescale);
  // 4. The incompatible-driver hint.
  parts_.dialogs.EndUpdateHint();
  // 3. and 5. The icon and the window.
  parts_.view.EndDialog();
}

// Dispatches menu entries, buttons and controls. Ids without a case go to OnOptionBox, which
// ignores those it does not know.
void CKavrelServerDlg::OnCommand(int id) {
  switch (id) {
    case kCommandOpen:
      ShowMainWindow();
      return;
    case kCommandAbout: {
      const std::string serial = SelectedText(parts_.view, kIdDeviceCombo);
      const VersionBlock& b = helper_version_;
      // The tag may fill its array without a terminating zero, so its length is limited to the
      // array's size.
      const std::string tag(b.tag.data(), strnlen(b.tag.data(), b.tag.size()));
      const std::string version = Format("%d.%d (build %d%s)", b.major, b.minor, b.revision, tag.c_str());
      parts_.dialogs.AboutDlg(MakeAboutTexts(serial, version, type_word_, firmware_word_));
      return;
    }
    case kCommandHomepage: {
      const std::string address = UiText(12);
      // An empty address does nothing; an address that cannot be opened is logged.
      if (!address.empty() && !parts_.view.OpenUrl(address)) {
        LogErrorLine(Format("cannot open %s\n", address.c_str()));
      }
      return;
    }
    case kCommandExit:
      ExitApplication();
      return;
    case kCommandOpenDevices:
      OpenDevices(0);
      return;
    case kIdOk:
      OnOK();
      return;
    case kIdCancel:
      OnCancel();
      return;
    case kIdApply:
      update_button_ = 0;
      // Unlike OK, Apply does not write the launch-at-logon setting.
      ApplyOptions();
      return;
    case kIdResetDefaults:
      ResetDefaults();
      return;
    case kIdSendLog:
      SendLogButton();
      return;
    case kIdHeightSetting:
      HeightSetting();
      return;
    case kIdCalibratePosition:
      OnCalibratePosition();
      return;
    case kIdResetCalibration:
      ResetCalibration(true);
      return;
    case kIdCalibratePressure:
      StartTool("KavrelForceBench", {});
      return;
    case kIdDiagnose: {
      parts_.dialogs.ToolsDialog2(SelectedText(parts_.view, kIdDeviceCombo));
      return;
    }
    case kIdTogglePadLink:
      TogglePadLink();
      return;
    case kIdDeviceCombo:
      OnScreenSelectionChange();
      return;
    case kIdPressureSlider:
      OnPressureSliderScroll();
      return;
    default:
      OnOptionBox(id);
      return;
  }
}

// ---- Requests of later instances ----

void CKavrelServerDlg::OnHostRequest(int32_t code, int32_t value) {
  switch (code) {
    case kRequestShow:
      ShowMainWindow();
      break;
    case kRequestQuit:
      ExitApplication();
      break;
    case kRequestCalibrate: {
      const bool was_hidden = !parts_.view.IsWindowVisible();
      // The window is shown for the calibration and hidden again afterwards if it was hidden
      // before. The tray icon is set once more when the balloon was still armed.
      if (was_hidden) parts_.view.ShowWindow(true);
      OnCalibratePosition();
      if (was_hidden) {
        parts_.view.ShowWindow(false);
        if (balloon_armed_) parts_.view.SetTrayIcon(tray_icon_, tray_tip_, tray_balloon_, true);
      }
      break;
    }
    case kRequestResetCalibration:
      ResetCalibration(false);
      break;
    case kRequestParam:
      // Before the engine's options arrived there is no block to change.
      if (!options_received_) {
        LogErrorLine("param: the options have not arrived yet\n");
        break;
      }
      // One value sets both switches, log and data, and the whole block is sent.
      options_.log = options_.data = value;
      SendOptions();
      break;
    case kRequestCalibrationProfile:
      SendCommand(frames::SetCalibrationProfile(value));
      break;
    case kRequestAutoBoot:
      // The check box is changed too, because OnOK reads it: a stale box would make the next OK
      // write the old setting back.
      parts_.view.SetCheck(kIdLaunchAtLogon, value != 0 ? 1 : 0);
      WriteLaunchAtLogon(value);
      break;
    case kRequestCompositeDuplicate:
      SendCommand(frames::EnableCompositeDuplicate(value != 0));
      // The local composite state is changed along with the engine's, and the selected screen is
      // shown again so that its position text follows.
      composite_.SetDisplayDuplicate(value != 0);
      OnScreenSelectionChange();
      break;
    default:
      break;  // not a request code
  }
}

// ---- Sessions, power and displays ----

void CKavrelServerDlg::ListAndPrimeTouchPaths() {
  // Does nothing in client mode or when either of the two queries was not supplied.
  if (settings_.client_mode || !queries_.list_touch_hid || !queries_.prime_strings) return;
  for (const std::wstring& path : queries_.list_touch_hid()) queries_.prime_strings(path);
}

// session_active_ follows connection and locking, and a resume looks at it before opening devices.
// Disconnecting stops KavrelHelper, while locking merely closes the device and leaves the helper
// running.
void CKavrelServerDlg::OnSessionEvent(platform::SessionEvent event) {
  ErrorLogImpl& log = ErrorLogImpl::Instance();
  switch (event) {
    case platform::SessionEvent::kConnected:
      log.Write("WM_WTSSESSION_CHANGE:0x%x, 0x%x, %s\n", 1u, 0u, NowStamp().c_str());
      session_active_ = true;
      StartHelper();
      break;
    case platform::SessionEvent::kDisconnected:
      log.Write("WM_WTSSESSION_CHANGE:0x%x, 0x%x, %s\n", 2u, 0u, NowStamp().c_str());
      session_active_ = false;
      // The test keeps an already stopped helper from being stopped a second time.
      if (!helper_stopped_) StopHelper();
      break;
    case platform::SessionEvent::kLocked:
      log.Write("WM_WTSSESSION_CHANGE:0x%x, 0x%x, %s\n", 7u, 0u, NowStamp().c_str());
      session_active_ = false;
      CloseCurrentDevice(0);
      break;
    case platform::SessionEvent::kUnlocked:
      log.Write("WM_WTSSESSION_CHANGE:0x%x, 0x%x, %s\n", 8u, 0u, NowStamp().c_str());
      session_active_ = true;
      // The paths are listed and primed before the devices are opened, as after a resume.
      ListAndPrimeTouchPaths();
      OpenDevices(0);
      break;
    case platform::SessionEvent::kSuspending:
      log.Write("WM_POWERBROADCAST:0x%x, 0x%x, %s\n", 4u, 0u, NowStamp().c_str());
      CloseCurrentDevice(6);
      // The close is on its way: the sleep may go on.
      parts_.session.ReleaseSleepDelay();
      break;
    case platform::SessionEvent::kResumed:
      log.Write("WM_POWERBROADCAST:0x%x, 0x%x, %s\n", 18u, 0u, NowStamp().c_str());
      // After waking into a locked or disconnected session nothing is opened; unlocking or
      // connecting later takes care of it. Otherwise ResumeOpen opens the devices 2000 ms later,
      // with the same reason 6 that suspending used for the close.
      if (!session_active_) break;
      ListAndPrimeTouchPaths();
      parts_.loop.SetTimer(kTimerResumeOpen, 2000);
      break;
  }
}

void CKavrelServerDlg::ResumeOpen() {
  parts_.loop.KillTimer(kTimerResumeOpen);
  OpenDevices(6);
}

void CKavrelServerDlg::OnEndSession() {
  ErrorLogImpl::Instance().Write("WM_ENDSESSION\n");
  // The device is closed first, since ExitApplication shuts the helper down.
  CloseCurrentDevice(0);
  ExitApplication();
}

void CKavrelServerDlg::OnDisplayChange() {
  // The setting is used twice: as a yes or no for the point order here, and unchanged in the
  // message to the engine.
  const int32_t bound = options_.bound_with_display;
  SetPointOrderForOrientation(bound != 0);
  SendCommand(frames::DisplayChanged(bound));
}

// ---- Option boxes and buttons ----

void CKavrelServerDlg::OnPressureSliderScroll() {
  UpdatePressureLabel();
  // The label follows each movement, but options are sent only if the position differs from the
  // one the stored ratio stands for. A scroll event that changes nothing therefore sends nothing.
  if (parts_.view.GetSliderPos(kIdPressureSlider) == SliderPositionOf(options_.pressure_ratio)) return;
  parts_.view.Enable(kIdApply, true);
  update_button_ = 0;
  ApplyOptions();
}

// Runs after a box has changed, so state is already the new value. A refused question puts the box
// back and returns before anything is sent; an accepted change falls through to the common end,
// which sends the options at once.
void CKavrelServerDlg::OnOptionBox(int id) {
  ITrayView& v = parts_.view;
  const int state = v.GetCheck(id);
  switch (id) {
    case kIdWindowsNativeTouch:
      if (state == 0 &&
          !AskYesNo("Disable Native Touch",
                    "Do you really want to DISABLE the native touch of the system? \n\nAfter disabled, the native touch "
                    "take no effect, you will need mouse/keyboard to operate the system.")) {
        v.SetCheck(kIdWindowsNativeTouch, 1);
        return;
      }
      // Passive Pen follows: enabled with native touch, shown unchecked without it.
      v.Enable(kIdPassivePen, state != 0);
      // The stored value is limited to the box's states 0 to 2: 5 becomes 2 and -1 becomes 0.
      // Switching native touch back on thus restores the stored pen choice.
      v.SetCheck(kIdPassivePen, state != 0 ? std::clamp(options_.enable_passive_pen, 0, 2) : 0);
      AppendEventRecord(Format("Windows Native Touch is %s by user\n", OnOff(state != 0)));
      break;
    case kIdPassivePen:
      if (!v.IsEnabled(kIdPassivePen)) return;
      AppendEventRecord(Format("Windows Pen is %s by user\n", OnOff(state != 0)));
      break;
    case kIdHcMode:
      // Only entering HC mode needs a confirmation; leaving it is applied directly.
      if (state != 0 &&
          !AskYesNo("Enter HC Mode (No 4K, No PassivePen)",
                    "In HC mode, the PassivePen and 4K feature are both DISABLED.\nDo you really want to enter the HC "
                    "mode? \n\nAfter entered, the writing with passive pen will take no effect.")) {
        v.SetCheck(kIdHcMode, 0);
        return;
      }
      AppendEventRecord(Format("HC Mode is %s by user\n", OnOff(state != 0)));
      break;
    case kIdTableMode:
      AppendEventRecord(Format("Table Mode is %s by user\n", OnOff(state != 0)));
      break;
    case kIdDisableBorderTouch:
      if (!v.IsEnabled(kIdDisableBorderTouch)) return;
      AppendEventRecord(Format("Disable border touch is %s by user\n", OnOff(state != 0)));
      break;
    case kIdMouseKeySimulation:
      // Global gestures depend on the simulation, so switching that off also unchecks them.
      // Switching it on again makes the box usable but leaves it unchecked.
      if (state == 0) v.SetCheck(kIdGlobalGesture, 0);
      v.Enable(kIdGlobalGesture, state != 0);
      break;
    case kIdDetectNonUsb:
      // The change takes effect at once for devices already present: each listed path is plugged
      // in or out before the options are sent.
      if (queries_.list_non_usb) {
        for (const std::wstring& path : queries_.list_non_usb()) {
          if (state != 0) {
            PlugIn(path);
          } else {
            PlugOut(path);
          }
        }
      }
      break;
    // These boxes have no side effects of their own and go straight to the common end.
    case kIdTuioSupport:
    case kIdFlashTuioSupport:
    case kIdDoubleClickOptimize:
    case kIdWritingOptimize:
    case kIdNightClubMode:
    case kIdLogTouchData:
    case kIdGlobalGesture:
    case kIdLaunchAtLogon:
      break;
    default:
      return;  // no control of the dialog
  }
  v.Enable(kIdApply, true);
  if (id == kIdLaunchAtLogon) return;  // written by OK
  update_button_ = 0;
  ApplyOptions();
}

void CKavrelServerDlg::ResetDefaults() {
  // The copy holds the engine's TUIO host and ports only once they arrived; a block
  // sent before would overwrite them with nothing.
  if (!options_received_) return;
  OptionBlock& o = options_;
  o.size = static_cast<int32_t>(OptionBlock::kWireSize);
  o.log = o.data = 0;
  o.tuio_support = o.flash_tuio_support = 1;
  o.bound_with_display = o.enable_self_checking = o.enable_error_twinkle = 1;
  o.dbclick_optimize = 0;
  o.writing_optimize = 1;
  o.enable_auto_scale = 1;
  o.fps = -1;
  o.enable_mouse_key_simulation = 1;
  o.enable_global_gesture = 0;
  o.enable_touch = 1;
  // Both options take three states, and their default is 2, not 1.
  o.enable_passive_pen = o.disable_border_touch = 2;
  o.pressure_ratio = 1.0f;
  o.detect_non_usb_device = 1;
  o.is_hf_table_mode = o.is_hc_mode = 0;
  parts_.view.SetCheck(kIdLaunchAtLogon, 1);
  // The startup setting is not part of the option block and is written separately, together with
  // its box.
  WriteLaunchAtLogon(1);
  update_button_ = 2;
  // The block is sent directly and not through ApplyOptions, because the values were set in
  // options_ itself.
  SendOptions();
}

void CKavrelServerDlg::SendLogButton() {
  if (!options_received_) return;
  // Both kinds of logging are switched off before the files are gathered; CollectAndSendLogs
  // switches them on again when it is done.
  options_.data = options_.log = 0;
  update_button_ = 3;
  SendOptions();
  // Reset and Apply are disabled so that these two buttons cannot send another block over this one
  // while the logs are being prepared.
  parts_.view.Enable(kIdResetDefaults, false);
  parts_.view.Enable(kIdApply, false);
}

void CKavrelServerDlg::CollectAndSendLogs() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::vector<std::string> files = CollectReportFiles(local);
  // The collected files are deleted only when the dialog reports success; after a cancel they stay
  // on disk. Logging is switched on again in both cases.
  if (parts_.dialogs.SendReportDialog(files)) DeleteCollectedFiles(files);
  options_.data = options_.log = 1;
  update_button_ = 0;
  SendOptions();
}

// Changes no setting: it tells the user that the selected screen's height is fixed.
void CKavrelServerDlg::HeightSetting() {
  platform::ShowAlert("Not Single Side Touchscreen",
                      Format("The screen [%s] is not \"Single Side Touchscreen\".\nIts height is fixed, can NOT be "
                             "adjusted here.",
                             SelectedText(parts_.view, kIdDeviceCombo).c_str()),
                      platform::AlertButtons::kOk, platform::AlertIcon::kError);
}

void CKavrelServerDlg::OnScreenSelectionChange() {
  if (!composite_.IsCompositeEnabled()) return;
  // The reset list belongs to the position calibration; without it nothing is reset.
  parts_.view.Enable(kIdResetCalibration, true);
  const std::string selected = SelectedText(parts_.view, kIdDeviceCombo);
  // With nothing selected the details already on display stay as they are.
  if (!selected.empty()) ShowCompositeDeviceDetails(Wide(selected));
}

void CKavrelServerDlg::TogglePadLink() {
  if (padlink_connected_) {
    padlink_connected_ = false;
    parts_.view.SetText(kIdTogglePadLink, "Connect PadLink");
    return;
  }
  // The flag and the caption change together, and only if the dialog succeeds, so a cancelled
  // connection leaves the button as it was.
  if (parts_.dialogs.PadLinkRemoteDlg()) {
    padlink_connected_ = true;
    parts_.view.SetText(kIdTogglePadLink, "Disconnect PadLink");
  }
}

void CKavrelServerDlg::NightClubRescale() {
  parts_.loop.KillTimer(kTimerNightClubRescale);
  // The wait cursor is removed before the serial is tested, so it does not remain when there is
  // nothing to rescale.
  parts_.view.SetWaitCursor(false);
  if (night_club_serial_.empty()) return;
  Rescale(night_club_serial_);
  AppendEventRecord(Format("NightClubMode ON, [%s] rescaling\n", PrintableText(night_club_serial_).c_str()));
  // Cleared last because the rescale and the record still need it; once empty, a further call does
  // nothing.
  night_club_serial_.clear();
}

}  // namespace host
