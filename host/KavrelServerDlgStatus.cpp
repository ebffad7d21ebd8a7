// The main dialog's device information and status line: the two status tables, the
// one line the status box, its tooltip, the tray tip and the event record show, and
// the frame's firmware, model and points.
#include <algorithm>
#include <cwctype>

#include "device/protocol/FrameModel.h"
#include "host/DialogText.h"
#include "host/DigitizerStatus.h"
#include "host/EventRecord.h"
#include "host/KavrelServerDlg.h"
#include "platform/Alert.h"

namespace host {

namespace {

// kNone tells HandleStatusUnlocked to drop the message: nothing is stored, no alert is shown and
// no timer starts.
enum StatusTable { kNone = 0, kInfo = 1, kError = 2 };

// The sizes are compared first because std::equal with three iterators reads as many characters
// from b as a has and would run past a shorter b.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

bool EqualsNoCaseNarrow(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char is needed because std::tolower is undefined for negative
           // values, which a plain char above 0x7F can be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsTextKind(int32_t kind) { return kind == kNotifyText || kind == kNotifyWideText; }
bool IsIntKind(int32_t kind) { return kind == kNotifyInt || kind == kNotifyUInt; }

// The device an entry belongs to: the message's text, or for categories 1 and 260
// with a list, the first item's text.
std::wstring DeviceTextOf(const NotifyMessage& m) {
  if ((m.Category() == 1 || m.Category() == 260) && !m.List().empty()) return m.List()[0].WideText();
  return m.WideText();
}

}  // namespace

// A report that cannot be decoded is logged and dropped before the tables or the status line are
// touched.
void CKavrelServerDlg::OnStatusReport(const uint8_t* payload, size_t length) {
  NotifyMessage message;
  if (!NotifyMessage::ReadFromBuffer(payload, length, &message)) {
    LogErrorLine("StatusReport message from the engine is malformed, dropped\n");
    return;
  }
  HandleStatus(message);
}

// Builds the line for a message and says through table where it belongs. The table starts as
// kNone, so a branch that returns early without setting it leaves the message unrecorded. The
// caller goes by table and not by whether the text is empty. Codes 0 and 3 are handled by
// HandleStatusUnlocked before this is called, so a category that does not look at the code treats
// the remaining codes alike.
std::string CKavrelServerDlg::StatusOf(const NotifyMessage& m, int* table) const {
  const std::string text = m.Text();
  const int32_t code = m.Code();
  *table = kNone;
  switch (m.Category()) {
    case 1:
      if (code == 2) {
        *table = kInfo;
        return Format("%s[%s]", UiText(65).c_str(), text.c_str());
      }
      if (code == 1) {
        *table = kError;
        if (IsTextKind(m.Kind())) return Format("%s[%s]", UiText(66).c_str(), text.c_str());
        // The list form carries the device text first and a number second. Number 0 gives text 68
        // with the device, 28 gives text 67 alone, and another number is printed: device "A1" with
        // 5 gives "[A1]", text 69, "(5)" and text 70 on a second line.
        if (m.Kind() == kNotifyList && m.List().size() >= 2) {
          const std::string t = m.List()[0].Text();
          const int32_t n = m.List()[1].IntValue();
          if (n == 0) return Format("%s[%s]", UiText(68).c_str(), t.c_str());
          if (n == 28) return UiText(67);
          return Format("[%s]%s(%d)\r\n%s", t.c_str(), UiText(69).c_str(), n, UiText(70).c_str());
        }
        return std::string();
      }
      return std::string();
    case 2:  // the system is always of the newer kind here
      if (code == 2) {
        *table = kInfo;
        return Format("%s[%s]", UiText(71).c_str(), text.c_str());
      }
      if (code == 1) {
        *table = kError;
        return Format("%s[%s]", UiText(72).c_str(), text.c_str());
      }
      return std::string();
    case 3: {
      // The same category can end in either table: DigitizerClosedStatus gets the flag by pointer,
      // and its result picks the table after the call.
      bool is_error = true;
      const std::string line = DigitizerClosedStatus(CurrentDigitizerFacts(), m.IntValue(),
                                                     UiText(m.IntValue() != 0 ? 74 : 73), &is_error);
      *table = is_error ? kError : kInfo;
      return line;
    }
    case 4: {
      *table = kError;
      if (IsIntKind(m.Kind())) {
        // The number packs a version: the top byte is printed before the point and the low 16 bits
        // as four hex digits after it, while bits 16 to 23 are not shown. 0x31007012 becomes
        // "31.7012". The unsigned cast keeps the shift from spreading a sign bit when the top byte
        // is 0x80 or more.
        const auto v = static_cast<uint32_t>(m.IntValue());
        return Format("%s[%x.%04X]\r\n%s", UiText(75).c_str(), v >> 24, v & 0xFFFF, UiText(77).c_str());
      }
      if (IsTextKind(m.Kind())) return Format("%s[%s]\r\n%s", UiText(76).c_str(), text.c_str(), UiText(77).c_str());
      return std::string();
    }
    case 6:
      *table = kError;
      return Format("%s[%s]", UiText(78).c_str(), text.c_str());
    case 7:
      *table = kError;
      return Format("%s [%s]", UiText(80).c_str(), text.c_str());
    case 257:
      if (code == 2) {
        *table = kInfo;
        return Format("%s [%s]", text.c_str(), UiText(83).c_str());
      }
      if (code == 1) {
        *table = kError;
        return Format("%s [%s]", text.c_str(), UiText(84).c_str());
      }
      return std::string();
    case 258:
      if (code == 2) {
        *table = kInfo;
        return UiText(85);
      }
      if (code == 1) {
        *table = kError;
        return UiText(86);
      }
      return std::string();
    case 259:
      *table = kError;
      return text;
    case 261:
      if (code == 2) {
        *table = kInfo;
        return UiText(87);
      }
      // Code 1 goes to the information table as well, so this category does not colour the status
      // box as an error.
      if (code == 1) {
        *table = kInfo;
        return UiText(88);
      }
      return std::string();
    case 262:
      *table = kError;
      return Format("%s %s\n", UiText(89).c_str(), text.c_str());
    default:
      return std::string();
  }
}

// Records the message first and then refreshes, so that the line is chosen from the changed
// tables. status_mutex_ is not held here; both steps take it themselves for short stretches.
void CKavrelServerDlg::HandleStatus(const NotifyMessage& m) {
  HandleStatusUnlocked(m);
  UpdateStatus();
}

// Takes one of three paths: codes 0 and 3 withdraw an entry, category 260 reacts to a failed bulk
// read by closing and reopening, and the rest is filed through StatusOf. It does not refresh the
// status line; HandleStatus does that afterwards.
void CKavrelServerDlg::HandleStatusUnlocked(const NotifyMessage& m) {
  const int32_t code = m.Code();
  if (code == 0 || code == 3) {
    {
      std::lock_guard lock(status_mutex_);
      // The entry is looked up by the map's own key comparison. A message with code 0 or 3 removes
      // an entry stored under another code only if that comparison treats the two as the same key.
      error_statuses_.erase(m);
      info_statuses_.erase(m);
    }
    if (m.Category() == 7) AppendEventRecord(Format("voltage OK [%s]\n", m.Text().c_str()));
    return;
  }
  if (m.Category() == 260) {
    if (m.List().size() < 2) return;
    const std::wstring device = m.List()[0].WideText();
    const int32_t error = m.List()[1].IntValue();
    // These four errors are taken as the device being unplugged, so they are recorded and no
    // reopening is scheduled.
    if (error == 2 || error == 22 || error == 995 || error == 1167) {
      AppendEventRecord(" bulk device plugging out\n");
      return;
    }
    AppendEventRecord(Format(" read bulk:[%s],error:%d\r\ntry reopen later\r\n", PrintableText(device).c_str(), error));
    std::wstring path;
    // With a device open, its serial must match the reported one, ignoring case; otherwise nothing
    // is closed. Without one, the path is looked up among the composite's opened screens. Either
    // way the reopening waits 2000 ms and then runs once, from kTimerOpenAfterStatus.
    if (device_opened_ && EqualsNoCase(device, open_serial_)) {
      PlugOut(open_path_);
      parts_.loop.SetTimer(kTimerOpenAfterStatus, 2000);
    } else if (!device_opened_ && composite_.LookupOpenedPath(device, &path)) {
      PlugOut(path);
      parts_.loop.SetTimer(kTimerOpenAfterStatus, 2000);
    }
    return;
  }
  int table = kNone;
  const std::string status = StatusOf(m, &table);
  if (table == kNone) return;
  {
    // The lock covers just the table change. The alerts below wait for the user, and holding the
    // mutex through them would block other code that needs the tables.
    std::lock_guard lock(status_mutex_);
    if (table == kError) {
      error_statuses_[m] = status;
      // The open, digitizer and property errors replace their pending information.
      if (m.Category() == 1 || m.Category() == 2 || m.Category() == 258) info_statuses_.erase(m);
    } else {
      info_statuses_[m] = status;
    }
  }
  switch (m.Category()) {
    case 6:
      platform::ShowAlert(UiText(79), Format("%s %s.\n\n %s", UiText(78).c_str(), m.Text().c_str(), UiText(23).c_str()),
                          platform::AlertButtons::kOk, platform::AlertIcon::kError);
      break;
    case 7: {
      AppendEventRecord(status + "\n");
      const uint32_t now = parts_.loop.NowMs();
      // The alert is shown the first time and then again only after more than 60000 ms, while the
      // event record gets a line for each report. Shown at 10000, it stays away for a report at
      // 70000 and returns at 70001. The time is stored before the alert opens, so the wait counts
      // from its opening.
      if (!low_voltage_shown_ || platform::ElapsedMs(now, low_voltage_time_) > 60000) {
        low_voltage_shown_ = true;
        low_voltage_time_ = now;
        platform::ShowAlert(UiText(81), UiText(82), platform::AlertButtons::kOk, platform::AlertIcon::kError);
      }
      break;
    }
    case 262:
      parts_.loop.SetTimer(kTimerBlink, 500);
      break;
    default:
      break;
  }
}

// Returns the first pressure error in table order. A null text asks only whether there is one, as
// ShowMainWindow and TrayWarning do. It locks status_mutex_ itself, so a caller must not already
// hold it.
bool CKavrelServerDlg::FindPressureStatus(std::string* text) {
  std::lock_guard lock(status_mutex_);
  for (const auto& [key, value] : error_statuses_) {
    if (key.Category() == 262 && key.Code() == 1) {
      if (text != nullptr) *text = value;
      return true;
    }
  }
  return false;
}

// Chooses one line and pushes it to the box, tooltip, event record and tray. An override wins,
// then the pressure error, the first other error, the first information entry and last the default
// text. The default is blank while no device is open and composite mode is off.
void CKavrelServerDlg::UpdateStatus() {
  // 1.
  std::string line = UiText(63);
  if (!device_opened_ && !composite_.IsCompositeEnabled()) line.clear();
  bool compatibility = false;
  // 2. and 3.
  if (!status_override_.empty()) {
    // An override bypasses the tables, so error_shown_ keeps the value it had before.
    line = status_override_;
  } else {
    std::string pressure;
    // This must come before the lock below, since FindPressureStatus takes the same mutex and a
    // second lock on one thread would hang a non-recursive one.
    const bool has_pressure = FindPressureStatus(&pressure);
    std::lock_guard lock(status_mutex_);
    if (has_pressure) line = pressure;
    if (!error_statuses_.empty()) {
      const auto& first = *error_statuses_.begin();
      if (!has_pressure) line = first.second;
      error_shown_ = true;
      // A category 4 entry at the front of the table is displayed but not treated as an error: no
      // colour, flash or tray warning. It sets compatibility instead, which leads to the delayed
      // hint in CheckIncompatibleDriver.
      if (first.first.Category() == 4) {
        error_shown_ = false;
        compatibility = true;
      }
    } else {
      error_shown_ = false;
      if (!info_statuses_.empty()) line = info_statuses_.begin()->second;
    }
  }
  compatibility_noted_ = compatibility;
  last_status_warning_ = error_shown_;
  ITrayView& v = parts_.view;
  // 4.
  if (line != last_status_) {
    // Being inside the change test, the 5000 ms delay is not restarted by refreshes that leave the
    // line as it was. The same test keeps repeated reports from filling the event record.
    if (compatibility) parts_.loop.SetTimer(kTimerIncompatibleDriver, 5000);
    v.SetText(kIdStatusBox, line);
    v.SetStatusColour(error_shown_);
    v.SetTooltip(kIdStatusBox, line);
    last_status_ = line;
    SendQueryStatusHint(line);
    AppendEventRecord("Status: " + line + "\n");
  }
  // 5.
  if (error_shown_) v.Flash();
  // 6.
  if (options_.enable_error_twinkle != 0) {
    std::string tip, balloon;
    if (error_shown_) {
      // The tip is cut to 63 bytes, and the balloon is that same cut text followed by " ...".
      tip = v.GetText(kIdStatusBox).substr(0, 63);
      balloon = Format("%s ...", tip.c_str());
    } else {
      tip = title_;
      balloon = running_text_;
    }
    if (!EqualsNoCaseNarrow(tip, tray_tip_)) {
      tray_icon_ = error_shown_ ? kIconError : application_icon_;
      // This has to be tested before tray_tip_ is overwritten: a tip still equal to title_ means
      // the tray is just leaving its normal state. Going from one error to another therefore does
      // not restart the 10000 ms delay of TrayWarning.
      if (!v.IsWindowVisible() && tray_tip_ == title_) parts_.loop.SetTimer(kTimerTrayWarning, 10000);
      tray_tip_ = tip;
      tray_balloon_ = balloon;
      v.SetTrayIcon(tray_icon_, tray_tip_, tray_balloon_, false);
    }
  }
  if (!error_shown_ || v.IsWindowVisible()) parts_.loop.KillTimer(kTimerTrayWarning);
}

// Puts the display back to its idle state but leaves the tables alone; ClearStatuses empties them
// first. Setting tray_tip_ to title_ matters beyond the display, because other methods read that
// equality as "no warning".
void CKavrelServerDlg::ResetStatus() {
  status_override_.clear();
  error_shown_ = false;
  tray_icon_ = application_icon_;
  tray_tip_ = title_;
  tray_balloon_ = running_text_;
  parts_.view.SetTrayIcon(tray_icon_, tray_tip_, tray_balloon_, false);
  parts_.view.SetText(kIdStatusBox, "");
  parts_.view.SetStatusColour(false);
  parts_.view.SetTooltip(kIdStatusBox, "status detail");
  // With the remembered line empty, the next UpdateStatus sees a non-empty line as a change and
  // writes the box again, even if it is the same text as before.
  last_status_.clear();
}

void CKavrelServerDlg::ClearStatuses() {
  {
    std::lock_guard lock(status_mutex_);
    error_statuses_.clear();
    info_statuses_.clear();
  }
  ResetStatus();
}

// Drops a device's entries from both tables, ignoring case. An empty name matches entries whose
// device text is empty. The status line is not refreshed here, so it keeps its old text until
// UpdateStatus runs.
void CKavrelServerDlg::RemoveStatusesOfDevice(const std::wstring& name) {
  std::lock_guard lock(status_mutex_);
  for (auto* table : {&error_statuses_, &info_statuses_}) {
    for (auto it = table->begin(); it != table->end();) {
      if (EqualsNoCase(DeviceTextOf(it->first), name)) {
        // erase returns the next entry; advancing the erased iterator instead would be undefined.
        it = table->erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Both tables are searched because StatusOf files category 3 as error or information depending on
// the digitizer's state.
void CKavrelServerDlg::RemoveCategory3Statuses() {
  std::lock_guard lock(status_mutex_);
  for (auto* table : {&error_statuses_, &info_statuses_}) {
    for (auto it = table->begin(); it != table->end();) {
      if (it->first.Category() == 3) {
        it = table->erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Returns a copy made under the lock, so the caller can walk the lines while reports keep changing
// the table.
std::vector<std::string> CKavrelServerDlg::ErrorStatuses() const {
  std::lock_guard lock(status_mutex_);
  std::vector<std::string> out;
  for (const auto& [key, text] : error_statuses_) out.push_back(text);
  return out;
}

std::vector<std::string> CKavrelServerDlg::InfoStatuses() const {
  std::lock_guard lock(status_mutex_);
  std::vector<std::string> out;
  for (const auto& [key, text] : info_statuses_) out.push_back(text);
  return out;
}

std::set<std::wstring> CKavrelServerDlg::ScaledDevices() const {
  std::lock_guard lock(scaled_mutex_);
  return std::set<std::wstring>(scaled_devices_.begin(), scaled_devices_.end());
}

// The high byte of type_word is the type and its low byte encodes the touch points. A property of
// 0xFF means the properties are unknown: the option boxes and pressure controls are left as they
// are and the model name stays empty. It can call HandleStatus, which locks status_mutex_, so that
// mutex must not be held.
void CKavrelServerDlg::ShowDeviceDetails(const std::wstring& serial, uint16_t type_word, uint16_t firmware_word,
                                         uint8_t property, const uint8_t* features, size_t feature_count) {
  ITrayView& v = parts_.view;
  // 1. Firmware.
  const unsigned type = type_word >> 8;
  const char* format = "%x.%04X";
  // For these three types the serial's first letter adds a prefix: type 0x31 with firmware 0x7012
  // reads "31.7012", a serial starting with F makes it "B31.7012" and one with G "C31.7012".
  if ((type == 0x24 || type == 0x31 || type == 0x33) && !serial.empty()) {
    if (serial[0] == L'F' || serial[0] == L'f') format = "B%x.%04X";
    if (serial[0] == L'G' || serial[0] == L'g') format = "C%x.%04X";
  }
  v.SetText(kIdFirmwareBox, Format(format, type, firmware_word));
  // 2. The model's predicates, from the reported words.
  std::string model;
  if (property != 0xFF) {
    device::FrameModel::FeatureBytes bytes{};
    // Extra bytes are cut off and absent ones stay zero. Null features therefore hide Table Mode
    // and disable the pressure controls, whose bits are tested below.
    if (features != nullptr) std::copy_n(features, std::min(feature_count, bytes.size()), bytes.begin());
    device::FrameModel frame(type_word, firmware_word);
    frame.SetFlagByte(property, true);
    frame.SetFeatureBytes(bytes);
    int mode = -1;
    const bool has_mode = frame.GetResolutionMode(&mode);
    // The box is hidden only when the mode is known to be 2 or 16; an unknown mode leaves it
    // visible.
    v.Show(kIdPassivePen, !(has_mode && (mode == 2 || mode == 16)));
    v.Show(kIdTableMode, type == 0x31 && (bytes[0] & 0x04) != 0 && (firmware_word >> 12) == 7);
    v.Show(kIdHcMode, frame.IsFirmwareLevel1());
    v.Show(kIdDisableBorderTouch, true);
    model = frame.GetModelSeriesName();
    if (frame.HasDeviceFile()) {
      // Takes the same path as an engine report, so it stores the error, starts the Calibrate
      // Pressure blink and refreshes the status line.
      HandleStatus(NotifyMessage(262, 1, NotifyValue::MakeWideText(serial.c_str())));
    }
    const bool pressure = (bytes[0] & 0x01) != 0;
    for (int id : {static_cast<int>(kIdPressureSlider), static_cast<int>(kIdCalibratePressure),
                   static_cast<int>(kIdLessSensitive), static_cast<int>(kIdMoreSensitive),
                   static_cast<int>(kIdPressureGroup)}) {
      v.Enable(id, pressure);
    }
    if (pressure) {
      UpdatePressureLabel();
    } else {
      v.SetText(kIdPressureGroup, UiText(44));
    }
  }
  // 3. Touch points.
  const unsigned low = type_word & 0xFF;
  // The two hex digits are read as decimal ones, so 0x20 means 20 points. 0x80 would come out as
  // 80 and is set to 128 instead, and a result of 0 becomes 32.
  int points = low == 0x80 ? 128 : static_cast<int>((low >> 4) * 10 + (low & 0x0F));
  if (points == 0) points = 32;
  v.SetText(kIdDescriptionBox, Format("%s %d points", model.c_str(), points));
}

// A serial without a record is logged and still displayed: the zero words and property 0xFF give
// firmware "0.0000", no model name and 32 points.
void CKavrelServerDlg::ShowCompositeDeviceDetails(const std::wstring& serial) {
  device::OpenedScreenRecord record;
  uint16_t type = 0, firmware = 0;
  uint8_t property = 0xFF;
  if (composite_.LookupOpenedScreen(serial, &record)) {
    // The record's names differ from the parameters they feed: firmware_word supplies type and
    // points, build_word the four digits after the point.
    type = record.firmware_word;
    firmware = record.build_word;
    property = static_cast<uint8_t>(record.value & 0xFF);
  } else {
    LogErrorLine(Format(" the phyDevInfo of sn:[%s] is not found.\n", Narrow(serial).c_str()));
  }
  const std::string name = Narrow(serial);
  int index = parts_.view.FindComboItem(kIdDeviceCombo, name);
  if (index < 0) index = parts_.view.AddComboItem(kIdDeviceCombo, name);
  parts_.view.SelectComboItem(kIdDeviceCombo, index);
  ShowDeviceDetails(serial, type, firmware, property, nullptr, 0);
  int rows = 1, columns = 1, row = 0, column = 0;
  bool duplicate = false;
  composite_.GetMatrixSize(&rows, &columns, &duplicate);
  // A duplicated display is shown as a single screen, "(Row:1,Col:1) of [1,1]". Otherwise the
  // zero-based position is raised by one, so row 1, column 2 in a 2 by 3 matrix reads
  // "(Row:2,Col:3) of [2,3]".
  if (duplicate) {
    rows = columns = 1;
  } else {
    composite_.GetScreenPosition(serial, &row, &column);
  }
  parts_.view.SetText(kIdPositionBox, Format("(Row:%d,Col:%d) of [%d,%d]", row + 1, column + 1, rows, columns));
  parts_.view.SetText(kIdPositionLabel, Format("%s:", UiText(17).c_str()));
  parts_.view.Show(kIdPositionBox, true);
  parts_.view.Show(kIdPositionLabel, true);
}

void CKavrelServerDlg::UpdatePressureLabel() {
  const int position = parts_.view.GetSliderPos(kIdPressureSlider);
  // A slider position outside 0 to 6 must not index the table and counts as factor 1, which is
  // shown as 100%.
  const float factor = position >= 0 && position <= 6 ? kPressureFactors[position] : 1.0f;
  parts_.view.SetText(kIdPressureGroup, Format("%s%d%%", UiText(43).c_str(), static_cast<int>(factor * 100)));
}

}  // namespace host
