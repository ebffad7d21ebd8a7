/*
 * Loads composite screens from the settings file and keeps two maps: group id to screen, and
 * serial to group id. Reload empties both, then LoadCompositeScreenConfig parses each
 * composite_screen element into a fresh record and hands it to AddCompositeScreen, which fills the
 * maps. The first entry wins in both: a repeated group id is refused, and a serial already mapped
 * keeps its first group. FindComposite hands out a copy, so rearranging that copy does not change
 * the stored screen.
 */
#include "device/config/CompositeScreenConfig.h"

#include <tinyxml.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "device/base/ByteReader.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/XmlDocumentLoad.h"

namespace device {
namespace {


std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText(const char* format, ...) {
  // vsnprintf stays within the buffer and ends the text with a NUL, so a longer text is cut to
  // 1023 characters.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

void Warn(const std::string& text) {
  MessageBoxFormat("Warning", platform::AlertButtons::kOk, platform::AlertIcon::kWarning, "%s", text.c_str());
}

// A word that does not match "respective" gives 0, so a misspelt mode acts as "blent".
int MonitorMode(const TiXmlElement* element) {
  const char* word = AttributeText(element, "display_monitor_mode");
  return SameWord(word, "respective") ? 1 : 0;
}

}  // namespace

bool NoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
  // Two serials count as equal when neither sorts before the other, so "ab1" and "AB1" are one key
  // in both the serial map and a screen's set.
  return CompareNoCaseW(a, b) < 0;
}

bool CompositeScreenConfig::Reload(const std::string& path) {
  // The reset comes before the reading, so a failed load leaves an empty configuration, not the
  // former one.
  display_duplicate_ = false;
  largest_group_id_ = -1;
  screens_.clear();
  group_by_serial_.clear();
  const bool result = LoadCompositeScreenConfig(path, *this);
  // Runs after a failed load too, since the former contents are gone by then.
  OnReloaded();
  return result;
}

bool CompositeScreenConfig::AddCompositeScreen(const CompositeScreen& screen) {
  // Tested before anything is changed, so a refused screen leaves both maps and the largest id as
  // they were.
  if (screens_.count(screen.group_id) != 0) {
    Warn(FormatText("There are already composite_screen with group_id:[%d], \nThe later one will not be added.",
                screen.group_id));
    return false;
  }
  screens_.emplace(screen.group_id, screen);
  if (screen.group_id > largest_group_id_) largest_group_id_ = screen.group_id;
  for (const PhysicalScreenConfig& physical : screen.screens) {
    const auto known = group_by_serial_.find(physical.serial);
    if (known == group_by_serial_.end()) {
      group_by_serial_.emplace(physical.serial, screen.group_id);
      continue;
    }
    const std::string text = FormatText(
        "The physical_screen with serial_number:[%s] already exist in another composite_screen with "
        "group_id:[%d].\nThis one in composite_screen with group_id:[%d] will not be added.",
        WideToAnsi(physical.serial).c_str(), known->second, screen.group_id);
    Warn(text);
    LogDeviceErrorText(FormatText("add composite failed:%s\n", text.c_str()));
  }
  return true;
}

bool CompositeScreenConfig::FindComposite(int group_id, CompositeScreen* screen) const {
  const auto found = screens_.find(group_id);
  if (found == screens_.end()) return false;
  if (screen != nullptr) *screen = found->second;
  return true;
}

bool CompositeScreenConfig::FindGroupOfSerial(const std::wstring& serial, int* group_id) const {
  const auto found = group_by_serial_.find(serial);
  if (found == group_by_serial_.end()) return false;
  if (group_id != nullptr) *group_id = found->second;
  return true;
}

bool CompositeScreenConfig::RemoveComposite(int group_id) {
  if (screens_.erase(group_id) == 0) return false;
  for (auto it = group_by_serial_.begin(); it != group_by_serial_.end();) {
    // erase returns the entry after the removed one; stepping on from an erased iterator would be
    // invalid.
    it = it->second == group_id ? group_by_serial_.erase(it) : std::next(it);
  }
  return true;
}

void CompositeScreen::ArrangeSerials(const std::vector<std::wstring>& serials) {
  // With an empty monitor list the index test there never passes, so only rows and columns change.
  ArrangeSerialsOnMonitors(serials, {});
}

void CompositeScreen::ArrangeSerialsOnMonitors(const std::vector<std::wstring>& serials,
                                               const std::vector<int>& monitors) {
  // total_col is the divisor below, and a screen that was never configured still has -1 here.
  if (total_col <= 0) return;
  for (size_t i = 0; i < serials.size(); ++i) {
    PhysicalScreenConfig key;
    // The set compares serials only, so a key with nothing else filled in finds the full record.
    key.serial = serials[i];
    const auto found = screens.find(key);
    if (found == screens.end()) continue;
    PhysicalScreenConfig placed = *found;
    // With total_col 3, index 4 gives row 1 and column 1.
    placed.row_in_matrix = static_cast<int>(i) / total_col;
    placed.col_in_matrix = static_cast<int>(i) % total_col;
    if (i < monitors.size() && monitors[i] >= 0) {
      placed.monitor_number = monitors[i];
      placed.left_in_monitor = 0.0;
      placed.right_in_monitor = 1.0;
      placed.top_in_monitor = 0.0;
      placed.bottom_in_monitor = 1.0;
    }
    // Set elements cannot be changed in place, so the altered copy replaces the original. The copy
    // must be taken before erase, which destroys the element that `found` points to.
    screens.erase(found);
    screens.insert(placed);
  }
}

bool LoadCompositeScreenConfig(const std::string& path, CompositeScreenConfig& config) {
  TiXmlDocument document;
  std::string why;
  if (!platform::LoadXmlFile(path, document, platform::XmlEncoding::kUtf8, &why)) {
    LogDeviceErrorText(FormatText("fail to load cfg file:%s, error:%s,at (%d,%d)\n", path.c_str(), why.c_str(),
                    document.ErrorRow(), document.ErrorCol()));
    return false;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return false;
  if (const TiXmlElement* manager = root->FirstChildElement("composite_screen_manager")) {
    bool duplicate = config.IsDisplayDuplicate();
    // The flag is set only when the attribute could be read; otherwise it keeps its value, which
    // is false after Reload.
    if (ReadBoolAttribute(manager, "is_display_duplicate", duplicate)) {
      config.SetDisplayDuplicate(duplicate);
    }
  }
  bool any = false;
  for (const TiXmlElement* element = root->FirstChildElement("composite_screen"); element != nullptr;
       element = element->NextSiblingElement("composite_screen")) {
    // Set before parsing, so the result says that an element was present, even if it could not be
    // read or its group id was refused.
    any = true;
    CompositeScreen screen;
    if (ReadCompositeScreen(element, screen)) config.AddCompositeScreen(screen);
  }
  return any;
}

bool ReadCompositeScreen(const TiXmlElement* element, CompositeScreen& screen) {
  if (!ReadIntAttribute(element, "total_row", screen.total_row) ||
      !ReadIntAttribute(element, "total_col", screen.total_col)) {
    LogDeviceErrorText(" get the row and col fail\n");
    return false;
  }
  // A screen without an id becomes group 0, so a second one without an id clashes with the first
  // and AddCompositeScreen refuses it.
  if (!ReadIntAttribute(element, "group_id", screen.group_id)) {
    screen.group_id = 0;
    LogDeviceErrorText(" get group_id of composite screen fail\n");
  }
  screen.display_monitor_mode = MonitorMode(element);
  for (const TiXmlElement* child = element->FirstChildElement("physical_screen"); child != nullptr;
       child = child->NextSiblingElement("physical_screen")) {
    PhysicalScreenConfig physical;
    if (!ReadPhysicalScreenConfig(child, physical)) {
      LogDeviceErrorText(FormatText("configure single screen [%s] of composite [%d] failed\n", WideToAnsi(physical.serial).c_str(),
                      screen.group_id));
      // Drops this physical screen only; the composite screen is still built from the others.
      continue;
    }
    // insert gives false when the set already holds the serial in whatever letter case, and the
    // earlier record stays.
    if (!screen.screens.insert(physical).second) {
      Warn(FormatText("The physical_screen with serial_number:[%s] already exist in the same composite_screen with "
                  "group_id:[%d].\nThe later one will not be added.",
                  WideToAnsi(physical.serial).c_str(), screen.group_id));
    }
  }
  return true;
}

bool ReadPhysicalScreenConfig(const TiXmlElement* element, PhysicalScreenConfig& config) {
  const char* serial = AttributeText(element, "serial_number");
  // The serial is the key in the set and in the serial map, so an element without one has nothing
  // to be stored under.
  if (serial == nullptr || *serial == '\0') return false;
  config.serial = AnsiToWide(serial);
  ReadIntAttribute(element, "row_in_matrix", config.row_in_matrix);
  ReadIntAttribute(element, "col_in_matrix", config.col_in_matrix);
  ReadIntAttribute(element, "virtual_digitizer_id", config.virtual_digitizer_id);
  int32_t monitor = 0;
  if (ReadIntAttribute(element, "monitor_number", monitor)) {
    // The file counts monitors from 1, so 2 becomes 1 and 0 becomes -1, which means none.
    // INT32_MIN stays as it is because subtracting 1 from it would overflow.
    config.monitor_number = monitor == INT32_MIN ? INT32_MIN : monitor - 1;
    // The whole monitor is the default area. It must be set before the four bounds are read below,
    // or it would overwrite them.
    config.left_in_monitor = 0;
    config.right_in_monitor = 1;
    config.top_in_monitor = 0;
    config.bottom_in_monitor = 1;
  }
  // One non-negative value of the three is enough to place a screen. The test uses the converted
  // monitor number, so monitor_number="0" without a row or column fails.
  if (config.row_in_matrix < 0 && config.col_in_matrix < 0 && config.monitor_number < 0) return false;
  ReadDoubleAttribute(element, "left_in_monitor", config.left_in_monitor);
  ReadDoubleAttribute(element, "right_in_monitor", config.right_in_monitor);
  ReadDoubleAttribute(element, "top_in_monitor", config.top_in_monitor);
  ReadDoubleAttribute(element, "bottom_in_monitor", config.bottom_in_monitor);
  if (const TiXmlElement* calibration = element->FirstChildElement("calibration")) {
    for (int i = 0; i < 16; ++i) {
      const std::string name = "param" + std::to_string(i);
      // A missing param does not reject the screen here, whereas CalibrationProfileConfig::Read
      // demands all 16.
      ReadDoubleAttribute(calibration, name.c_str(), config.transform[i]);
    }
  }
  return true;
}

}  // namespace device
