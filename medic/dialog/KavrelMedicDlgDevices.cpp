// The main dialog's list of attached frames: arrival, removal, enumeration and the
// device row.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "device/hid/DeviceEnumeration.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/UIStringImpl.h"
#include "medic/ReportLog.h"
#include "medic/dialog/DeviceIdentity.h"
#include "medic/dialog/KavrelMedicDlg.h"
#include "platform/DeviceBackends.h"
#include "platform/DeviceTopology.h"
#include "platform/Text.h"

namespace JY_ANE {

namespace {

const char* DeviceText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// The combo box shows serials in upper case (ASCII letters only).
std::string UpperSerial(const std::wstring& serial) {
  std::string text = platform::WideToUtf8(serial);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool SameTextNoCase(const std::string& a, const std::string& b) {
  // The size test comes first because this form of std::equal reads as many characters from b as a
  // has, and would run past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return platform::ToLowerChar(static_cast<unsigned char>(x)) ==
                  platform::ToLowerChar(static_cast<unsigned char>(y));
         });
}

// Gives the first position whose text matches without regard to case, or -1. Callers read the list
// afresh for each search, since a position is only good until the next add or removal.
int FindComboText(const std::vector<std::string>& items, const std::string& text) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (SameTextNoCase(items[i], text)) return static_cast<int>(i);
  }
  return -1;
}

// Deepest USB tree written (a loop in a broken topology ends here).
constexpr int kMaxUsbTreeDepth = 32;
constexpr size_t kMaxTreeTextBytes = 511;

std::string TreeText(const std::wstring& text) {
  std::string narrow = platform::WideToUtf8(text);
  if (narrow.size() > kMaxTreeTextBytes) narrow.resize(kMaxTreeTextBytes);
  return narrow;
}

}  // namespace

// An ordering over lower-cased characters in which a text sorts before any longer text it begins.
// Two texts count as equal when neither is less than the other, which is how bulk_still_present
// compares paths below.
bool CKavrelMedicDlg::NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return platform::ToLowerChar(x) < platform::ToLowerChar(y);
  });
}

MedicDeviceQueries MedicDeviceQueries::Default() {
  MedicDeviceQueries q;
  q.list_supported = [] {
    std::vector<std::wstring> paths;
    device::ListSupportedDevicePaths(&paths);
    return paths;
  };
  q.list_touch_hid = [] { return device::ListTouchHidPaths(); };
  q.prime_strings = [](const std::wstring& path) { device::PrimeDeviceStrings(path); };
  q.read_identity = [](const std::wstring& path, DeviceRecord* out) { return ReadDeviceRecordByPath(path, out); };
  q.bulk_still_present = [](const std::wstring& path) {
    device::DeviceList listed;
    bool listing_worked = false;
    device::ListBulkDeviceInterfaces(&listed, &listing_worked);
    // A listing that failed cannot show that the frame is still there, so the answer is false and
    // OnBulkDeviceRemoved goes on with the removal.
    if (!listing_worked) return false;
    const PathLessNoCase less;
    return std::any_of(listed.begin(), listed.end(), [&](const device::DeviceListEntry& entry) {
      return !less(entry.path, path) && !less(path, entry.path);
    });
  };
  return q;
}

// The high byte of the hardware word is printed in hex before the firmware word. For three types
// the first letter of the serial adds a prefix: hardware word 0x2405, firmware word 0x01A3 and
// serial "F12" give "B24.01A3", "G12" gives "C24.01A3", and any other first letter gives
// "24.01A3".
std::string CKavrelMedicDlg::FirmwareText(const DeviceRecord& record) {
  const unsigned type = record.hardware_word >> 8;
  const char* format = "%x.%04X";
  if (type == 0x24 || type == 0x31 || type == 0x33) {
    // An empty serial yields a null character, which matches neither letter and so keeps the plain
    // format.
    const wchar_t first = record.serial.empty() ? L'\0' : record.serial[0];
    if (first == L'F' || first == L'f') format = "B%x.%04X";
    if (first == L'G' || first == L'g') format = "C%x.%04X";
  }
  char text[32];
  std::snprintf(text, sizeof(text), format, type, static_cast<unsigned>(record.firmware_word));
  return text;
}

std::vector<std::string> CKavrelMedicDlg::ComboItems() const { return parts_.view.ComboItems(kIdSerialCombo); }

// Selection and items are read from the view one after the other, so the list may have shrunk in
// between. A position outside the list is treated like no selection and gives an empty string.
std::string CKavrelMedicDlg::ShownSerial() const {
  const int selection = parts_.view.ComboSelection(kIdSerialCombo);
  const std::vector<std::string> items = ComboItems();
  if (selection < 0 || static_cast<size_t>(selection) >= items.size()) return std::string();
  return items[static_cast<size_t>(selection)];
}

// The record is copied out under the lock, so the caller can use it while other threads change the
// map. A null out only asks whether the serial is known, and a miss leaves out as it was.
bool CKavrelMedicDlg::FindDeviceBySerial(const std::string& serial, DeviceRecord* out) {
  std::lock_guard lock(device_mutex_);
  const auto it = devices_by_serial_.find(platform::Utf8ToWide(serial));
  if (it == devices_by_serial_.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool CKavrelMedicDlg::HasDevices() {
  std::lock_guard lock(device_mutex_);
  return !devices_by_serial_.empty();
}

// The device is read before the lock is taken, so a slow read does not block the other users of
// the maps. Both maps are then changed under one lock, which keeps path to serial and serial to
// record in step. When the read fails, neither map is touched.
bool CKavrelMedicDlg::StoreDevice(const std::wstring& path, DeviceRecord* record) {
  if (!queries_.read_identity || !queries_.read_identity(path, record)) return false;
  record->path = path;
  std::lock_guard lock(device_mutex_);
  devices_by_serial_[record->serial] = *record;
  serial_by_path_[path] = record->serial;
  return true;
}

void CKavrelMedicDlg::OnHidDeviceArrival(const std::wstring& path) {
  IMedicDialogView& v = parts_.view;
  SetTitleSuffix(1);
  for (int id : {kIdDiagnose, kIdResetTouchData, kIdCheckUsb}) v.Enable(id, true);
  // Cleared so that the failure line below does not print an error number left over from an
  // earlier call.
  errno = 0;
  DeviceRecord record;
  const std::string narrow_path = platform::WideToUtf8(path);
  if (StoreDevice(path, &record)) {
    ShowDevice(record);
  } else {
    state_->WriteReportLine("[ERROR]Get device of [%s] fail:%d.\n", narrow_path.c_str(), errno);
    // A failed read may have filled part of the record. Without a serial the line below ends in an
    // empty pair of brackets.
    record.serial.clear();
  }
  state_->WriteReportLine("[DeviceConnected:%s,[%s]]\n", narrow_path.c_str(),
                          platform::WideToUtf8(record.serial).c_str());
}

void CKavrelMedicDlg::OnTouchDeviceArrival(const std::wstring& path) {
  if (queries_.prime_strings) queries_.prime_strings(path);
}

void CKavrelMedicDlg::OnHidDeviceRemoval(const std::wstring& path) {
  // Told before the lookup, so that state_ also hears of paths that were never stored; for those
  // the function ends at the lookup.
  state_->OnDeviceRemoved(path);
  std::wstring serial;
  {
    // The lock covers only the maps. It is released before the view is used, and ResetDeviceView
    // and FindDeviceBySerial further down take it themselves.
    std::lock_guard lock(device_mutex_);
    const auto it = serial_by_path_.find(path);
    if (it == serial_by_path_.end()) return;
    serial = it->second;
    devices_by_serial_.erase(serial);
  }
  IMedicDialogView& v = parts_.view;
  {
    std::lock_guard lock(device_mutex_);
    // The claim must go along with the combo entry. SelectComboSerial adds an entry only if it can
    // insert the claim, so a claim left behind would keep the serial out of the list when the
    // frame comes back.
    combo_serials_.erase(serial);
  }
  const int index = FindComboText(ComboItems(), UpperSerial(serial));
  if (index >= 0) v.RemoveComboItem(kIdSerialCombo, index);
  const std::vector<std::string> items = ComboItems();
  if (items.empty()) {
    ResetDeviceView();
  } else {
    v.SelectComboItem(kIdSerialCombo, 0);
    DeviceRecord record;
    if (FindDeviceBySerial(items[0], &record)) ShowDevice(record);
  }
  state_->WriteReportLine("[DeviceDisconneted:%s,[%s]]\n", platform::WideToUtf8(path).c_str(),
                          platform::WideToUtf8(serial).c_str());
}

void CKavrelMedicDlg::OnBulkDeviceArrived(const std::wstring& path) {
  // The path is captured by value because the posted work may run after the caller's string is
  // gone.
  Post([this, path] { OnHidDeviceArrival(path); });
}

void CKavrelMedicDlg::OnBulkDeviceRemoved(const std::wstring& path) {
  // A frame still on the bus is being checked again after a failed read: its job goes
  // on (the diagnosis retries its reads) and its arrival follows.
  if (queries_.bulk_still_present && queries_.bulk_still_present(path)) {
    state_->WriteReportLine("[BulkDeviceRecheck:%s]\n", platform::WideToUtf8(path).c_str());
    return;
  }
  // Told at once, so that a job on this frame does not have to wait until the posted removal runs;
  // that removal tells state_ again.
  state_->OnDeviceRemoved(path);
  Post([this, path] { OnHidDeviceRemoval(path); });
}

void CKavrelMedicDlg::EnumerateDevices() {
  const std::vector<std::wstring> paths = queries_.list_supported ? queries_.list_supported() : std::vector<std::wstring>();
  if (paths.empty()) {
    ResetDeviceView();
    state_->WriteReportLine("[NO DEVICE Connected.]\n\n");
    return;
  }
  IMedicDialogView& v = parts_.view;
  SetTitleSuffix(1);
  for (int id : {kIdDiagnose, kIdResetTouchData, kIdCheckUsb}) v.Enable(id, true);
  for (const std::wstring& path : paths) {
    DeviceRecord record;
    // A frame whose identity cannot be read is passed over, and the remaining ones are still
    // listed.
    if (!StoreDevice(path, &record)) continue;
    bool claimed;
    {
      std::lock_guard lock(device_mutex_);
      // insert reports true to just one thread per serial, so when an arrival and this listing
      // meet on the same frame only one of them adds it. The search below also covers a serial
      // that is already in the list without a claim.
      claimed = combo_serials_.insert(record.serial).second;
    }
    const std::string shown = UpperSerial(record.serial);
    if (claimed && FindComboText(ComboItems(), shown) < 0) v.AddComboItem(kIdSerialCombo, shown);
  }
  DeviceRecord first;
  {
    std::lock_guard lock(device_mutex_);
    if (devices_by_serial_.empty()) return;
    // This is the first record in the map's order, which need not be the first path listed. It is
    // copied because ShowDevice runs without the lock.
    first = devices_by_serial_.begin()->second;
  }
  ShowDevice(first);
}

void CKavrelMedicDlg::SelectComboSerial(const std::wstring& serial) {
  IMedicDialogView& v = parts_.view;
  const std::string shown = UpperSerial(serial);
  int index = FindComboText(ComboItems(), shown);
  if (index < 0) {
    bool claimed;
    {
      std::lock_guard lock(device_mutex_);
      claimed = combo_serials_.insert(serial).second;
    }
    // Another thread that claimed it adds it (and selects it) itself.
    index = claimed ? v.AddComboItem(kIdSerialCombo, shown) : FindComboText(ComboItems(), shown);
  }
  if (index >= 0) v.SelectComboItem(kIdSerialCombo, index);
}

// The edit box gets the short form from FirmwareText, while the log line gets both bytes of the
// hardware word: 0x2405 with firmware word 0x01A3 is logged as "24.05.01A3".
void CKavrelMedicDlg::ShowDevice(const DeviceRecord& record) {
  SelectComboSerial(record.serial);
  parts_.view.SetText(kIdFirmwareEdit, FirmwareText(record));
  char firmware[32];
  std::snprintf(firmware, sizeof(firmware), "%x.%02X.%04X", static_cast<unsigned>(record.hardware_word >> 8),
                static_cast<unsigned>(record.hardware_word & 0xFF), static_cast<unsigned>(record.firmware_word));
  LogDeviceUsbTree(record.path,
                   "[CurrentDevice: SN:[" + UpperSerial(record.serial) + "], Firmware:[" + firmware + "]\n");
}

// Walks from the frame's parent up to the root, then writes the nodes in reverse with one more
// dash per level. With three nodes the root gets "-", the next "--" and the frame's parent "---".
// If no parent is found, just the head and the tree title are written.
void CKavrelMedicDlg::LogDeviceUsbTree(const std::wstring& path, const std::string& head) {
  std::vector<std::string> nodes;  // from the frame's parent up
  auto topology = platform::TopologyBackend();
  uint32_t node = device::GetParentDevInst(path);
  while (node != 0 && static_cast<int>(nodes.size()) < kMaxUsbTreeDepth) {
    std::wstring description, id;
    // A node that cannot be described gets placeholder text and the walk goes on, so one failed
    // query does not hide the nodes above it. Without a topology backend the walk ends after its
    // first node.
    const std::string d = topology && topology->NodeDescription(node, &description) ? TreeText(description)
                                                                                     : "Unknown Product";
    std::string i = topology && topology->NodeDeviceId(node, &id) ? TreeText(id) : "Unknown Device ID";
    if (i.find("VID_8087&PID_0020") != std::string::npos || i.find("VID_8087&PID_0024") != std::string::npos) {
      i = "(HUB on Mainboard)" + i;
    }
    nodes.push_back(d + " ## " + i);
    node = topology ? topology->ParentNode(node, nullptr) : 0;
  }
  // One block, so that a listing on another thread does not come between its lines.
  std::string block = head + "[USB Tree: ]\n";
  std::string prefix;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    prefix += '-';
    block += prefix + *it + "\n";
  }
  // A long block goes out in pieces of at most one log line's length. The text is passed through
  // "%s" so that a percent sign in a device name is not taken as a format.
  for (size_t at = 0; at < block.size(); at += ReportLogImpl::kMaxLineBytes) {
    state_->WriteReportLine("%s", block.substr(at, ReportLogImpl::kMaxLineBytes).c_str());
  }
}

void CKavrelMedicDlg::ResetDeviceView() {
  IMedicDialogView& v = parts_.view;
  SetTitleSuffix(2);
  {
    std::lock_guard lock(device_mutex_);
    // Claims are cleared along with the combo box, otherwise a frame that returns could not claim
    // its serial and would not be listed.
    combo_serials_.clear();
  }
  v.ClearCombo(kIdSerialCombo);
  v.SetText(kIdFirmwareEdit, DeviceText(7));
  // Arrival and enumeration enable these buttons again except for Cancel, which RunDiagnose
  // switches on for the length of its device job.
  for (int id : {kIdDiagnose, kIdCancel, kIdResetTouchData, kIdCheckUsb}) v.Enable(id, false);
  for (int id : {kIdCompatibilityImage, kIdOpenBulkImage, kIdPowerImage, kIdAmbientLightImage, kIdTouchDataImage,
                 kIdUsbCheckImage}) {
    v.Show(id, false);
  }
}

}  // namespace JY_ANE
