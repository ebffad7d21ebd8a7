#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "device/light/LightTables.h"
#include "device/test/LightTestSupport.h"

namespace device_light_tables_test {
namespace {

using lighttest::MakeScreen;

LightGeometry Side(int lx, int ax, std::vector<int> offsets, int ly = 0, int ay = 0) {
  LightGeometry g;
  g.lx = lx;
  g.ly = ly;
  g.ax = ax;
  g.ay = ay;
  g.groups[0] = {lx, lx, ax};
  g.groups[1] = {ly, ly, ay};
  for (size_t i = 0; i < offsets.size(); ++i) {
    g.offset[i] = offsets[i];
    const bool x = static_cast<int>(i) < ax;
    const int leds = x ? lx : ly;
    g.first[i] = std::max(0, -offsets[i]);
    g.end[i] = std::min(leds, leds - offsets[i]);
  }
  return g;
}

// Indices of the zero bytes among the first `n`.
std::vector<int> Zeros(const std::vector<uint8_t>& t, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) {
    if (t[i] == 0) out.push_back(i);
  }
  return out;
}

}  // namespace
}  // namespace device_light_tables_test

namespace device_light_tables_test {
TEST(LightTables, WeakLedsZeroTheirBeams) {
  struct Case {
    const char* what;
    std::vector<int32_t> x_emitters, x_receivers, y_emitters, y_receivers;
    std::vector<int> zeros;
  };
  // X: 6 LEDs x 3 axes (offsets -1, 0, 1), samples 0-17; Y: 4 LEDs x 1 axis, 18-21.
  const Case cases[] = {
      {"X receiver LED 3", {}, {3}, {}, {}, {9, 10, 11}},
      {"X emitter LED 3", {3}, {}, {}, {}, {6 + 2, 9 + 1, 12 + 0}},
      {"X emitter LED 0: only axis 0 reaches inside", {0}, {}, {}, {}, {0 + 1, 3 + 0}},
      {"Y lists", {}, {}, {2}, {1}, {19, 20}},
      {"indices outside the sides", {-1, 99, 1 << 30}, {-5, 6}, {4}, {-1, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LightTables tables;
    tables.SetWeakLedTables(1, c.x_emitters, c.x_receivers, c.y_emitters, c.y_receivers);
    std::vector<uint8_t>& mask = tables.Mask();
    tables.ApplyMaxLight(mask, Side(6, 3, {-1, 0, 1, 0}, 4, 1), 0);
    EXPECT_EQ(Zeros(mask, 40), c.zeros);
  }
}

// Type-0x29 frames also treat the Y edge LEDs as weak, in the further groups; the
// additions are made once, however often the tables are applied.
TEST(LightTables, Type29EdgeLedsAddedOnce) {
  const int lx = 12, ly = 8;
  auto screen = MakeScreen(0x2900, 0x0100, lx, ly, 3, 1, 1, 1);
  screen->MutableProperties().y_axis_count = 0;
  screen->BuildLedLayout();
  const LightGeometry g = MakeLightGeometry(*screen);
  ASSERT_TRUE(g.type29_class);
  ASSERT_EQ(g.groups[2].axis_count, 1);
  ASSERT_EQ(g.groups[5].axis_count, 1);
  LightTables tables;
  tables.SetWeakLedTables(0, {}, {}, {}, {});
  std::vector<uint8_t>& t = tables.Mask();
  for (int call = 0; call < 3; ++call) tables.ApplyMaxLight(t, g, 0);
  EXPECT_EQ(tables.WeakLedLists()[LightTables::kYEmitters], (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(tables.WeakLedLists()[LightTables::kYReceivers], (std::vector<int32_t>{ly - 1, ly - 2}));
  const int main = static_cast<int>(g.MainSamples());
  const int group2 = main, group5 = main + static_cast<int>(g.GroupSamples(2));
  // Group 2 (offset LX): Y emitters 0 and 1 meet LEDs 0 and 1; group 5: LEDs LY-1, LY-2.
  EXPECT_EQ(Zeros(t, main + 40),
            (std::vector<int>{group2, group2 + 1, group5 + ly - 2, group5 + ly - 1}));
}

TEST(LightTables, AxisCountChangeKeepsLevelsThroughWideTable) {
  const int lx = 4, ly = 2;
  LightGeometry applied = Side(lx, 9, {}, ly, 5);
  LightTables tables;
  std::vector<uint8_t>& cur = tables.Current();
  // Current table with 9 X and 5 Y axes: value = 10 x axis + LED (+100 for Y).
  for (int k = 0; k < lx; ++k) {
    for (int i = 0; i < 9; ++i) cur[k * 9 + i] = static_cast<uint8_t>(10 * i + k);
  }
  for (int k = 0; k < ly; ++k) {
    for (int i = 0; i < 5; ++i) cur[lx * 9 + k * 5 + i] = static_cast<uint8_t>(100 + 10 * i + k);
  }
  ASSERT_TRUE(tables.MergeAxisCounts(applied, 9, 5, 3, 1, 0));
  for (int k = 0; k < lx; ++k) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cur[k * 3 + i], 10 * (i + 3) + k) << k << " " << i;
  }
  for (int k = 0; k < ly; ++k) EXPECT_EQ(cur[lx * 3 + k], 100 + 20 + k);
  // Back to 9: the wide table's outer axes come back; centred new values merge by max.
  cur[0 * 3 + 1] = 255;
  cur[1 * 3 + 1] = 0;
  ASSERT_TRUE(tables.MergeAxisCounts(applied, 3, 1, 9, 5, 0));
  EXPECT_EQ(cur[0 * 9 + 0], 0);
  EXPECT_EQ(cur[0 * 9 + 4], 255);
  EXPECT_EQ(cur[1 * 9 + 4], 41);  // the larger of 41 (kept) and 0 (current)
  EXPECT_EQ(cur[1 * 9 + 8], 81);
  // More axes than the last-applied properties: not merged.
  EXPECT_FALSE(tables.MergeAxisCounts(applied, 9, 5, 11, 5, 0));
}

TEST(LightTables, DecodeFrameLowersLevelsUnderAmbient) {
  LightGeometry g = Side(10, 3, {-1, 0, 1});
  LightTables tables;
  std::fill(tables.Saved().begin(), tables.Saved().begin() + 30, 250);
  tables.Saved()[3 * 7 + 1] = 200;  // headroom enough: stays
  std::vector<uint8_t> ref(10, 0);
  ref[5] = 20;
  ref[7] = 30;
  tables.DecodeFrame(ref.data(), ref.size(), g, 8, 30);
  const std::vector<uint8_t>& cur = tables.Current();
  // LED 5's beams reach receivers 4, 5, 6 as samples 2, 1, 0 of their rows.
  EXPECT_EQ(cur[4 * 3 + 2], 255 - 20 - 8);
  EXPECT_EQ(cur[5 * 3 + 1], 227);
  EXPECT_EQ(cur[6 * 3 + 0], 227);
  EXPECT_EQ(cur[6 * 3 + 2], 255 - 30 - 8);
  EXPECT_EQ(cur[7 * 3 + 1], 200);
  EXPECT_EQ(cur[8 * 3 + 0], 217);
  EXPECT_EQ(cur[5 * 3 + 0], 250);
  EXPECT_EQ(cur[30], 254);  // past the copied length
  // A reference block shorter than the LEDs only copies.
  tables.Saved()[0] = 1;
  tables.DecodeFrame(ref.data(), 9, g, 8, 30);
  EXPECT_EQ(tables.Current()[0], 1);
  EXPECT_EQ(tables.Current()[4 * 3 + 2], 250);
}

// A threshold at either end of the int range lowers nothing (nothing is above the top
// one; nothing reaches 255 minus the bottom one) and computes without overflow.
TEST(LightTables, DecodeFrameThresholdsAtTheIntLimits) {
  LightGeometry g = Side(10, 3, {-1, 0, 1});
  std::vector<uint8_t> ref(10, 255);
  for (int threshold : {INT_MAX, INT_MIN, 512, -512}) {
    LightTables tables;
    std::fill(tables.Saved().begin(), tables.Saved().begin() + 30, 250);
    tables.DecodeFrame(ref.data(), ref.size(), g, threshold, 30);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(tables.Current()[i], 250) << threshold << " at " << i;
  }
  // 254 still acts: ambient 255 is above it and 250 + 255 >= 255 - 254, so the level
  // becomes 255 - 255 - 254, limited to 0.
  LightTables tables;
  std::fill(tables.Saved().begin(), tables.Saved().begin() + 30, 250);
  tables.DecodeFrame(ref.data(), ref.size(), g, 254, 30);
  EXPECT_EQ(tables.Current()[5 * 3 + 1], 0) << "255 - 255 - 254 clamps to 0";
}

TEST(LightTables, GainAnswerCommandAndReport) {
  std::vector<std::string> report;
  const DeviceReportSink sink = [&](const std::string& t) { report.push_back(t); };
  LightGeometry g = Side(4, 3, {0, 0, 0}, 2, 1);
  LightTables tables;

  // Two X boards (first gains 1, 2 as reported), one Y board.
  const std::vector<uint8_t> answer{2, 1, /*X first*/ 1, 2, /*Y first*/ 3, /*X second*/ 4, 5,
                                    /*Y second*/ 6, /*X LEDs*/ 1, 3, /*Y LEDs*/ 2};
  EXPECT_FALSE(tables.OnGainComplete(answer.data(), answer.size() - 1, g, sink));
  EXPECT_FALSE(tables.GainReceived());
  // Boards holding more LEDs than the side has (5 of 4 on X, 3 of 2 on Y) are refused.
  for (const size_t at : {size_t{9}, size_t{10}}) {
    std::vector<uint8_t> too_many = answer;
    ++too_many[at];
    EXPECT_FALSE(tables.OnGainComplete(too_many.data(), too_many.size(), g, sink)) << at;
    EXPECT_FALSE(tables.GainReceived());
  }
  ASSERT_TRUE(tables.OnGainComplete(answer.data(), answer.size(), g, sink));
  EXPECT_TRUE(tables.GainReceived());
  EXPECT_EQ(tables.GainX().first_gains, (std::vector<uint8_t>{2, 1}));  // reversed
  EXPECT_EQ(tables.GainX().led_counts, (std::vector<uint8_t>{3, 1}));
  EXPECT_EQ(tables.GainPayloadSize(), 6u);
  EXPECT_EQ(tables.GainPayload(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_EQ(report.size(), 2u);
  EXPECT_NE(report[0].find(" GetGainComplete\n"), std::string::npos);
  EXPECT_EQ(report[1], "board gain, X:2,Y:1\n 01 02 03 04 05 06\n");
  EXPECT_EQ(tables.Gains().StateX(), GainState::kRaiseFirst);

  // All beams dark: every first gain goes up by one and the command carries them.
  report.clear();
  const std::vector<uint8_t> samples(4 * 3 + 2 * 1, 2);
  const auto command = tables.RunGainAdjustment({}, samples, sink);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->length, 64);
  const std::vector<uint8_t> head(command->bytes.begin(), command->bytes.begin() + 9);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x11, 0xE8, 2, 3, 4, 4, 5, 6, 0}));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0], "board gain, X:2,Y:1\n 02 03 04 04 05 06\n");
  EXPECT_FALSE(tables.RunGainAdjustment({}, samples, sink).has_value());  // waiting
}

TEST(LightTables, GainTableTooLargeForTheCommand) {
  std::vector<std::string> report;
  const DeviceReportSink sink = [&](const std::string& t) { report.push_back(t); };
  std::vector<uint8_t> answer{20, 20};
  for (int i = 0; i < 6 * 20; ++i) answer.push_back(static_cast<uint8_t>(i < 80 ? i : 1));
  LightTables tables;
  ASSERT_TRUE(tables.OnGainComplete(answer.data(), answer.size(), Side(20, 1, {0}, 20, 1), sink));
  EXPECT_EQ(tables.GainPayloadSize(), 80u);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[1], "***** count of board gain too large:80, limit to max:62\n");
  std::string expected = "board gain, X:20,Y:20\n";
  for (int i = 0; i < 62; ++i) {
    char b[8];
    std::snprintf(b, sizeof(b), " %02X", i);
    expected += b;
  }
  EXPECT_EQ(report[2], expected + "\n");
  const UsbCommandReport command = device::MakeGainTableWrite(tables.GainPayload());
  EXPECT_EQ(command.bytes[63], 61);
}
}  // namespace device_light_tables_test

namespace device_light_tables_test {
// DecodeFrame's main sides against the plain walk (each LED's beams, axis by axis,
// lowered one sample at a time), over geometries whose axes reach past either end of
// a side, whose middle axis cuts the LED range, with one side empty or sample counts
// that are no multiple of sixteen; the same tables decoded again after the geometry
// changes, and thresholds that lower all, some or none; levels and ambient over the
// whole byte range, and low ambient under levels that stay below every cap (the
// lowering is then left out), just reach one or pass some.
TEST(LightTables, DecodeFrameMatchesThePlainWalk) {
  struct Case {
    int lx, ly, ax, ay, step, first, end;
  };
  const Case cases[] = {{40, 24, 9, 9, 3, 0, 40}, {17, 11, 3, 5, -2, 0, 17}, {33, 0, 7, 0, 1, 2, 30},
                        {5, 7, 1, 2, 9, 0, 7},    {64, 48, 4, 3, 20, 10, 8}, {1, 1, 1, 1, 0, 0, 1},
                        {40, 24, 9, 9, 2, 3, 37}};
  LightTables tables;  // one object: its layout follows every change of geometry
  // Levels from `level_floor` to below `level`, ambient from `ambient_floor` to below
  // `ambient` (halved on the X side where `weak_x`, so that the strongest lies on the
  // Y side).
  struct Spans {
    int level, level_floor, ambient, ambient_floor;
    bool weak_x;
  };
  const Spans spans_of_case[] = {{256, 0, 256, 0, false},  {200, 0, 20, 0, false},
                                 {229, 0, 20, 16, false},  {230, 0, 20, 16, false},
                                 {230, 226, 20, 16, true}, {240, 0, 20, 0, false}};
  for (const Case& c : cases) {
    for (const Spans& spans : spans_of_case) {
      for (int threshold : {-20, 8, 60, 300}) {
        SCOPED_TRACE(testing::Message() << c.lx << "x" << c.ly << " axes " << c.ax << "+" << c.ay
                                        << " threshold " << threshold << " levels "
                                        << spans.level_floor << " to " << spans.level
                                        << " ambient " << spans.ambient_floor << " to "
                                        << spans.ambient << (spans.weak_x ? " (X halved)" : ""));
        LightGeometry g;
        g.lx = c.lx;
        g.ly = c.ly;
        g.ax = c.ax;
        g.ay = c.ay;
        for (int axis = 0; axis < c.ax + c.ay; ++axis) {
          const int k = axis < c.ax ? axis - c.ax / 2 : axis - c.ax - c.ay / 2;
          g.offset[axis] = k * c.step;
          g.first[axis] = c.first + (axis % 2);
          g.end[axis] = c.end - (axis % 3);
        }
        const size_t n = g.MainSamples() + 7;
        for (size_t i = 0; i < n; ++i) {
          tables.Saved()[i] = static_cast<uint8_t>(
              spans.level_floor +
              (i * 53 + 7) % static_cast<size_t>(spans.level - spans.level_floor));
        }
        std::vector<uint8_t> ref(static_cast<size_t>(c.lx + c.ly));
        for (size_t i = 0; i < ref.size(); ++i) {
          ref[i] = static_cast<uint8_t>(
              spans.ambient_floor +
              (i * 71 + 13) % static_cast<size_t>(spans.ambient - spans.ambient_floor));
          if (spans.weak_x && i < static_cast<size_t>(c.lx)) ref[i] /= 2;
        }
        std::vector<uint8_t> want(tables.Saved().begin(),
                                  tables.Saved().begin() + static_cast<long>(n));
        const int t = threshold;
        const auto side = [&](int first_axis, int axes, int leds, int part, size_t base) {
          if (axes <= 0) return;
          const int h = first_axis + (axes - 1) / 2;
          const int from = std::max(0, g.first[h]), to = std::min(leds, g.end[h]);
          for (int k = 0; k < axes; ++k) {
            const int offset = g.offset[first_axis + k];
            for (int i = std::max({from, g.first[first_axis + k], -offset});
                 i < std::min({to, g.end[first_axis + k], leds - offset}); ++i) {
              const int r = ref[static_cast<size_t>(part + i)];
              uint8_t& v = want[base + static_cast<size_t>(i + offset) * axes + (axes - 1 - k)];
              if (r > t && v + r >= 255 - t) {
                v = static_cast<uint8_t>(std::clamp(255 - r - t, 0, 255));
              }
            }
          }
        };
        side(0, c.ax, c.lx, 0, 0);
        side(c.ax, c.ay, c.ly, c.lx, static_cast<size_t>(c.lx) * c.ax);
        tables.DecodeFrame(ref.data(), ref.size(), g, threshold, n);
        EXPECT_EQ(std::vector<uint8_t>(tables.Current().begin(),
                                       tables.Current().begin() + static_cast<long>(n)),
                  want);
      }
    }
  }
}
}  // namespace device_light_tables_test
