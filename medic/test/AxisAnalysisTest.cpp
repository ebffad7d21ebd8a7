#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "medic/AxisDataAnalyser.h"
#include "medic/CheckResult.h"
#include "medic/DeviceEventSink.h"
#include "medic/LedLevelTable.h"
#include "medic/test/MedicTestSupport.h"

namespace medic_axis_analysis_test {
namespace {

using JY_ANE::CheckResult;
using JY_ANE::DeviceProperties;

// The small frame every verdict is shown on: 8 X lines in four boards of two, 6 Y
// lines in three boards of two, 3 axes a side with receiver offsets -1, 0, 1, level
// scale 256 (weak threshold 12, ambient limit 231).
DeviceProperties SmallFrame(uint16_t firmware = 0x0500) {
  DeviceProperties p;
  p.X = 8;
  p.Y = 6;
  p.XAxis = 3;
  p.YAxis = 3;
  p.XOff = 1;
  p.YOff = 1;
  p.XB = {2, 2, 2, 2};
  p.YB = {2, 2, 2};
  p.LevelScale = 256;
  p.Firmware = firmware;
  return p;
}

// A frame in which every line emits `level` on each axis and has LED value `led`,
// except the dark lines, which emit `dark_level`.
struct Frame {
  std::vector<int32_t> leds, levels;
};
void AddSide(int lines, int axes, const std::vector<int>& dark, int32_t level, int32_t led,
             int32_t dark_level, std::vector<int32_t>& leds, std::vector<int32_t>& levels) {
  for (int j = 0; j < lines; ++j) {
    leds.push_back(led);
    bool is_dark = false;
    for (int d : dark) is_dark |= d == j;
    for (int a = 0; a < axes; ++a) levels.push_back(is_dark ? dark_level : level);
  }
}
Frame MakeFrame(const DeviceProperties& p, int32_t level, int32_t led,
                const std::vector<int>& dark_x = {}, const std::vector<int>& dark_y = {},
                int32_t dark_level = 0) {
  Frame f;
  std::vector<int32_t> y_leds, y_levels;
  AddSide(p.X, p.XAxis, dark_x, level, led, dark_level, f.leds, f.levels);
  AddSide(p.Y, p.YAxis, dark_y, level, led, dark_level, y_leds, y_levels);
  f.leds.insert(f.leds.end(), y_leds.begin(), y_leds.end());
  f.levels.insert(f.levels.end(), y_levels.begin(), y_levels.end());
  return f;
}

}  // namespace
}  // namespace medic_axis_analysis_test

namespace medic_axis_analysis_test {

TEST(AxisAnalysis, RowStatistics) {
  struct Case {
    std::vector<int32_t> row;
    int32_t middle, mean;
  };
  const Case cases[] = {
      {{10, 20, 30, 40, 50}, 30, 30},
      {{0, 5, 0}, 5, 0},       // the middle taken out leaves 0
      {{-1, -1, 7}, -1, 7},    // a middle of -1 stays out of the count
      {{}, 0, 0},
      {{9, 10, 11, 12}, 10, 10},  // middle (4 - 1) / 2 = 1; (9 + 11 + 12) / 3
      {{-1, 0, -1}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JY_ANE::MiddleEntry(c.row), c.middle);
    EXPECT_EQ(JY_ANE::MeanExcludingMiddle(c.row), c.mean);
  }

  JY_ANE::LedLevelTable sums;
  sums.rows = {{10, -1, 5}, {-1, -1, -1}};
  sums.values = {7, 2};
  const JY_ANE::LedLevelTable avg = JY_ANE::AverageTable(sums, 4);
  EXPECT_EQ(avg.rows, (std::vector<std::vector<int32_t>>{{3, -1, 1}, {-1, -1, -1}}));
  EXPECT_EQ(avg.values, (std::vector<int32_t>{2, 1}));
  // Negative sums round half up on the number line too, not towards zero.
  JY_ANE::LedLevelTable negative;
  negative.values = {-2, -3, -5, -1, 5};
  EXPECT_EQ(JY_ANE::AverageTable(negative, 2).values, (std::vector<int32_t>{-1, -1, -2, 0, 3}));
  negative.values = {-2, -4, -1};
  EXPECT_EQ(JY_ANE::AverageTable(negative, 3).values, (std::vector<int32_t>{-1, -1, 0}));
  double level = -1, ambient = -1;
  EXPECT_EQ(JY_ANE::RowMeans(avg, &level, &ambient), (std::vector<double>{2.0, 0.0}));
  EXPECT_DOUBLE_EQ(level, 1.0);
  EXPECT_DOUBLE_EQ(ambient, 1.5);
  EXPECT_EQ(JY_ANE::CountWeakLines(avg), 2);
  JY_ANE::RowMeans(JY_ANE::LedLevelTable(), &level, &ambient);  // no rows: no division
  EXPECT_EQ(level, 0.0);
}

TEST(AxisAnalysis, GroupDecay) {
  struct Case {
    std::vector<double> means;
    int32_t g;
    bool decays;
  };
  const Case cases[] = {
      {{100, 100, 60, 60, 30, 30}, 2, true},
      {{100, 100, 80, 80}, 2, false},
      {{100, 100, 60, 60, 30}, 2, true},  // a shorter last group
      {{100, 100}, 2, false},             // a single group
      {{100}, 2, false},                  // fewer rows than a group
      {{}, 1, false},
      {{100, 60}, 0, false},              // no group size
      {{100, 60}, -3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JY_ANE::HasGroupDecay(c.means, c.g), c.decays) << c.means.size() << " g " << c.g;
  }
}

TEST(AxisAnalysis, BoardBitsGiveTheVerdict) {
  const std::vector<bool> good4(4, true), good3(3, true);
  const std::vector<bool> tail_bad = {true, true, false, false};
  const std::vector<bool> middle_bad = {true, false, true, true};
  struct Case {
    std::vector<bool> xe, ye, xr, yr;
    CheckResult verdict;
    const char* text;
  };
  const Case cases[] = {
      {good4, good3, good4, good3, {0, 2, 2, 0}, "normal"},
      {tail_bad, good3, good4, good3, {3, 0, 0, 2}, "pcb_broken emit x2"},
      {good4, {true, false, false}, good4, good3, {2, 0, 1, 1}, "connection_broken emit y1"},
      {good4, {true, true, false, false}, good4, good3, {2, 0, 1, 2},
       "connection_broken emit y2"},
      {middle_bad, good3, good4, good3, {3, 0, 0, 1}, "pcb_broken emit x1"},
      {good4, good3, good4, {false, true, true}, {3, 1, 1, 0}, "pcb_broken receive y0"},
      {good4, good3, tail_bad, good3, {2, 1, 0, 2}, "connection_broken receive x2"},
      // Both emitter chains broken: the X index names the board when Y's is 0 ...
      {tail_bad, {false, false, false}, good4, good3, {2, 0, 0, 2}, "connection_broken emit x2"},
      // ... else Y's, unless X's is 0: then the receivers decide.
      {{false, false, false, false}, {true, false, false}, good4, good3, {3, 0, 1, 1},
       "pcb_broken emit y1"},
      {good4, good3, {false, false, false, false}, {false, false, false}, {2, 1, 1, 0},
       "connection_broken receive y0"},
      // A side without boards counts as broken at board -1.
      {good4, {}, good4, good3, {2, 0, 1, -1}, "connection_broken emit y-1"},
  };
  for (const Case& c : cases) {
    const CheckResult r = JY_ANE::CombineBoardVerdicts(c.xe, c.ye, c.xr, c.yr);
    EXPECT_EQ(r, c.verdict) << c.text;
    EXPECT_EQ(JY_ANE::CheckResultText(r), c.text);
  }
  int32_t index = -1;
  EXPECT_TRUE(JY_ANE::FindFirstBadRun({}, &index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(JY_ANE::FindFirstBadRun({false, true}, &index));
  EXPECT_EQ(index, 0);
}

TEST(AxisAnalysis, JudgeOfSampledFrames) {
  medic_test::TempDataDir data;  // bounded records write report lines
  struct Case {
    const char* what;
    uint16_t firmware;
    int32_t x_off;
    Frame frame;
    CheckResult verdict;
  };
  const DeviceProperties p = SmallFrame();
  const Case cases[] = {
      {"all lit", 0x0500, 1, MakeFrame(p, 100, 10), {0, 2, 2, 0}},
      {"too much ambient light", 0x0500, 1, MakeFrame(p, 0, 240), {1, 2, 2, 0}},
      {"dark lines without ambient light", 0x0500, 1, MakeFrame(p, 0, 10), {2, 0, 0, 0}},
      {"3 weak lines, type 0x05", 0x0500, 1, MakeFrame(p, 100, 10, {1, 5}, {3}), {4, 2, 2, 3}},
      {"3 weak lines, type 0x10", 0x1000, 1, MakeFrame(p, 100, 10, {1, 5}, {3}), {0, 2, 2, 0}},
      // The receivers next to the dark boards see the levels fall off: a decay.
      {"last two X boards dark", 0x0500, 1, MakeFrame(p, 100, 10, {4, 5, 6, 7}), {2, 1, 0, 1}},
      // Between T and 2T the decay and tail tests need a positive offset step; without
      // one they do not apply (a negative step would judge every such board bad).
      {"low levels, no offset step", 0x0500, 0, MakeFrame(p, 20, 10, {7}, {}, 6), {0, 2, 2, 0}},
      {"low levels, negative offset step", 0x0500, -1, MakeFrame(p, 20, 10, {7}, {}, 6),
       {0, 2, 2, 0}},
  };
  for (const Case& c : cases) {
    DeviceProperties props = SmallFrame(c.firmware);
    props.XOff = c.x_off;
    JY_ANE::AxisDataAnalyser analyser(props);
    EXPECT_EQ(analyser.WeakThreshold(), 12);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(analyser.AddFrame(c.frame.leds, c.frame.levels));
    EXPECT_EQ(analyser.Judge(), c.verdict) << c.what;
    EXPECT_EQ(analyser.Frames(), 0) << c.what;  // judged and reset
  }
}

TEST(AxisAnalysis, FramesOfTheWrongSizeAndNoFramesAtAll) {
  medic_test::TempDataDir data;
  DeviceProperties p = SmallFrame();
  p.LevelScale = 4096;
  JY_ANE::AxisDataAnalyser analyser(p);
  EXPECT_EQ(analyser.WeakThreshold(), 192);
  EXPECT_EQ(analyser.Judge(), (CheckResult{5, 2, 2, 0}));  // nothing to average
  Frame f = MakeFrame(p, 100, 10);
  f.leds.push_back(1);
  EXPECT_FALSE(analyser.AddFrame(f.leds, f.levels));
  f.leds.pop_back();
  f.levels.pop_back();
  EXPECT_FALSE(analyser.AddFrame(f.leds, f.levels));
  EXPECT_FALSE(analyser.AddFrame({}, {}));
  EXPECT_EQ(analyser.Frames(), 0);

  // A forged record: boards that do not fit become one board of all lines, a wrong
  // number of receiver offsets is computed instead.
  DeviceProperties forged = SmallFrame();
  forged.XB = {5, 5, 5};
  forged.YB = {-2, 8};
  forged.XReceiverOffsets = {1};
  JY_ANE::AxisDataAnalyser repaired(forged);
  EXPECT_EQ(repaired.XEmitterTables().size(), 1u);
  EXPECT_EQ(repaired.XEmitterTables()[0].rows.size(), 8u);
  EXPECT_EQ(repaired.YEmitterTables()[0].rows.size(), 6u);
  EXPECT_EQ(repaired.Properties().XReceiverOffsets, (std::vector<int32_t>{-1, 0, 1}));
  const Frame lit = MakeFrame(forged, 100, 10);
  EXPECT_TRUE(repaired.AddFrame(lit.leds, lit.levels));
  EXPECT_EQ(repaired.Judge(), (CheckResult{0, 2, 2, 0}));
}

TEST(AxisAnalysis, SinkTextOfOneFrameMatchesTheGoldenFile) {
  medic_test::TempDataDir data;
  DeviceProperties p = SmallFrame();
  p.X = 4;
  p.Y = 3;
  p.XB = {4};
  p.YB = {3};
  std::vector<int32_t> leds, levels;
  for (int j = 0; j < 7; ++j) leds.push_back(200 + j);
  for (int k = 0; k < 21; ++k) levels.push_back(k * 10 + (k % 3));
  JY_ANE::DeviceEventSink sink;
  struct Seen {
    int code = 0;
    JY_KV_Service::ExternalArray values;
    int calls = 0;
  } seen;
  sink.SetEventCallback(
      [](int32_t code, const JY_KV_Service::ExternalArray& values, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->code = code;
        s->values = values;
        ++s->calls;
      },
      &seen);
  sink.SetProperties(p);
  sink.RaiseFrameData("SN%s01", leds, levels);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 2);
  ASSERT_EQ(seen.values.size(), 2u);
  std::string serial, text;
  ASSERT_EQ(seen.values[0].ToString(serial), JY_KV_Service::ExternalResult::kOk);
  ASSERT_EQ(seen.values[1].ToString(text), JY_KV_Service::ExternalResult::kOk);
  EXPECT_EQ(serial, "SN%s01");
  EXPECT_EQ(text, medic_test::ReadFile(std::string(KAVREL_TEST_DATA) + "/led_text_4x3.txt"));

  // A frame short of what the record promises: an empty text.
  levels.pop_back();
  sink.RaiseFrameData("SN%s01", leds, levels);
  ASSERT_EQ(seen.values[1].ToString(text), JY_KV_Service::ExternalResult::kOk);
  EXPECT_EQ(text, "");
  // No callback: silent.
  sink.SetEventCallback(nullptr, nullptr);
  sink.RaiseFrameData("x", leds, levels);
  EXPECT_EQ(seen.calls, 2);
}

}  // namespace medic_axis_analysis_test
