/*
 * Samples sit in a ring whose sum, maximum and minimum are updated as each value arrives, so
 * readers need not walk the window. While it fills, `first` stays put and `count` grows; once
 * full, `first` marks the slot to overwrite next.
 */
#include "forcebench/SectionStats.h"

#include <cmath>

namespace forcebench {

void SectionStats::Reset() {
  first = 0;
  count = 0;
  sample_sum = 0;
  sample_max = -FLT_MAX;
  sample_min = FLT_MAX;
  ClearAverages();
}

bool AddSample(SectionStats& stats, float value) {
  if (!std::isfinite(value)) return false;
  if (stats.count < SectionStats::kWindow) {
    stats.samples[static_cast<size_t>((stats.first + stats.count) % SectionStats::kWindow)] = value;
    ++stats.count;
    stats.sample_sum += value;
    if (value > stats.sample_max) stats.sample_max = value;
    if (value < stats.sample_min) stats.sample_min = value;
    return true;
  }
  // Full: the new sample takes the oldest one's place.
  const size_t at = static_cast<size_t>(stats.first);
  const float oldest = stats.samples[at];
  stats.samples[at] = value;
  stats.first = (stats.first + 1) % SectionStats::kWindow;
  stats.sample_sum += value - oldest;
  // Exact comparison works because the extremes are copies of stored samples. With 1..32 held and
  // 10 arriving, 1 leaves and the rescan finds minimum 2.
  if (oldest == stats.sample_max || oldest == stats.sample_min) {
    stats.sample_max = -FLT_MAX;
    stats.sample_min = FLT_MAX;
    for (float s : stats.samples) {
      if (s > stats.sample_max) stats.sample_max = s;
      if (s < stats.sample_min) stats.sample_min = s;
    }
  } else {
    if (value > stats.sample_max) stats.sample_max = value;
    if (value < stats.sample_min) stats.sample_min = value;
  }
  return true;
}

}  // namespace forcebench
