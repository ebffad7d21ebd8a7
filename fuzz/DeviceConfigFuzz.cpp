// The configured-source and screen readers of the settings file: the input is
// written to a temporary file and read by the non-USB device, composite screen and
// display mode loaders; then, parsed as XML after the nesting check, every
// `multi_display_screen_manager` and `ui_config` element is read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "device/config/CalibrationProfileConfig.h"
#include "device/config/CompositeScreenConfig.h"
#include "device/config/DisplayModeConfig.h"
#include "device/config/MultiDisplayScreenConfig.h"
#include "device/config/NonUsbDeviceConfig.h"
#include "fuzz/FuzzSupport.h"
#include "platform/XmlDocumentLoad.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/kavrel-fuzz-config-XXXXXX";
    int fd = mkstemp(pattern);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    static std::string removed_at_exit = pattern;
    std::atexit([] { std::remove(removed_at_exit.c_str()); });
    return std::string(pattern);
  }();
  return path;
}

void Walk(const TiXmlElement* element, int depth) {
  if (depth > 64) return;
  for (; element != nullptr; element = element->NextSiblingElement()) {
    const std::string& name = element->ValueStr();
    if (name == "multi_display_screen_manager") {
      device::MultiDisplayScreenConfig config;
      (void)device::LoadMultiDisplayScreenConfig(element, config);
    } else if (name == "ui_config") {
      device::CalibrationProfileConfig profile;
      (void)profile.Read(element);
    }
    Walk(element->FirstChildElement(), depth + 1);
  }
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  const std::string& path = FilePath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<device::NonUsbDeviceConfig> sources;
  (void)device::LoadNonUsbDeviceConfig(path, sources);
  device::CompositeScreenConfig composite;
  (void)device::LoadCompositeScreenConfig(path, composite);
  device::DisplayModeConfig mode;
  (void)device::LoadDisplayModeConfig(path, mode);

  std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument document;
  if (!platform::ParseXmlText(text, document)) return 0;
  Walk(document.RootElement(), 0);
  return 0;
}
