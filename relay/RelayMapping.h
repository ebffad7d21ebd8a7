// Where the relay puts a touch: the mapped area (the whole virtual desktop, the
// primary display or one display), its orientation, the virtual desktop's box and the
// four adjust values, as one immutable snapshot. The dialog's thread makes a new
// snapshot whenever any of it changes and publishes it whole; the TUIO threads read
// one snapshot per frame, so a frame never mixes two mappings.
#pragma once

#include <cstdint>
#include <vector>

#include "gestures/base/DesktopMapping.h"
#include "platform/Displays.h"
#include "platform/TouchInjector.h"
#include "records/TouchEventRecords.h"
#include "relay/KavrelRelaySettings.h"

namespace relay {

inline constexpr uint32_t kRelayDownFlags = 0x10006;    // down, in range, in contact
inline constexpr uint32_t kRelayUpdateFlags = 0x20006;  // update, in range, in contact
inline constexpr uint32_t kRelayUpFlags = 0x40000;
inline constexpr uint32_t kRelayTouchMask = 7;          // contact area, orientation, pressure
inline constexpr uint32_t kRelayPressure = 512;

struct RelayMapping {
  JY_KV_Service::DesktopMapping area;  // mode, origin, size and orientation in use
  int32_t virtual_x = 0;               // the bounding box of every display
  int32_t virtual_y = 0;
  int32_t virtual_width = 0;
  int32_t virtual_height = 0;
  int32_t left_offset = 0;
  int32_t top_offset = 0;
  int32_t width_delta = 0;
  int32_t height_delta = 0;
  bool has_displays = false;  // false: nothing can be mapped
};

// The mapped area for `mode` and `display_number` (mode 2 with a display that does not
// exist, or a negative number, maps the primary display; any mode outside 0..2 too),
// with `orientation` (0..3) and the adjust values of `settings`.
RelayMapping ComputeRelayMapping(const std::vector<platform::DisplayInfo>& displays, int32_t mode,
                                 int32_t display_number, int32_t orientation,
                                 const KavrelRelaySettings& settings);

// One TUIO event (0..32768 units; kind 0 down, 1 move, 2 up) as an injected contact:
// rotated and scaled onto the mapped area; the adjust, when the point lies inside
// the area's border, scales about the area's own centre and shifts by the offsets;
// then held inside the virtual box. The contact size is the event's size (swapped
// for a portrait orientation) scaled onto the area, 10 pixels when 0. All in 64-bit
// integers.
platform::TouchContact MapRelayContact(const RelayMapping& mapping, const TouchPointData& event);

}  // namespace relay
