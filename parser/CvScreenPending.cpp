// Minimal bodies of screen operations whose full versions are still being built.
// Each block below is replaced by the file that builds the operation for real; the
// blocks are independent of each other.
#include <cstring>

#include "parser/CvScreen.h"

// ---- extra-axis beams ----
void CCvScreen::BuildExtraAxisBeams(const AxisScanBlock&, std::vector<touchlib::XYBeam>&) {}
// ---- end extra-axis beams ----

// ---- type-0x07 lists ----
void CCvScreen::EraseClearBeams(parser::TouchImage&, const AxisScanBlock&) {}
// ---- end type-0x07 lists ----

// ---- drawing with beams ----
void CCvScreen::DrawAxisBeams(parser::TouchImage& image, const std::vector<ImageAxisData>& x_axes,
                              const std::vector<ImageAxisData>& y_axes,
                              const std::vector<touchlib::XYBeam>&, int32_t* x_count,
                              int32_t* y_count, int32_t* xy_count) {
  DrawAxisBeams(image, x_axes, y_axes, x_count, y_count);
  if (xy_count) *xy_count = 0;
}
// ---- end drawing with beams ----


// ---- device-computed points ----
void CCvScreen::StoreFingerMap() {}

std::vector<touchlib::CFinger> CCvScreen::FingersFromStoredMap() const { return {}; }

void CCvScreen::RaisePendingTimes(int32_t) {}
// ---- end device-computed points ----
