// The display mode per frame (`display_mode` of the tray program's settings file):
// whether calibration, the SDK resolution and mouse input use the primary display or
// the whole virtual desktop.
//
//   <display_mode default="primary_display|virtual_desktop">
//     <screen serial_number=".." calibration=".." jysdk_resolution=".." mouse_input="..">
//       <calibration_expected_points point_0_x=".." ... point_3_y=".."/>
//     </screen>
//   </display_mode>
#pragma once

#include <map>
#include <string>

#include "device/config/CalibrationProfileConfig.h"
#include "device/config/CompositeScreenConfig.h"

class TiXmlElement;

namespace device {

inline constexpr int kPrimaryDisplay = 1;   // "primary_display"
inline constexpr int kVirtualDesktop = 0;   // "virtual_desktop"

struct ScreenDisplayMode {
  std::wstring serial;
  int calibration = 0;
  int jysdk_resolution = 0;
  int mouse_input = 0;
  ExpectedPoints expected_points = DefaultCalibrationTargets();
};

struct DisplayModeConfig {
  int default_mode = kPrimaryDisplay;
  std::map<std::wstring, ScreenDisplayMode, NoCaseLess> screens;  // the first record of a serial counts
};

// Reads the `display_mode` section of the settings file `path` into `config`; true
// when at least one screen entry exists. Failures are logged.
bool LoadDisplayModeConfig(const std::string& path, DisplayModeConfig& config);
// One `screen` element. False (logged, the record keeps its defaults) without
// serial_number; a missing or unknown mode word is logged and leaves that field.
bool ReadScreenDisplayMode(const TiXmlElement* element, ScreenDisplayMode& mode);

}  // namespace device
