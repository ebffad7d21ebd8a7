/*
 * Takes a snapshot of the screen's LED counts, axis tables and model rules as a plain
 * LightGeometry, which is passed through Bounded before it is returned.
 */
#include "device/screen/UsbKVScreen.h"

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
  // Type 0x29 qualifies with any build; types 0x39 and 0x40 need a top build digit of 6, as in
  // 0x6114.
  g.further_edge_margin =
      t == 0x29 || ((t == 0x39 || t == 0x40) && (g.build_word >> 12) == 6);
  for (int i = 0; i < LightGeometry::kGroups; ++i) {
    const LayoutGroupRecord& r = screen.LayoutGroups()[i];
    g.groups[i] = {r.along, r.across, r.axis_count};
  }
  // Groups 0 and 1 are the main sides as the tables bound them.
  g.groups[0].axis_count = g.ax;
  // Must follow the loop, which would otherwise overwrite the bounded counts.
  g.groups[1].axis_count = g.ay;
  g.offset = screen.LedOffsets();
  g.first = screen.FirstLeds();
  g.end = screen.EndLeds();
  return g.Bounded();
}
