#include "tracking/WidthHeightSmoother.h"

#include <gtest/gtest.h>

#include <vector>

#include "records/TouchEventRecords.h"

namespace tracking_width_height_smoother_test {
namespace {

struct Case {
  const char* name;
  int32_t average_count;
  std::vector<float> widths;    // the down's, then one per move
  std::vector<float> expected;  // what each point carries afterwards
};

// Feeds the widths of one touch (heights mirror them, doubled) and returns the widths
// as the smoother lets them out.
std::vector<float> Feed(WidthHeightSmoother& smoother, const std::vector<float>& widths) {
  std::vector<float> out;
  for (size_t i = 0; i < widths.size(); ++i) {
    float w = widths[i];
    float h = widths[i] * 2;
    smoother.Update(9, i == 0 ? kTouchDown : kTouchMove, w, h);
    EXPECT_FLOAT_EQ(h, w * 2) << "height follows its own window";
    out.push_back(w);
  }
  return out;
}

TEST(WidthHeightSmootherTest, TrimmedMeanOfTheWindow) {
  const Case cases[] = {
      {"first two pass", 20, {10, 30}, {10, 30}},
      {"third is the middle one", 20, {10, 30, 20}, {10, 30, 20}},
      {"mean without one low and one high", 20, {10, 30, 20, 40, 12}, {10, 30, 20, 25, 62.0f / 3}},
      {"full window slides", 3, {10, 30, 20, 40}, {10, 30, 20, 30}},
      {"window of two never divides by zero", 2, {10, 30, 20, 40}, {10, 30, 20, 40}},
      {"window of one", 1, {10, 30, 20}, {10, 30, 20}},
      {"configured zero keeps the default", 0, {10, 30, 20, 40}, {10, 30, 20, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidthHeightSmoother smoother;
    smoother.AssignSettings(true, c.average_count);
    const std::vector<float> out = Feed(smoother, c.widths);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "sample " << i;
  }
}

TEST(WidthHeightSmootherTest, WindowsLiveFromDownToUp) {
  WidthHeightSmoother smoother;
  smoother.AssignSettings(true, 20);
  Feed(smoother, {10, 30, 20});
  float w = 50, h = 50;
  smoother.Update(9, kTouchUp, w, h);
  EXPECT_EQ(w, 50);
  EXPECT_FALSE(smoother.HasWindows(9));
  // A new touch under the same id starts afresh; a move without a down is left alone.
  EXPECT_EQ(Feed(smoother, {40, 10, 20}), (std::vector<float>{40, 10, 20}));
  w = 7;
  smoother.Update(200, kTouchMove, w, h);
  EXPECT_EQ(w, 7);
  EXPECT_FALSE(smoother.HasWindows(200));
}

TEST(WidthHeightSmootherTest, SwitchedOffKeepsSizesAndNoWindows) {
  WidthHeightSmoother smoother;
  smoother.AssignSettings(false, 3);
  EXPECT_EQ(Feed(smoother, {10, 30, 20, 40}), (std::vector<float>{10, 30, 20, 40}));
  EXPECT_FALSE(smoother.HasWindows(9));
}

}  // namespace
}  // namespace tracking_width_height_smoother_test
