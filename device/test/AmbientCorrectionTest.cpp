#include <gtest/gtest.h>

#include <vector>

#include "device/AmbientCorrection.h"
#include "device/test/LightTestSupport.h"

namespace {

using lighttest::MakeScreen;
using lighttest::Samples;

LightGeometry Sides(int lx, int ly, int ax, int ay, int w = 1) {
  LightGeometry g;
  g.lx = lx;
  g.ly = ly;
  g.ax = ax;
  g.ay = ay;
  g.sample_width = w;
  g.groups[0] = {lx, lx, ax};
  g.groups[1] = {ly, ly, ay};
  return g;
}

}  // namespace

TEST(AmbientCorrection, AveragesReferenceOverHistoryAndRestarts) {
  AmbientCorrection a;
  a.Configure(Sides(2, 1, 1, 1));
  std::vector<uint8_t> frame(a.FullFrameBytes(), 0);
  const auto feed = [&](int v) {
    for (int i = 0; i < 3; ++i) frame[6 + i] = static_cast<uint8_t>(v);
    EXPECT_TRUE(a.AverageReference(frame.data(), frame.size()));
    return frame[6];
  };
  // Fresh history is zero: one frame of 128 averages to 1.
  EXPECT_EQ(feed(128), 1);
  EXPECT_EQ(a.HistoryPosition(), 1);
  // A restart fills the history from the position to the end; the frame keeps its block.
  a.RequestRestart(false);
  EXPECT_EQ(feed(100), 100);
  EXPECT_EQ(a.HistoryPosition(), 1);
  // Entry 0 still holds 128, entries 1..127 hold 100; this frame replaces entry 1.
  EXPECT_EQ(feed(228), (128 + 228 + 126 * 100) >> 7);
  // After a maximum-light answer the restart fills all 128 entries.
  a.RequestRestart(true);
  EXPECT_EQ(a.HistoryPosition(), 0);
  EXPECT_EQ(feed(50), 50);
  EXPECT_EQ(feed(50), 50);
  EXPECT_FALSE(a.AverageReference(frame.data(), a.HeaderBytes() - 1));
}

TEST(AmbientCorrection, AveragesTwoByteReferences) {
  AmbientCorrection a;
  a.Configure(Sides(1, 1, 1, 1, 2));
  std::vector<uint8_t> frame(a.FullFrameBytes(), 0);
  a.RequestRestart(true);
  frame[6] = 0x34;
  frame[7] = 0x12;
  ASSERT_TRUE(a.AverageReference(frame.data(), frame.size()));
  frame[6] = 0xB4;  // 0x12B4: one entry of 128 rises by 0x80
  ASSERT_TRUE(a.AverageReference(frame.data(), frame.size()));
  EXPECT_EQ(frame[6] | (frame[7] << 8), 0x1234 + 1);
}

// Hardware type 0x07: four quarters, each beam losing the reference of its receiver.
TEST(AmbientCorrection, RingCorrectionIndexesAndBounds) {
  struct Case {
    int ax, slope_x;
    std::vector<int> expected;  // quarters 1 to 4, row-major
  };
  // LX = LY = 4, AY = 1, reference[i] = i + 1, every sample 100.
  // Q1 rows: ref[5 - r]; Q2: ref[(7 - 2r + s(AX/2 - k)) mod 8]; Q3: ref[(9 - r) mod 8];
  // Q4: ref[3 - 2r + s(AX/2 - k)].
  const Case cases[] = {
      {1, 0, {94, 95, 92, 94, 98, 99, 96, 98}},
      // AX = 3, slope 10: k = 0 adds 10 (Q2 wraps; Q4 leaves the ring and stays),
      // k = 2 subtracts 10 (negative before the modulo: stays).
      {3, 10, {94, 95, /*Q2*/ 98, 92, 100, 92, 94, 100, /*Q3*/ 98, 99,
               /*Q4*/ 100, 96, 100, 100, 98, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    LightGeometry g = Sides(4, 4, c.ax, 1);
    g.slope_x = c.slope_x;
    g.hardware_type = 0x07;
    AmbientCorrection a;
    a.Configure(g);
    std::vector<uint8_t> frame(a.FullFrameBytes(), 100);
    for (int i = 0; i < 8; ++i) frame[6 + i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(a.SubtractAmbientRing(frame.data(), frame.size()));
    std::vector<int> got(frame.begin() + static_cast<long>(a.HeaderBytes()), frame.end());
    EXPECT_EQ(got, c.expected);
    EXPECT_FALSE(a.SubtractAmbientRing(frame.data(), frame.size() - 1));
  }
}

// The further groups' beams lose the ambient of the receiver that the layout's group
// mapping gives, on the other side's part of the reference block.
TEST(AmbientCorrection, FurtherGroupsUseTheGroupMapping) {
  struct Case {
    uint16_t firmware, build;
    int groups[2];
  };
  const Case cases[] = {{0x2400, 0x0010, {4, 5}}, {0x2900, 0x0100, {2, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    const int lx = 16, ly = 10;
    auto screen = MakeScreen(c.firmware, c.build, lx, ly, 3, 3, 1, 1);
    if (screen->IsType29Class()) screen->MutableProperties().y_axis_count = 0;
    screen->BuildLedLayout();
    const LightGeometry g = MakeLightGeometry(*screen);
    AmbientCorrection a;
    a.Configure(g);
    std::vector<uint8_t> frame(a.FullFrameBytes(), 250);
    for (int i = 0; i < lx + ly; ++i) frame[6 + i] = static_cast<uint8_t>(i + 1);
    frame[6] = 255;  // a reference above the sample: the sample stops at 0
    ASSERT_TRUE(a.SubtractAmbient(frame.data(), frame.size()));
    size_t base = a.HeaderBytes() + g.MainSamples();
    int checked = 0;
    for (int grp = 2; grp < 6; ++grp) {
      const int axes = g.groups[grp].axis_count;
      if (axes == 0) continue;
      EXPECT_TRUE(grp == c.groups[0] || grp == c.groups[1]) << grp;
      ASSERT_EQ(axes, 1);
      const int axis = g.GroupAxisStart(grp);
      const int part = (grp == 2 || grp == 4) ? lx : 0;
      const int part_len = (grp == 2 || grp == 4) ? ly : lx;
      for (int j = 0; j < g.groups[grp].along; ++j) {
        int r = 0, o = 0;
        screen->MapGroupPosition(grp, g.offset[axis], j, &r, &o);
        const bool exists = j >= g.first[axis] && j < g.end[axis];
        int expected = 250;
        if (exists && r >= 0 && r < part_len) expected = std::max(0, 250 - frame[6 + part + r]);
        EXPECT_EQ(frame[base + j], expected) << "group " << grp << " LED " << j;
        checked += exists;
      }
      base += g.GroupSamples(grp);
    }
    EXPECT_GT(checked, 0);
  }
}
