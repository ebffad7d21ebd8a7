// Value words into axis scan blocks.
#include <gtest/gtest.h>

#include <random>

#include "device/screen/RunPlacement.h"

#include "device/test/FrameDataTestSupport.h"

namespace device_value_words_test {
using frame_data_test::Describe;
using frame_data_test::RecordingScreen;
}  // namespace device_value_words_test

namespace device_value_words_test {
namespace {

uint32_t Word(int axis, int flag, int start, int end) {
  return static_cast<uint32_t>(axis) | static_cast<uint32_t>(flag) << 6 |
         static_cast<uint32_t>(start) << 8 | static_cast<uint32_t>(end) << 20;
}

void Feed(CUsbKVScreen& s, const std::vector<uint32_t>& words) {
  s.OnValueWords(words.data(), static_cast<int>(words.size() * 4));
}

}  // namespace
}  // namespace device_value_words_test

namespace device_value_words_test {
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
  // One axis a side is the middle axis: its longest run is (N - 0) x R / N - 1 = R - 1,
  // plus 1 on a newer frame (type 0x22): 100 on X (R = N = 100), 60 on Y.
  const int max_x = 100;
  const int max_y = 60;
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

// The per-axis form of the run start against the rule case by case: every reverse
// code on old and newer frames, slopes of either sign (the old form divides k x R by
// N, rounding towards zero), sides with no LEDs, and runs given either way round.
TEST(ValueWords, RunPlacementGivesTheStartOfTheRuleForEveryCode) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> leds(0, 300), slope(-40, 40), position(0, 0xFFF);
  for (int i = 0; i < 20000; ++i) {
    const int reverse = i % 5;  // 4 is not a code: it places like 0
    const bool newer = (i / 5) % 2 == 0;
    const int n = i % 97 == 0 ? 0 : leds(random);
    const int r = leds(random) * 2;
    const int k = slope(random);
    const int s = position(random), e = position(random);
    const device::RunPlacement place = device::RunPlacement::Make(reverse, n, r, k, newer);
    ASSERT_EQ(place.Start(s, e), device::RunStartOf(reverse, n, r, k, s, e, newer))
        << "code " << reverse << (newer ? " newer" : " old") << " n " << n << " r " << r
        << " k " << k << " s " << s << " e " << e;
  }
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
  s.MutableProperties().x_offset = 2;
  s.MutableProperties().y_offset = 3;
  s.MutableProperties().x_reverse = 1;  // negates the X slopes
  Describe(s, 0x2220, 0x0007, 3, 3, 185, 104);
  Feed(s, {Word(63, 0, 1, 2)});  // an axis the layout does not have
  ASSERT_EQ(s.frames.size(), 1u);
  const auto& f = s.frames[0];
  ASSERT_GE(f.size(), 6u);
  // Three axes a side, the middle one h = (3 - 1) / 2 = 1: kinds 2 0 2 on X, 3 1 3 on
  // Y; slope (i - h) x offset, negated for X reverse code 1: 2 0 -2 and -3 0 3.
  const int kinds[6] = {2, 0, 2, 3, 1, 3};
  const int slopes[6] = {2, 0, -2, -3, 0, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f[i].block_index, i);
    EXPECT_EQ(f[i].kind, kinds[i]) << "axis " << i;
    EXPECT_EQ(f[i].slope, slopes[i]) << "axis " << i;
    EXPECT_EQ(f[i].run_count, 0);
  }
}

// A type 0x29 frame of 10 x 6 LEDs, one axis a side: its layout adds one axis to group 2
// (axis 2, LED offset +10, along the 10 X LEDs) and one to group 5 (axis 3, offset -6,
// along the 6 Y LEDs, across the 10 X LEDs). Words on those axes become second-section
// records of two segments, worked out here by hand:
//   group 2 (a = 10 > 0, n = 10): r = b + a - n = b, o = -1; edge -1;
//           segments (s, -1, o, r(s)) and (e, -1, o, r(e));
//   group 5 (a = -6, n = 6, g = 10): r = a + g - b + n = 10 - b, o = -1; edge g + 1 = 11;
//           segments (11, s, r(s), o) and (11, e, r(e), o);
// the segment of the lower position first; reverse code 3 on the group's side first
// mirrors the word on that side's LED count (s, e) -> (N - e, N - s).
TEST(ValueWords, ExtraGroupWordsBecomeSecondSectionRecords) {
  struct Case {
    const char* what;
    uint8_t x_reverse, y_reverse;
    uint32_t word;
    int axis, flag;
    int16_t first[4], second[4];
  };
  const Case cases[] = {
      {"group 2", 0, 0, Word(2, 1, 2, 5), 2, 1, {2, -1, -1, 2}, {5, -1, -1, 5}},
      {"group 5", 0, 0, Word(3, 2, 1, 4), 3, 2, {11, 1, 9, -1}, {11, 4, 6, -1}},
      {"group 5, start above end", 0, 0, Word(3, 0, 4, 1), 3, 0, {11, 1, 9, -1}, {11, 4, 6, -1}},
      {"group 2 mirrored on 10", 3, 0, Word(2, 0, 2, 5), 2, 0, {5, -1, -1, 5}, {8, -1, -1, 8}},
      {"group 5 mirrored on 6", 0, 3, Word(3, 0, 1, 4), 3, 0, {11, 2, 8, -1}, {11, 5, 5, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingScreen s;
    Describe(s, 0x2920, 0x0007, 1, 1, 10, 6);
    s.MutableProperties().x_reverse = c.x_reverse;
    s.MutableProperties().y_reverse = c.y_reverse;
    Feed(s, {c.word});
    ASSERT_EQ(s.frames.size(), 1u);
    const auto& f = s.frames[0];
    ASSERT_EQ(f.size(), 4u);  // two main axes and the two extra ones
    EXPECT_EQ(f[2].kind, 4);
    EXPECT_EQ(f[2].slope, 10);
    EXPECT_EQ(f[3].kind, 7);
    EXPECT_EQ(f[3].slope, -6);
    for (int a = 0; a < 4; ++a) {
      EXPECT_EQ(f[a].run_count, 0) << "axis " << a;
      if (a != c.axis) {
        EXPECT_EQ(f[a].second_count, 0) << "axis " << a;
      }
    }
    ASSERT_EQ(f[c.axis].second_count, 1);
    const AxisSecondRecord& r = f[c.axis].second[0];
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.zero, 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.segments[0][i], c.first[i]) << "first segment, value " << i;
      EXPECT_EQ(r.segments[1][i], c.second[i]) << "second segment, value " << i;
    }
  }
}

TEST(ValueWords, AnExtraAxisBlockHoldsAtMost256Records) {
  RecordingScreen s;
  Describe(s, 0x2920, 0x0007, 1, 1, 10, 6);
  Feed(s, std::vector<uint32_t>(300, Word(2, 0, 1, 2)));
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0][2].second_count, 256);
  Feed(s, {Word(2, 0, 3, 4)});
  EXPECT_EQ(s.frames[1][2].second_count, 1);
  EXPECT_EQ(s.frames[1][2].second[0].segments[0][0], 3);
}
}  // namespace device_value_words_test
