/*
 * Turns calibration touch candidates into list entries and map geometry, and hands back the one
 * selected. SetMapControlSize sets the scale that TargetCentres and CandidateRect use, so call it
 * first and after each resize. Entries and candidates share one index order.
 */
#include "host/CalibratePointChooser.h"

#include <algorithm>

#include "host/DialogText.h"

namespace host {

namespace {
constexpr double kFullUnits = 32768.0;
}

CalibratePointChooser::CalibratePointChooser(std::vector<TouchPointData> candidates, const CalQuad& quad)
    : candidates_(std::move(candidates)), quad_(quad) {
  for (const TouchPointData& c : candidates_) {
    entries_.push_back(Format("(%d,%d)", static_cast<int>(c.x), static_cast<int>(c.y)));
    // Overwritten on each pass, so the last candidate starts out selected.
    selected_ = static_cast<int>(entries_.size()) - 1;
  }
}

void CalibratePointChooser::SetMapControlSize(int32_t width, int32_t height) {
  // Clamped at zero so a tiny control cannot give a negative scale; a width of 1034 leaves 1024
  // pixels.
  map_width_ = std::max(0, width - 10);
  map_height_ = std::max(0, height - 10);
  scale_x_ = map_width_ / kFullUnits;
  scale_y_ = map_height_ / kFullUnits;
}

void CalibratePointChooser::Select(int index) {
  // An index outside the list keeps the previous selection.
  if (index >= 0 && index < static_cast<int>(entries_.size())) selected_ = index;
}

std::vector<std::pair<int32_t, int32_t>> CalibratePointChooser::TargetCentres() const {
  std::vector<std::pair<int32_t, int32_t>> centres;
  for (size_t i = 0; i < 4; ++i) {
    // Widened to 64 bits before multiplying; 16384 on a 1024 pixel map gives 512.
    centres.emplace_back(static_cast<int32_t>(static_cast<int64_t>(quad_[2 * i]) * map_width_ / 32768),
                         static_cast<int32_t>(static_cast<int64_t>(quad_[2 * i + 1]) * map_height_ / 32768));
  }
  return centres;
}

CalRect CalibratePointChooser::CandidateRect(size_t index) const {
  CalRect r;
  if (index >= candidates_.size()) return r;
  const TouchPointData& c = candidates_[index];
  const double x = c.x, y = c.y, w = c.width, h = c.height;
  // x and y are the contact's centre, so half the size goes to each side.
  r.left = static_cast<int32_t>((x - w / 2 + 0.5) * scale_x_);
  r.right = static_cast<int32_t>((x + w / 2 + 0.5) * scale_x_);
  r.top = static_cast<int32_t>((y - h / 2 + 0.5) * scale_y_);
  r.bottom = static_cast<int32_t>((y + h / 2 + 0.5) * scale_y_);
  // Small contacts grow around their middle to stay visible.
  if (r.right - r.left < kMinimumSide) {
    const int32_t middle = (r.left + r.right) / 2;
    r.left = middle - kMinimumSide / 2;
    r.right = middle + kMinimumSide / 2;
  }
  if (r.bottom - r.top < kMinimumSide) {
    const int32_t middle = (r.top + r.bottom) / 2;
    r.top = middle - kMinimumSide / 2;
    r.bottom = middle + kMinimumSide / 2;
  }
  return r;
}

bool CalibratePointChooser::Chosen(TouchPointData* chosen) const {
  // On false, *chosen is left untouched.
  if (selected_ < 0 || selected_ >= static_cast<int>(candidates_.size())) return false;
  *chosen = candidates_[static_cast<size_t>(selected_)];
  return true;
}

}  // namespace host
