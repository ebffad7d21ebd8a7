/*
 * Replays timed downs and ups against a PointClicker on a fake clock, checking both the answer and
 * the point, which the clicker may rewrite in place. An up soon after its down and near it is a
 * click and is remembered; a down that soon follows nearby takes over the remembered position, and
 * its up then counts as 2. That uses up the memory, so a third tap starts afresh. Steps within a
 * case therefore depend on their order, while each case gets its own clicker and clock.
 */
#include "gestures/input/PointClicker.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/Clock.h"

namespace JY_KV_Service {
namespace gestures_point_clicker_test {
namespace {

using Point = PointClicker::Point;

// The meaning of expected depends on what, as OnDown answers yes or no and IsClick gives a count.
// The interval is passed on each call, so one step can tighten it without touching the others.
struct Step {
  enum What { kDown, kUp } what;
  uint32_t at;  // clock reading
  Point point;
  int32_t expected;  // OnDown: 1 true, 0 false; IsClick: 0, 1 or 2
  Point reported;    // the point after the call
  int32_t interval = 200;
};

// The in_rect flag must agree with parameters: the near test reads the leading distance and the
// rectangle test the four edges after it.
struct Case {
  const char* what;
  uint32_t start;
  bool in_rect;  // compare with IsPointInRect (else IsPointNearToPoint)
  PointClicker::Parameters parameters;
  std::vector<Step> steps;
};

Point P(int16_t id, int32_t x, int32_t y) { return Point{id, x, y, 10, 10}; }

TEST(PointClickerTest, ClicksAndDoubleClicks) {
  const PointClicker::Parameters near{800, 0, 0, 0, 0};
  // The last four numbers are edges, not a size: with 400 to 600 the point (500, 500) clicks and
  // (700, 700) does not.
  const PointClicker::Parameters rect{0, 400, 400, 600, 600};
  // Limits are exclusive in time: 1200 - 1000 = 200 fails and 1499 - 1300 = 199 passes. Across the
  // wrap, unsigned subtraction gives 50 - 0xFFFFFF9C = 150, still a click. In the last case the
  // elapsed time is 0x80000000, which would be negative as a signed number and so wrongly look
  // shorter than 200. The empty-memory case uses a rectangle containing (0, 0) and times close to
  // 0, where a zeroed memory could pass for a real tap.
  const Case cases[] = {
      {"a click is reported at its down",
       1000, false, near,
       {{Step::kDown, 1000, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 1150, P(1, 1005, 1000), 1, P(1, 1000, 1000)}}},
      {"double click onto the first tap, then a third tap is a new click",
       1000, false, near,
       {{Step::kDown, 1000, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 1150, P(1, 1005, 1000), 1, P(1, 1000, 1000)},
        {Step::kDown, 1250, P(2, 1010, 1010), 1, P(1, 1000, 1000)},
        {Step::kUp, 1300, P(2, 1012, 1010), 2, P(1, 1000, 1000)},
        {Step::kDown, 1350, P(3, 1000, 1000), 0, P(3, 1000, 1000)},
        {Step::kUp, 1400, P(3, 1000, 1000), 1, P(3, 1000, 1000)}}},
      {"an up after the interval leaves the click memory",
       1000, false, near,
       {{Step::kDown, 1000, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 1150, P(1, 1000, 1000), 1, P(1, 1000, 1000)},
        {Step::kDown, 1160, P(2, 1000, 1000), 1, P(1, 1000, 1000)},
        {Step::kUp, 1300, P(2, 1000, 1000), 0, P(2, 1000, 1000), 100},
        {Step::kDown, 1320, P(4, 1100, 1000), 1, P(1, 1000, 1000)}}},
      {"in a rectangle only the remembered point counts",
       1000, true, rect,
       {{Step::kDown, 1000, P(1, 500, 500), 0, P(1, 500, 500)},
        {Step::kUp, 1100, P(1, 30000, 30000), 1, P(1, 500, 500)},
        {Step::kDown, 1150, P(2, 20000, 100), 1, P(1, 500, 500)},
        {Step::kUp, 1200, P(2, 20000, 100), 2, P(1, 500, 500)},
        {Step::kDown, 1250, P(3, 700, 700), 0, P(3, 700, 700)},
        {Step::kUp, 1300, P(3, 500, 500), 0, P(3, 500, 500)}}},
      {"intervals are strict",
       1000, false, near,
       {{Step::kDown, 1000, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 1200, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kDown, 1300, P(2, 1000, 1000), 0, P(2, 1000, 1000)},
        {Step::kUp, 1499, P(2, 1000, 1000), 1, P(2, 1000, 1000)},
        {Step::kDown, 1699, P(3, 1000, 1000), 0, P(3, 1000, 1000)}}},
      {"too far is no click",
       1000, false, near,
       {{Step::kDown, 1000, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 1100, P(1, 1801, 1000), 0, P(1, 1801, 1000)}}},
      {"a click across the clock's wrap",
       0xFFFFFF9Cu, false, near,
       {{Step::kDown, 0xFFFFFF9Cu, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 50, P(1, 1000, 1000), 1, P(1, 1000, 1000)},
        {Step::kDown, 100, P(2, 1000, 1000), 1, P(1, 1000, 1000)}}},
      {"an empty memory matches nothing, even at the clock's start",
       10, true, PointClicker::Parameters{0, 0, 0, 100, 100},
       {{Step::kUp, 20, P(1, 0, 0), 0, P(1, 0, 0)},
        {Step::kDown, 30, P(1, 0, 0), 0, P(1, 0, 0)}}},
      {"a memory older than half the clock's range matches nothing",
       1000, false, near,
       {{Step::kDown, 1000, P(1, 1000, 1000), 0, P(1, 1000, 1000)},
        {Step::kUp, 1100, P(1, 1000, 1000), 1, P(1, 1000, 1000)},
        {Step::kDown, 1100u + 0x80000000u, P(2, 1000, 1000), 0, P(2, 1000, 1000)}}},
  };
  const PointClicker::IsPointNearToPoint near_to_point;
  const PointClicker::IsPointInRect in_rect;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeClock clock(c.start);
    PointClicker clicker(clock);
    // The two comparators are different types, so one is cast to the base to give the conditional
    // a common type; the result is a reference to an object that outlives the loop.
    const PointClicker::PointComparor& comparor =
        c.in_rect ? static_cast<const PointClicker::PointComparor&>(in_rect) : near_to_point;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE(testing::Message() << "step " << i);
      clock.Set(s.at);
      // The clicker gets a copy it can overwrite, and the table's own point stays as written.
      Point p = s.point;
      if (s.what == Step::kDown) {
        EXPECT_EQ(clicker.OnDown(p, s.interval, c.parameters, comparor), s.expected == 1);
      } else {
        EXPECT_EQ(clicker.IsClick(p, s.interval, c.parameters, comparor), s.expected);
      }
      // Checked on failing steps too: when nothing matches, the point must come back unchanged.
      EXPECT_EQ(p, s.reported);
    }
  }
}

TEST(PointClickerTest, ShortFormsResetAndClearingTheDown) {
  platform::FakeClock clock(1000);
  PointClicker clicker(clock);
  Point p = P(1, 100, 100);
  // This form takes the interval and the near distance directly, without parameters or a
  // comparator.
  EXPECT_FALSE(clicker.OnDown(p, 200, 800));
  clock.Advance(100);
  EXPECT_EQ(clicker.IsClick(p, 200, 800), 1);
  EXPECT_EQ(clicker.LastClick(), P(1, 100, 100));
  // The down may be cleared alone; the click memory stays.
  p = P(2, 120, 100);
  // No time has passed since the click and the point is 20 units away, so the down pairs with it.
  EXPECT_TRUE(clicker.OnDown(p, 200, 800));
  EXPECT_TRUE(clicker.PendingDouble());
  clicker.ClearLastDown();
  EXPECT_EQ(clicker.LastDown(), Point{});
  EXPECT_EQ(clicker.LastClick(), P(1, 100, 100));
  // Reset forgets the click as well.
  clicker.Reset();
  p = P(3, 100, 100);
  // Same spot as the click and still the same clock reading, so without the reset this down would
  // have matched.
  EXPECT_FALSE(clicker.OnDown(p, 200, 800));
  EXPECT_EQ(clicker.LastClick(), Point{});
}

}  // namespace
}  // namespace gestures_point_clicker_test
}  // namespace JY_KV_Service
