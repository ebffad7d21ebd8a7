// Multi-display screens: one frame covering several displays arranged as a grid, as
// the `multi_display_screen_manager` section of the tray program's settings file
// declares them.
//
//   <multi_display_screen_manager>
//     <mds_configure name=".." total_row=".." total_col=".." display_monitor_mode="respective|blent">
//       <sub_display_screen row_in_matrix=".." col_in_matrix="..">
//         <calibration point_0_x=".." ... point_3_y=".."/>
//         <calibration_expected_points point_0_x=".." ... point_3_y=".."/>
//       </sub_display_screen>
//     </mds_configure>
//     <multi_display_screen serial_number="serial or regular expression" configure_name=".."/>
//   </multi_display_screen_manager>
//
// A serial_number with any of the characters . [ { ( ) \ * + ? | ^ $ is a regular
// expression (ECMAScript) that must match a whole serial; any other is exact. An
// exact entry wins over patterns; among patterns the first in the file wins.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device/config/CalibrationProfileConfig.h"
#include "device/config/CompositeScreenConfig.h"

class TiXmlElement;

namespace device {

struct SubDisplayScreen {
  int row_in_matrix = 0;
  int col_in_matrix = 0;
  ExpectedPoints calibration_points{};
  bool has_expected_points = false;
  ExpectedPoints expected_points{};
};

struct MdsConfiguration {
  int total_row = 0;
  int total_col = 0;
  std::wstring name;
  std::map<std::pair<int, int>, SubDisplayScreen> sub_screens;  // (row, column)
  int display_monitor_mode = 0;  // 0 "blent", 1 "respective"
};

struct MultiDisplayScreenConfig {
  std::map<std::wstring, std::wstring, NoCaseLess> exact;           // serial -> configuration name
  std::vector<std::pair<std::wstring, std::wstring>> patterns;      // (pattern, configuration name)
  std::map<std::wstring, MdsConfiguration, NoCaseLess> configurations;

  bool HasScreen(const std::wstring& serial) const;
  bool FindConfigureName(const std::wstring& serial, std::wstring* name) const;
  bool FindScreen(const std::wstring& serial, MdsConfiguration* configuration) const;
};

// True when the text would be read as a regular expression.
bool IsSerialPattern(const std::wstring& serial);
// Reads the `multi_display_screen_manager` element into `config`; true when at least
// one exact or pattern entry was read.
bool LoadMultiDisplayScreenConfig(const TiXmlElement* element, MultiDisplayScreenConfig& config);
// One `mds_configure`; false (logged) without name, total_row or total_col.
bool ReadMdsConfigure(const TiXmlElement* element, MdsConfiguration& configuration);
// One `sub_display_screen`; false without row_in_matrix or col_in_matrix.
bool ReadSubDisplayScreen(const TiXmlElement* element, SubDisplayScreen& screen);

}  // namespace device
