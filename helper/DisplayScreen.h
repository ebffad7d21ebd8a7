// One display (cell) of a multi-display screen: how a point of the frame maps onto
// the calibrated frame space and onto the display's own digitizer, where those
// results are clamped, which digitizer gets the display's points, and its
// neighbours for blending.
//
// Matrices are 16 doubles applied to a point (x, y) as
//   x' = (m0 x + m4 y + m12) / w,  y' = (m1 x + m5 y + m13) / w,  w = m3 x + m7 y + m15.
// A cell is built whole and then published; once published it is not changed
// (replacing a calibration publishes new cells), so a reader holding it needs no lock.
// Neighbours are held weakly: the screen's cell list owns the cells.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/PerspectiveMapping.h"
#include "records/DigitizerDevice.h"

namespace JY_KV_Service {

struct DisplayScreen {
  static constexpr foundation::Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  foundation::Matrix4 local_matrix = kIdentity;
  foundation::Matrix4 frame_matrix = kIdentity;
  std::array<double, 4> local_bounds{0, 0, 32767, 32767};  // x0, y0, x1, y1
  std::array<double, 4> frame_bounds{0, 0, 32767, 32767};
  std::shared_ptr<IDigitizerDevice> digitizer;  // may be empty
  std::array<double, 4> band{0, 0, 0, 0};       // x0, y0, x1, y1
  std::vector<std::weak_ptr<const DisplayScreen>> neighbours;

  // (x, y) through `m`; a result that is not finite leaves that coordinate as given.
  static void Apply(const foundation::Matrix4& m, double x, double y, double* out_x, double* out_y) {
    const double w = m[3] * x + m[7] * y + m[15];
    const double mx = (m[0] * x + m[4] * y + m[12]) / w;
    const double my = (m[1] * x + m[5] * y + m[13]) / w;
    *out_x = std::isfinite(mx) ? mx : x;
    *out_y = std::isfinite(my) ? my : y;
  }
};

}  // namespace JY_KV_Service
