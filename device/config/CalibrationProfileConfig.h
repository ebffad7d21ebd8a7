// The calibration profile of the tray program's settings file (`ui_config`), and the
// reader of expected calibration points shared by the display configurations.
//
//   <ui_config profile=".." ignored_ratio_to_edge="..">
//     <calibration param0=".." ... param15=".."/>          repeated, all 16 required
//     <calibration_expected_points point_0_x=".." point_0_y=".." ... point_3_y=".."/>
//   </ui_config>
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class TiXmlElement;

namespace device {

// A point of the 0..32767 touch space.
struct TouchSpacePoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TouchSpacePoint&) const = default;
};

using ExpectedPoints = std::array<TouchSpacePoint, 4>;

// (8192, 8192), (24576, 8192), (8192, 24576), (24576, 24576).
ExpectedPoints DefaultCalibrationTargets();

// For i = 0..3: point i becomes (point_i_x, point_i_y) when both are present; a point
// with either missing keeps its value.
void ReadExpectedPoints(const TiXmlElement* element, ExpectedPoints& points);

struct CalibrationProfileConfig {
  ExpectedPoints expected_points = DefaultCalibrationTargets();
  int32_t profile = 0;
  std::vector<std::array<double, 16>> calibrations;  // 4x4, row by row
  double ignored_ratio_to_edge = 0;

  // Reads a `ui_config` element. False (logged) when a calibration lacks one of its
  // 16 values; the calibrations read before it stay.
  bool Read(const TiXmlElement* element);
};

}  // namespace device
