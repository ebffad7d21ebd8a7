/*
 * Loads grid layouts of displays and finds the layout that belongs to a frame's serial. Loading
 * fills the named configurations first, then ties serials to them by name, either as exact keys or
 * as regular expressions. A lookup goes the same way in two steps: FindConfigureName turns a
 * serial into a configuration name, and FindScreen turns that name into the layout. The lookups
 * change nothing in the config, so it has to be loaded before they can find anything.
 */
#include "device/config/MultiDisplayScreenConfig.h"

#include <tinyxml.h>

#include <cwctype>

#include "device/base/ByteReader.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"

namespace device {
// Letters and digits skip the search, and other punctuation outside the list does not count:
// "AB-12" is exact, while "AB.*" is a pattern as soon as the dot is reached.
bool IsSerialPattern(const std::wstring& serial) {
  static const std::wstring kSpecial = L".[{()\\*+?|^$";
  for (wchar_t c : serial) {
    if (std::iswalnum(static_cast<wint_t>(c))) continue;
    if (kSpecial.find(c) != std::wstring::npos) return true;
  }
  return false;
}

bool MultiDisplayScreenConfig::HasScreen(const std::wstring& serial) const {
  return FindConfigureName(serial, nullptr);
}

bool MultiDisplayScreenConfig::FindConfigureName(const std::wstring& serial, std::wstring* name) const {
  const auto found = exact.find(serial);
  if (found != exact.end()) {
    if (name != nullptr) *name = found->second;
    return true;
  }
  // Reached only without an exact entry. The vector keeps file order, so when two patterns match,
  // the earlier one decides.
  for (const auto& [pattern, configuration] : patterns) {
    if (RegexMatchW(serial, pattern)) {
      if (name != nullptr) *name = configuration;
      return true;
    }
  }
  return false;
}

bool MultiDisplayScreenConfig::FindScreen(const std::wstring& serial, MdsConfiguration* configuration) const {
  std::wstring name;
  if (!FindConfigureName(serial, &name)) return false;
  const auto found = configurations.find(name);
  // The loader stores only names it found in configurations, so this catches a config that was
  // filled or changed in another way. The output stays untouched on either false return.
  if (found == configurations.end()) return false;
  if (configuration != nullptr) *configuration = found->second;
  return true;
}

bool LoadMultiDisplayScreenConfig(const TiXmlElement* element, MultiDisplayScreenConfig& config) {
  if (element == nullptr) return false;
  // All configurations are read before any screen, so a screen may name one that stands later in
  // the file. Of two with the same name the first stays.
  for (const TiXmlElement* child = element->FirstChildElement("mds_configure"); child != nullptr;
       child = child->NextSiblingElement("mds_configure")) {
    MdsConfiguration configuration;
    if (ReadMdsConfigure(child, configuration)) config.configurations.emplace(configuration.name, configuration);
  }
  for (const TiXmlElement* child = element->FirstChildElement("multi_display_screen"); child != nullptr;
       child = child->NextSiblingElement("multi_display_screen")) {
    const char* serial = AttributeText(child, "serial_number");
    const char* name = AttributeText(child, "configure_name");
    if (serial == nullptr || name == nullptr) continue;
    const auto configuration = config.configurations.find(AnsiToWide(name));
    // A screen naming an unknown configuration is skipped without a log line.
    if (configuration == config.configurations.end()) continue;
    const std::wstring wide = AnsiToWide(serial);
    if (IsSerialPattern(wide)) {
      // Stores the key as mds_configure spelled it, not as this screen wrote it.
      config.patterns.emplace_back(wide, configuration->first);
    } else {
      config.exact.emplace(wide, configuration->first);
    }
  }
  // Configurations alone do not count: without a serial tied to one of them the result is false.
  return !config.exact.empty() || !config.patterns.empty();
}

bool ReadMdsConfigure(const TiXmlElement* element, MdsConfiguration& configuration) {
  const char* name = AttributeText(element, "name");
  if (name == nullptr) {
    LogDeviceErrorText(" get the name of multi display screen ele fail\n");
    return false;
  }
  configuration.name = AnsiToWide(name);
  // The name is already set when this fails, so the caller has to drop the half-filled record, as
  // the loader does.
  if (!ReadIntAttribute(element, "total_row", configuration.total_row) ||
      !ReadIntAttribute(element, "total_col", configuration.total_col)) {
    LogDeviceErrorText(" get the total row/col of multi display screen ele fail\n");
    return false;
  }
  // Any word other than "respective" gives 0; "blent" itself is not checked for.
  configuration.display_monitor_mode =
      SameWord(AttributeText(element, "display_monitor_mode"), "respective") ? 1 : 0;
  for (const TiXmlElement* child = element->FirstChildElement("sub_display_screen"); child != nullptr;
       child = child->NextSiblingElement("sub_display_screen")) {
    SubDisplayScreen screen;
    if (!ReadSubDisplayScreen(child, screen)) continue;
    const auto key = std::make_pair(screen.row_in_matrix, screen.col_in_matrix);
    // The first element of a cell wins. A second one at row 0, column 1 is left out with a message
    // box, and reading goes on.
    if (!configuration.sub_screens.emplace(key, screen).second) {
      MessageBoxFormat("Warning", platform::AlertButtons::kOk, platform::AlertIcon::kWarning,
                       "The sub_display_screen at [%d,%d] already exists.\nThe later one will not be added.",
                       screen.row_in_matrix, screen.col_in_matrix);
    }
  }
  return true;
}

bool ReadSubDisplayScreen(const TiXmlElement* element, SubDisplayScreen& screen) {
  if (!ReadIntAttribute(element, "row_in_matrix", screen.row_in_matrix) ||
      !ReadIntAttribute(element, "col_in_matrix", screen.col_in_matrix)) {
    return false;
  }
  ReadExpectedPoints(element->FirstChildElement("calibration"), screen.calibration_points);
  if (const TiXmlElement* expected = element->FirstChildElement("calibration_expected_points")) {
    // Tells an absent element from one whose points are all zero, since expected_points starts as
    // zeros.
    screen.has_expected_points = true;
    ReadExpectedPoints(expected, screen.expected_points);
  }
  return true;
}

}  // namespace device
