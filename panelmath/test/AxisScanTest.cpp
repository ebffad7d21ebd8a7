// White-box tests of reference learning and the axis scan on hand-made frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdint>
#include <tuple>
#include <vector>

#include "panelmath/PanelEngine.h"

namespace panelmath_axis_scan_test {
namespace {

using panelmath::Axis;
using panelmath::LitRun;
using panelmath::OffsetRange;
using panelmath::PanelEngine;
using panelmath::PanelParams;
using panelmath::ShadowRun;

// A panel with its frame and reference buffers; every reading starts at level 200
// over reference 200 (lit).
class Bench {
 public:
  Bench(int nx, int ny, int k, int step, int margin_x_low = 0, int margin_y_low = 0) {
    p.nx = nx, p.ny = ny, p.kX = k, p.kY = k, p.step = step;
    p.marginXLow = margin_x_low, p.marginYLow = margin_y_low;
    frame.assign(65536, 0);
    reference.assign(65536, 0);
    for (Axis axis : {Axis::kX, Axis::kY})
      for (int r = 0; r < N(axis); ++r)
        for (int i = 0; i < k; ++i) Level(axis, r, i) = Ref(axis, r, i) = 200;
    engine.ResetToLoadState();
  }
  int N(Axis axis) const { return axis == Axis::kX ? p.nx : p.ny; }
  int At(Axis axis, int r, int i) const {
    return (axis == Axis::kX ? p.XBlockOffset() : p.YBlockOffset()) + r * p.kX + i;
  }
  uint8_t& Level(Axis axis, int r, int i) { return frame[At(axis, r, i)]; }
  uint8_t& Ref(Axis axis, int r, int i) { return reference[At(axis, r, i)]; }
  double Run(OffsetRange x = {}, OffsetRange y = {}) {
    return engine.ProcessLevelFrame(frame.data(), reference.data(), p, x, y);
  }
  void SetSequence(uint16_t s) {
    frame[p.SequenceOffset()] = static_cast<uint8_t>(s);
    frame[p.SequenceOffset() + 1] = static_cast<uint8_t>(s >> 8);
  }

  PanelParams p;
  std::vector<uint8_t> frame, reference;
  PanelEngine engine;
};

std::vector<std::tuple<int, int, int>> Shadows(const PanelEngine& e, Axis axis) {
  std::vector<std::tuple<int, int, int>> out;
  for (const ShadowRun& s : e.Shadows(axis)) out.emplace_back(s.start, s.end, s.shift);
  return out;
}

std::vector<std::tuple<int, int, int, int>> Lits(const PanelEngine& e) {
  std::vector<std::tuple<int, int, int, int>> out;
  for (const LitRun& s : e.LitRuns()) out.emplace_back(s.start, s.end, s.shift, s.axis);
  return out;
}

TEST(AxisScanTest, ShadowAndLitRunsPerChannel) {
  // k = 9, step 1: offsets -4..4; X receivers at 30 + 54 r.
  Bench b(20, 20, 9, 1, 30, 0);
  for (int r : {5, 6, 7}) b.Level(Axis::kX, r, 4) = 10;    // straight channel
  for (int r : {10, 11}) b.Level(Axis::kX, r, 0) = 10;     // offset -4
  b.Level(Axis::kY, 19, 8) = 10;                           // offset +4: no partner, ignored
  b.Run();

  const auto& e = b.engine;
  EXPECT_EQ(Shadows(e, Axis::kX), (std::vector<std::tuple<int, int, int>>{{570, 678, -216}, {300, 462, 0}}));
  EXPECT_EQ(e.Shadows(Axis::kX).GroupCount(), 2);
  ASSERT_EQ(e.StraightShadows(Axis::kX).Size(), 1);
  EXPECT_EQ(e.StraightShadows(Axis::kX)[0].start, 300);
  EXPECT_EQ(e.StraightShadows(Axis::kX)[0].end, 462);
  EXPECT_EQ(e.Shadows(Axis::kY).Size(), 0);
  EXPECT_EQ(e.StraightShadows(Axis::kY).Size(), 0);

  // Lit runs of the slanted channels only; a channel with offset o starts at the
  // first receiver whose partner exists (receiver 0 only for o >= 0).
  std::vector<std::tuple<int, int, int, int>> lit;
  const int end_x = 30 + 20 * 54;
  lit.emplace_back(30 + 4 * 54, 30 + 10 * 54, -216, 0);
  lit.emplace_back(30 + 12 * 54, end_x, -216, 0);
  for (int o : {-3, -2, -1, 1, 2, 3, 4})
    lit.emplace_back(30 + std::max(0, -o) * 54, 30 + std::min(20, 20 - o) * 54, o * 54, 0);
  for (int o : {-4, -3, -2, -1, 1, 2, 3, 4})
    lit.emplace_back(std::max(0, -o) * 54, std::min(20, 20 - o) * 54, o * 54, 1);
  EXPECT_EQ(Lits(e), lit);
  EXPECT_EQ(e.LitRuns().GroupCount(), 16);
}

TEST(AxisScanTest, OffsetRangesLimitTheChannels) {
  Bench b(20, 20, 9, 1);
  for (int i = 0; i < 9; ++i) b.Level(Axis::kX, 8, i) = b.Level(Axis::kY, 8, i) = 10;
  b.Run({-1, 1}, {1, -1});  // Y scan off
  EXPECT_EQ(b.engine.Shadows(Axis::kX).Size(), 3);
  EXPECT_EQ(b.engine.Shadows(Axis::kY).Size(), 0);

  // A Y axis without slanted readings scans only its straight channel.
  b.p.kY = 0;
  b.Run();
  EXPECT_EQ(Shadows(b.engine, Axis::kY), (std::vector<std::tuple<int, int, int>>{{432, 486, 0}}));
  for (const LitRun& l : b.engine.LitRuns()) EXPECT_EQ(l.axis, 0);
}

struct ThresholdCase {
  Axis axis;
  int nx, ny, k;
  int channel;   // index in the row
  int receiver;
  int percent;   // expected threshold in percent of reference 200
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
  *os << (c.axis == Axis::kX ? "X" : "Y") << " nx " << c.nx << " ny " << c.ny << " k " << c.k << " channel "
      << c.channel << " receiver " << c.receiver << " -> " << c.percent << "%";
}

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, LevelAtTheThresholdIsBlockedOneAboveIsLit) {
  const ThresholdCase& c = GetParam();
  const int threshold = 200 * c.percent / 100;
  for (int level : {threshold, threshold + 1}) {
    Bench b(c.nx, c.ny, c.k, 1);
    b.Level(c.axis, c.receiver, c.channel) = static_cast<uint8_t>(level);
    b.Run();
    EXPECT_EQ(b.engine.Shadows(c.axis).Size(), level == threshold ? 1 : 0)
        << "level " << level << " receiver " << c.receiver;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ThresholdTest,
    ::testing::Values(
        // Middle of the axis: 50 %.
        ThresholdCase{Axis::kX, 100, 400, 1, 0, 50, 50}, ThresholdCase{Axis::kX, 100, 400, 1, 0, 16, 50},
        ThresholdCase{Axis::kX, 100, 400, 1, 0, 84, 50},
        // Within 15 receivers of an end of the straight channel: 70 %, or 60 % when the
        // other axis has at least 700 receivers.
        ThresholdCase{Axis::kX, 100, 400, 1, 0, 15, 70}, ThresholdCase{Axis::kX, 100, 400, 1, 0, 85, 70},
        ThresholdCase{Axis::kX, 100, 800, 1, 0, 3, 60}, ThresholdCase{Axis::kY, 800, 100, 1, 0, 3, 60},
        ThresholdCase{Axis::kY, 400, 100, 1, 0, 3, 70}, ThresholdCase{Axis::kY, 699, 100, 1, 0, 99, 70},
        // A slanted channel keeps 50 % up to the ends.
        ThresholdCase{Axis::kX, 100, 400, 3, 2, 0, 50}, ThresholdCase{Axis::kY, 400, 100, 3, 0, 99, 50}));

TEST(AxisScanTest, DarkReceiverExtendsBothOpenRuns) {
  Bench b(20, 20, 3, 1);
  // Straight channel (index 1): blocked, blocked, dark, blocked -> one shadow.
  b.Level(Axis::kX, 3, 1) = b.Level(Axis::kX, 4, 1) = b.Level(Axis::kX, 6, 1) = 10;
  b.Ref(Axis::kX, 5, 1) = 20;
  // Offset +1 (index 2): lit, dark, lit -> one lit run; lit, dark, blocked -> the lit
  // run ends after the dark receiver.
  b.Ref(Axis::kX, 9, 2) = 20;
  b.Ref(Axis::kX, 14, 2) = 20;
  b.Level(Axis::kX, 15, 2) = 10;
  b.Run();
  EXPECT_EQ(Shadows(b.engine, Axis::kX),
            (std::vector<std::tuple<int, int, int>>{{162, 378, 0}, {810, 864, 54}}));
  std::vector<std::tuple<int, int, int, int>> x_lit;
  for (const auto& l : Lits(b.engine))
    if (std::get<3>(l) == 0) x_lit.push_back(l);
  // Offset -1 (index 0) runs whole; offset +1 splits at the blocked receiver 15.
  EXPECT_EQ(x_lit, (std::vector<std::tuple<int, int, int, int>>{
                       {54, 1080, -54, 0}, {0, 810, 54, 0}, {864, 19 * 54, 54, 0}}));
}

TEST(AxisScanTest, LearningWindowAndSlowAdaptation) {
  Bench b(20, 20, 9, 1);
  for (Axis axis : {Axis::kX, Axis::kY})
    for (int r = 0; r < 20; ++r)
      for (int i = 0; i < 9; ++i) b.Ref(axis, r, i) = 100;
  b.engine.SetFrameCounter(127);
  b.Run();  // frame 128
  EXPECT_EQ(b.Ref(Axis::kX, 5, 4), 100);
  b.Run();  // frame 129: blended
  EXPECT_EQ(b.Ref(Axis::kX, 5, 4), 120);
  EXPECT_EQ(b.Ref(Axis::kY, 7, 2), 120);
  EXPECT_EQ(b.Ref(Axis::kX, 0, 0), 100);  // offset -4 has no partner for receiver 0
  b.engine.SetFrameCounter(147);
  b.Run();  // frame 148: learning is over
  EXPECT_EQ(b.Ref(Axis::kX, 5, 4), 120);
}

TEST(AxisScanTest, AdaptationOnceInSixtyFramesAfterLoad) {
  Bench b(20, 20, 9, 1);
  // reference, level -> reference after the adapting frame
  const std::vector<std::tuple<int, int, int>> cases = {
      {100, 0, 99}, {29, 0, 29}, {30, 0, 29}, {100, 111, 101}, {100, 110, 100}, {100, 90, 100}, {100, 89, 99}};
  for (size_t c = 0; c < cases.size(); ++c) {
    b.Ref(Axis::kX, 2 + static_cast<int>(c), 4) = static_cast<uint8_t>(std::get<0>(cases[c]));
    b.Level(Axis::kX, 2 + static_cast<int>(c), 4) = static_cast<uint8_t>(std::get<1>(cases[c]));
  }
  for (int f = 1; f <= 60; ++f) b.Run();
  for (size_t c = 0; c < cases.size(); ++c) EXPECT_EQ(b.Ref(Axis::kX, 2 + static_cast<int>(c), 4), std::get<0>(cases[c]));
  b.Run();  // frame 61 after load adapts
  for (size_t c = 0; c < cases.size(); ++c)
    EXPECT_EQ(b.Ref(Axis::kX, 2 + static_cast<int>(c), 4), std::get<2>(cases[c])) << "case " << c;
  // Levels 0 over references 100, 29 and 30 on receivers 2-4: one shadow.
  ASSERT_EQ(b.engine.StraightShadows(Axis::kX).Size(), 1);
  EXPECT_EQ(b.engine.StraightShadows(Axis::kX)[0].start, 108);
  EXPECT_EQ(b.engine.StraightShadows(Axis::kX)[0].end, 270);
  b.Run();
  EXPECT_EQ(b.Ref(Axis::kX, 2, 4), 99);
}

TEST(AxisScanTest, FrameIntervalFromTheSequenceWord) {
  Bench b(20, 20, 1, 1);
  // sequence word -> dt in ms
  const std::vector<std::pair<uint16_t, double>> steps = {
      {1000, 16.0}, {2600, 16.0}, {3600, 10.0}, {3600, 10.0}, {65000, 614.0}, {100, 6.36}};
  for (const auto& [sequence, dt] : steps) {
    b.SetSequence(sequence);
    EXPECT_NEAR(b.Run(), dt, 1e-9) << "sequence " << sequence;
  }
  EXPECT_EQ(b.engine.PreviousSequence(), 100);
  // A per-panel reset keeps the previous sequence word.
  b.engine.Reset();
  b.SetSequence(200);
  EXPECT_NEAR(b.Run(), 1.0, 1e-9);
}

TEST(AxisScanTest, BlockedReadingsCountAfterFrame148) {
  Bench b(20, 20, 1, 1);
  for (int r = 2; r < 6; ++r) b.Level(Axis::kX, r, 0) = 10;
  b.engine.SetFrameCounter(147);
  b.Run();
  EXPECT_EQ(b.engine.BlockedCounter(), 0);
  b.Run();
  EXPECT_EQ(b.engine.BlockedCounter(), 4);
  b.Run();
  EXPECT_EQ(b.engine.BlockedCounter(), 4);  // cleared every frame
}

TEST(AxisScanTest, RestartScanRelearnsAndListsAtMostTenDarkRuns) {
  Bench b(30, 20, 3, 1);
  // Straight channel (index 1). Dark X receivers 0-2, then every other one from 5.
  for (int r : {0, 1, 2, 5, 7, 9, 11, 13, 15, 17, 19}) b.Ref(Axis::kX, r, 1) = 10;
  for (int r : {3, 6}) b.Ref(Axis::kY, r, 1) = 10;
  for (Axis axis : {Axis::kX, Axis::kY})
    for (int r = 0; r < b.N(axis); ++r) b.Level(axis, r, 1) = 0;
  b.Level(Axis::kX, 25, 1) = 200, b.Ref(Axis::kX, 25, 1) = 100;  // blended
  b.Level(Axis::kX, 26, 1) = 49, b.Ref(Axis::kX, 26, 1) = 100;   // below half: kept
  b.Level(Axis::kX, 27, 1) = 50, b.Ref(Axis::kX, 27, 1) = 100;   // half: blended
  b.engine.Configure(b.p);
  b.engine.RestartScan(b.frame.data(), b.reference.data());

  std::vector<std::pair<int, int>> runs;
  for (const auto& d : b.engine.DarkRuns()) runs.emplace_back(d.first, d.last);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{
                      {0, 2}, {5, 5}, {7, 7}, {9, 9}, {11, 11}, {13, 13}, {15, 15}, {17, 17}, {19, 19}, {33, 33}}));
  EXPECT_EQ(b.Ref(Axis::kX, 25, 1), 120);
  EXPECT_EQ(b.Ref(Axis::kX, 26, 1), 100);
  EXPECT_EQ(b.Ref(Axis::kX, 27, 1), 90);
}

}  // namespace
}  // namespace panelmath_axis_scan_test
