// The main dialog's copy of the engine's options (shown in the controls, read back
// and sent with "SetParam"), the display-orientation point order, and the screen
// settings read from the settings file at start-up.
#include <tinyxml.h>

#include <cmath>

#include "device/config/CalibrationProfileConfig.h"
#include "foundation/DisplayOrientation.h"
#include "host/DialogText.h"
#include "host/EventRecord.h"
#include "host/KavrelServerDlg.h"
#include "host/SettingsDiagnosis.h"
#include "host/TrayFrames.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace host {

namespace {

// Moves the option block between the engine and the dialog's controls and reads the screen
// settings from XML. ShowOptions fills the controls from options_, ApplyOptions reads them back,
// and SendOptions updates the local point order and log before sending the block. Switching Night
// Club Mode on takes a detour: the user must agree, the options go out, and a timer is set for the
// reset of the touch data. LoadScreenSettings reads each section separately, so a failure in one
// is logged and the others are still tried.
int Checked(int32_t value) { return value != 0 ? 1 : 0; }
}  // namespace

// Gives the last step whose factor does not exceed the ratio. A ratio between the factors of steps
// 3 and 4 shows as 3, and one below every factor shows as 0. This relies on kPressureFactors being
// in rising order.
int CKavrelServerDlg::SliderPositionOf(float ratio) const {
  int position = 0;
  for (int i = 0; i < 7; ++i) {
    if (kPressureFactors[i] <= ratio) position = i;
  }
  return position;
}

// Values other than 0 and 1 leave the log as it is. The IsOpen test matters because this runs each
// time options are shown or sent; without it, each run would start another file named after the
// current time.
void CKavrelServerDlg::StartOrStopLog(int32_t log) {
  ErrorLogImpl& logger = ErrorLogImpl::Instance();
  if (log == 1) {
    if (!logger.IsOpen()) logger.StartLogInExeDir(GetTimeStampString() + ".log");
  } else if (log == 0) {
    logger.StopLog();
  }
}

// Works from options_ to the controls only. Where a control depends on another option it shows the
// effective state, while the stored value is left unchanged.
void CKavrelServerDlg::ShowOptions() {
  ITrayView& v = parts_.view;
  const OptionBlock& o = options_;
  // 1.
  v.SetCheck(kIdWindowsNativeTouch, Checked(o.enable_touch));
  // With native touch off the pen control shows 0 and is disabled, but enable_passive_pen keeps
  // its value. ApplyOptions skips the disabled control for the same reason.
  v.SetCheck(kIdPassivePen, o.enable_touch != 0 ? std::clamp(o.enable_passive_pen, 0, 2) : 0);
  v.Enable(kIdPassivePen, o.enable_touch != 0);
  v.SetCheck(kIdTuioSupport, Checked(o.tuio_support));
  v.SetCheck(kIdFlashTuioSupport, Checked(o.flash_tuio_support));
  v.SetCheck(kIdDoubleClickOptimize, Checked(o.dbclick_optimize));
  v.SetCheck(kIdWritingOptimize, Checked(o.writing_optimize));
  // Night Club Mode is the inverse of enable_auto_scale: an option value of 0 shows as checked.
  v.SetCheck(kIdNightClubMode, o.enable_auto_scale != 0 ? 0 : 1);
  v.SetCheck(kIdHcMode, Checked(o.is_hc_mode));
  v.SetCheck(kIdDisableBorderTouch, std::clamp(o.disable_border_touch, 0, 2));
  v.Enable(kIdDisableBorderTouch, true);
  v.SetCheck(kIdTableMode, Checked(o.is_hf_table_mode));
  v.SetCheck(kIdLogTouchData, Checked(o.data));
  v.SetCheck(kIdMouseKeySimulation, Checked(o.enable_mouse_key_simulation));
  // Global gestures need mouse and key simulation, so the box is checked only when both options
  // are on. ApplyOptions keeps the same rule when reading back.
  v.SetCheck(kIdGlobalGesture, o.enable_mouse_key_simulation != 0 && o.enable_global_gesture != 0 ? 1 : 0);
  v.Enable(kIdGlobalGesture, o.enable_mouse_key_simulation != 0);
  v.SetCheck(kIdDetectNonUsb, Checked(o.detect_non_usb_device));
  // 2.
  AppendEventRecord(Format(
      "NightClubMode is %s%s%s%s PassivePen: %d, DisableBorderTouch: %d, NonUsb: %s, Table: %s, HC: %s\n",
      o.enable_auto_scale != 0 ? "OFF" : "ON", o.enable_touch == 0 ? ", Windows Native Touch is OFF" : "",
      o.tuio_support == 0 ? ", TUIO NOT support" : "", o.flash_tuio_support == 0 ? ", Flash TUIO NOT support" : "",
      o.enable_passive_pen, o.disable_border_touch, OnOff(o.detect_non_usb_device != 0),
      OnOff(o.is_hf_table_mode != 0), OnOff(o.is_hc_mode != 0)));
  // 3.
  SetPointOrderForOrientation(o.bound_with_display != 0);
  // 4.
  v.SetSliderPos(kIdPressureSlider, SliderPositionOf(o.pressure_ratio));
  // 5.
  StartOrStopLog(o.log);
  v.Show(kIdSendLog, o.data != 0);
}

// Reads the controls into options_ and sends the block. It leaves at once if no options have been
// received, so the block is not sent without the engine's own values as its base.
void CKavrelServerDlg::ApplyOptions() {
  if (!options_received_) return;
  ITrayView& v = parts_.view;
  OptionBlock& o = options_;
  // 1.
  o.size = static_cast<int32_t>(OptionBlock::kWireSize);
  const int position = v.GetSliderPos(kIdPressureSlider);
  // Slider steps are compared, not ratios. A ratio lying between two factors thus survives as long
  // as the slider stays on the step it was shown at; comparing ratios would round it on each
  // apply. A position outside 0 to 6 gives 1.0.
  if (position != SliderPositionOf(o.pressure_ratio)) {
    o.pressure_ratio = position >= 0 && position <= 6 ? kPressureFactors[position] : 1.0f;
    StartPrepareProgress();
  }
  // 2.
  o.enable_touch = v.GetCheck(kIdWindowsNativeTouch) == 1 ? 1 : 0;
  // While the control is disabled it shows 0 whatever the option holds, so reading it would lose
  // the stored pen mode.
  if (v.IsEnabled(kIdPassivePen)) o.enable_passive_pen = v.GetCheck(kIdPassivePen);
  o.tuio_support = v.GetCheck(kIdTuioSupport) == 1 ? 1 : 0;
  o.flash_tuio_support = v.GetCheck(kIdFlashTuioSupport) == 1 ? 1 : 0;
  o.dbclick_optimize = v.GetCheck(kIdDoubleClickOptimize) == 1 ? 1 : 0;
  o.writing_optimize = v.GetCheck(kIdWritingOptimize) == 1 ? 1 : 0;
  o.is_hc_mode = v.GetCheck(kIdHcMode) == 1 ? 1 : 0;
  o.disable_border_touch = v.GetCheck(kIdDisableBorderTouch);
  o.is_hf_table_mode = v.GetCheck(kIdTableMode) == 1 ? 1 : 0;
  // One check box drives both values: data, which also decides whether the send-log button shows,
  // and log, which starts or stops the log file.
  o.data = o.log = v.GetCheck(kIdLogTouchData) == 1 ? 1 : 0;
  o.enable_mouse_key_simulation = v.GetCheck(kIdMouseKeySimulation) == 1 ? 1 : 0;
  o.enable_global_gesture = o.enable_mouse_key_simulation != 0 && v.GetCheck(kIdGlobalGesture) == 1 ? 1 : 0;
  o.detect_non_usb_device = v.GetCheck(kIdDetectNonUsb) == 1 ? 1 : 0;
  // 3. Night Club Mode switched on resets the frame's touch data first.
  const bool checked = v.GetCheck(kIdNightClubMode) == 1;
  // True only when the mode goes from off to on: the option still holds the old value while the
  // box holds the new one.
  if (o.enable_auto_scale != 0 && checked) {
    std::wstring serial;
    if (device_opened_) {
      serial = open_serial_;
    } else if (composite_.IsCompositeEnabled()) {
      const int selection = v.ComboSelection(kIdDeviceCombo);
      const std::vector<std::string> items = v.ComboItems(kIdDeviceCombo);
      // The selection is checked against the list before it is used as an index. Without a usable
      // selection the serial stays empty and the question to the user is skipped.
      if (selection >= 0 && static_cast<size_t>(selection) < items.size()) {
        serial = Wide(items[static_cast<size_t>(selection)]);
      }
    }
    if (!serial.empty()) {
      const bool ok = parts_.dialogs.HintDialog(
          "Reset Touchscreen Data",
          "It's necessary to reset the settings of the touchscreen for the working mode changed.\n\n Please clean "
          "the surface of touchscreen and click \"OK\" to start the operation.\n\n Notes: During the reset "
          "operation, please DO NOT touch the touchscreen or plug it out.");
      if (ok) {
        // The new mode is sent at once, and the serial is kept for the reset that follows a second
        // later. Returning here avoids sending the options a second time.
        o.enable_auto_scale = 0;
        SendOptions();
        // The wait cursor shows for a second before the reset starts (timer 53).
        night_club_serial_ = serial;
        v.SetWaitCursor(true);
        parts_.loop.SetTimer(kTimerNightClubRescale, 1000);
        return;
      }
      // Unchecking the box makes the line below set enable_auto_scale back to 1. If no serial was
      // found, the box is still checked and the same line gives 0, so the mode is switched on
      // without a reset.
      v.SetCheck(kIdNightClubMode, 0);
      AppendEventRecord(Format("NightClubMode CANCELED, [%s] NOT rescaled\n", PrintableText(serial).c_str()));
    }
    o.enable_auto_scale = v.GetCheck(kIdNightClubMode) == 1 ? 0 : 1;
    SendOptions();
    return;
  }
  // 4.
  if (!checked) AppendEventRecord("NightClubMode OFF\n");
  o.enable_auto_scale = checked ? 0 : 1;
  SendOptions();
}

// The point order and the log are brought in line with options_ before the command is sent;
// success or failure comes back through OnSetParamReply.
void CKavrelServerDlg::SendOptions() {
  SetPointOrderForOrientation(options_.bound_with_display != 0);
  StartOrStopLog(options_.log);
  SendCommand(frames::SetParam(options_));
}

// Sets the point permutation for the display's rotation, or the identity if the frame is not bound
// to the display.
void CKavrelServerDlg::SetPointOrderForOrientation(bool bound_with_display) {
  if (!bound_with_display) {
    point_order_ = {0, 1, 2, 3};
  } else {
    int orientation = 0;
    // If the orientation cannot be read, the previous order stays in force.
    if (!QueryDisplayOrientation(&orientation)) {
      LogErrorLine("GetDisplayOrientation fail:no display\n");
    } else {
      // The orders for 1 and 3 undo each other, and applying the order for 1 twice gives {3, 2, 1,
      // 0}, the order for 2. An edit to one of them must keep this relation. Unlisted orientations
      // use the identity.
      switch (orientation) {
        case 1:
          point_order_ = {2, 0, 3, 1};
          break;
        case 2:
          point_order_ = {3, 2, 1, 0};
          break;
        case 3:
          point_order_ = {1, 3, 0, 2};
          break;
        default:
          point_order_ = {0, 1, 2, 3};
          break;
      }
    }
  }
  GetDisplayOrientation(bound_with_display);
}

// A configured folder wins without checking that the file exists there. Otherwise the copy in the
// data folder is preferred, and the one in the program folder is used when the data folder has
// none.
std::string CKavrelServerDlg::SettingsFilePath(const std::string& file_name) const {
  if (!settings_.settings_folder.empty()) return platform::JoinPath(settings_.settings_folder, file_name);
  const std::string saved = platform::JoinPath(platform::DataDir(), file_name);
  return platform::FileExists(saved) ? saved : platform::JoinPath(platform::ProgramDir(), file_name);
}

// Chooses the data folder by the same rule as SettingsFilePath, so the cause is looked for where
// the settings are read.
std::string CKavrelServerDlg::SettingsFailure(const std::string& failure) const {
  const std::string data = settings_.settings_folder.empty() ? platform::DataDir() : settings_.settings_folder;
  return FailureWithCause(failure, data, platform::ProgramDir(), settings_file_);
}

// Reads composite screens, multi-display layout, display modes and calibration points from one
// path. The document loaded here serves only the layout and the calibration; the composite and
// display-mode loaders are given the path.
void CKavrelServerDlg::LoadScreenSettings(const std::string& file_name) {
  const std::string path = SettingsFilePath(file_name);
  // 1. (A file that lists no composite screen is not a failure: nothing is said.)
  const bool composites = composite_.Reload(path);
  // 2. and 4.
  TiXmlDocument document;
  bool multi_ok = false;
  const TiXmlElement* root = nullptr;
  std::string error;
  if (!platform::LoadXmlFile(path, document, platform::XmlEncoding::kUnknown, &error)) {
    LogErrorLine(Format("fail to load cfg file:%s, error:%s,at (%d,%d)\n", path.c_str(), error.c_str(),
                        document.ErrorRow() + 1, document.ErrorCol() + 1));
  } else {
    root = document.RootElement();
    if (root == nullptr) LogErrorLine(Format(" get the root ele of %s fail\n", path.c_str()));
  }
  // Logged only when no composite was loaded and the document has no root either. A readable file
  // without composites passes silently.
  if (!composites && root == nullptr) LogErrorLine(" Init composite device fail\n");
  // Sections present but listing nothing (as shipped) are read without a word.
  const auto empty_section = [root](const char* name) {
    // False when the root or the section is absent, so those cases are still logged. Only a
    // section that exists without child elements counts as deliberately empty.
    const TiXmlElement* section = root != nullptr ? root->FirstChildElement(name) : nullptr;
    return section != nullptr && section->FirstChildElement() == nullptr;
  };
  if (root != nullptr) {
    // Starts from a blank configuration so entries from an earlier load do not linger. Without a
    // root the previous layout is kept.
    multi_display_ = device::MultiDisplayScreenConfig();
    multi_ok = device::LoadMultiDisplayScreenConfig(root->FirstChildElement("multi_display_screen_manager"),
                                                    multi_display_);
  }
  if (!multi_ok && !empty_section("multi_display_screen_manager")) {
    LogErrorLine(" read multi display screen cfg fail\n");
  }
  // 3.
  display_modes_ = device::DisplayModeConfig();
  if (!device::LoadDisplayModeConfig(path, display_modes_) && !empty_section("display_mode")) {
    LogErrorLine(" read display mode fail\n");
  }
  // 4. The calibration's expected points (kept with the position calibration).
  const TiXmlElement* ui = root != nullptr ? root->FirstChildElement("ui_config") : nullptr;
  device::CalibrationProfileConfig profile;
  if (root != nullptr && ui == nullptr) LogErrorLine(Format(" get the %s ele fail\n", "ui_config"));
  // The null test comes first so that Read is never given a missing element.
  if (ui == nullptr || !profile.Read(ui)) LogErrorLine(" read calibrate config fail\n");
  if (ui != nullptr) {
    for (size_t i = 0; i < 4; ++i) {
      // The quad is stored flat, x before y: point 0 fills slots 0 and 1, point 3 fills slots 6
      // and 7.
      expected_quad_[2 * i] = profile.expected_points[i].x;
      expected_quad_[2 * i + 1] = profile.expected_points[i].y;
    }
    edge_ratio_ = profile.ignored_ratio_to_edge;
  }
  // 5.
  if (queries_.list_non_usb && !queries_.list_non_usb().empty()) parts_.view.Show(kIdDetectNonUsb, true);
}

}  // namespace host
