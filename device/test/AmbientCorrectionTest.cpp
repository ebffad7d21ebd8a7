#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/ByteGather.h"
#include "foundation/WideVectors.h"
#include "device/test/LightTestSupport.h"

namespace device_ambient_correction_test {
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
}  // namespace device_ambient_correction_test

namespace device_ambient_correction_test {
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

// The further groups' index formulas worked by hand on a small frame: LX 6, LY 4, one
// main axis each, reference value 10 x (i + 1) for LED i (X part 10..60, Y part
// 70..100), every sample 200. Group 2 (the first group: along 6, across 4; X axes, so
// the Y part) with b = -1: e = -b - j = 1 - j; with b = 2: e = b + j - 6. Group 5 (the
// second group: along 4, across 6; Y axes, so the X part) with b = -5:
// e = b + 6 + 4 - j = 5 - j; with b = 3: e = 6 + j - b = 3 + j. An e outside the part
// leaves the sample alone.
TEST(AmbientCorrection, FurtherGroupIndexesWorkedByHand) {
  LightGeometry g = Sides(6, 4, 1, 1);
  g.groups[2] = {6, 4, 2};
  g.groups[5] = {4, 6, 2};
  const int offsets[6] = {0, 0, -1, 2, -5, 3};
  const int ends[6] = {6, 4, 6, 6, 4, 4};
  for (int axis = 0; axis < 6; ++axis) {
    g.offset[axis] = offsets[axis];
    g.first[axis] = 0;
    g.end[axis] = ends[axis];
  }
  AmbientCorrection a;
  a.Configure(g);
  ASSERT_EQ(a.FullFrameBytes(), a.HeaderBytes() + 10 + 12 + 8);
  std::vector<uint8_t> frame(a.FullFrameBytes(), 200);
  for (int i = 0; i < 10; ++i) frame[6 + i] = static_cast<uint8_t>(10 * (i + 1));
  ASSERT_TRUE(a.SubtractAmbient(frame.data(), frame.size()));
  const size_t group2 = a.HeaderBytes() + 10;
  // LED-major, two axes per LED: {axis b = -1, axis b = 2} for LEDs 0 to 5.
  const std::vector<uint8_t> want2 = {200 - 80, 200, 200 - 70, 200, 200, 200,
                                      200,      200, 200,      200 - 70, 200, 200 - 80};
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + static_cast<long>(group2),
                                 frame.begin() + static_cast<long>(group2 + 12)),
            want2);
  // {axis b = -5, axis b = 3} for LEDs 0 to 3; e = 6 on the last is past the X part.
  const size_t group5 = group2 + 12;
  const std::vector<uint8_t> want5 = {200 - 60, 200 - 40, 200 - 50, 200 - 50,
                                      200 - 40, 200 - 60, 200 - 30, 200};
  EXPECT_EQ(std::vector<uint8_t>(frame.begin() + static_cast<long>(group5), frame.end()), want5);
}
}  // namespace device_ambient_correction_test

namespace device_ambient_correction_test {
// The main sides against the plain walk, axis by axis over each axis' LEDs: shifted
// receivers falling off either end of the side, LED ranges cut or empty, one side
// without axes, sample counts that are no multiple of sixteen, references above and
// below the samples.
TEST(AmbientCorrection, MainSidesMatchThePlainWalk) {
  struct Case {
    int lx, ly, ax, ay;
    int step;         // receiver shift per axis from the middle one
    int first, end;   // LED range of every axis
  };
  const Case cases[] = {{40, 24, 9, 9, 3, 0, 40},  {17, 11, 3, 5, -2, 0, 17},
                        {33, 0, 7, 0, 1, 2, 30},   {5, 7, 1, 2, 9, 0, 7},
                        {64, 48, 4, 3, 20, 10, 8}, {1, 1, 1, 1, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lx << "x" << c.ly << " axes " << c.ax << "+" << c.ay);
    LightGeometry g = Sides(c.lx, c.ly, c.ax, c.ay);
    for (int axis = 0; axis < c.ax + c.ay; ++axis) {
      const int k = axis < c.ax ? axis - c.ax / 2 : axis - c.ax - c.ay / 2;
      g.offset[axis] = k * c.step;
      g.first[axis] = c.first;
      g.end[axis] = c.end;
    }
    AmbientCorrection a;
    a.Configure(g);
    std::vector<uint8_t> frame(a.FullFrameBytes());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 37 + 11) % 251);
    std::vector<uint8_t> want = frame;
    const uint8_t* ref = frame.data() + AmbientCorrection::kReferenceOffset;
    const auto side = [&](int first_axis, int count, int leds, int part, size_t data) {
      for (int i = 0; i < count; ++i) {
        const int b = g.offset[first_axis + i];
        for (int j = std::max(0, c.first); j < std::min(leds, c.end); ++j) {
          if (b + j < 0 || b + j >= leds) continue;
          uint8_t& s = want[a.HeaderBytes() + data + static_cast<size_t>(j) * count + i];
          s = static_cast<uint8_t>(std::max(0, s - ref[part + b + j]));
        }
      }
    };
    side(0, c.ax, c.lx, 0, 0);
    side(c.ax, c.ay, c.ly, c.lx, static_cast<size_t>(c.lx) * c.ax);
    ASSERT_TRUE(a.SubtractAmbient(frame.data(), frame.size()));
    EXPECT_EQ(frame, want);
  }
}
}  // namespace device_ambient_correction_test

namespace device_ambient_correction_test {
// The shuffle-block gather against the byte-by-byte one: rows of axes reading a
// sliding window of the block (as the main sides do, with a 0 entry for missing
// receivers), random entries within a narrow span, and entries spread too far for two
// windows, where no plan is made.
TEST(AmbientCorrection, ShuffleGatherMatchesTheByteGather) {
  uint32_t seed = 99;
  const auto next = [&seed](uint32_t span) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed % span;
  };
  struct Case {
    const char* name;
    size_t n;
    uint32_t source;  // entries are below it
    int kind;         // 0 sliding rows, 1 narrow random, 2 spread
  };
  const Case cases[] = {{"rows", 2601, 290, 0}, {"rows short", 40, 30, 0},
                        {"narrow", 1000, 300, 1}, {"spread", 64, 300, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> index(c.n);
    for (size_t k = 0; k < c.n; ++k) {
      if (c.kind == 0) {
        const int row = static_cast<int>(k / 9), axis = static_cast<int>(k % 9);
        const int at = row + 2 * (axis - 4);
        index[k] = at < 0 || at >= static_cast<int>(c.source) - 1 ? c.source - 1
                                                                    : static_cast<uint32_t>(at);
      } else if (c.kind == 1) {
        index[k] = std::min<uint32_t>(c.source - 1, static_cast<uint32_t>(k / 4) + next(20));
      } else {
        index[k] = next(c.source);
      }
    }
    const std::vector<GatherBlock> blocks = PlanGatherBlocks(index.data(), c.n, c.source);
    if (c.kind == 2) {
      EXPECT_TRUE(blocks.empty());
      continue;
    }
    ASSERT_EQ(blocks.size(), c.n / 16);
    std::vector<uint8_t> from(c.source + 15, 0);
    for (uint32_t i = 0; i < c.source; ++i) from[i] = static_cast<uint8_t>(next(256));
    std::vector<uint8_t> samples(c.n);
    for (uint8_t& s : samples) s = static_cast<uint8_t>(next(256));
    std::vector<uint8_t> want = samples;
    for (size_t k = 0; k < 16 * blocks.size(); ++k) {
      want[k] = static_cast<uint8_t>(want[k] - std::min(want[k], from[index[k]]));
    }
    if (foundation::ProcessorRunsAvx2()) {
      SubtractGathered(samples.data(), from.data(), blocks);
      EXPECT_EQ(samples, want);
    }
    // The blocks say where each entry is read.
    for (size_t b = 0; b < blocks.size(); ++b) {
      for (int k = 0; k < 16; ++k) {
        const int w = blocks[b].control[0][k] & 0x80 ? 1 : 0;
        ASSERT_EQ(blocks[b].control[w][k] & 0x80, 0) << "entry " << 16 * b + k;
        ASSERT_EQ(blocks[b].start[w] + blocks[b].control[w][k], index[16 * b + k])
            << "entry " << 16 * b + k;
      }
    }
  }
}
}  // namespace device_ambient_correction_test
