/*
 * Derives gesture units per touch unit for both axes from a single copy of the desktop mapping, so
 * they always match.
 */
#include "gestures/base/GestureGeometry.h"

#include "gestures/base/DesktopMapping.h"

namespace JY_KV_Service {

GestureGeometry GestureGeometry::Current() {
  const DesktopMapping mapping = CurrentDesktopMapping();
  return GestureGeometry(mapping.physical_width * mapping.gesture_scale / kTouchSpace,
                         mapping.physical_height * mapping.gesture_scale / kTouchSpace);
}

}  // namespace JY_KV_Service
