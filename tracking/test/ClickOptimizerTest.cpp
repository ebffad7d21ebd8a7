/*
 * Feeds touch points to ClickOptimizer and compares what comes out of its queue with expected
 * rows, so holding and letting go are judged by output positions as well as by holding(). The
 * table tests parse compact strings into points, stamp each with a time, pass them to Process
 * singly or to ProcessFrame as a whole row, and drain the queue after each step. A held touch
 * shows up as moves pinned to its down position. Once it is let go, its kept moves come out first
 * and the current one follows. Each case builds a new optimizer, so no touch state carries over
 * between cases.
 */
#include "tracking/ClickOptimizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tracking/test/SmoothingTestSupport.h"

namespace tracking_click_optimizer_test {
namespace {

using namespace smoothing_test;

// Frames of "Kx@ms" points (time after the down); each frame is processed and drained.
struct Case {
  const char* name;
  const char* input;
  // A bar separates input frames and a semicolon separates rows drained within one frame, so "M2 ;
  // M6" means the kept move came out as a row ahead of the current one.
  const char* expected;
  // Clock reading at offset 0. The wrap cases use 0xFFFFFF9C, which is 100 ms before the 32-bit
  // wrap, so offset 200 reads 100.
  uint32_t start = 1000;
  int32_t point_class = 0;
  bool enabled = true;
};

// Settings: wait 300 ms, distance 5, precision 0.25 (device units).
const Case kCases[] = {
    {"a wandering tap is a click at the down position", "D0@0 | M2@100 | M3@150 | U3@200",
     "D0 | M0 | M0 | U0"},
    {"a move beyond the distance lets go of the held moves at once", "D0@0 | M2@50 | M6@100",
     "D0 | M0 | M2 ; M6"},
    {"held moves are thinned to the precision", "D0@0 | M0.2@10 | M0.4@20 | M0.5@30 | M6@40",
     "D0 | M0 | M0 | M0 | M0.4 ; M6"},
    {"the wait passing lets go at the next point", "D0@0 | M0.1@150 | M0.2@301 | M0.3@310",
     "D0 | M0 | M0.2 | M0.3"},
    {"an up after letting go is the touch's own", "D0@0 | M6@50 | U7@60", "D0 | M6 | U7"},
    {"a pen is let go at its first move", "D0@0 | M1@10 | U1@20", "D0 | M1 | U1", 1000, 1},
    {"an active pen as well", "D0@0 | M1@10", "D0 | M1", 1000, 2},
    {"no touch is held while the application switch is off", "D0@0 | M1@10 | U1@20",
     "D0 | M1 | U1", 1000, 0, false},
    {"the hold lasts across the clock's wrap", "D0@0 | M1@200 | U1@250", "D0 | M0 | U0",
     0xFFFFFF9Cu},
    {"and ends across it", "D0@0 | M1@301", "D0 | M1", 0xFFFFFF9Cu},
};

TEST(ClickOptimizerTest, Sequences) {
  for (const Case& c : kCases) {
    platform::FakeClock clock(c.start);
    ClickOptimizer optimizer(clock);
    ClickOptimizeSettings settings;
    // Wait, distance and precision are left at the struct's defaults, so the expected strings hold
    // only while those are 300, 5 and 0.25.
    settings.use = true;
    optimizer.AssignSettings(settings);
    optimizer.SetEnabled(c.enabled);
    const std::vector<std::string> frames = Split(c.input, '|');
    const std::vector<FramePointRows> expected = ParseFrames(c.expected);
    // Fatal on mismatch, because the loop indexes expected by the input's frame number.
    ASSERT_EQ(frames.size(), expected.size()) << c.name;
    for (size_t f = 0; f < frames.size(); ++f) {
      std::string token = frames[f];
      token.erase(0, token.find_first_not_of(' '));
      const size_t at = token.find('@');
      const uint32_t offset = static_cast<uint32_t>(std::stoul(token.substr(at + 1)));
      FramePoint p = ParsePoint(token.substr(0, at), 1);
      p.point_class = c.point_class;
      clock.Set(c.start + offset);
      // The unsigned sum wraps before the cast: from 0xFFFFFF9C the stamp goes from -100 at the
      // down to 201 at offset 301, and the difference is still 301.
      p.time = static_cast<int32_t>(c.start + offset);
      optimizer.Process(p);
      ExpectRows(optimizer.queue().Drain(), expected[f], std::string(c.name) + ", frame " + std::to_string(f));
    }
    // Every case ends with the touch lifted or let go, so none may still be held.
    EXPECT_FALSE(optimizer.holding(1)) << c.name;
  }
}

// The switch is read at a touch's down: a touch held when the switch goes off stays held,
// and ids outside the table pass unchanged.
TEST(ClickOptimizerTest, SwitchAndForeignIds) {
  platform::FakeClock clock;
  ClickOptimizer optimizer(clock);
  optimizer.AssignSettings(ClickOptimizeSettings{});
  FramePoint down = Point(3, kTouchDown, 10, 10);
  down.time = static_cast<int32_t>(clock.NowMs());
  optimizer.Process(down);
  optimizer.SetEnabled(false);
  FramePoint move = Point(3, kTouchMove, 11, 10);
  move.time = down.time + 10;
  optimizer.Process(move);
  // The move went to x = 11 but is expected at 10 below, the mark of a touch still held.
  EXPECT_TRUE(optimizer.holding(3));
  for (const int32_t id : {128, -1}) optimizer.Process(Point(id, kTouchDown, 5, 5));
  // Nothing was drained earlier, so this one row gathers all four points in the order they were
  // processed.
  ExpectRows(optimizer.queue().Drain(), ParseRows("D10,10#3 M10,10#3 D5,5#128 D5,5#-1"), "mixed");
}

}  // namespace
}  // namespace tracking_click_optimizer_test

namespace tracking_click_optimizer_test {
namespace {

// The points' time stamps run on their own clock (the screen's running time stamp,
// far from the process clock): the wait is measured between them.
TEST(ClickOptimizerTest, WaitTimeIsMeasuredOnThePointsOwnClock) {
  // One clock value lies far above the stamps near 50000 and one far below, and neither advances,
  // so a wait measured against the process clock would not give the results below.
  for (const uint32_t process_ms : {1000000u, 5u}) {
    platform::FakeClock clock(process_ms);
    ClickOptimizer optimizer(clock);
    ClickOptimizeSettings settings;
    settings.wait_time = 300;
    settings.max_distance = 5;
    optimizer.AssignSettings(settings);
    FramePoint down = Point(2, kTouchDown, 10, 10);
    down.time = 50000;
    optimizer.Process(down);
    FramePoint move = Point(2, kTouchMove, 10, 10);
    // Exactly 300 ms after the down is still within the wait; 301 is the first stamp past it.
    move.time = 50300;
    optimizer.Process(move);
    EXPECT_TRUE(optimizer.holding(2)) << process_ms;
    move.time = 50301;
    optimizer.Process(move);
    EXPECT_FALSE(optimizer.holding(2)) << process_ms;
  }
}

}  // namespace
}  // namespace tracking_click_optimizer_test

namespace tracking_click_optimizer_test {
namespace {

// Frames of several touches, "@ms" once per frame (time after the first frame), fed
// through ProcessFrame and drained: touches down together are let go together. Touch 3
// is a pen.
struct FrameCase {
  const char* name;
  const char* input;
  const char* expected;
};

// Settings: wait 300 ms, distance 5, precision 0.25 (device units).
const FrameCase kFrameCases[] = {
    {"one touch moving beyond the distance lets the other go in the same frame",
     "D0#1 D40#2 @0 | M2#1 M41#2 @50 | M3#1 M46#2 @100",
     "D0#1 D40#2 | M0#1 M40#2 | M2#1 M41#2 ; M3#1 M46#2"},
    {"whichever comes first in the frame",
     "D0#1 D40#2 @0 | M6#1 M41#2 @50", "D0#1 D40#2 | M6#1 M41#2"},
    {"the wait of the first touch down lets the second go, though it came later",
     "D0#1 @0 | M1#1 D40#2 @100 | M1#1 M41#2 @200 | M2#1 M42#2 @301",
     "D0#1 | M0#1 D40#2 | M0#1 M40#2 | M1#1 M41#2 ; M2#1 M42#2"},
    {"a held touch with no point in the frame is let go at its next point",
     "D0#1 D40#2 @0 | M6#1 @50 | M7#1 M41#2 @60", "D0#1 D40#2 | M6#1 | M7#1 M41#2"},
    {"a tap lifting beside a held touch lets nothing go",
     "D0#1 D40#2 @0 | M1#1 U41#2 @50 | M1#1 @100", "D0#1 D40#2 | M0#1 U40#2 | M0#1"},
    {"a pen's first move lets no finger go", "D0#1 D40#3 @0 | M1#1 M41#3 @10",
     "D0#1 D40#3 | M0#1 M41#3"},
    {"a touch let go alone, then a second one down, is held on its own",
     "D0#1 @0 | M6#1 @50 | M7#1 D40#2 @60 | M8#1 M41#2 @70", "D0#1 | M6#1 | M7#1 D40#2 | M8#1 M40#2"},
};

// In the first case touch 2 reaches 46, which is 6 from its down, while touch 1 has moved only 3.
// Both are let go: the kept row M2#1 M41#2 comes out, then M3#1 M46#2.
TEST(ClickOptimizerTest, TouchesDownTogetherAreLetGoTogether) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock(1000);
    ClickOptimizer optimizer(clock);
    ClickOptimizeSettings settings;
    settings.use = true;
    optimizer.AssignSettings(settings);
    const std::vector<std::string> frames = Split(c.input, '|');
    const std::vector<FramePointRows> expected = ParseFrames(c.expected);
    ASSERT_EQ(frames.size(), expected.size()) << c.name;
    for (size_t f = 0; f < frames.size(); ++f) {
      const size_t at = frames[f].find('@');
      // Only the stamps advance here; the fake clock stays at 1000.
      const int32_t time = 1000 + std::stoi(frames[f].substr(at + 1));
      FramePointRows rows = ParseRows(frames[f].substr(0, at));
      // The input must parse to a single row, since only rows[0] is stamped and processed.
      ASSERT_EQ(1u, rows.size()) << c.name;
      for (FramePoint& p : rows[0]) {
        p.time = time;
        if (p.id == 3) p.point_class = 1;  // id 3 is a pen
      }
      // The whole row goes in with one call, so a touch listed first can still be affected by one
      // listed after it.
      optimizer.ProcessFrame(rows[0]);
      ExpectRows(optimizer.queue().Drain(), expected[f], std::string(c.name) + ", frame " + std::to_string(f));
    }
  }
}

}  // namespace
}  // namespace tracking_click_optimizer_test
