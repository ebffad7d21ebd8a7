#include "tracking/BCPointSmoother2.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_bc_point_smoother2_test {
namespace {

using namespace smoothing_test;

struct Case {
  const char* name;
  std::function<void(SmoothConfig&)> settings;
  const char* input;
  const char* expected;
  int point_class = 0;
  uint8_t status = 0xFF;
  int device_flag = 0;
  int rate_value = 0;
};

// Expected values from the curve formulas with the test settings (wait 3, step 0.5,
// 4 segments, still limit 10); an empty frame gives no row.
const Case kCases[] = {
    {"alternate tap splits into an up where the touch was and a down where it went",
     [](SmoothConfig& c) { c.check_alternate_tap = true; }, "D0 | M100 | M100",
     "D0 | M0 | M0 ; U0 ; D100"},
    {"a held-back down is released at the first move",
     [](SmoothConfig& c) {
       c.check_alternate_tap = true;
       c.use_partial_down = true;
     },
     "D0 | M10", " | D0 ; M1.25"},
    {"a held-back down that lifts without moving never shows",
     [](SmoothConfig& c) {
       c.check_alternate_tap = true;
       c.use_partial_down = true;
     },
     "D0 | U1", " | "},
    {"a still frame pads an empty queue to the rate value", nullptr, "D5,5 | M5,5",
     "D5,5 | M5,5 ; M5,5 ; M5,5", 0, 0xFF, 0, 3},
    {"a finger moving 2 stands still", [](SmoothConfig& c) { c.eraser_wait_distance = 1; },
     "D0 | M2", "D0 | M0"},
    // Eraser: 8 segments, spacing 0.3 (0.09 squared): of 2h^2 at h = 1/8 .. 7/8 only
    // h = 5/8 and 7/8 are far enough from the point taken before; half a queue of 3.
    {"an eraser moving 2 is drawn with the eraser spacing",
     [](SmoothConfig& c) { c.eraser_wait_distance = 1; }, "D0 | M2", "D0 | M0.390625", 4},
    {"a one-segment status gives only the curve's end", nullptr, "D0 | M10", "D0 | M5", 0, 0x10},
    {"device points are released whole", nullptr, "D0 | M10 | M20",
     "D0 | M1.25 ; M2.8125 ; M5 | M8.333333 ; M11.666667 ; M15", 0, 0xFF, 1},
    {"a fixed count gives that many points per move, the up at its raw position",
     [](SmoothConfig& c) { c.fixed_segment_count = 3; }, "D0 | M10 | M20 | U30",
     "D0 | M0.555556 ; M2.222222 ; M5 | M8.333333 ; M11.666667 ; M15 |"
     " M18.333333 ; M21.666667 ; M25 ; M30 ; U30"},
    {"a fixed count repeats a still touch", [](SmoothConfig& c) { c.fixed_segment_count = 3; },
     "D0 | M1", "D0 | M0 ; M0 ; M0"},
    // Still limit 2: the third small move is taken without drawing; the next move first
    // draws the catch-up curve to the midpoint of the midpoints (4), then on to 8.
    {"a long still phase catches up first", [](SmoothConfig& c) { c.max_immove_count = 2; },
     "D0 | M1 | M1 | M2 | M12", "D0 | M0 | M0 | M0 | M0.5 ; M1.125"},
};

TEST(BCPointSmoother2Test, Sequences) {
  for (const Case& c : kCases) {
    SmoothConfig config = TestConfig(5);
    if (c.settings) c.settings(config);
    BCPointSmoother2 smoother;
    smoother.Configure(config);
    smoother.SetFlag(c.device_flag);
    smoother.SetValue(c.rate_value);
    const std::vector<FramePointRows> expected = ParseFrames(c.expected);
    const std::vector<FramePointList> input = ParseInput(c.input);
    ASSERT_EQ(input.size(), expected.size()) << c.name;
    for (size_t f = 0; f < input.size(); ++f) {
      for (FramePoint p : input[f]) {
        p.point_class = c.point_class;
        if (p.kind == kTouchMove) p.device_flags = c.status;
        smoother.AddPoint(p);
      }
      FramePointRows rows;
      smoother.TakeOutput(rows);
      ExpectRows(rows, expected[f], std::string(c.name) + ", frame " + std::to_string(f));
    }
  }
}

TEST(BCPointSmoother2Test, RateValueIsBounded) {
  BCPointSmoother2 smoother;
  smoother.SetValue(1000);
  EXPECT_EQ(smoother.rate_value(), BCPointSmoother2::kMaxRateValue);
  smoother.SetValue(-4);
  EXPECT_EQ(smoother.rate_value(), 0);
  smoother.SetValue(3);
  EXPECT_EQ(smoother.rate_value(), 3);
}

}  // namespace
}  // namespace tracking_bc_point_smoother2_test
