#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/screen/UsbKVScreen.h"

namespace device_axis_layout_test {
namespace {

struct Frame {
  uint16_t firmware;
  uint16_t build;
  uint8_t flag;
  uint16_t x_axes, y_axes;
  int16_t x_offset, y_offset;
  uint16_t x_leds = 100, y_leds = 60;
};

void MakeFrame(CUsbKVScreen& s, const Frame& f) {
  s.SetIdentity(0x0200, f.firmware, f.build);
  DeviceProperties& p = s.MutableProperties();
  p.x_axis_count = f.x_axes;
  p.y_axis_count = f.y_axes;
  p.x_offset = f.x_offset;
  p.y_offset = f.y_offset;
  p.x_led_count = p.x_resolution = f.x_leds;
  p.y_led_count = p.y_resolution = f.y_leds;
  p.flag_byte = f.flag;
}

std::vector<int> Offsets(const CUsbKVScreen& s, int first, int count) {
  return std::vector<int>(s.LedOffsets().begin() + first, s.LedOffsets().begin() + first + count);
}

}  // namespace
}  // namespace device_axis_layout_test

namespace device_axis_layout_test {
TEST(AxisLayout, LedOffsetsOfTheMainAxes) {
  struct Case {
    const char* what;
    Frame frame;
    std::vector<int> x, y;
  };
  const Case cases[] = {
      {"plain symmetric", {0x1000, 0x0000, 0, 9, 5, 2, 3},
       {-8, -6, -4, -2, 0, 2, 4, 6, 8}, {-6, -3, 0, 3, 6}},
      // Mode B (flag & 6 = 4): inner axes step by one, X/4 = 2 and Y/4 = 1 of them.
      {"mode B", {0x3100, 0x0000, 0x04, 9, 5, 2, 3},
       {-8, -6, -2, -1, 0, 1, 2, 6, 8}, {-6, -1, 0, 1, 6}},
      // Mode A: one inner axis on each side of the middle.
      {"mode A", {0x3100, 0x0000, 0x02, 9, 5, 2, 3},
       {-8, -6, -4, -1, 0, 1, 4, 6, 8}, {-6, -1, 0, 1, 6}},
      // Type 0x21 is mode A by type and shifts its outer axes by one step.
      {"type 0x21", {0x2100, 0x0000, 0, 9, 1, 2, 3},
       {-6, -4, -2, -1, 0, 1, 2, 4, 6}, {0}},
      // A single axis per side: the inner-axis rule stays inside the side.
      {"single axes, mode A", {0x2100, 0x0000, 0, 1, 1, 2, 3}, {0}, {0}},
  };
  for (const Case& c : cases) {
    CUsbKVScreen s;
    MakeFrame(s, c.frame);
    s.BuildLedLayout();
    EXPECT_EQ(Offsets(s, 0, c.frame.x_axes), c.x) << c.what;
    EXPECT_EQ(Offsets(s, c.frame.x_axes, c.frame.y_axes), c.y) << c.what;
  }
}

TEST(AxisLayout, LedRangesAndExtraAxes) {
  // Offsets -3, 0, 3 on 100 LEDs: LEDs 3..99, all, 0..96.
  CUsbKVScreen plain;
  MakeFrame(plain, {0x1000, 0x0000, 0, 3, 1, 3, 0});
  plain.BuildLedLayout();
  int first = -1, end = -1;
  const int expected[3][2] = {{3, 100}, {0, 100}, {0, 97}};
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(plain.GetAxisRange(0, k, &first, &end));
    EXPECT_EQ(first, expected[k][0]) << k;
    EXPECT_EQ(end, expected[k][1]) << k;
  }
  EXPECT_FALSE(plain.GetAxisRange(0, 3, &first, &end));
  EXPECT_FALSE(plain.GetAxisRange(4, 0, &first, &end));  // no extra axes on type 0x10

  // Type 0x31: one axis in group 4 (offset -X LEDs), one in group 5 (-Y LEDs).
  CUsbKVScreen t31;
  MakeFrame(t31, {0x3100, 0x0000, 0, 9, 5, 2, 3});
  t31.BuildLedLayout();
  EXPECT_EQ(t31.LayoutGroups()[2].axis_count, 0);
  EXPECT_EQ(t31.LayoutGroups()[4].axis_count, 1);
  EXPECT_EQ(t31.LayoutGroups()[5].axis_count, 1);
  EXPECT_EQ(t31.GroupAxisStart(4), 14);
  EXPECT_EQ(t31.GroupAxisStart(5), 15);
  EXPECT_EQ(t31.GroupAxisStart(6), 16);
  EXPECT_EQ(t31.LedOffsets()[14], -100);
  EXPECT_EQ(t31.LedOffsets()[15], -60);
  EXPECT_EQ(t31.FirstLeds()[14], 0);
  EXPECT_EQ(t31.EndLeds()[14], 60);
  EXPECT_EQ(t31.FirstLeds()[15], 0);
  EXPECT_EQ(t31.EndLeds()[15], 60);
  EXPECT_EQ(t31.AxisOrderIndex(0, true), 2);
  EXPECT_EQ(t31.AxisOrderIndex(5, false), 7);

  // With the X side reversed (code 3) the group-4 range is mirrored on its LED count,
  // and GetAxisRange mirrors it once more.
  t31.MutableProperties().x_reverse = 3;
  t31.BuildLedLayout();
  EXPECT_EQ(t31.FirstLeds()[14], 40);
  EXPECT_EQ(t31.EndLeds()[14], 100);
  ASSERT_TRUE(t31.GetAxisRange(4, 0, &first, &end));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(end, 60);

  // Type-0x29 class: group 2 gets the axis with offset +X LEDs.
  CUsbKVScreen t29;
  MakeFrame(t29, {0x2900, 0x0000, 0, 5, 0, 2, 3});
  t29.BuildLedLayout();
  EXPECT_EQ(t29.LayoutGroups()[2].axis_count, 1);
  EXPECT_EQ(t29.LedOffsets()[5], 100);
  EXPECT_EQ(t29.FirstLeds()[5], 0);
  EXPECT_EQ(t29.EndLeds()[5], 60);
  EXPECT_EQ(t29.LedOffsets()[6], -60);
}

TEST(AxisLayout, AxisTables) {
  struct Case {
    const char* what;
    Frame frame;
    uint8_t x_reverse;
    std::vector<int> kinds, slopes, max_runs;
  };
  const Case cases[] = {
      {"older frame", {0x0300, 0x0000, 0, 5, 1, 2, 0, 100, 60}, 0,
       {2, 2, 0, 2, 2}, {-4, -2, 0, 2, 4}, {99, 99, 99, 97, 95}},
      {"reversed", {0x0300, 0x0000, 0, 5, 1, 2, 0, 100, 60}, 1,
       {2, 2, 0, 2, 2}, {4, 2, 0, -2, -4}, {99, 99, 99, 97, 95}},
      {"newer frame", {0x1000, 0x0000, 0, 5, 1, 2, 0, 100, 60}, 0,
       {2, 2, 0, 2, 2}, {-4, -2, 0, 2, 4}, {100, 100, 100, 98, 96}},
      {"single axis, older", {0x0300, 0x0000, 0, 1, 1, 0, 0, 100, 60}, 0, {0}, {0}, {99}},
      {"single axis, newer", {0x1000, 0x0000, 0, 1, 1, 0, 0, 100, 60}, 0, {0}, {0}, {100}},
      // Mode layouts take the LED offsets as slopes.
      {"mode B", {0x3100, 0x0000, 0x04, 9, 1, 2, 0, 100, 60}, 0,
       {2, 2, 2, 2, 0, 2, 2, 2, 2}, {-8, -6, -2, -1, 0, 1, 2, 6, 8},
       {100, 100, 100, 100, 100, 99, 98, 94, 92}},
  };
  for (const Case& c : cases) {
    CUsbKVScreen s;
    MakeFrame(s, c.frame);
    s.MutableProperties().x_reverse = c.x_reverse;
    s.BuildLedLayout();
    s.BuildAxisTables();
    const int n = c.frame.x_axes;
    auto first_n = [n](const std::vector<int32_t>& v) { return std::vector<int>(v.begin(), v.begin() + n); };
    EXPECT_EQ(first_n(s.AxisKinds()), c.kinds) << c.what;
    EXPECT_EQ(first_n(s.AxisSlopes()), c.slopes) << c.what;
    EXPECT_EQ(first_n(s.AxisMaxRuns()), c.max_runs) << c.what;
    // The single Y axis is the middle Y axis.
    EXPECT_EQ(s.AxisKinds()[n], 1) << c.what;
  }
}

TEST(AxisLayout, GroupPositionsAndLedSpans) {
  CUsbKVScreen s;
  MakeFrame(s, {0x3100, 0x0000, 0, 9, 5, 2, 3});
  s.BuildLedLayout();
  struct Case {
    int group, offset, position, r, o;
  };
  const Case cases[] = {
      {2, 100, 30, 30, -1}, {2, -5, 30, -25, 101},  {4, -100, 30, 30, -1},
      {4, 7, 30, 83, 101},  {0, 3, 30, 33, 33},     {6, 3, 30, 30, 0},
  };
  for (const Case& c : cases) {
    int r = 0, o = 0;
    s.MapGroupPosition(c.group, c.offset, c.position, &r, &o);
    EXPECT_EQ(r, c.r) << c.group << " " << c.offset;
    EXPECT_EQ(o, c.o) << c.group << " " << c.offset;
  }

  AxisSecondRecord span;
  s.GetLedSpan(40, 10, 4, -100, &span);  // the lower position comes first
  const int16_t g4[2][4] = {{10, 61, -1, 50}, {40, 61, -1, 20}};
  EXPECT_EQ(0, std::memcmp(span.segments, g4, sizeof(g4)));
  s.GetLedSpan(10, 20, 3, 5, &span);
  const int16_t g3[2][4] = {{-1, 10, -45, -1}, {-1, 20, -35, -1}};
  EXPECT_EQ(0, std::memcmp(span.segments, g3, sizeof(g3)));
  s.GetLedSpan(10, 20, 0, 5, &span);
  const int16_t none[2][4] = {};
  EXPECT_EQ(0, std::memcmp(span.segments, none, sizeof(none)));
}

// Axis counts come from the frame; the tables hold 64 axes in all, the further axes
// of the type (two for type 0x31) included.
TEST(AxisLayout, AxisCountsBeyondTheTablesAreBounded) {
  CUsbKVScreen s;
  MakeFrame(s, {0x3100, 0x0000, 0x04, 60, 60, 2, 3});
  s.BuildLedLayout();
  s.BuildAxisTables();
  EXPECT_EQ(s.MainAxisCountX(), 60);
  EXPECT_EQ(s.MainAxisCountY(), 2);
  EXPECT_EQ(s.GroupAxisStart(6), 64);
  EXPECT_EQ(s.AxisSlopes().size(), 62u);
}
}  // namespace device_axis_layout_test
