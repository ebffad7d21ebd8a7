#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/ShadowExtraction.h"
#include "device/light/ShadowMainPass.h"
#include "foundation/WideVectors.h"
#include "device/test/LightTestSupport.h"

namespace device_shadow_extraction_test {
namespace {

using lighttest::MakeScreen;
using lighttest::Samples;

constexpr int kNo = ShadowExtractor::kNotBlocked;

uint32_t Word(int axis, int bits, int first, int end) {
  return static_cast<uint32_t>(axis) | static_cast<uint32_t>(bits) |
         (static_cast<uint32_t>(first) << 8) | (static_cast<uint32_t>(end) << 20);
}

// A hand-made geometry: straight axes only, every LED's beam exists on every axis.
LightGeometry Straight(int lx, int ax, int ly = 0, int ay = 0) {
  LightGeometry g;
  g.lx = lx;
  g.ly = ly;
  g.ax = ax;
  g.ay = ay;
  g.groups[0] = {lx, lx, ax};
  g.groups[1] = {ly, ly, ay};
  for (int i = 0; i < ax + ay; ++i) {
    g.first[i] = 0;
    g.end[i] = i < ax ? lx : ly;
  }
  return g;
}

}  // namespace
}  // namespace device_shadow_extraction_test

namespace device_shadow_extraction_test {
TEST(ShadowExtraction, ClassifiesBeams) {
  struct Case {
    const char* what;
    BeamContext beam;
    LightThresholds t;
    int expected;
  };
  LightThresholds base;  // T 8, O 0, P 50
  LightThresholds offset20 = base;
  offset20.offset = 20;
  LightThresholds edge = base;
  edge.edge_flag = true;
  const auto beam = [](int m, int c, int led = 50) {
    BeamContext b;
    b.max_light = m;
    b.current = c;
    b.led = led;
    b.first = 0;
    b.end = 100;
    b.edge_margin = 10;
    return b;
  };
  const auto weak = [&](int m, int c, int led, int left, int right) {
    BeamContext b = beam(m, c, led);
    b.weak_test = true;
    b.left_max = left;
    b.right_max = right;
    return b;
  };
  const Case cases[] = {
      {"above half of M", beam(40, 22), base, kNo},
      {"at half of M", beam(40, 20), base, 1},
      {"M below T, dark", beam(6, 0), base, 2},
      {"M below T, bright", beam(6, 200), base, 2},
      {"C below T, far below M", beam(100, 5), base, 1},
      {"C below T, near M", beam(9, 7), base, 2},
      {"M below O", beam(15, 0), offset20, 2},
      {"M below T + O, C dark", beam(25, 1), offset20, 1},
      {"M below T + O, C at share", beam(25, 3), offset20, 2},
      {"offset lowers the share", beam(120, 50), offset20, 1},
      {"offset lowers the share, above", beam(120, 51 + 1), offset20, kNo},
      {"edge zone lit", beam(100, 71, 5), edge, kNo},
      {"edge zone dimmed", beam(100, 70, 5), edge, 0},
      {"edge zone dark", beam(100, 50, 5), edge, 1},
      {"far edge zone", beam(100, 70, 91), edge, 0},
      {"just outside the edge zone", beam(100, 70, 90), edge, kNo},
      {"edge flag off", beam(100, 70, 5), base, kNo},
      {"weak next to a strong LED", weak(12, 12, 5, 30, 12), base, 2},
      {"weak test skips the first LED", weak(12, 12, 0, 30, 30), base, kNo},
      {"weak but neighbours alike", weak(12, 12, 5, 20, 20), base, kNo},
      {"weak test, right neighbour", weak(15, 15, 5, 15, 31), base, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShadowExtractor::ClassifyBeam(c.beam, c.t), c.expected) << c.what;
  }
}

// Thresholds from settings may hold any int: the judgement stays what the numbers
// say and no sum or product overflows (the sanitizer build checks the latter).
TEST(ShadowExtraction, ThresholdsAtTheIntLimits) {
  const auto with = [](int32_t t, int32_t o, int32_t p, bool edge = false, int32_t margin = 10) {
    LightThresholds th;
    th.error_threshold = t;
    th.offset = o;
    th.percentage = p;
    th.edge_flag = edge;
    th.edge_margin = margin;
    return th;
  };
  BeamContext b;  // M 40, C 22, in the middle of a 100-LED axis
  b.max_light = 40;
  b.current = 22;
  b.led = 50;
  b.end = 100;
  b.edge_margin = INT32_MAX;
  struct Case {
    const char* what;
    LightThresholds t;
    int expected;
  };
  const Case cases[] = {
      {"T at the top: every beam is below it", with(INT32_MAX, 0, 50), 2},
      {"T at the bottom, O at the top: share far below C", with(INT32_MIN, INT32_MAX, 50), kNo},
      {"O at the bottom: share 50 * (40 + 2^31) / 100 above C", with(8, INT32_MIN, 50), 1},
      {"P at the top", with(8, 0, INT32_MAX), 1},
      {"P at the bottom", with(8, 0, INT32_MIN), kNo},
      {"edge zone reaching past the int range: 22 <= 7 * 40 / 10, above share 20", with(8, 0, 50, true), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ShadowExtractor::ClassifyBeam(b, c.t), c.expected) << c.what;

  // Through the extractor, whose hold and run steps add to T as well.
  Samples max(5, 1, 100), cur(5, 1, 100), prev(5, 1, 100);
  const ShadowExtractor::Frame frame{cur.data(), cur.size(), prev.data(), prev.size(), max.data(), max.size()};
  ShadowExtractor x;
  x.Configure(Straight(5, 1), with(INT32_MAX, INT32_MAX, INT32_MAX, true, INT32_MAX));
  ASSERT_EQ(x.ExtractSegments(frame, 0, 5), 1);
  EXPECT_EQ(x.Words()[0], Word(0, 0x80, 0, 5)) << "all five beams below T";
  x.SetThresholds(with(INT32_MIN, INT32_MIN, INT32_MIN, true, INT32_MIN));
  EXPECT_EQ(x.ExtractSegments(frame, 0, 5), 0) << "a negative share blocks nothing";
}

// One beam: hold of small changes against the previous frame.
TEST(ShadowExtraction, HoldsSmallChanges) {
  struct Case {
    int m, q, c, held;
  };
  const Case cases[] = {
      {10, 20, 22, 20},   // v = 3
      {60, 100, 109, 100},  // v = 10: 9 holds
      {60, 100, 110, 110},  // 10 does not
      {10, 7, 9, 9},      // weak beam rising through T keeps its value
      {10, 7, 8, 7},      // not above T: held
      {100, 50, 40, 40},
  };
  ShadowExtractor x;
  x.Configure(Straight(1, 1), LightThresholds{});
  for (const Case& c : cases) {
    uint8_t cur = static_cast<uint8_t>(c.c), prev = static_cast<uint8_t>(c.q),
            max = static_cast<uint8_t>(c.m);
    x.ExtractSegments({&cur, 1, &prev, 1, &max, 1}, 0, 1);
    EXPECT_EQ(cur, c.held) << "M " << c.m << " Q " << c.q << " C " << c.c;
  }
}

TEST(ShadowExtraction, RunsBecomeSegmentWords) {
  const int lx = 20, ax = 4;
  ShadowExtractor x;
  x.Configure(Straight(lx, ax), LightThresholds{});
  Samples max(lx * ax, 1, 100), cur(lx * ax, 1, 100), prev(lx * ax, 1, 255);
  for (int j = 10; j <= 14; ++j) cur.Set(j * ax + 3, 0);  // axis 3, LEDs 10 to 14
  max.Set(2 * ax + 1, 6);                                  // a weak beam on axis 1
  cur.Set(3 * ax + 1, 0);                                  // and a blocked one next to it
  const int n = x.ExtractSegments({cur.data(), cur.size(), prev.data(), prev.size(), max.data(),
                                   max.size()},
                                  0, static_cast<int>(cur.size()));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(x.Words()[0], Word(1, 0x80 | 0x40, 2, 4));
  EXPECT_EQ(x.Words()[1], Word(3, 0x40, 10, 15));
}

TEST(ShadowExtraction, StatusBitsFollowTheLightChange) {
  const int lx = 10, ax = 1;
  ShadowExtractor x;
  x.Configure(Straight(lx, ax), LightThresholds{});
  Samples max(lx, 1, 100), prev(lx, 1, 0);
  const auto frame = [&](int bright, int delta) {
    Samples cur(lx, 1, 100);
    for (int i = 0; i < bright; ++i) cur.Set(i, 100 + delta);
    x.ExtractSegments({cur.data(), cur.size(), prev.data(), prev.size(), max.data(), max.size()},
                      0, lx);
  };
  for (int i = 0; i < 16; ++i) frame(9, 10);  // nine tenths 10 above
  EXPECT_EQ(x.StatusBits(), 0xFFFF0000u);
  frame(7, 10);  // not more than three quarters: neither
  EXPECT_EQ(x.StatusBits(), 0xFFFE0000u);
  frame(8, -10);  // falling
  EXPECT_EQ(x.StatusBits(), 0xFFFC0001u);
  EXPECT_EQ(ShadowExtractor::NextStatus(0x80008000u, true, true), 0x00010000u);
}

// A synthetic frame with known shadows, ambient light on every receiver, through the
// ambient correction and the extraction, for one-byte and two-byte samples.
TEST(ShadowExtraction, SyntheticFrameGivesExpectedWords) {
  for (uint16_t firmware : {uint16_t{0x0930}, uint16_t{0x1630}}) {
    SCOPED_TRACE(firmware);
    const int lx = 40, ly = 30, ax = 3, ay = 3;
    auto screen = MakeScreen(firmware, 0x0100, lx, ly, ax, ay, 2, 1);
    const LightGeometry g = MakeLightGeometry(*screen);
    const int w = g.sample_width;
    ASSERT_EQ(w, firmware == 0x1630 ? 2 : 1);
    AmbientCorrection ambient;
    ambient.Configure(g);
    const size_t header = ambient.HeaderBytes();
    const size_t samples = g.MainSamples();
    Samples frame(header / w + samples, w, 0);  // kind and header words stay 0
    // Reference block at byte 6: ambient level per LED.
    const auto ambient_of = [](int led) { return 10 + led % 7; };
    Samples ref(lx + ly, w, 0);
    for (int i = 0; i < lx + ly; ++i) ref.Set(i, ambient_of(i));
    std::copy(ref.bytes.begin(), ref.bytes.end(), frame.bytes.begin() + 6);
    // Beam samples: full light 200 plus the receiver's ambient; shadows keep only the
    // ambient.
    struct Shadow {
      int axis, first, end;
    };
    const Shadow shadows[] = {{0, 12, 15}, {1, 10, 13}, {4, 5, 8}};
    Samples table(samples, w, 0);
    Samples data(samples, w, 0);
    for (int axis = 0; axis < ax + ay; ++axis) {
      const bool x_side = axis < ax;
      const int a = x_side ? ax : ay, col = x_side ? axis : axis - ax;
      const int leds = x_side ? lx : ly, ref_base = x_side ? 0 : lx;
      const size_t base = x_side ? 0 : static_cast<size_t>(lx) * ax;
      for (int j = g.first[axis]; j < g.end[axis]; ++j) {
        const int receiver = j + g.offset[axis];
        ASSERT_GE(receiver, 0);
        ASSERT_LT(receiver, leds);
        bool dark = false;
        for (const Shadow& s : shadows) dark |= s.axis == axis && j >= s.first && j < s.end;
        const size_t i = base + static_cast<size_t>(j) * a + col;
        data.Set(i, (dark ? 0 : 200) + ambient_of(ref_base + receiver));
        table.Set(i, 200);
      }
    }
    std::copy(data.bytes.begin(), data.bytes.end(), frame.bytes.begin() + header);
    ASSERT_TRUE(w == 2 ? ambient.SubtractAmbient16(frame.data(), frame.size())
                       : ambient.SubtractAmbient(frame.data(), frame.size()));

    ShadowExtractor x;
    x.Configure(g, LightThresholds{});
    Samples prev(samples, w, 0xFFFF);
    const int n = x.ExtractSegments({frame.data() + header, frame.size() - header, prev.data(),
                                     prev.size(), table.data(), table.size()},
                                    0, static_cast<int>(samples * w));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(x.Words()[0], Word(0, 0x40, 12, 15));
    EXPECT_EQ(x.Words()[1], Word(1, 0x40, 10, 13));
    EXPECT_EQ(x.Words()[2], Word(4, 0x40, 5, 8));
    // Lit beams were corrected to exactly their full light.
    Samples corrected(samples, w, 0);
    std::copy(frame.bytes.begin() + header, frame.bytes.end(), corrected.bytes.begin());
    EXPECT_EQ(corrected.Get(static_cast<size_t>(20) * ax + 1), 200);
    EXPECT_EQ(corrected.Get(static_cast<size_t>(lx) * ax + 20 * ay + 2), 200);
  }
}

// One-byte frames under ordinary thresholds take a one-pass form for the main axes;
// two-byte frames are judged beam by beam. The same levels in both widths, over many
// random frames (beams near every threshold, axes of partial LED ranges, weak
// neighbours, edge zones), must give the same words, held levels and status bits.
TEST(ShadowExtraction, OnePassFormJudgesAsTheBeamWalk) {
  const int lx = 37, ly = 23, ax = 3, ay = 4;
  LightGeometry narrow = Straight(lx, ax, ly, ay);
  narrow.first[1] = 2;
  narrow.end[1] = lx - 3;
  narrow.first[4] = 5;
  narrow.end[4] = ly - 1;
  narrow.end[6] = 0;  // an axis without beams
  LightGeometry wide = narrow;
  wide.sample_width = 2;
  const size_t n = narrow.MainSamples();
  uint32_t seed = 12345;
  const auto next = [&seed](int span) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<int>(seed % static_cast<uint32_t>(span));
  };
  struct Thresholds {
    int t, o, p;
    bool edge, weak;
  };
  const Thresholds sets[] = {{8, 0, 50, false, false}, {8, 0, 50, true, true},
                             {12, 30, 70, false, true}, {0, 0, 0, true, false},
                             {8, 5, 100, true, true}};
  for (const Thresholds& th : sets) {
    SCOPED_TRACE(th.t * 1000 + th.o * 10 + th.p);
    LightThresholds t;
    t.error_threshold = th.t;
    t.offset = th.o;
    t.percentage = th.p;
    t.edge_flag = th.edge;
    t.edge_margin = 4;
    narrow.weak_neighbour_test = wide.weak_neighbour_test = th.weak;
    ShadowExtractor one, walk;
    one.Configure(narrow, t);
    walk.Configure(wide, t);
    Samples max8(n, 1, 0), max16(n, 2, 0), prev8(n, 1, 0), prev16(n, 2, 0);
    for (size_t i = 0; i < n; ++i) {
      const int levels[] = {0, 5, 9, 15, 40, 60, 120, 200, 255};
      const int m = levels[next(9)];
      max8.Set(i, m);
      max16.Set(i, m);
    }
    for (int frame = 0; frame < 40; ++frame) {
      SCOPED_TRACE(frame);
      Samples cur8(n, 1, 0), cur16(n, 2, 0);
      for (size_t i = 0; i < n; ++i) {
        const int m = max8.Get(i);
        // Near the light, near a fraction of it, near the threshold, or anything.
        const int kind = next(4);
        int c = kind == 0 ? m + next(21) - 10
                : kind == 1 ? m * (next(11) + 40) / 100 + next(5) - 2
                : kind == 2 ? th.t + next(7) - 3
                            : next(256);
        c = std::clamp(c, 0, 255);
        cur8.Set(i, c);
        cur16.Set(i, c);
      }
      const int a = one.ExtractSegments({cur8.data(), cur8.size(), prev8.data(), prev8.size(),
                                         max8.data(), max8.size()},
                                        0, static_cast<int>(n));
      const int b = walk.ExtractSegments({cur16.data(), cur16.size(), prev16.data(), prev16.size(),
                                          max16.data(), max16.size()},
                                         0, static_cast<int>(2 * n));
      ASSERT_EQ(a, b);
      for (int k = 0; k < a; ++k) ASSERT_EQ(one.Words()[k], walk.Words()[k]) << "word " << k;
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(cur8.Get(i), cur16.Get(i)) << "sample " << i;
      ASSERT_EQ(one.StatusBits(), walk.StatusBits());
      prev8 = cur8;
      prev16 = cur16;
    }
  }
}

// The one-pass form keeps what it derives from the light table and the thresholds
// between frames: a table changed in place (same buffer) or new thresholds (the edge
// zones alone too) must judge as a freshly configured extractor does.
TEST(ShadowExtraction, OnePassFormFollowsTableAndThresholdChanges) {
  const int lx = 150, ax = 2, ly = 90, ay = 3;
  const LightGeometry g = Straight(lx, ax, ly, ay);
  const size_t n = g.MainSamples();
  LightThresholds t;
  ShadowExtractor kept;
  kept.Configure(g, t);
  Samples max(n, 1, 200), prev(n, 1, 200);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) {
      for (size_t i = 0; i < n; i += 3) max.Set(i, 30 + static_cast<int>(i % 7));
    } else if (round == 2) {
      t.error_threshold = 40;
      t.offset = 20;
      t.percentage = 90;
      kept.SetThresholds(t);
    } else if (round == 3) {
      max.Set(n - 1, 5);  // one sample of the table, in the scalar tail
      max.Set(17, 5);     // and one in the lanes
    } else if (round == 4) {
      t.edge_flag = true;
      t.edge_margin = 30;
      kept.SetThresholds(t);
    }
    Samples cur(n, 1, 0), cur_fresh(n, 1, 0);
    for (size_t i = 0; i < n; ++i) {
      const int c = static_cast<int>((i * 37 + static_cast<size_t>(round) * 11) % 220);
      cur.Set(i, c);
      cur_fresh.Set(i, c);
    }
    ShadowExtractor fresh;
    fresh.Configure(g, t);
    fresh.SetStatusBits(kept.StatusBits());
    const int a = kept.ExtractSegments(
        {cur.data(), cur.size(), prev.data(), prev.size(), max.data(), max.size()}, 0, 0);
    const int b = fresh.ExtractSegments({cur_fresh.data(), cur_fresh.size(), prev.data(),
                                         prev.size(), max.data(), max.size()},
                                        0, 0);
    ASSERT_GT(a, 0);
    ASSERT_EQ(a, b);
    for (int k = 0; k < a; ++k) ASSERT_EQ(kept.Words()[k], fresh.Words()[k]) << "word " << k;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(cur.Get(i), cur_fresh.Get(i)) << "sample " << i;
    ASSERT_EQ(kept.StatusBits(), fresh.StatusBits());
    prev = cur;
  }
}

TEST(ShadowExtraction, BoundsRunsAndBuffers) {
  // Every other beam dark on 5 axes of 4000 LEDs: 10000 runs; the first 8192 are
  // kept, the last of them on axis 4.
  const int lx = 4000, ax = 5;
  ShadowExtractor x;
  x.Configure(Straight(lx, ax), LightThresholds{});
  Samples max(lx * ax, 1, 100), cur(lx * ax, 1, 100), prev(lx * ax, 1, 255);
  for (int j = 0; j < lx; j += 2) {
    for (int i = 0; i < ax; ++i) cur.Set(static_cast<size_t>(j) * ax + i, 0);
  }
  ShadowExtractor::Frame f{cur.data(), cur.size(), prev.data(), prev.size(), max.data(),
                           max.size()};
  EXPECT_EQ(x.ExtractSegments(f, 0, static_cast<int>(cur.size())), ShadowExtractor::kMaxWords);
  EXPECT_EQ(x.Words()[ShadowExtractor::kMaxWords - 1], Word(4, 0x40, 382, 383));

  // A table one byte short gives nothing and keeps the status bits.
  x.SetStatusBits(0x1234);
  f.table_length = max.size() - 1;
  EXPECT_EQ(x.ExtractSegments(f, 0, 0), 0);
  EXPECT_EQ(x.StatusBits(), 0x1234u);
  // A header offset that pushes the samples past the end likewise.
  f.table_length = max.size();
  EXPECT_EQ(x.ExtractSegments(f, 1, 0), 0);
}

// Hardware type 0x07: the order in which an X axis of four LEDs reads its rows, which
// positions are inside, and the edge lists of the positions beyond the axis' ends.
TEST(ShadowExtraction, RingWalkOrderAndEdgeLists) {
  LightGeometry g;
  g.lx = 4;
  g.ax = 2;
  g.slope_x = -1;  // axis 0: offset 1; axis 1: offset 0
  g.hardware_type = 0x07;
  struct Case {
    int axis, dark_row;
    int run_start;  // -1: no run
  };
  // Offset 0 reads rows 3, 0, 2, 1 (last of Q4, first of Q2, ...) at positions 0 to 3.
  // Offset 1 reads rows 3, 2, 0, 1; only positions 1 and 2 (rows 2 and 0) are inside,
  // and a run's start is the position less the offset.
  const Case cases[] = {{1, 3, 0}, {1, 0, 1}, {1, 2, 2}, {1, 1, 3},
                        {0, 2, 0}, {0, 0, 1}, {0, 3, -1}, {0, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << c.axis << " row " << c.dark_row);
    ShadowExtractor x;
    x.Configure(g, LightThresholds{});
    Samples max(8, 1, 100), cur(8, 1, 100), prev(8, 1, 255);
    cur.Set(static_cast<size_t>(c.dark_row) * 2 + c.axis, 0);
    const int n =
        x.ExtractBlocks({cur.data(), cur.size(), prev.data(), prev.size(), max.data(), max.size()});
    // Axis 0 always has content beyond its ends and so fills block 0.
    const AxisScanBlock& b0 = x.Blocks()[0];
    EXPECT_EQ(b0.block_index, 0);
    EXPECT_EQ(b0.kind, 2);
    EXPECT_EQ(b0.slope, 2);
    // Lit beams beyond the ends are listed; a dark one is not.
    const bool first_lit = !(c.axis == 0 && c.dark_row == 3);
    const bool last_lit = !(c.axis == 0 && c.dark_row == 1);
    ASSERT_EQ(RingListCount(b0, 0), first_lit ? 1 : 0);
    ASSERT_EQ(RingListCount(b0, 1), last_lit ? 1 : 0);
    if (first_lit) {
      EXPECT_EQ(RingListEntry(b0, 0, 0), (std::array<int16_t, 4>{0, 0, 0, 0}));  // (2l, LY)
    }
    if (last_lit) {
      EXPECT_EQ(RingListEntry(b0, 1, 0), (std::array<int16_t, 4>{3, -1, 0, 0}));  // (2l-LX+1, -1)
    }
    if (c.axis == 0) {
      ASSERT_EQ(n, 1);
      if (c.run_start < 0) {
        EXPECT_EQ(b0.run_count, 0);
      } else {
        ASSERT_EQ(b0.run_count, 1);
        EXPECT_EQ(b0.runs[0].start, c.run_start);
        EXPECT_EQ(b0.runs[0].length, 1);
      }
    } else {
      ASSERT_EQ(n, 2);
      const AxisScanBlock& b1 = x.Blocks()[1];
      EXPECT_EQ(b1.block_index, 1);
      EXPECT_EQ(b1.kind, 0);  // the middle X axis
      ASSERT_EQ(b1.run_count, 1);
      EXPECT_EQ(b1.runs[0].start, c.run_start);
    }
  }
}

// Type 0x07 with LX = LY = 4 and two axes per side: c = d = 8; Q1 = 0..3, Q2 = 4..7,
// Q3 = 8..11, Q4 = 12..15. Worked by hand from the walks:
// - X axis 0 with slope X 1 has e = -1: near, far, near, far reads 4, 14, 6, 12; its
//   ends (positions 0 and 3) are listed as (2l + 1, -1) = (1, -1) and
//   (2l - LX, LY) = (2, 4); a dark position 1 starts a run at l - e = 2.
// - X axis 1 (e = 0) reads 15, 5, 13, 7, all inside and lit: no block of its own.
// - Y axis 0 with slope Y 1 has f = -1: reads 8, 2, 10, 0; lists (LX, 2m + 1) = (4, 1)
//   and (-1, 2m - LY) = (-1, 2); a dark position 2 starts a run at m + f = 1, which
//   the end of the axis closes. With slope Y -1, f = 1: reads 2, 0, 8, 10; lists
//   (-1, 2m) = (-1, 0) and (LX, 2m - LY + 1) = (4, 3); a dark position 1 (sample 0)
//   starts at m + f = 2.
// - Y axis 1 (f = 0, the middle one) reads 3, 9, 1, 11; a dark sample 9 is a run at 1.
TEST(ShadowExtraction, RingWalksWithNegativeOffsetsAndTheYAxes) {
  struct Case {
    int slope_y;
    int dark_y0;  // the sample darkened on Y axis 0
    int y0_slope, y0_run;
    std::array<int16_t, 4> y0_first, y0_second;
  };
  const Case cases[] = {
      {1, 10, 2, 1, {4, 1, 0, 0}, {-1, 2, 0, 0}},
      {-1, 0, -2, 2, {-1, 0, 0, 0}, {4, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slope_y);
    LightGeometry g;
    g.lx = 4;
    g.ly = 4;
    g.ax = 2;
    g.ay = 2;
    g.slope_x = 1;
    g.slope_y = c.slope_y;
    g.hardware_type = 0x07;
    ShadowExtractor x;
    x.Configure(g, LightThresholds{});
    Samples max(16, 1, 100), cur(16, 1, 100), prev(16, 1, 255);
    cur.Set(14, 0);
    cur.Set(static_cast<size_t>(c.dark_y0), 0);
    cur.Set(9, 0);
    const int n =
        x.ExtractBlocks({cur.data(), cur.size(), prev.data(), prev.size(), max.data(), max.size()});
    ASSERT_EQ(n, 3);
    const AxisScanBlock& bx = x.Blocks()[0];
    EXPECT_EQ(bx.block_index, 0);
    EXPECT_EQ(bx.kind, 2);
    EXPECT_EQ(bx.slope, -2);
    ASSERT_EQ(bx.run_count, 1);
    EXPECT_EQ(bx.runs[0].start, 2);
    EXPECT_EQ(bx.runs[0].length, 1);
    ASSERT_EQ(RingListCount(bx, 0), 1);
    ASSERT_EQ(RingListCount(bx, 1), 1);
    EXPECT_EQ(RingListEntry(bx, 0, 0), (std::array<int16_t, 4>{1, -1, 0, 0}));
    EXPECT_EQ(RingListEntry(bx, 1, 0), (std::array<int16_t, 4>{2, 4, 0, 0}));

    const AxisScanBlock& by = x.Blocks()[1];
    EXPECT_EQ(by.block_index, 2);  // AX + y
    EXPECT_EQ(by.kind, 3);
    EXPECT_EQ(by.slope, c.y0_slope);  // -2f
    ASSERT_EQ(by.run_count, 1);
    EXPECT_EQ(by.runs[0].start, c.y0_run);
    EXPECT_EQ(by.runs[0].length, 1);
    ASSERT_EQ(RingListCount(by, 0), 1);
    ASSERT_EQ(RingListCount(by, 1), 1);
    EXPECT_EQ(RingListEntry(by, 0, 0), c.y0_first);
    EXPECT_EQ(RingListEntry(by, 1, 0), c.y0_second);

    const AxisScanBlock& bm = x.Blocks()[2];
    EXPECT_EQ(bm.block_index, 3);
    EXPECT_EQ(bm.kind, 1);  // the middle Y axis
    EXPECT_EQ(bm.slope, 0);
    ASSERT_EQ(bm.run_count, 1);
    EXPECT_EQ(bm.runs[0].start, 1);
    EXPECT_EQ(RingListCount(bm, 0), 0);
    EXPECT_EQ(RingListCount(bm, 1), 0);
  }
}

TEST(ShadowExtraction, RingRunsSpanBeamsAndBlocksAreBounded) {
  LightGeometry g;
  g.lx = 40;
  g.ax = 1;
  g.ly = 20;
  g.ay = 1;
  g.hardware_type = 0x07;
  ShadowExtractor x;
  x.Configure(g, LightThresholds{});
  const size_t n = 60;
  Samples max(n, 1, 100), cur(n, 1, 100), prev(n, 1, 255);
  // X positions 0..39 alternate near (Q2 rows from 10) and far (Q4 rows from the last):
  // darken Q2 rows 0 to 2 and Q4's last three rows: positions 0 to 5 form one run.
  for (int r = 0; r < 3; ++r) {
    cur.Set(10 + r, 0);
    cur.Set(59 - r, 0);
  }
  const int count =
      x.ExtractBlocks({cur.data(), cur.size(), prev.data(), prev.size(), max.data(), max.size()});
  ASSERT_EQ(count, 1);
  EXPECT_EQ(x.Blocks()[0].run_count, 1);
  EXPECT_EQ(x.Blocks()[0].runs[0].start, 0);
  EXPECT_EQ(x.Blocks()[0].runs[0].length, 6);
  // Buffers shorter than the quarters give nothing.
  EXPECT_EQ(x.ExtractBlocks({cur.data(), n - 1, prev.data(), n, max.data(), n}), 0);
}
}  // namespace device_shadow_extraction_test

namespace device_shadow_extraction_test {
// The main one-byte pass, in both of its builds, against the sample-by-sample form it
// stands for: random levels near the tolerance, the threshold and the limits, over
// sample counts around the lane widths (the samples from `done` on stay untouched).
TEST(ShadowExtraction, MainPassBuildsMatchTheSampleBySampleForm) {
  uint32_t seed = 777;
  const auto next = [&seed](int span) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<int>(seed % static_cast<uint32_t>(span));
  };
  using Pass = shadow_pass::Counts (*)(const shadow_pass::Data&);
  std::vector<Pass> passes = {&shadow_pass::Pass};
  if (foundation::ProcessorRunsAvx2()) passes.push_back(&shadow_pass::PassWide);
  for (const size_t n : {size_t{0}, size_t{15}, size_t{16}, size_t{47}, size_t{64}, size_t{1000},
                         size_t{8200}}) {
    for (const int threshold : {0, 8, 200}) {
      SCOPED_TRACE(testing::Message() << n << " samples, T " << threshold);
      std::vector<uint8_t> cur(n), prev(n), max(n), tolerance(n), rise(n), limit(n);
      for (size_t i = 0; i < n; ++i) {
        max[i] = static_cast<uint8_t>(next(256));
        prev[i] = static_cast<uint8_t>(next(256));
        const int kind = next(3);
        const int c = kind == 0   ? prev[i] + next(9) - 4
                      : kind == 1 ? max[i] + next(25) - 12
                                  : next(256);
        cur[i] = static_cast<uint8_t>(std::clamp(c, 0, 255));
        tolerance[i] = static_cast<uint8_t>(next(4) == 0 ? 0 : next(12));
        rise[i] = next(2) ? 0xFF : 0;
        limit[i] = static_cast<uint8_t>(next(256));
      }
      for (const Pass pass : passes) {
        std::vector<uint8_t> c = cur;
        std::vector<uint16_t> masks((n + 15) / 16, 0xBEEF);
        shadow_pass::Data d;
        d.cur = c.data();
        d.prev = prev.data();
        d.max = max.data();
        d.tolerance = tolerance.data();
        d.rise = rise.data();
        d.limit = limit.data();
        d.masks = masks.data();
        d.n = n;
        d.threshold = static_cast<uint8_t>(threshold);
        const shadow_pass::Counts counts = pass(d);
        ASSERT_LE(counts.done, n);
        ASSERT_GT(counts.done + 32, n);
        ASSERT_EQ(counts.done % 16, 0u);
        size_t above = 0, below = 0;
        for (size_t i = 0; i < n; ++i) {
          int want = cur[i];
          if (i < counts.done) {
            const int d0 = cur[i] - prev[i];
            const bool rising = rise[i] != 0 && prev[i] < threshold && cur[i] > threshold;
            if (std::abs(d0) < tolerance[i] && !rising) want = prev[i];
            above += want - max[i] >= 10;
            below += max[i] - want >= 10;
            const bool marked = (masks[i / 16] >> (i % 16)) & 1;
            ASSERT_EQ(marked, tolerance[i] != 0 && want <= limit[i]) << "sample " << i;
          }
          ASSERT_EQ(c[i], want) << "sample " << i;
        }
        EXPECT_EQ(counts.above, above);
        EXPECT_EQ(counts.below, below);
      }
    }
  }
}
}  // namespace device_shadow_extraction_test
