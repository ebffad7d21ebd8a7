/*
 * Holds the settings XML document in memory and turns its sections into typed values and back.
 * Load parses a file but leaves the section pointers null, so IndexElements has to run after it
 * before a getter or writer finds anything. IndexElements caches one pointer per section and
 * parses the calibration profiles, screens and digitizer options from them. Writers edit the
 * document in place; some call Save themselves, while the others leave their edits in memory until
 * a later Save. Save goes through a checked temporary file and then indexes again, so the parsed
 * copies follow the document.
 */
#include "gestures/config/HelperSettings.h"

#include <tinyxml.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/ErrorLine.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace {

// Indexed by Section, both in SectionName and when IndexElements fills the pointers, so the order
// has to follow the enum. A swapped pair would make each of the two settings groups read the
// other's element.
constexpr const char* kSectionNames[HelperSettings::kSectionCount] = {
    "gesture_tolerance", "server", "ui_config", "record_option", "tuio",
    "coordinate_option", "device_option", "display_mode", "taskbar_optimization",
    "charmbar_optimization", "multi_display_screen_manager", "ui_options",
    "digitizer_options", "win_native_touch", "disable_border_touch"};

// "true" 1, "false" 0, anything else keeps `field`.
void ReadSettingsBoolField(const TiXmlElement* element, const char* name, int32_t& field) {
  // The field is an integer, so it is passed through a bool. It is written back only when the
  // attribute was read: a field holding 2 stays 2 without the attribute and becomes 1 with "true".
  bool value = field != 0;
  if (ReadBoolAttribute(element, name, value)) field = value ? 1 : 0;
}

void WriteSettingsBool(TiXmlElement* element, const char* name, bool value) {
  element->SetAttribute(name, value ? "true" : "false");
}

// The largest profile index a request may select: each index below it is appended as
// an identity profile, so an unbounded index would grow the file without bound.
constexpr int32_t kMaxProfileIndex = 63;

void ReadBoolByte(const TiXmlElement* element, const char* name, bool& value) {
  ReadBoolAttribute(element, name, value);
}

}  // namespace

const char* HelperSettings::SectionName(Section section) { return kSectionNames[section]; }

// Starts with an empty document rather than a null pointer, because IndexElements and Save
// dereference it without a check. Before any Load both find no root and return false.
HelperSettings::HelperSettings() : document_(std::make_unique<TiXmlDocument>()) {}
HelperSettings::~HelperSettings() = default;

// Reads from one path and remembers another for Save, which lets defaults be loaded from the
// program folder and saved elsewhere. Returning true means only that the file parsed; whether its
// sections are present is decided by IndexElements.
bool HelperSettings::Load(const std::string& path, const std::string& save_path, std::string* error) {
  save_path_ = save_path;
  document_ = std::make_unique<TiXmlDocument>();
  // The cached pointers belong to the document just replaced and would dangle. The parsed copies
  // below are reset with them, so nothing from the previous file survives, even if this load
  // fails.
  elements_.fill(nullptr);
  profiles_ = device::CalibrationProfileConfig{};
  multi_display_ = device::MultiDisplayScreenConfig{};
  digitizer_ = JY_KV_Service::DigitizerOptionState{};
  std::string why;
  if (!platform::LoadXmlFile(path, *document_, platform::XmlEncoding::kUnknown, &why)) {
    if (error != nullptr) {
      *error = platform::IsXmlRefusal(*document_) ? "refused: " + why : why;
      // TinyXML's position, when the fault has one.
      if (!platform::IsXmlRefusal(*document_) && document_->ErrorRow() > 0) {
        *error += " at line " + std::to_string(document_->ErrorRow()) + ", column " +
                  std::to_string(document_->ErrorCol());
      }
    }
    // Drops whatever was parsed before the failure. With no root element, a later Save refuses to
    // run, so a file that could not be read is not overwritten by a partial document.
    document_ = std::make_unique<TiXmlDocument>();
    return false;
  }
  return true;
}

std::string HelperSettings::DefaultsPath(const std::string& file_name) {
  return platform::JoinPath(platform::ProgramDir(), file_name);
}

// The defaults are only the source: the next Save writes to save_path, and the file in the program
// folder stays as it is.
bool HelperSettings::LoadDefaults(const std::string& file_name, const std::string& save_path, std::string* error) {
  return Load(DefaultsPath(file_name), save_path, error);
}

// Finds the sections and parses the three typed copies again. Profiles and screens start afresh,
// but digitizer_ is reset only by Load: its border flag is not part of the digitizer element, and
// applications already known are not read again. False reports a missing or unreadable part, yet
// the pointers that were found stay usable.
bool HelperSettings::IndexElements() {
  elements_.fill(nullptr);
  profiles_ = device::CalibrationProfileConfig{};
  multi_display_ = device::MultiDisplayScreenConfig{};
  TiXmlElement* root = document_->RootElement();
  if (root == nullptr) return false;
  // Only direct children of the root count, and the first of a repeated section is taken. A
  // missing section leaves null, which the users of each pointer have to allow for.
  for (int i = 0; i < kSectionCount; ++i) elements_[i] = root->FirstChildElement(kSectionNames[i]);
  // A document without one of the three main sections counts as failed, but what it
  // has is still read: the engine runs on with it.
  bool result =
      elements_[kGestureTolerance] != nullptr && elements_[kServer] != nullptr && elements_[kUiConfig] != nullptr;
  // A missing tuio or record_option section is logged but does not make the result false, unlike
  // the three main sections.
  if (elements_[kTuio] == nullptr) JY_KV_Service::LogError(" get the tuio ele fail\n");
  if (elements_[kRecordOption] == nullptr) JY_KV_Service::LogError(" get the record option ele fail\n");
  const bool profiles_read = elements_[kUiConfig] != nullptr && profiles_.Read(elements_[kUiConfig]);
  if (!profiles_read) result = false;
  // The digitizer options are read only after the profiles were read. When those fail, the result
  // is already false and digitizer_ keeps what it held.
  if (elements_[kDigitizerOptions] == nullptr) {
    JY_KV_Service::LogError(" get digitizer_options ele fail\n");
  } else if (profiles_read && !digitizer_.Read(*elements_[kDigitizerOptions])) {
    result = false;
  }
  // Without this section there are no screens to parse, so the result found so far is returned;
  // the absence itself is no failure.
  if (elements_[kMultiDisplayScreenManager] == nullptr) {
    JY_KV_Service::LogError(" get the multi display screen manager ele fail\n");
    return result;
  }
  // A section that lists no screen (as shipped) holds no configuration to fail.
  if (!device::LoadMultiDisplayScreenConfig(elements_[kMultiDisplayScreenManager], multi_display_) &&
      elements_[kMultiDisplayScreenManager]->FirstChildElement() != nullptr) {
    result = false;
  }
  return result;
}

// Replaces the settings file in steps: write a temporary file, force it to disk, read it back,
// rename it over the target. A failure before the rename leaves the old file in place. The edits
// stay in the in-memory document either way, so a later Save can still write them.
bool HelperSettings::Save() {
  // Logs the reason and returns false, so each failing step can end with a single return.
  const auto failed = [this](const std::string& why) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" save config error:%s (%s)\n", save_path_.empty() ? "no file" : save_path_.c_str(),
                                   why.c_str());
    return false;
  };
  if (save_path_.empty()) return failed("no file to save to");
  // A document without a root would be written as an empty file that no start
  // reads back: the file on disk is kept instead.
  if (document_->RootElement() == nullptr) return failed("the settings document is empty");
  // Placed beside the target so that the rename stays within one file system; a rename cannot move
  // a file across two.
  const std::string temporary = save_path_ + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return failed(temporary + ": " + std::strerror(errno));
  const bool written = document_->SaveFile(file);
  // fflush empties the stdio buffer into the kernel and fsync then pushes it to the disk, so this
  // order matters. Without it, a power loss after the rename could leave the new name on a file
  // whose data never arrived.
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // Closed whatever the earlier results were, so the handle does not leak, and checked because
  // closing can still report a write error.
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    std::remove(temporary.c_str());
    return failed("cannot write " + temporary);
  }
  // What was written must read back as the engine reads it at start, with a root,
  // before it replaces the file.
  TiXmlDocument check;
  std::string why;
  if (!platform::LoadXmlFile(temporary, check, platform::XmlEncoding::kUnknown, &why) ||
      check.RootElement() == nullptr) {
    std::remove(temporary.c_str());
    return failed("the written copy does not read back: " + (why.empty() ? "no root element" : why));
  }
  if (std::rename(temporary.c_str(), save_path_.c_str()) != 0) {
    // Copied before the remove call, which may change errno itself.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return failed(reason);
  }
  // The file has been replaced by now. False here therefore means that the document lacks a main
  // section or has a part that does not parse, not that the write failed.
  return IndexElements();
}

// False when the attribute gives no value.
bool HelperSettings::ReadBoundWithDisplay() const {
  bool bound = false;
  ReadBoolAttribute(elements_[kCoordinateOption], "bound_with_display", bound);
  return bound;
}

// Copies the selected profile into the matrix, which is all zeros, not identity, when there is no
// ui_config section or no profile. An index that does not fit falls back to the first profile:
// with two profiles, a stored 5 and a stored -1 both give profile 0. The stored index itself is
// not corrected.
void HelperSettings::GetCurrentCalibrationProfile(double (&matrix)[16]) const {
  for (double& v : matrix) v = 0;
  if (elements_[kUiConfig] == nullptr || profiles_.calibrations.empty()) return;
  size_t index = profiles_.profile < 0 ? 0 : static_cast<size_t>(profiles_.profile);
  if (index >= profiles_.calibrations.size()) {
    JY_KV_Service::LogError(" profile larger than the actual profiles, reset to be 0\n");
    index = 0;
  }
  for (int i = 0; i < 16; ++i) matrix[i] = profiles_.calibrations[index][static_cast<size_t>(i)];
}

// Selects a profile, creates the missing ones up to it, and saves at once. The range is checked
// before anything is changed.
bool HelperSettings::SetCalibrationProfile(int32_t index) {
  TiXmlElement* ui = elements_[kUiConfig];
  if (ui == nullptr) {
    JY_KV_Service::LogError(" ui_config element not found\n");
    return false;
  }
  if (index < 0 || index > kMaxProfileIndex) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" calibration profile %d out of range 0..%d\n", index, kMaxProfileIndex);
    return false;
  }
  // With one profile present and index 3 requested, this runs three times and adds profiles 1, 2
  // and 3, so the index is valid afterwards.
  while (static_cast<size_t>(index) >= profiles_.calibrations.size()) {
    std::array<double, 16> identity{};
    TiXmlElement calibration("calibration");
    for (int i = 0; i < 16; ++i) {
      // In a 4 by 4 matrix stored as 16 values, the diagonal lies at 0, 5, 10 and 15, which are
      // the multiples of 5.
      identity[static_cast<size_t>(i)] = (i % 5 == 0) ? 1.0 : 0.0;
      char name[16];
      char value[64];
      std::snprintf(name, sizeof name, "param%d", i);
      std::snprintf(value, sizeof value, "%.20f", identity[static_cast<size_t>(i)]);
      calibration.SetAttribute(name, value);
    }
    // InsertEndChild stores a copy, so the local element may go out of scope. The vector grows
    // only after the insertion worked, which keeps list positions and XML elements in step;
    // profiles added before a failure remain in both.
    if (ui->InsertEndChild(calibration) == nullptr) {
      JY_KV_Service::LogError(" insert new calibration profile failed\n");
      return false;
    }
    profiles_.calibrations.push_back(identity);
  }
  profiles_.profile = index;
  ui->SetAttribute("profile", index);
  return Save();
}

// Changes the document only; the values reach the disk with the next Save. Without a device_option
// section they are dropped silently, since no section is created.
void HelperSettings::WriteDeviceOptions(float pressure_ratio, bool auto_scale, int32_t fps, bool detect_non_usb,
                                        bool hf_table_mode, bool hc_mode) {
  TiXmlElement* e = elements_[kDeviceOption];
  if (e == nullptr) return;
  char ratio[64];
  // One byte is held back for the terminator, because to_chars does not write one. The text is the
  // shortest that reads back to the same float, so 0.1f is stored as 0.1, with a point in every
  // locale.
  const auto written = std::to_chars(ratio, ratio + sizeof ratio - 1, pressure_ratio);  // shortest, no locale
  *written.ptr = '\0';
  e->SetAttribute("pressure_ratio", ratio);
  WriteSettingsBool(e, "enable_auto_scale", auto_scale);
  e->SetAttribute("fps", fps);
  WriteSettingsBool(e, "detect_non_usb_device", detect_non_usb);
  WriteSettingsBool(e, "is_hf_table_mode", hf_table_mode);
  WriteSettingsBool(e, "is_hc_mode", hc_mode);
}

// Stores the height under only_x_side, in the entry of this serial, which is created when missing.
// The only_x_side element itself has to exist already; otherwise nothing is written and the result
// is false.
bool HelperSettings::SetDeviceHeight(const std::wstring& serial, int32_t height) {
  TiXmlElement* device = elements_[kDeviceOption];
  TiXmlElement* side = device != nullptr ? device->FirstChildElement("only_x_side") : nullptr;
  if (side == nullptr) return false;
  const std::string name = WideToAnsi(serial);
  TiXmlElement* entry = FindSerialElement(side, name);
  if (entry == nullptr) entry = AddSerialElement(side, name);
  if (entry == nullptr) return false;
  entry->SetAttribute("height", height);
  // Saved at once: a confirmed height is not to wait for some other writer's save.
  return Save();
}

// Writes the four calibration points of each sub-screen into the configuration of the same name.
// Nothing is created here: a sub-screen without a matching element, or whose element has no
// calibration child, is skipped, and the document is saved all the same.
// SaveMultiDisplayTransforms does create the missing calibration elements.
bool HelperSettings::SaveMultiDisplayCalibration(const device::MdsConfiguration& screen) {
  TiXmlElement* manager = elements_[kMultiDisplayScreenManager];
  if (manager == nullptr || screen.name.empty() || screen.sub_screens.empty()) return false;
  const std::string name = WideToAnsi(screen.name);
  TiXmlElement* configure = nullptr;
  for (TiXmlElement* c = manager->FirstChildElement("mds_configure"); c != nullptr;
       c = c->NextSiblingElement("mds_configure")) {
    const char* text = c->Attribute("name");
    // An exact comparison, letter case included, unlike the lookup through FindChildWithAttribute
    // in SaveMultiDisplayTransforms.
    if (text != nullptr && name == text) {
      configure = c;
      break;
    }
  }
  if (configure == nullptr) return false;
  for (const auto& [position, sub] : screen.sub_screens) {
    // A sub-screen is identified by its row and column together, not by its position in the file,
    // so reordered elements still receive their own points.
    TiXmlElement* element = FindChildWithIntAttributes(
        configure, "sub_display_screen", {{"row_in_matrix", sub.row_in_matrix}, {"col_in_matrix", sub.col_in_matrix}});
    if (element == nullptr) continue;
    element->SetAttribute("row_in_matrix", sub.row_in_matrix);
    element->SetAttribute("col_in_matrix", sub.col_in_matrix);
    TiXmlElement* calibration = element->FirstChildElement("calibration");
    if (calibration == nullptr) continue;
    for (int d = 0; d < 4; ++d) {
      char x[32];
      char y[32];
      std::snprintf(x, sizeof x, "point_%d_x", d);
      std::snprintf(y, sizeof y, "point_%d_y", d);
      calibration->SetAttribute(x, sub.calibration_points[static_cast<size_t>(d)].x);
      calibration->SetAttribute(y, sub.calibration_points[static_cast<size_t>(d)].y);
    }
  }
  return Save();
}

// Stores calibration points, and expected points where a display has them, creating either element
// if absent. Displays whose row and column are not in the configuration are skipped; the
// configuration itself has to exist.
bool HelperSettings::SaveMultiDisplayTransforms(const std::wstring& name_or_serial,
                                                const std::vector<device::SubDisplayScreen>& displays) {
  TiXmlElement* manager = elements_[kMultiDisplayScreenManager];
  if (manager == nullptr || displays.empty()) return false;
  std::wstring name;
  // The argument may be a configuration name or a serial. If the lookup gives no name, the
  // argument is taken to be the name.
  if (!multi_display_.FindConfigureName(name_or_serial, &name)) name = name_or_serial;
  const std::string narrow = WideToAnsi(name);
  TiXmlElement* configure = FindChildWithAttribute(manager, "mds_configure", "name", narrow.c_str());
  if (configure == nullptr) return false;
  // Writes point_0_x and point_0_y up to point_3_x and point_3_y, the same attribute names that
  // SaveMultiDisplayCalibration uses.
  auto write_points = [](TiXmlElement* element, const device::ExpectedPoints& points) {
    for (int d = 0; d < 4; ++d) {
      char x[32];
      char y[32];
      std::snprintf(x, sizeof x, "point_%d_x", d);
      std::snprintf(y, sizeof y, "point_%d_y", d);
      element->SetAttribute(x, points[static_cast<size_t>(d)].x);
      element->SetAttribute(y, points[static_cast<size_t>(d)].y);
    }
  };
  for (const device::SubDisplayScreen& sub : displays) {
    TiXmlElement* element = FindChildWithIntAttributes(
        configure, "sub_display_screen", {{"row_in_matrix", sub.row_in_matrix}, {"col_in_matrix", sub.col_in_matrix}});
    if (element == nullptr) continue;
    TiXmlElement* calibration = element->FirstChildElement("calibration");
    // LinkEndChild takes ownership of the new element, so it must not be deleted here. It is
    // linked rather than copied, and the returned pointer is the node in the document.
    if (calibration == nullptr) calibration = element->LinkEndChild(new TiXmlElement("calibration"))->ToElement();
    write_points(calibration, sub.calibration_points);
    if (sub.has_expected_points) {
      TiXmlElement* expected = element->FirstChildElement("calibration_expected_points");
      if (expected == nullptr) {
        expected = element->LinkEndChild(new TiXmlElement("calibration_expected_points"))->ToElement();
      }
      write_points(expected, sub.expected_points);
    }
  }
  return Save();
}

// Updates the first udp and the first tcp server, the same ones ReadTuioSettings reads. A missing
// server is skipped and the result is still true; false means only that there is no tuio section.
// Nothing is saved here.
bool HelperSettings::WriteTuioSettings(int32_t tuio_support, int32_t flash_support, const std::string& udp_host,
                                       int32_t udp_port, int32_t tcp_port) {
  TiXmlElement* tuio = elements_[kTuio];
  if (tuio == nullptr) return false;
  WriteSettingsBool(tuio, "tuio_support", tuio_support != 0);
  WriteSettingsBool(tuio, "flash_tuio_support", flash_support != 0);
  if (TiXmlElement* udp = FindChildWithAttribute(tuio, "server", "type", "udp")) {
    udp->SetAttribute("host", udp_host);
    udp->SetAttribute("port", udp_port);
  }
  if (TiXmlElement* tcp = FindChildWithAttribute(tuio, "server", "type", "tcp")) tcp->SetAttribute("port", tcp_port);
  return true;
}

// Carries the pen setting into the global digitizer set and its XML element, without saving. Only
// 1 counts as on: a value of 2 or -1 becomes 0.
void HelperSettings::SyncPassivePen(int32_t passive_pen) {
  JY_KV_Service::DigitizerOptionSet set = digitizer_.Global();
  set.send_passive_pen = passive_pen == 1 ? 1 : 0;
  // An unchanged value ends here, which spares recomputing the effective sets and rewriting the
  // element.
  if (set.send_passive_pen == digitizer_.Global().send_passive_pen) return;
  digitizer_.MergeGlobal(set);
  if (elements_[kDigitizerOptions] != nullptr) digitizer_.WriteXml(*elements_[kDigitizerOptions]);
}

// Works like SyncPassivePen for the border flag. WriteXml does not store that flag, as it lives in
// its own section, so WriteBorderTouchOption is what puts it into the document.
void HelperSettings::SyncBorder(int32_t border) {
  JY_KV_Service::DigitizerOptionSet set = digitizer_.Global();
  set.disable_border_touch = border == 1 ? 1 : 0;
  if (set.disable_border_touch == digitizer_.Global().disable_border_touch) return;
  digitizer_.MergeGlobal(set);
  if (elements_[kDigitizerOptions] != nullptr) digitizer_.WriteXml(*elements_[kDigitizerOptions]);
}

// Not const, because the pen value read here is also passed to the global digitizer set and may
// change the document. Without the section, native touch is reported as on, and the pen value is
// left alone and not passed on.
void HelperSettings::ReadDigitizerTouchOptions(bool& native_touch, int32_t& passive_pen) {
  native_touch = true;
  const TiXmlElement* native = elements_[kWinNativeTouch];
  if (native == nullptr) return;
  const char* touch = AttributeText(native, "enable_touch");
  // On unless the text is "false" in any letter case, so a missing attribute or a text such as "0"
  // leaves touch on.
  native_touch = !(touch != nullptr && EqualsNoCase(touch, "false"));
  ReadIntAttribute(native, "enable_passive_pen", passive_pen);
  SyncPassivePen(passive_pen);
}

// Also passes the value on through SyncBorder. Without the section the caller's value stays and
// the global set is untouched.
void HelperSettings::ReadBorderTouchOption(int32_t& border) {
  const TiXmlElement* e = elements_[kDisableBorderTouch];
  if (e == nullptr) return;
  ReadIntAttribute(e, "disable_border_touch", border);
  SyncBorder(border);
}

// The attribute keeps the number as given, while the digitizer set gets it reduced to 0 or 1: a 2
// is stored as 2 here and counts as 0 there. The caller has to save.
void HelperSettings::WriteDigitizerTouchOptions(bool native_touch, int32_t passive_pen) {
  TiXmlElement* native = elements_[kWinNativeTouch];
  if (native == nullptr) return;
  WriteSettingsBool(native, "enable_touch", native_touch);
  native->SetAttribute("enable_passive_pen", passive_pen);
  SyncPassivePen(passive_pen);
}

void HelperSettings::WriteBorderTouchOption(int32_t border) {
  TiXmlElement* e = elements_[kDisableBorderTouch];
  if (e == nullptr) return;
  e->SetAttribute("disable_border_touch", border);
  SyncBorder(border);
}

// Unlike the two Sync methods, this does nothing at all without the digitizer section, not even in
// memory. The change is not saved here.
void HelperSettings::ApplyOptimizeFlags(int32_t dbclick_enable, int32_t writing_enable) {
  TiXmlElement* e = elements_[kDigitizerOptions];
  if (e == nullptr) return;
  // Begins with a fresh set instead of a copy of the global one, since the merge takes over only
  // the fields that are set.
  JY_KV_Service::DigitizerOptionSet set;
  set.dbclick_enable = dbclick_enable;
  set.writing_enable = writing_enable;
  digitizer_.MergeGlobal(set);
  digitizer_.WriteXml(*e);
}

// The global set can hold values from the Sync methods even when the file has no digitizer
// section, so it is returned in that case.
JY_KV_Service::DigitizerOptionSet HelperSettings::DigitizerOptionsFor(const std::string& app_name) const {
  if (elements_[kDigitizerOptions] == nullptr) return digitizer_.Global();
  return digitizer_.EffectiveFor(app_name);
}

// Returns the first direct child whose attribute equals the value in any letter case. A null value
// matches nothing.
TiXmlElement* HelperSettings::FindChildWithAttribute(TiXmlElement* element, const char* child,
                                                     const char* attribute, const char* value) {
  if (element == nullptr) return nullptr;
  for (TiXmlElement* c = element->FirstChildElement(child); c != nullptr; c = c->NextSiblingElement(child)) {
    const char* text = c->Attribute(attribute);
    if (text != nullptr && value != nullptr && EqualsNoCase(text, value)) return c;
  }
  return nullptr;
}

TiXmlElement* HelperSettings::FindChildWithAttributes(TiXmlElement* element, const char* child,
                                                      const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (element == nullptr) return nullptr;
  for (TiXmlElement* c = element->FirstChildElement(child); c != nullptr; c = c->NextSiblingElement(child)) {
    bool all = true;
    for (const auto& [name, value] : pairs) {
      // A pair with an empty name or value sets no condition. If that holds for all pairs, or the
      // list is empty, the first child of that name is returned.
      if (name.empty() || value.empty()) continue;
      const char* text = c->Attribute(name.c_str());
      if (text == nullptr || !EqualsNoCase(text, value)) {
        all = false;
        break;
      }
    }
    if (all) return c;
  }
  return nullptr;
}

// Compares numbers rather than text. An attribute that is missing or unreadable is a mismatch even
// when 0 is wanted, so an element without a row is not taken for row 0.
TiXmlElement* HelperSettings::FindChildWithIntAttributes(TiXmlElement* element, const char* child,
                                                         const std::vector<std::pair<std::string, int32_t>>& pairs) {
  if (element == nullptr) return nullptr;
  for (TiXmlElement* c = element->FirstChildElement(child); c != nullptr; c = c->NextSiblingElement(child)) {
    bool all = true;
    for (const auto& [name, value] : pairs) {
      int32_t read = 0;
      if (!ReadIntAttribute(c, name.c_str(), read) || read != value) {
        all = false;
        break;
      }
    }
    if (all) return c;
  }
  return nullptr;
}

// Tells whether a text can serve as an element name, using a narrow ASCII subset of what XML
// permits. "AB-12" passes; "12AB" fails on its leading digit, and "XmlPen" fails because XML
// reserves names that begin with xml in any letter case.
bool HelperSettings::IsXmlName(const std::string& text) {
  if (text.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0]) && text[0] != '_') return false;
  for (char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') return false;
  }
  return !(text.size() >= 3 && EqualsNoCase(text.substr(0, 3), "xml"));
}

namespace {
// "device" itself names the attribute form, so that serial is stored in it too.
bool UsesElementForm(const std::string& serial) { return HelperSettings::IsXmlName(serial) && serial != "device"; }
}  // namespace

// Looks for an element named after the serial first, then for a device element carrying it in
// serial_number. The second search also runs for serials that are valid names, so an entry stored
// in attribute form is still found. Letter case matters in both.
TiXmlElement* HelperSettings::FindSerialElement(TiXmlElement* parent, const std::string& serial) {
  if (parent == nullptr || serial.empty()) return nullptr;
  if (UsesElementForm(serial)) {
    if (TiXmlElement* e = parent->FirstChildElement(serial.c_str())) return e;
  }
  for (TiXmlElement* c = parent->FirstChildElement("device"); c != nullptr; c = c->NextSiblingElement("device")) {
    const char* text = c->Attribute("serial_number");
    if (text != nullptr && serial == text) return c;
  }
  return nullptr;
}

// Adds an entry in the form FindSerialElement looks for: serial AB12 becomes an element of that
// name, while 12AB becomes a device element with a serial_number attribute. It does not look for
// an existing entry, so callers search first to avoid a duplicate.
TiXmlElement* HelperSettings::AddSerialElement(TiXmlElement* parent, const std::string& serial) {
  if (parent == nullptr || serial.empty()) return nullptr;
  if (UsesElementForm(serial)) {
    // The returned node is the copy inside the document. Edits have to go to it, not to the
    // temporary passed in.
    TiXmlNode* node = parent->InsertEndChild(TiXmlElement(serial));
    return node != nullptr ? node->ToElement() : nullptr;
  }
  TiXmlElement element("device");
  element.SetAttribute("serial_number", serial);
  TiXmlNode* node = parent->InsertEndChild(element);
  return node != nullptr ? node->ToElement() : nullptr;
}

device::ExpectedPoints HelperSettings::ExpectedPoints() const {
  if (elements_[kUiConfig] == nullptr) return device::DefaultCalibrationTargets();
  return profiles_.expected_points;
}

// Returns the global "use" flag. When it is off, the global values in out stay as they were, but
// the application list is read anyway, so false does not mean that out is unchanged.
bool HelperSettings::ReadCharmBarOptimization(CharmBarOptimization& out) const {
  const TiXmlElement* e = elements_[kCharmbarOptimization];
  if (e == nullptr) return false;
  bool use = false;
  ReadBoolAttribute(e, "use", use);
  if (use) {
    // Cleared first, so a missing attribute gives off or 0 rather than a value left over in out.
    out.top_optimization = false;
    ReadBoolAttribute(e, "top_optimization", out.top_optimization);
    out.tolerance = 0;
    out.corner_tolerance = 0;
    out.imitate_pixel = 0;
    out.tolerance_move = 0;
    ReadIntAttribute(e, "tolerance", out.tolerance);
    ReadDoubleAttribute(e, "corner_tolerance", out.corner_tolerance);
    ReadIntAttribute(e, "imitate_pixel", out.imitate_pixel);
    ReadIntAttribute(e, "tolerance_move", out.tolerance_move);
  }
  for (const TiXmlElement* app = e->FirstChildElement("app_options"); app != nullptr;
       app = app->NextSiblingElement("app_options")) {
    const char* name = AttributeText(app, "name");
    if (name == nullptr) continue;
    bool app_use = false;
    ReadBoolAttribute(app, "use", app_use);
    // Names are lowered, so lookups in this map need a lowered name too. The map is not cleared
    // first, so an entry already present in out also wins over the file.
    out.apps.emplace(ToLowerAscii(name), app_use);  // the first entry of a name wins
  }
  return use;
}

// The caller's values act as defaults: without the section nothing is assigned, and without a host
// attribute the host stays.
void HelperSettings::ReadTuioSettings(int32_t& tuio_support, int32_t& flash_support, std::string& udp_host,
                                      int32_t& udp_port, int32_t& tcp_port) const {
  const TiXmlElement* tuio = elements_[kTuio];
  if (tuio == nullptr) return;
  ReadSettingsBoolField(tuio, "tuio_support", tuio_support);
  ReadSettingsBoolField(tuio, "flash_tuio_support", flash_support);
  bool udp_done = false;
  bool tcp_done = false;
  for (const TiXmlElement* s = tuio->FirstChildElement("server"); s != nullptr;
       s = s->NextSiblingElement("server")) {
    const char* type = AttributeText(s, "type");
    // The flag is set on the first udp server even if it lacks a host or port, so a second one
    // does not fill the gaps.
    if (!udp_done && SameWord(type, "udp")) {
      udp_done = true;
      if (const char* host = AttributeText(s, "host")) udp_host = host;
      ReadIntAttribute(s, "port", udp_port);
    } else if (!tcp_done && SameWord(type, "tcp")) {
      tcp_done = true;
      ReadIntAttribute(s, "port", tcp_port);
    }
  }
}

// Only auto_scale gets a default here, and it is on. The other outputs are untouched without the
// section, so callers have to initialise them.
void HelperSettings::ReadDeviceOptions(bool& auto_scale, int32_t& fps, float& pressure_ratio,
                                       bool& detect_non_usb, bool& hf_table_mode, bool& hc_mode) const {
  auto_scale = true;
  const TiXmlElement* e = elements_[kDeviceOption];
  if (e == nullptr) return;
  ReadBoolByte(e, "enable_auto_scale", auto_scale);
  ReadIntAttribute(e, "fps", fps);
  // The attribute is read as a double, so the float goes through a local and is replaced only when
  // the read succeeded.
  double ratio = pressure_ratio;
  if (ReadDoubleAttribute(e, "pressure_ratio", ratio)) pressure_ratio = static_cast<float>(ratio);
  ReadBoolByte(e, "detect_non_usb_device", detect_non_usb);
  ReadBoolByte(e, "is_hf_table_mode", hf_table_mode);
  ReadBoolByte(e, "is_hc_mode", hc_mode);
}

// Simulation is on unless the file says otherwise. The attribute on the server element takes
// precedence, and its mere presence keeps the translator tuples from being consulted.
void HelperSettings::ReadMouseKeySimulation(bool& simulation, bool& global_gesture) const {
  simulation = true;
  const TiXmlElement* server = elements_[kServer];
  if (server == nullptr) return;
  if (AttributeText(server, "enable_mouse_key_simulation") != nullptr) {
    ReadBoolAttribute(server, "enable_mouse_key_simulation", simulation);
  } else if (const TiXmlElement* manager = server->FirstChildElement("translator_manager")) {
    for (const TiXmlElement* t = manager->FirstChildElement("tuple"); t != nullptr;
         t = t->NextSiblingElement("tuple")) {
      // Only the tuple that assigns the default entry matters. The first such tuple decides and
      // ends the search; if its right side is neither "default" nor "no_action", simulation stays
      // on.
      if (!SameWord(AttributeText(t, "operation"), "assign") || !SameWord(AttributeText(t, "left"), "default")) {
        continue;
      }
      const char* right = AttributeText(t, "right");
      if (SameWord(right, "default")) simulation = true;
      if (SameWord(right, "no_action")) simulation = false;
      break;
    }
  }
  ReadBoolAttribute(server, "enable_global_gesture", global_gesture);
}

// Fills the block from the indexed sections, so IndexElements has to run first. Some fields, such
// as log, data and the TUIO values, are passed in as their own defaults, so the caller should give
// a block with sensible contents. It is not const because the touch readers also update the
// digitizer options.
void HelperSettings::ReadOptionBlock(OptionBlock& block) {
  block.size = static_cast<int32_t>(OptionBlock::kWireSize);
  const TiXmlElement* record = elements_[kRecordOption];
  ReadSettingsBoolField(record, "log", block.log);
  ReadSettingsBoolField(record, "data", block.data);

  std::string host;
  ReadTuioSettings(block.tuio_support, block.flash_tuio_support, host, block.udp_port, block.tcp_port);
  block.SetTuioHost(host);

  block.bound_with_display = ReadBoundWithDisplay() ? 1 : 0;

  // These two get fixed defaults, checking on and twinkle off, whatever the block held before.
  block.enable_self_checking = 1;
  block.enable_error_twinkle = 0;
  ReadSettingsBoolField(elements_[kUiOptions], "enable_self_checking", block.enable_self_checking);
  ReadSettingsBoolField(elements_[kUiOptions], "enable_error_twinkle", block.enable_error_twinkle);

  const JY_KV_Service::DigitizerOptionSet& global = digitizer_.Global();
  // Anything not above zero counts as off, so the block carries only 0 or 1.
  block.dbclick_optimize = global.dbclick_enable > 0 ? 1 : 0;
  block.writing_optimize = global.writing_enable > 0 ? 1 : 0;

  // Locals give each device option a known start, so without the section the block gets auto scale
  // on, fps 0, ratio 0 and the three modes off.
  bool auto_scale = true, detect = false, hf = false, hc = false;
  float ratio = 0.0f;
  int32_t fps = 0;
  ReadDeviceOptions(auto_scale, fps, ratio, detect, hf, hc);
  block.enable_auto_scale = auto_scale ? 1 : 0;
  block.fps = fps;
  block.pressure_ratio = ratio;
  block.detect_non_usb_device = detect ? 1 : 0;
  block.is_hf_table_mode = hf ? 1 : 0;
  block.is_hc_mode = hc ? 1 : 0;

  bool simulation = true, global_gesture = false;
  ReadMouseKeySimulation(simulation, global_gesture);
  block.enable_mouse_key_simulation = simulation ? 1 : 0;
  block.enable_global_gesture = global_gesture ? 1 : 0;

  bool native_touch = true;
  // The block's own pen field goes in and comes out, so without the section it keeps its earlier
  // value. The border field below works the same way.
  ReadDigitizerTouchOptions(native_touch, block.enable_passive_pen);
  block.enable_touch = native_touch ? 1 : 0;
  ReadBorderTouchOption(block.disable_border_touch);
  block.reserved = 0;
}
