// Value words into axis scan blocks.
#include <gtest/gtest.h>

#include "device/test/FrameDataTestSupport.h"

using frame_data_test::Describe;
using frame_data_test::RecordingScreen;

namespace {

uint32_t Word(int axis, int flag, int start, int end) {
  return static_cast<uint32_t>(axis) | static_cast<uint32_t>(flag) << 6 |
         static_cast<uint32_t>(start) << 8 | static_cast<uint32_t>(end) << 20;
}

void Feed(CUsbKVScreen& s, const std::vector<uint32_t>& words) {
  s.OnValueWords(words.data(), static_cast<int>(words.size() * 4));
}

}  // namespace

TEST(ValueWords, RunsOfTheMainAxes) {
  struct Case {
    const char* what;
    uint8_t x_reverse, y_reverse;
    uint32_t word;
    int axis;  // the block expected to hold the run, -1 for none
    int start, length, flag;
  };
  // One X and one Y axis over 100 x 60 LEDs, a newer frame, no double resolution.
  const Case cases[] = {
      {"plain X run", 0, 0, Word(0, 1, 10, 20), 0, 10, 10, 1},
      {"X reverse code 1, N = 100", 1, 0, Word(0, 2, 10, 20), 0, 80, 10, 2},
      {"X reverse code 3 on slope 0", 3, 0, Word(0, 0, 10, 20), 0, 80, 10, 0},
      {"X word with s > e is dropped", 0, 0, Word(0, 0, 20, 10), -1, 0, 0, 0},
      {"Y word with s > e has a negative length", 0, 0, Word(1, 0, 20, 10), 1, 20, -10, 0},
      {"Y reverse code 1, N = 60", 0, 1, Word(1, 0, 10, 15), 1, 45, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingScreen s;
    Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);
    s.MutableProperties().x_reverse = c.x_reverse;
    s.MutableProperties().y_reverse = c.y_reverse;
    Feed(s, {c.word});
    ASSERT_EQ(s.frames.size(), 1u);
    const auto& f = s.frames[0];
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0].kind, 0);
    EXPECT_EQ(f[1].kind, 1);
    for (int a = 0; a < 2; ++a) {
      if (a != c.axis) {
        EXPECT_EQ(f[a].run_count, 0) << "axis " << a;
        continue;
      }
      ASSERT_EQ(f[a].run_count, 1);
      EXPECT_EQ(f[a].runs[0].start, c.start);
      EXPECT_EQ(f[a].runs[0].length, c.length);
      EXPECT_EQ(f[a].runs[0].flag, c.flag);
    }
  }
}

TEST(ValueWords, RunsLongerThanTheAxisAllowsAreStoredExchanged) {
  RecordingScreen s;
  Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);
  const int max_x = s.AxisMaxRuns()[0];
  const int max_y = s.AxisMaxRuns()[1];
  // Exactly the maximum stays as it is; one more is exchanged.
  Feed(s, {Word(0, 0, 5, 5 + max_x), Word(1, 0, 5, 5 + max_y)});
  Feed(s, {Word(0, 0, 5, 6 + max_x), Word(1, 0, 5, 6 + max_y)});
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[0][0].runs[0].start, 5);
  EXPECT_EQ(s.frames[0][0].runs[0].length, max_x);
  EXPECT_EQ(s.frames[0][1].runs[0].length, max_y);
  const auto& f = s.frames[1];
  EXPECT_EQ(f[0].runs[0].start, 6 + max_x);
  EXPECT_EQ(f[0].runs[0].length, -1 - max_x);
  EXPECT_EQ(f[1].runs[0].start, 6 + max_y);
  EXPECT_EQ(f[1].runs[0].length, -1 - max_y);
}

TEST(ValueWords, ABlockHoldsAtMostSixtyFourRunsAndStartsEmptyEachFrame) {
  RecordingScreen s;
  Describe(s, 0x2220, 0x0007, 1, 1, 100, 60);
  std::vector<uint32_t> words(70, Word(0, 0, 1, 2));
  Feed(s, words);
  EXPECT_EQ(s.frames[0][0].run_count, 64);
  Feed(s, {Word(0, 0, 3, 4)});
  EXPECT_EQ(s.frames[1][0].run_count, 1);
  EXPECT_EQ(s.frames[1][0].runs[0].start, 3);
}

TEST(ValueWords, BlocksOfSeveralAxesGetKindsFromTheAxisTable) {
  RecordingScreen s;
  Describe(s, 0x2220, 0x0007, 3, 3, 185, 104);
  Feed(s, {Word(63, 0, 1, 2)});  // an axis the layout does not have
  ASSERT_EQ(s.frames.size(), 1u);
  const auto& f = s.frames[0];
  ASSERT_GE(f.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f[i].block_index, i);
    EXPECT_EQ(f[i].kind, s.AxisKinds()[i]);
    EXPECT_EQ(f[i].slope, s.AxisSlopes()[i]);
  }
}
