#include "tracking/PointSmoothingStage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_point_smoothing_stage_test {
namespace {

using namespace smoothing_test;

std::vector<FramePointRows> RunFrames(PointSmoothingStage& stage, const std::string& input) {
  std::vector<FramePointRows> output;
  for (const FramePointList& frame : ParseInput(input)) {
    for (const FramePoint& p : frame) stage.AddPoint(p);
    FramePointRows rows;
    stage.TakeFrame(rows);
    output.push_back(rows);
  }
  return output;
}

struct SequenceCase {
  int32_t mode;
  const char* name;
  const char* input;
  const char* expected;
};

// Expected values worked out by hand from the fitters' and smoothers' formulas with the
// test settings (sawtooth 4, so each path segment is one sample; curves of at most 4
// segments, wait distance 3). Every frame's rows are listed, ';' between rows.
const SequenceCase kSequences[] = {
    // none: the current position at once; a lift repeats it as a move before the up.
    {1, "stroke", "D0 | M10 | M20 | U30", "D0 | M10 | M20 | M30 ; M30 ; U30"},
    {1, "turn-back", "D0 | M10 | M0 | U0", "D0 | M10 | M0 | M0 ; M0 ; U0"},
    {1, "tap", "D5,5 | U6,5", "D5,5 | M6,5 ; M6,5 ; U6,5"},
    // more_smooth: the midpoint of the last two raw positions (steps of 10 are neither
    // above the upper distance nor straight above the lower one); the lift is fitted
    // like a move, then flushed to the raw position.
    {2, "stroke", "D0 | M10 | M20 | U30", "D0 | M5 | M15 | M25 ; M30 ; U30"},
    {2, "turn-back", "D0 | M10 | M0 | U0", "D0 | M5 | M5 | M0 ; M0 ; U0"},
    {2, "tap", "D5,5 | U6,5", "D5,5 | M5.5,5 ; M6,5 ; U6,5"},
    // less_latency: the output is control point 2 of each new history point.
    {3, "stroke", "D0 | M10 | M20 | U30", "D0 | M2.5 | M10.78125 | M20.1953125 ; M30 ; U30"},
    {3, "turn-back", "D0 | M10 | M0 | U0", "D0 | M2.5 | M4.53125 | M1.7578125 ; M0 ; U0"},
    {3, "tap", "D5,5 | U6,5", "D5,5 | M5.25,5 ; M6,5 ; U6,5"},
    {3, "jump", "D0 | M200", "D0 | M200"},
    // most_smooth: the same midpoints (larger pass distances); with history lead 0 the
    // lift re-runs the fitter once for the raw point still ahead.
    {4, "stroke", "D0 | M10 | M20 | U30", "D0 | M5 | M15 | M30 ; M30 ; M30 ; U30"},
    {4, "turn-back", "D0 | M10 | M20 | M8 | U8", "D0 | M5 | M15 | M14 | M8 ; M8 ; M8 ; U8"},
    {4, "tap", "D5,5 | U6,5", "D5,5 | M5.5,5 ; M6,5 ; U6,5"},
    // balanced: curves from midpoint to midpoint, released half, then three quarters,
    // then all of the queue; the up lands where the touch was last drawn.
    {5, "stroke", "D0 | M10 | M20 | U30",
     "D0 | M1.25 | M2.8125 ; M5 ; M8.333333 | M11.666667 ; M15 ; M25 ; U25"},
    {5, "turn-back", "D0 | M10 | M0 | U0",
     "D0 | M1.25 | M2.8125 ; M5 ; M6.875 ; M7.5 | M6.875 ; M5 ; U5"},
    {5, "tap", "D5,5 | U6,5", "D5,5 | M5,5 ; U5,5"},
    // balanced_simple: half steps, then 4 curve points per frame (span 15 / 0.5, cut
    // to 4); the up at the midpoint of the last two points.
    {6, "stroke", "D0 | M10 | M20 | U30",
     "D0 | M5 | M7 ; M9 ; M11 ; M13 ; M15 | M17 ; M19 ; M21 ; M25 ; U25"},
    {6, "turn-back", "D0 | M10 | M0 | U0",
     "D0 | M5 | M6.6 ; M7.4 ; M7.4 ; M6.6 ; M5 | M3.2 ; M1.8 ; M0.8 ; M0 ; U0"},
    {6, "tap", "D5,5 | U6,5", "D5,5 | U5.5,5"},
};

TEST(PointSmoothingStageTest, EveryModeGivesTheSequencesItsFormulasDefine) {
  for (const SequenceCase& c : kSequences) {
    PointSmoothingStage stage;
    stage.Configure(TestConfig(c.mode));
    ASSERT_EQ(stage.mode(), c.mode);
    const std::vector<FramePointRows> actual = RunFrames(stage, c.input);
    const std::vector<FramePointRows> expected = ParseFrames(c.expected);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t f = 0; f < actual.size(); ++f) {
      ExpectRows(actual[f], expected[f],
                 "mode " + std::to_string(c.mode) + " " + c.name + ", frame " + std::to_string(f));
    }
  }
}

// Device-computed points in the sawtooth modes: quadratic curves through the midpoints of
// consecutive points (straight on: 4 segments at the first turn-free step after a
// start, one less after a sharp one); pens flush the history first; the alternate-tap
// check holds a jump and then splits it into an up and a down.
TEST(PointSmoothingStageTest, DevicePointsAreDrawnAsCurves) {
  const struct {
    const char* name;
    bool alternate_tap;
    int32_t point_class;
    const char* input;
    const char* expected;
  } cases[] = {
      {"stroke", false, 0, "D0 | M10 | M20 | U30",
       "D0 | M0 ; M0 | M0.625 ; M2.5 ; M5.625 ; M10 | M16.111111 ; M21.111111 ; M25 ; M30 ; U30"},
      {"pen", false, 2, "D0 | M10 | M20", "D0 | M0 ; M2.5 ; M6.25 | M15"},
      {"alternate tap", true, 0, "D0 | M100 | M100 | M100", "D0 | M0 | M0 ; U0 ; D100 | M100 ; M100 ; M100"},
  };
  for (const auto& c : cases) {
    PointSmoothingStage stage;
    SmoothConfig config = TestConfig(2);
    config.check_alternate_tap = c.alternate_tap;
    stage.Configure(config);
    stage.SetDevicePointFlag(true);
    const std::vector<FramePointList> input = ParseInput(c.input);
    const std::vector<FramePointRows> expected = ParseFrames(c.expected);
    ASSERT_EQ(input.size(), expected.size());
    for (size_t f = 0; f < input.size(); ++f) {
      for (FramePoint p : input[f]) {
        p.point_class = c.point_class;
        stage.AddPoint(p);
      }
      FramePointRows rows;
      stage.TakeFrame(rows);
      ExpectRows(rows, expected[f], std::string(c.name) + ", frame " + std::to_string(f));
    }
  }
}

// Branches the sequence table does not reach, worked by hand with the test settings
// (mode 2 and 3: history lead 1, sawtooth 4, fitting distances 50 and 100).
// - A lift near the newest history point (ignore_move_on_up): the output after M10 is
//   5 with newest history point 10, so the squared distance is 25: at most 5^2 the up
//   is queued where the output is; at 4.9^2 the lift is fitted as usual (the midpoint
//   10.5), then flushed to the raw position.
// - Mode 3, a move of 60 (above the lower distance): in a straight line with the last
//   two history points (2.5 and 10) it is a jump and passes at once; turned off the
//   line it is smoothed to control point 2 of the new path: V 2.5, A (23.125, 10) after
//   relaxing, B (70, 40): C0 (12.8125, 5), C2 A, C4 (46.5625, 25) give
//   C2 = A + ((C0 + C4) / 2 - A) / 2 = (26.40625, 12.5).
TEST(PointSmoothingStageTest, NearUpAndStraightMoveBranches) {
  const struct {
    const char* name;
    int32_t mode;
    bool ignore_move_on_up;
    double max_distance_of_ignored_up;
    const char* input;
    const char* expected;
  } cases[] = {
      {"near up, at the limit", 2, true, 5, "D0 | M10 | U11", "D0 | M5 | M5 ; U5"},
      {"up just too far", 2, true, 4.9, "D0 | M10 | U11", "D0 | M5 | M10.5 ; M11 ; U11"},
      {"near up unasked", 2, false, 5, "D0 | M10 | U11", "D0 | M5 | M10.5 ; M11 ; U11"},
      {"straight move is a jump", 3, false, 0, "D0 | M10 | M70", "D0 | M2.5 | M70"},
      {"turned move is smoothed", 3, false, 0, "D0 | M10 | M70,40", "D0 | M2.5 | M26.40625,12.5"},
  };
  for (const auto& c : cases) {
    PointSmoothingStage stage;
    SmoothConfig config = TestConfig(c.mode);
    config.ignore_move_on_up = c.ignore_move_on_up;
    config.max_distance_of_ignored_up = c.max_distance_of_ignored_up;
    stage.Configure(config);
    const std::vector<FramePointRows> actual = RunFrames(stage, c.input);
    const std::vector<FramePointRows> expected = ParseFrames(c.expected);
    ASSERT_EQ(actual.size(), expected.size()) << c.name;
    for (size_t f = 0; f < actual.size(); ++f) {
      ExpectRows(actual[f], expected[f], std::string(c.name) + ", frame " + std::to_string(f));
    }
  }
}

// A touch that was drawn from device points and then goes on without them (the flag
// cleared mid-stroke) first flushes what its history still holds, then starts afresh
// from there.
// - stroke: after the device move M10 the history is 10 alone and the output 0; the
//   flush shows 0 and queues M20; the next move of 1 is smoothed from 20: 20.5.
// - alternate tap: the jump to 100 was held in the history (0, 100); the flush queues
//   that history point, then the move itself.
TEST(PointSmoothingStageTest, LeavingDevicePointsFlushesTheHistory) {
  const struct {
    const char* name;
    bool alternate_tap;
    const char* device_input;
    const char* device_expected;
    const char* input;
    const char* expected;
  } cases[] = {
      {"stroke", false, "D0 | M10", "D0 | M0 ; M0", "M20 | M21", "M10 ; M20 | M20.5"},
      {"alternate tap", true, "D0 | M100", "D0 | M0", "M100 | M100", "M0 ; M100 ; M100 | M100"},
  };
  for (const auto& c : cases) {
    PointSmoothingStage stage;
    SmoothConfig config = TestConfig(2);
    config.check_alternate_tap = c.alternate_tap;
    stage.Configure(config);
    const std::string input = std::string(c.device_input) + " | " + c.input;
    const std::vector<FramePointList> frames = ParseInput(input);
    const std::vector<FramePointRows> expected =
        ParseFrames(std::string(c.device_expected) + " | " + c.expected);
    const size_t device_frames = ParseFrames(c.device_input).size();
    ASSERT_EQ(frames.size(), expected.size()) << c.name;
    for (size_t f = 0; f < frames.size(); ++f) {
      stage.SetDevicePointFlag(f < device_frames);
      for (const FramePoint& p : frames[f]) stage.AddPoint(p);
      FramePointRows rows;
      stage.TakeFrame(rows);
      ExpectRows(rows, expected[f], std::string(c.name) + ", frame " + std::to_string(f));
    }
  }
}

// Test settings: sawtooth 4, fitting distances 50 and 100, straightness within 0.1 rad.
// A touch that steps back and forth by 2 comes out still at the middle; a step of 58
// that turns back is smoothed (midpoint 30), the next step of 60 in line with it is
// above the lower distance and passes, as does a step above the upper distance; a
// touch that stops is shown where it is at once (midpoint of two equal points).
TEST(PointSmoothingStageTest, SawtoothIsTakenOutAndRealMovesPass) {
  PointSmoothingStage stage;
  stage.Configure(TestConfig(2));
  const std::vector<FramePointRows> out =
      RunFrames(stage, "D0 | M2 | M0 | M2 | M0 | M60 | M120 | M120 | M121 | M120 | M300");
  const std::vector<FramePointRows> expected =
      ParseFrames("D0 | M1 | M1 | M1 | M1 | M30 | M120 | M120 | M120.5 | M120.5 | M300");
  ASSERT_EQ(out.size(), expected.size());
  for (size_t f = 0; f < out.size(); ++f) ExpectRows(out[f], expected[f], "frame " + std::to_string(f));
}

// A touch held direct stays in every extra row (as a move at its position) while
// others catch up; a touch that has lifted is left out of the rows after its up (#3
// lifts near its output: one up where it was shown; #2 flushes over three rows).
TEST(PointSmoothingStageTest, ExtraRowsCarryDirectTouchesAndDropLiftedOnes) {
  PointSmoothingStage stage;
  SmoothConfig config = TestConfig(4);
  config.ignore_move_on_up = true;
  config.max_distance_of_ignored_up = 1;
  stage.Configure(config);
  const std::vector<FramePointRows> out =
      RunFrames(stage,
          "D50,50#1 D0#2 D100,100#3 | M50,50#1 M10#2 M100,100#3 | M50,50#1 M20#2 M100,100#3 |"
          " M50,50#1 U30#2 U101,100#3");
  ExpectRows(out[3],
             ParseRows("M50,50#1 M30#2 M100,100#3 ;"
                       " M30#2 U100,100#3 M50,50#1 ; M30#2 M50,50#1 ; U30#2 M50,50#1"),
             "lift frame");
}

TEST(PointSmoothingStageTest, ConfigureKeepsFittingSettingsWithoutASawtooth) {
  PointSmoothingStage stage;
  stage.Configure(TestConfig(2));
  SmoothConfig next = TestConfig(3);
  next.distance_of_sawtooth = 0;
  next.distance_for_fitting_upper = 7;
  next.wait_distance = 6;
  stage.Configure(next);
  EXPECT_EQ(stage.config().distance_of_sawtooth, 4);
  EXPECT_EQ(stage.effective_upper(), 100);
  EXPECT_EQ(stage.samples_per_segment(), 1);
  EXPECT_EQ(stage.mode(), 3);  // the mode is still applied
  EXPECT_DOUBLE_EQ(stage.smoothers().smoother2().settings().wait_squared, 36.0);
}

TEST(PointSmoothingStageTest, ShortSawtoothIsStretchedAndModesSetTheFactors) {
  PointSmoothingStage stage;
  SmoothConfig c = TestConfig(0);
  c.distance_of_sawtooth = 2;
  c.distance_for_fitting_upper = 9;
  c.distance_for_fitting_lower = 3;
  stage.Configure(c);
  EXPECT_EQ(stage.config().distance_of_sawtooth, 4);
  EXPECT_EQ(stage.effective_upper(), 18);
  EXPECT_EQ(stage.samples_per_segment(), 1);

  c.algorithm = 2;
  stage.Configure(c);
  EXPECT_EQ(stage.effective_upper(), 9);
  EXPECT_EQ(stage.history_lead(), 1);

  stage.SetMode(4);  // ratio 10
  EXPECT_EQ(stage.effective_upper(), 90);
  EXPECT_EQ(stage.effective_lower(), 30);
  EXPECT_EQ(stage.history_lead(), 0);

  c.fitting_ratio_for_most_smooth = 0;  // becomes 2
  c.algorithm = 4;
  stage.Configure(c);
  EXPECT_EQ(stage.effective_upper(), 18);
  EXPECT_EQ(stage.config().fitting_ratio_for_most_smooth, 2);

  for (const int32_t mode : {0, 7, -1}) {
    stage.SetMode(mode);
    EXPECT_EQ(stage.mode(), 4);
    EXPECT_EQ(stage.effective_upper(), 18);
  }
  stage.SetMode(5);
  EXPECT_TRUE(stage.external());
  stage.SetMode(1);
  EXPECT_FALSE(stage.external());
}

// New settings while a touch is down keep its raw history: the touch goes on smoothly.
TEST(PointSmoothingStageTest, ReconfiguringMidStrokeKeepsTheTouchInPlace) {
  PointSmoothingStage stage;
  stage.Configure(TestConfig(2));
  const std::vector<FramePointList> input = ParseInput("D0 | M10 | M20 | M21");
  FramePointRows rows;
  for (size_t f = 0; f < 3; ++f) {
    for (const FramePoint& p : input[f]) stage.AddPoint(p);
    rows.clear();
    stage.TakeFrame(rows);
  }
  ExpectRows(rows, ParseRows("M15"), "before");
  stage.Configure(TestConfig(2));
  stage.AddPoint(input[3][0]);
  rows.clear();
  stage.TakeFrame(rows);
  ExpectRows(rows, ParseRows("M20.5"), "after");
}

TEST(PointSmoothingStageTest, OutsizedSettingsAreBounded) {
  PointSmoothingStage stage;
  SmoothConfig c = TestConfig(2);
  c.distance_of_sawtooth = -8;
  stage.Configure(c);
  EXPECT_EQ(stage.config().distance_of_sawtooth, 4);
  EXPECT_EQ(stage.effective_upper(), 100);
  c.distance_of_sawtooth = 2000000000;
  stage.Configure(c);
  EXPECT_EQ(stage.config().distance_of_sawtooth, PointSmoothingStage::kMaxSawtoothDistance);
  RunFrames(stage, "D0 | M10 | M20 | M30 | U40");  // the path is used without reading beyond it

  // Segment counts from the settings never make a frame longer than one bounded curve.
  for (const int32_t mode : {2, 5, 6}) {
    for (const bool fixed : {false, true}) {
      SmoothConfig huge = TestConfig(mode);
      huge.max_segment_count = 2000000000;
      huge.eraser_segment_count = 2000000000;
      huge.curve_segment_length = 1e-9;
      if (fixed) huge.fixed_segment_count = 2000000000;
      PointSmoothingStage big;
      big.Configure(huge);
      big.SetDevicePointFlag(true);
      for (const FramePointRows& rows : RunFrames(big, "D0 | M1000 | M2000 | M3000 | U4000")) {
        EXPECT_LE(rows.size(), static_cast<size_t>(3 * kMaxCurveSegments)) << "mode " << mode;
      }
    }
  }
}

// Ids outside 0..127 reach no per-touch table in any mode; the stage logs and goes on.
TEST(PointSmoothingStageTest, IdsOutsideTheTablesAreDropped) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kavrel-smooth-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  ErrorLogImpl::Instance().StartLog(folder.string(), "smooth.log");
  for (const int32_t mode : {1, 2, 3, 4, 5, 6}) {
    PointSmoothingStage stage;
    stage.Configure(TestConfig(mode));
    for (const int32_t id : {128, -1, 100000, -100000}) {
      for (const int32_t kind : {kTouchDown, kTouchMove, kTouchUp}) {
        stage.AddPoint(Point(id, kind, 10, 10));
      }
    }
    FramePointRows rows;
    stage.TakeFrame(rows);
    EXPECT_TRUE(rows.empty()) << "mode " << mode;
  }
  ErrorLogImpl::Instance().StopLog();
  std::ifstream in(folder / "log" / "smooth.log");
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove_all(folder);
  EXPECT_NE(text.str().find(" *** find a point with id >= 128, return the point (0,0)\n"),
            std::string::npos);
  EXPECT_NE(text.str().find(" *** find a point with id -1 >= 128, return the point (0,0)\n"),
            std::string::npos);
}

// A touch whose down the stage never saw (the mode changed while it was down) is still
// reported under its own id.
TEST(PointSmoothingStageTest, ATouchWithoutADownKeepsItsId) {
  for (const int32_t mode : {1, 2, 3, 4, 5, 6}) {
    PointSmoothingStage stage;
    stage.Configure(TestConfig(mode));
    for (const char* frame : {"M10#7", "M20#7", "U30#7"}) {
      const std::vector<FramePointList> input = ParseInput(frame);
      for (const FramePoint& p : input[0]) stage.AddPoint(p);
      FramePointRows rows;
      stage.TakeFrame(rows);
      for (const FramePointList& row : rows) {
        for (const FramePoint& p : row) EXPECT_EQ(p.id, 7) << "mode " << mode << " " << frame;
      }
    }
  }
}

// A still touch steps 200 units and stays: the frame (after the step's) in which the
// output first covers half the step. Modes 1, 2 and 3 (a jump above the upper fitting
// distance) show it at once, mode 4 (larger distances) at the midpoint, also at once;
// mode 5 releases half of the curve and half of the rest; mode 6 half-steps.
TEST(PointSmoothingStageTest, AStepReachesTheOutputWithinEachModesLatency) {
  const struct {
    int32_t mode;
    int32_t frames;
  } cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 2}, {6, 0}};
  for (const auto& c : cases) {
    PointSmoothingStage stage;
    stage.Configure(TestConfig(c.mode));
    std::string input = "D0 | M0 | M0";
    for (int i = 0; i < 14; ++i) input += " | M200";
    const std::vector<FramePointRows> out = RunFrames(stage, input);
    int32_t reached = -1;
    for (size_t f = 3; f < out.size() && reached < 0; ++f) {
      for (const FramePointList& row : out[f]) {
        if (!row.empty() && row.back().x >= 100) reached = static_cast<int32_t>(f) - 3;
      }
    }
    EXPECT_EQ(reached, c.frames) << "mode " << c.mode;
  }
}

// A still touch with one unit of noise on each axis: every smoothing mode moves the
// output less than the input moved; "none" passes the noise through.
TEST(PointSmoothingStageTest, NoiseOnAStillTouchComesOutStiller) {
  const int noise[] = {1, -1, 0, 1, 1, -1, 0, -1, 1, 0, -1, 1, -1, -1, 0, 1, 0, 1, -1, 0};
  auto path_length = [](const std::vector<FramePoint>& points) {
    double length = 0;
    for (size_t i = 1; i < points.size(); ++i) {
      length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    }
    return length;
  };
  for (const int32_t mode : {1, 2, 3, 4, 5, 6}) {
    PointSmoothingStage stage;
    stage.Configure(TestConfig(mode));
    std::vector<FramePoint> in_points;
    std::vector<FramePoint> out_points;
    FramePoint p = Point(1, kTouchDown, 100, 100);
    for (int frame = 0; frame < 60; ++frame) {
      const float x = 100.0f + static_cast<float>(noise[frame % 20]);
      const float y = 100.0f + static_cast<float>(noise[(frame + 7) % 20]);
      p.kind = frame == 0 ? kTouchDown : kTouchMove;
      p.delta_x = x - p.x;
      p.delta_y = y - p.y;
      p.x = x;
      p.y = y;
      stage.AddPoint(p);
      FramePointRows rows;
      stage.TakeFrame(rows);
      if (frame < 10) continue;  // past the start
      in_points.push_back(p);
      for (const FramePointList& row : rows) out_points.insert(out_points.end(), row.begin(), row.end());
    }
    if (mode == 1) {
      EXPECT_DOUBLE_EQ(path_length(out_points), path_length(in_points));
    } else {
      EXPECT_LT(path_length(out_points), 0.5 * path_length(in_points)) << "mode " << mode;
    }
  }
}

// TakeFrameInto reuses one set of rows frame after frame (starting with stale rows):
// in every mode its first n rows are the rows TakeFrame gives a twin stage, on random
// strokes of up to four touches with jumps, lifts and extra rows.
TEST(PointSmoothingStageTest, TakeFrameIntoReusedRowsGivesTheRowsOfTakeFrame) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> step(-30.0f, 30.0f);
  std::uniform_int_distribution<int> roll(0, 19);
  for (const int32_t mode : {1, 2, 3, 4, 5, 6}) {
    for (const bool device_points : {false, true}) {
      PointSmoothingStage stage;
      PointSmoothingStage twin;
      stage.Configure(TestConfig(mode));
      twin.Configure(TestConfig(mode));
      stage.SetDevicePointFlag(device_points);
      twin.SetDevicePointFlag(device_points);
      FramePointRows reused = ParseRows("M7#7 M8#8 ; M9#9 ; U1#1");
      std::array<FramePoint, 5> touches{};
      std::array<bool, 5> down{};
      for (int frame = 0; frame < 200; ++frame) {
        for (int32_t id = 1; id < 5; ++id) {
          FramePoint& p = touches[static_cast<size_t>(id)];
          const int r = roll(random);
          if (!down[static_cast<size_t>(id)]) {
            if (r < 6) continue;
            p = Point(id, kTouchDown, 500.0f + step(random), 500.0f + step(random));
            down[static_cast<size_t>(id)] = true;
          } else {
            const float jump = r == 0 ? 300.0f : 1.0f;
            p.kind = r == 1 ? kTouchUp : kTouchMove;
            p.x += jump * step(random) / 10.0f;
            p.y += step(random) / 10.0f;
            if (p.kind == kTouchUp) down[static_cast<size_t>(id)] = false;
          }
          stage.AddPoint(p);
          twin.AddPoint(p);
        }
        FramePointRows expected;
        twin.TakeFrame(expected);
        const size_t n = stage.TakeFrameInto(reused);
        ASSERT_LE(n, reused.size());
        ExpectRows(FramePointRows(reused.begin(), reused.begin() + static_cast<std::ptrdiff_t>(n)),
                   expected,
                   "mode " + std::to_string(mode) + ", frame " + std::to_string(frame), 0.0);
      }
    }
  }
}

}  // namespace
}  // namespace tracking_point_smoothing_stage_test
