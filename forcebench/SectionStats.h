// The running statistics of one section of the pressure calibration: its target
// grid, a sliding window of the last 32 samples of the section's pressure signal
// (sum, maximum and minimum over the window) and the accepted window averages of
// the current collection (their count and sum; the values themselves are never
// read again, so none are kept).
#pragma once

#include <array>
#include <cfloat>
#include <cstddef>
#include <utility>
#include <vector>

namespace forcebench {

struct SectionStats {
  static constexpr int kWindow = 32;

  int rows = 0;
  int columns = 0;
  std::vector<std::pair<int, int>> targets;  // (x, y), row-major, window client coordinates

  // The sample window, oldest first from `first`.
  std::array<float, kWindow> samples{};
  int first = 0;
  int count = 0;
  float sample_max = -FLT_MAX;
  float sample_min = FLT_MAX;
  float sample_sum = 0;

  int average_count = 0;
  float average_sum = 0;

  // Empties the window and the averages; maximum -FLT_MAX, minimum FLT_MAX.
  void Reset();
  // Appends an accepted window average.
  void AddAverage(float average) {
    ++average_count;
    average_sum += average;
  }
  void ClearAverages() {
    average_count = 0;
    average_sum = 0;
  }
  bool WindowFull() const { return count == kWindow; }
};

// Appends `value` to the window, drops the oldest sample past 32 and keeps sum,
// maximum and minimum (recomputed over the window only when the dropped sample was
// one of them). A value that is not finite is refused: false, nothing changed.
bool AddSample(SectionStats& stats, float value);

}  // namespace forcebench
