// The plain touch road, as the road's tests and benchmarks play it: the stages that
// change or hold points switched off (smoothing, click optimisation, stylus, force,
// anti-jitter, idle handling, interpolated frames) and the km tracker.
#pragma once

#include "records/ParserConfigBlocks.h"
#include "records/ParserSettings.h"

namespace touchroad {

// Switches off the stages that change or hold points and chooses the km tracker.
inline void MakePlain(ParserSettings& settings) {
  settings.smooth = false;
  settings.click_optimize = false;
  settings.stylus.use = false;
  settings.force.use = false;
  settings.anti_jitter = false;
  settings.idle_state = false;
  settings.interpolate_count = 0;
  settings.tracker.algorithm = kTrackerKm;
}

}  // namespace touchroad
