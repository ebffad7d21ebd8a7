#include <gtest/gtest.h>

#include <vector>

#include "device/light/GainAdjustment.h"

namespace device_gain_adjustment_test {
namespace {

using Leds = std::vector<std::vector<int>>;  // per LED, per axis (3 axes, middle is 1)

GainBoardTable OneBoard(int leds, int first, int second) {
  GainBoardTable t;
  t.Create(1);
  t.led_counts[0] = static_cast<uint8_t>(leds);
  t.first_gains[0] = static_cast<uint8_t>(first);
  t.second_gains[0] = static_cast<uint8_t>(second);
  return t;
}

std::vector<uint8_t> Frame(const Leds& leds) {
  std::vector<uint8_t> out;
  for (const auto& led : leds) {
    for (int v : led) out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// An X direction of one board with three straight axes; no Y boards.
struct Rig {
  GainState state;
  GainBoardTable x, y;
  std::vector<int32_t> offsets{0, 0, 0};
  Rig(int leds, int first, int second) : x(OneBoard(leds, first, second)) {
    y.Create(0);
    state.SetBoards(x, 3, offsets, y, 1, {});
  }
  bool Feed(const Leds& leds) {
    const std::vector<uint8_t> f = Frame(leds);
    return state.Update({}, f, x, y);
  }
  void Wait() {
    for (int i = 0; i < GainState::kWaitFrames; ++i) EXPECT_FALSE(Feed({}));
  }
};

}  // namespace
}  // namespace device_gain_adjustment_test

namespace device_gain_adjustment_test {
TEST(GainAdjustment, RaisesDarkBoards) {
  struct Case {
    const char* what;
    Leds leds;
    int gain, expected;
  };
  const Case cases[] = {
      {"a sample at 240 blocks the raise", {{0, 20, 0}, {0, 240, 0}}, 2, 2},
      {"average 24.5 rounds to 25", {{0, 24, 0}, {0, 25, 0}}, 2, 2},
      {"average 24.4 rounds to 24",
       {{0, 24, 0}, {0, 24, 0}, {0, 24, 0}, {0, 25, 0}, {0, 25, 0}}, 2, 3},
      {"no dark beam", {{10, 20, 10}}, 2, 2},
      {"a board without a lit middle beam is dark", {{0, 5, 0}}, 2, 3},
      {"the first gain stops at 5", {{0, 5, 0}}, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(static_cast<int>(c.leds.size()), c.gain, 0);
    EXPECT_EQ(rig.Feed(c.leds), c.expected != c.gain);
    EXPECT_EQ(rig.x.first_gains[0], c.expected);
    EXPECT_EQ(rig.state.StateX(), c.expected != c.gain ? GainState::kCheckFirst
                                                         : GainState::kRaiseSecond);
  }
}

TEST(GainAdjustment, RechecksRaisedBoards) {
  struct Case {
    const char* what;
    Leds before, after;
    int expected_gain, expected_state;
  };
  const Case cases[] = {
      {"lifted and none dark: stays", {{0, 5, 0}}, {{10, 20, 10}}, 3, GainState::kRaiseSecond},
      {"nothing lifted: steps back", {{0, 5, 0}}, {{0, 6, 0}}, 2, GainState::kRaiseSecond},
      {"saturated: steps back", {{0, 5, 0}}, {{10, 240, 10}}, 2, GainState::kRaiseSecond},
      {"still dark and improving: another pass", {{0, 5, 0}, {0, 5, 0}},
       {{9, 10, 0}, {0, 12, 0}}, 4, GainState::kCheckFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(static_cast<int>(c.before.size()), 2, 0);
    ASSERT_TRUE(rig.Feed(c.before));
    rig.Wait();
    EXPECT_EQ(rig.Feed(c.after), c.expected_gain != 3);
    EXPECT_EQ(rig.x.first_gains[0], c.expected_gain);
    EXPECT_EQ(rig.state.StateX(), c.expected_state);
  }
}

// The whole sequence: first gain raised and stepped back, second gain raised to 7
// and kept, then idle.
TEST(GainAdjustment, StateTransitions) {
  Rig rig(2, 2, 6);
  const Leds dark{{5, 5, 5}, {5, 5, 5}}, lit{{100, 100, 100}, {100, 100, 100}};
  EXPECT_TRUE(rig.Feed(dark));
  EXPECT_EQ(rig.state.StateX(), GainState::kCheckFirst);
  EXPECT_EQ(rig.state.WaitX(), 3);
  EXPECT_EQ(rig.x.first_gains[0], 3);
  rig.Wait();
  EXPECT_TRUE(rig.Feed(dark));  // no beam lifted: back to 2
  EXPECT_EQ(rig.x.first_gains[0], 2);
  EXPECT_EQ(rig.state.StateX(), GainState::kRaiseSecond);
  rig.Wait();
  EXPECT_TRUE(rig.Feed(dark));
  EXPECT_EQ(rig.x.second_gains[0], 7);
  EXPECT_EQ(rig.state.StateX(), GainState::kCheckSecond);
  rig.Wait();
  EXPECT_FALSE(rig.Feed(lit));  // lifted, none dark: kept
  EXPECT_EQ(rig.x.second_gains[0], 7);
  EXPECT_TRUE(rig.state.IsIdle());
  EXPECT_FALSE(rig.Feed(dark));
  // New boards start again; a second gain at 7 is not raised further.
  rig.state.SetBoards(rig.x, 3, rig.offsets, rig.y, 1, {});
  EXPECT_EQ(rig.state.StateX(), GainState::kRaiseFirst);
  rig.x.first_gains[0] = 5;
  rig.state.SetBoards(rig.x, 3, rig.offsets, rig.y, 1, {});
  EXPECT_FALSE(rig.Feed(dark));  // first gain at 5: nothing to raise
  EXPECT_EQ(rig.state.StateX(), GainState::kRaiseSecond);
  EXPECT_FALSE(rig.Feed(dark));
  EXPECT_TRUE(rig.state.IsIdle());
}

// Beams whose receiver lies outside the direction take no part, and a short frame is
// not used.
TEST(GainAdjustment, MissingBeamsAndShortFrames) {
  GainState state;
  GainBoardTable x = OneBoard(2, 1, 0), y;
  y.Create(0);
  const std::vector<int32_t> offsets{-1, 0, 1};
  state.SetBoards(x, 3, offsets, y, 1, {});
  // LED 0 axis 0 and LED 1 axis 2 do not exist: their 0s are not dark beams.
  const std::vector<uint8_t> frame{0, 50, 60, 60, 50, 0};
  EXPECT_FALSE(state.Update({}, std::span<const uint8_t>(frame).first(5), x, y));
  EXPECT_EQ(state.StateX(), GainState::kRaiseFirst);
  EXPECT_FALSE(state.Update({}, frame, x, y));
  EXPECT_EQ(x.first_gains[0], 1);
  EXPECT_EQ(state.StateX(), GainState::kRaiseSecond);
  state.Clear();
  EXPECT_TRUE(state.IsIdle());
}
}  // namespace device_gain_adjustment_test
