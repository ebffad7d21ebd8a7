/*
 * Computes the relay's geometry and applies it to single touches. ComputeRelayMapping picks the
 * target area from the display list and stores it with the offsets, the scale factors and the box
 * round all displays. MapRelayContact then needs only that result and one event: it rotates and
 * scales the point, adjusts it, bounds it to the box and builds the contact rectangle round it. It
 * changes no mapping, so one snapshot can serve a whole frame.
 */
#include "relay/RelayMapping.h"

#include <algorithm>

#include "foundation/ErrorLogImpl.h"
#include "platform/UinputEncoder.h"

namespace relay {

namespace {

int64_t Clamp(int64_t v, int64_t low, int64_t high) { return std::max(low, std::min(v, high)); }

// The adjust of one axis: (delta + size) * (p - centre) / size - offset + centre.
int64_t Adjust(int64_t p, int64_t origin, int64_t size, int64_t delta, int64_t offset) {
  // Scales about the centre, then shifts; a positive offset moves the point towards the origin.
  // With origin 0, size 1920, delta 192 and offset 10, p = 1440 gives 2112 * 480 / 1920 - 10 + 960
  // = 1478. The size must not be 0.
  const int64_t centre = origin + size / 2;
  return (delta + size) * (p - centre) / size - offset + centre;
}

}  // namespace

RelayMapping ComputeRelayMapping(const std::vector<platform::DisplayInfo>& displays, int32_t mode,
                                 int32_t display_number, int32_t orientation,
                                 const KavrelRelaySettings& settings) {
  RelayMapping m;
  m.left_offset = settings.leftOffset;
  m.top_offset = settings.topOffset;
  m.width_delta = settings.widthDelta;
  m.height_delta = settings.heightDelta;
  m.area.mode = mode;
  m.area.display_number = display_number;
  m.area.orientation = orientation >= 0 && orientation <= 3 ? orientation : 0;
  // Returned without has_displays, which makes InjectLocked drop the touches.
  if (displays.empty()) return m;
  const platform::DesktopBox box = platform::BoxOfDisplays(displays);
  m.virtual_x = static_cast<int32_t>(box.x);
  m.virtual_y = static_cast<int32_t>(box.y);
  m.virtual_width = static_cast<int32_t>(box.width);
  m.virtual_height = static_cast<int32_t>(box.height);
  // The first display stands unless a case below replaces it, so it also serves mode 2 when the
  // index is -1 or its display is absent.
  platform::DisplayInfo area = displays.front();
  if (mode == 0) {
    area = platform::DisplayInfo{m.virtual_x, m.virtual_y, m.virtual_width, m.virtual_height, 0};
  } else if (mode == 2 && display_number >= 0 && static_cast<size_t>(display_number) < displays.size()) {
    area = displays[static_cast<size_t>(display_number)];
  }
  // Leaves before the divisions by width and height below.
  if (area.width <= 0 || area.height <= 0) return m;
  m.area.origin_x = area.x;
  m.area.origin_y = area.y;
  m.area.width = area.width;
  m.area.height = area.height;
  m.area.pixel_per_touch_x = area.width / JY_KV_Service::kTouchSpace;
  m.area.pixel_per_touch_y = area.height / JY_KV_Service::kTouchSpace;
  m.area.touch_per_pixel_x = JY_KV_Service::kTouchSpace / area.width;
  m.area.touch_per_pixel_y = JY_KV_Service::kTouchSpace / area.height;
  m.has_displays = true;
  return m;
}

platform::TouchContact MapRelayContact(const RelayMapping& m, const TouchPointData& event) {
  platform::TouchContact c;
  const int64_t left = m.area.origin_x;
  const int64_t top = m.area.origin_y;
  const int64_t w = m.area.width;
  const int64_t h = m.area.height;
  // Rotation and scaling: x * W / 32768 + left (likewise y), each product truncated.
  int32_t x = static_cast<int32_t>(std::min<uint32_t>(event.x, INT32_MAX));
  // Held at INT32_MAX, as x is, so that the cast cannot turn a huge coordinate negative.
  int32_t y = static_cast<int32_t>(std::min<uint32_t>(event.y, INT32_MAX));
  m.area.MapTouchToDesktop(x, y);
  int64_t px = x;
  int64_t py = y;
  // The adjust, inside the area's border only.
  if (w > 0 && h > 0 && px > left && px < left + w - 1 && py > top && py < top + h - 1) {
    // On a 1920-pixel axis from 0 this takes 1 to 1918, and both axes must qualify. A touch on the
    // outermost pixels keeps its place, so offsets cannot pull it off the edge.
    px = Adjust(px, left, w, m.width_delta, m.left_offset);
    py = Adjust(py, top, h, m.height_delta, m.top_offset);
  }
  // Bounded by the whole desktop, not the chosen area, so an adjusted point may land on a
  // neighbouring display. The max with 1 keeps the upper bound from falling below the lower.
  px = Clamp(px, m.virtual_x, int64_t{m.virtual_x} + std::max(m.virtual_width, 1) - 1);
  py = Clamp(py, m.virtual_y, int64_t{m.virtual_y} + std::max(m.virtual_height, 1) - 1);
  // Contact size: the event's extents (swapped for a portrait orientation) on the area.
  int64_t ew = event.width;
  int64_t eh = event.height;
  if (m.area.orientation == 1 || m.area.orientation == 3) std::swap(ew, eh);
  // An extent of 1024 on a 1920-pixel width gives 1024 * 1920 / 32768 = 60 pixels.
  int64_t cw = Clamp(ew * w / 32768, 0, std::max<int64_t>(w - 1, 0));
  int64_t ch = Clamp(eh * h / 32768, 0, std::max<int64_t>(h - 1, 0));
  ErrorLogImpl::Instance().Write("screen point:%d, %d, (%d, %d), (%d,%d)\n", event.id, event.kind,
                                 static_cast<int>(px), static_cast<int>(py), static_cast<int>(cw),
                                 static_cast<int>(ch));
  // Replaced after the log line, which therefore still shows 0; the contact then reaches 5 pixels
  // to each side.
  if (cw == 0) cw = 10;
  if (ch == 0) ch = 10;
  c.pointer_id = static_cast<uint32_t>(event.id);
  c.x = static_cast<int32_t>(px);
  c.y = static_cast<int32_t>(py);
  // Kind 0 is down and 2 is up; other kinds count as updates.
  c.pointer_flags = event.kind == 0 ? kRelayDownFlags : event.kind == 2 ? kRelayUpFlags : kRelayUpdateFlags;
  c.touch_flags = 0;
  c.touch_mask = kRelayTouchMask;
  // Halves are truncated, so a width of 61 also spans 30 pixels each way. The rectangle is not
  // bounded and can reach past the desktop's edge.
  c.left = static_cast<int32_t>(px - cw / 2);
  c.right = static_cast<int32_t>(px + cw / 2);
  c.top = static_cast<int32_t>(py - ch / 2);
  c.bottom = static_cast<int32_t>(py + ch / 2);
  c.orientation = 0;
  c.pressure = kRelayPressure;
  return c;
}

}  // namespace relay
