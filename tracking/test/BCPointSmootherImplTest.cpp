#include "tracking/BCPointSmootherImpl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_bc_point_smoother_impl_test {
namespace {

using namespace smoothing_test;

std::vector<FramePointRows> RunFrames(BCPointSmootherImpl& smoother, const std::string& input) {
  std::vector<FramePointRows> output;
  for (const FramePointList& frame : ParseInput(input)) {
    for (const FramePoint& p : frame) smoother.AddPoint(p);
    FramePointRows rows;
    smoother.TakeOutput(rows);
    output.push_back(rows);
  }
  return output;
}

void ExpectFrames(const std::vector<FramePointRows>& actual, const std::string& expected,
                  const std::string& name) {
  const std::vector<FramePointRows> frames = ParseFrames(expected);
  ASSERT_EQ(actual.size(), frames.size()) << name;
  for (size_t f = 0; f < frames.size(); ++f) {
    ExpectRows(actual[f], frames[f], name + ", frame " + std::to_string(f));
  }
}

TEST(BCPointSmootherImplTest, Sequences) {
  const struct {
    const char* name;
    double wait;
    const char* input;
    const char* expected;
  } cases[] = {
      // The second down is dropped; the touch still gives its point in that frame.
      {"down twice", 3, "D0 | D50", "D0 | M0"},
      // Moves of 2 (wait 3) are taken only after more than five still frames: the up then
      // closes a three-point curve 4h - 2h^2 (span 2, 4 points) at 2, instead of lifting
      // halfway at 1.
      {"six short moves", 3, "D0 | M2 | M2 | M2 | M2 | M2 | M2 | U2",
       "D0 | M0 | M0 | M0 | M0 | M0 | M0 | U1"},
      {"seven short moves", 3, "D0 | M2 | M2 | M2 | M2 | M2 | M2 | M2 | U2",
       "D0 | M0 | M0 | M0 | M0 | M0 | M0 | M0 | M0.72 ; M1.28 ; M1.68 ; M2 ; U2"},
      // A new touch in a frame whose count is 3 (span 1.5 / 0.5): its down in the first
      // row, three moves at the same place after it.
      {"new touch in a curve frame", 0.5, "D0#1 | M1#1 | M2#1 D10#2",
       "D0#1 | M0.5#1 | M0.75#1 D10#2 ; M1#1 M10#2 ; M1.25#1 M10#2 ; M1.5#1 M10#2"},
      // Moves and ups of touches that never came down give nothing.
      {"no down", 3, "M5 | U5", " | "},
  };
  for (const auto& c : cases) {
    SmoothConfig config = TestConfig(6);
    config.wait_distance = c.wait;
    BCPointSmootherImpl smoother;
    smoother.Configure(config);
    ExpectFrames(RunFrames(smoother, c.input), c.expected, c.name);
  }
}

TEST(BCPointSmootherImplTest, CurveCountFollowsTheLongestPath) {
  const struct {
    double span;
    double segment_length;
    int32_t max_count;
    int32_t expected;
  } cases[] = {
      {4.0, 0.5, 5, 5},   // 8 cut to 5
      {4.0, 0.5, 0, 8},   // no cut
      {1.2, 0.5, 5, 2},   // truncated
      {0.0, 0.5, 5, 0},   // no touch with three points
      {4.0, 0.0, 5, 0},   // no segment length
      {4.0, -1.0, 5, 0},  // negative segment length
      {1e12, 0.5, 0, BCPointSmootherImpl::kMaxCurveCount},
  };
  for (const auto& c : cases) {
    SmoothConfig config;
    config.curve_segment_length = c.segment_length;
    config.max_segment_count = c.max_count;
    BCPointSmootherImpl smoother;
    smoother.Configure(config);
    EXPECT_EQ(smoother.CountFor(c.span), c.expected)
        << c.span << " / " << c.segment_length << " max " << c.max_count;
  }
}

// Two points of one touch in a frame never grow its list beyond three points.
TEST(BCPointSmootherImplTest, RepeatedPointsOfATouchStayBounded) {
  SmoothConfig config = TestConfig(6);
  BCPointSmootherImpl smoother;
  smoother.Configure(config);
  smoother.AddPoint(Point(1, kTouchDown, 0));
  FramePointRows rows;
  smoother.TakeOutput(rows);
  for (int frame = 0; frame < 50; ++frame) {
    for (int i = 0; i < 4; ++i) smoother.AddPoint(Point(1, kTouchMove, 10.0f * (frame * 4 + i)));
    rows.clear();
    smoother.TakeOutput(rows);
    ASSERT_FALSE(rows.empty());
    for (const FramePointList& row : rows) ASSERT_EQ(row.size(), 1u);  // once per frame
  }
  smoother.AddPoint(Point(1, kTouchUp, 2000));
  rows.clear();
  smoother.TakeOutput(rows);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().back().kind, kTouchUp);
}

}  // namespace
}  // namespace tracking_bc_point_smoother_impl_test
