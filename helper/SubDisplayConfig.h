// One display of a multi-display screen as configured or measured: its cell in the
// grid, the four calibration points measured on the frame and, when it has its own,
// the four points they are expected at (point 0 to point 3, 0..32767 units).
#pragma once

#include <cstdint>

#include "device/config/CalibrationProfileConfig.h"
#include "device/config/MultiDisplayScreenConfig.h"

namespace JY_KV_Service {

struct SubDisplayConfig {
  int32_t row = 0;
  int32_t column = 0;
  device::ExpectedPoints calibration_points{};
  bool has_expected_points = false;
  device::ExpectedPoints expected_points{};

  static SubDisplayConfig From(const device::SubDisplayScreen& screen) {
    SubDisplayConfig c;
    c.row = screen.row_in_matrix;
    c.column = screen.col_in_matrix;
    c.calibration_points = screen.calibration_points;
    c.has_expected_points = screen.has_expected_points;
    c.expected_points = screen.expected_points;
    return c;
  }
};

}  // namespace JY_KV_Service
