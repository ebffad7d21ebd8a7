/*
 * Copies a screen's light layout into one plain value and counts the samples it implies.
 * MakeLightGeometry gathers the numbers and ends with Bounded, which clamps them. Groups 0 and 1
 * mirror the two main sides, so their records and the main counts have to stay in step.
 */
#include "device/LightGeometry.h"

#include <algorithm>

#include "device/UsbKVScreen.h"

size_t LightGeometry::MainSamples() const {
  // Widened before multiplying, since a product such as 40000 * 60000 would overflow int. Counts
  // must not be negative here, as Bounded ensures.
  return static_cast<size_t>(ax) * static_cast<size_t>(lx) +
         static_cast<size_t>(ay) * static_cast<size_t>(ly);
}

size_t LightGeometry::GroupSamples(int g) const {
  // Groups 0 and 1 give 0 because MainSamples already counts them.
  if (g < 2 || g >= kGroups) return 0;
  return static_cast<size_t>(std::max(0, groups[g].along)) *
         static_cast<size_t>(std::max(0, groups[g].axis_count));
}

size_t LightGeometry::FurtherSamples() const {
  size_t total = 0;
  for (int g = 2; g < kGroups; ++g) total += GroupSamples(g);
  return total;
}

// Sums the axes of the groups before g: with counts 10, 8 and 4, group 2 starts at 18.
int LightGeometry::GroupAxisStart(int g) const {
  int start = 0;
  for (int i = 0; i < std::min(g, kGroups); ++i) start += std::max(0, groups[i].axis_count);
  return std::min(start, kMaxAxes);
}

LightGeometry LightGeometry::Bounded() const {
  LightGeometry g = *this;
  g.lx = std::clamp(g.lx, 0, 0xFFFF);
  g.ly = std::clamp(g.ly, 0, 0xFFFF);
  if (g.sample_width != 2) g.sample_width = 1;
  g.groups[0].axis_count = g.ax;
  g.groups[1].axis_count = g.ay;
  // Room is handed out in group order, so later groups lose axes first: with room for 100, counts
  // 60, 50, 10 become 60, 40, 0.
  int room = kMaxAxes;
  for (LightGroup& group : g.groups) {
    group.along = std::clamp(group.along, 0, 0xFFFF);
    group.across = std::clamp(group.across, 0, 0xFFFF);
    group.axis_count = std::clamp(group.axis_count, 0, room);
    room -= group.axis_count;
  }
  // Copied back because the shared room may have cut these counts.
  g.ax = g.groups[0].axis_count;
  g.ay = g.groups[1].axis_count;
  g.groups[0].along = g.lx;
  g.groups[1].along = g.ly;
  return g;
}

LightGeometry MakeLightGeometry(const CUsbKVScreen& screen) {
  LightGeometry g;
  const DeviceProperties& p = screen.Properties();
  g.lx = p.x_led_count;
  g.ly = p.y_led_count;
  g.ax = screen.MainAxisCountX();
  g.ay = screen.MainAxisCountY();
  g.slope_x = p.x_offset;
  g.slope_y = p.y_offset;
  g.sample_width = screen.IsHwType16or20() ? 2 : 1;
  g.hardware_type = screen.HardwareType();
  g.build_word = screen.BuildWord();
  const unsigned t = g.hardware_type;
  g.weak_neighbour_test =
      t == 0x39 || t == 0x22 || t == 0x10 || t == 0x13 || screen.IsHwType18or29() != 0;
  g.type29_class = screen.IsType29Class() != 0;
  g.further_edge_margin =
      t == 0x29 || ((t == 0x39 || t == 0x40) && (g.build_word >> 12) == 6);
  for (int i = 0; i < LightGeometry::kGroups; ++i) {
    const LayoutGroupRecord& r = screen.LayoutGroups()[i];
    g.groups[i] = {r.along, r.across, r.axis_count};
  }
  // Groups 0 and 1 are the main sides as the tables bound them.
  g.groups[0].axis_count = g.ax;
  g.groups[1].axis_count = g.ay;
  g.offset = screen.LedOffsets();
  g.first = screen.FirstLeds();
  g.end = screen.EndLeds();
  return g.Bounded();
}
