// The point chooser without its drawing: when more than one finger qualified on the
// same target, the user picks the candidate to use on a map of the frame that shows
// the current targets (crosses), the candidates (green) and the selected one (red).
//
// The Qt dialog CalibratePointChooseDlg draws what this computes. The map is the map
// control's size minus 10 pixels each way; frame units (0..32768) scale onto it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/CalDialog.h"
#include "records/TouchEventRecords.h"

namespace host {

class CalibratePointChooser {
 public:
  static constexpr int kCrossHalf = 8;
  static constexpr int kMinimumSide = 4;

  CalibratePointChooser(std::vector<TouchPointData> candidates, const CalQuad& quad);

  // The map control's size in pixels.
  void SetMapControlSize(int32_t width, int32_t height);
  int32_t MapWidth() const { return map_width_; }
  int32_t MapHeight() const { return map_height_; }

  // The combo box: one "(%d,%d)" entry per candidate, in order; the last starts
  // selected (-1 without candidates).
  const std::vector<std::string>& Entries() const { return entries_; }
  int Selected() const { return selected_; }
  // Ignored outside the entries.
  void Select(int index);

  // The centres of the four target crosses in map pixels.
  std::vector<std::pair<int32_t, int32_t>> TargetCentres() const;
  // A candidate's rectangle in map pixels, at least 4 x 4.
  CalRect CandidateRect(size_t index) const;
  const std::vector<TouchPointData>& Candidates() const { return candidates_; }
  // OK: the selected candidate; false without one.
  bool Chosen(TouchPointData* chosen) const;

 private:
  std::vector<TouchPointData> candidates_;
  CalQuad quad_;
  std::vector<std::string> entries_;
  int selected_ = -1;
  int32_t map_width_ = 0;
  int32_t map_height_ = 0;
  double scale_x_ = 0;
  double scale_y_ = 0;
};

}  // namespace host
