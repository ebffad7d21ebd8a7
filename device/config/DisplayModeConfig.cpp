/*
 * Reads display modes from an XML settings file: one default word and a record per screen element.
 * LoadDisplayModeConfig walks from the root to the section and hands each screen to
 * ReadScreenDisplayMode; both turn words into numbers through ParseDisplayModeWord. That helper
 * writes its output only for a known word, so the values already in the records survive bad input.
 */
#include "device/config/DisplayModeConfig.h"

#include <tinyxml.h>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/XmlDocumentLoad.h"

namespace device {
namespace {

// The format must take exactly one string; callers with a fixed text pass it as the argument of a
// bare %s.
void LogModeError(const char* format, const char* text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(format, text);
}

// "primary_display" 1, "virtual_desktop" 0; false for anything else.
bool ParseDisplayModeWord(const char* word, int* mode) {
  if (SameWord(word, "primary_display")) {
    *mode = kPrimaryDisplay;
    return true;
  }
  if (SameWord(word, "virtual_desktop")) {
    *mode = kVirtualDesktop;
    return true;
  }
  return false;
}

}  // namespace

bool LoadDisplayModeConfig(const std::string& path, DisplayModeConfig& config) {
  TiXmlDocument document;
  std::string why;
  if (!platform::LoadXmlFile(path, document, platform::XmlEncoding::kUtf8, &why)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("fail to load cfg file:%s, error:%s,at (%d,%d)\n", path.c_str(),
                                   why.c_str(), document.ErrorRow(), document.ErrorCol());
    return false;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    LogModeError("fail to get root element of cfg file:%s \n", path.c_str());
    return false;
  }
  const TiXmlElement* section = root->FirstChildElement("display_mode");
  if (section == nullptr) {
    LogModeError("%s", " get the display_mode ele fail\n");
    return false;
  }
  // An unknown word leaves default_mode as the caller passed it and, unlike a bad word in a
  // screen, is not logged.
  ParseDisplayModeWord(AttributeText(section, "default"), &config.default_mode);
  for (const TiXmlElement* screen = section->FirstChildElement("screen"); screen != nullptr;
       screen = screen->NextSiblingElement("screen")) {
    ScreenDisplayMode mode;
    ReadScreenDisplayMode(screen, mode);  // added whatever it reported
    // An existing key is left alone; an element without serial_number goes in under the empty
    // serial.
    config.screens.emplace(mode.serial, mode);
  }
  // False can come with a changed config: a section with a default but no screens has already set
  // default_mode.
  return !config.screens.empty();
}

bool ReadScreenDisplayMode(const TiXmlElement* element, ScreenDisplayMode& mode) {
  const char* serial = AttributeText(element, "serial_number");
  if (serial == nullptr) {
    LogModeError("%s", "fail to find serial_number atrribute in screen display mode.\n");
    return false;
  }
  mode.serial = AnsiToWide(serial);
  const struct {
    const char* name;
    int* field;
  } kWords[] = {{"calibration", &mode.calibration},
                {"jysdk_resolution", &mode.jysdk_resolution},
                {"mouse_input", &mode.mouse_input}};
  // One bad word does not stop the others: with calibration="primary_display" and
  // mouse_input="both", calibration becomes 1 and mouse_input stays 0.
  for (const auto& word : kWords) {
    const char* text = AttributeText(element, word.name);
    if (!ParseDisplayModeWord(text, word.field)) {
      LogModeError("fail to parse %s in the display mode.\n", text != nullptr ? text : "");
    }
  }
  ReadExpectedPoints(element->FirstChildElement("calibration_expected_points"), mode.expected_points);
  return true;
}

}  // namespace device
