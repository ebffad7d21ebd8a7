// The gesture tolerance reader: LoadGestureToleranceText on the input as a settings
// file's text, from the built-in state each time. Whatever the text, the stored
// thresholds stay finite and the gesture scale positive, also after they are
// converted again and the delay table is filled from them.
#include <cmath>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureTolerance.h"

using namespace JY_KV_Service;

KAVREL_FUZZ_ENTRY {
  ResetDesktopMappingForTesting();
  ResetGestureToleranceForTesting();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int result = LoadGestureToleranceText(text, "fuzz.xml");
  FUZZ_CHECK(result == 0 || result == -1);
  UpdateGestureThresholds();
  InitGestureDelays();
  const GestureTolerance t = CurrentGestureTolerance();
  FUZZ_CHECK(std::isfinite(t.delta_angle_threshold));
  FUZZ_CHECK(std::isfinite(t.min_delta_ratio));
  FUZZ_CHECK(std::isfinite(t.min_change_count_ratio));
  FUZZ_CHECK(std::isfinite(t.cover_center_ratio));
  const DesktopMapping m = CurrentDesktopMapping();
  FUZZ_CHECK(m.gesture_scale >= 1 && std::isfinite(m.gesture_scale));
  FUZZ_CHECK(m.physical_width > 0 && m.physical_height > 0);
  FUZZ_CHECK(MoveDistance() == t.move_dis);
  for (const auto& [serial, physical] : ConfiguredPhysicalSizes())
    FUZZ_CHECK(!serial.empty() && physical.x > 0 && physical.y > 0);
  return 0;
}
