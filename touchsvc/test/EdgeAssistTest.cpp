// The edge swipe assist on a 1920 x 1080 display and a 700 x 394 mm frame, with a fake
// clock: input frames go in, the digitizer frames that come out are compared whole.
//
// Worked numbers: the left band ends at 41 pixels (x <= 716 units); 500 units are pixel
// 29; the edge down lands on pixel 1 = 17 units; 2 mm inwards is 594 units = pixel 34,
// shifted to pixel 6 = 102 units (600 units: pixel 35, shifted to 7 = 119 units). A point on the right edge band (32300) lands on pixel
// 1919 = 32750 units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/test/TouchPointMaker.h"
#include "touchsvc/EdgeAssist.h"

namespace touchsvc_edge_assist_test {
namespace {

using touchsvc::EdgeAssist;
using touchsvc::EdgeHit;
using touchsvc::EdgeState;

// Feeds touch events to the edge assist and checks what it sends on. Short builders make the
// events, and a table pairs timed steps with expected text; for each step the loop advances the
// clock, filters the events, builds the frames and compares them as one string. Two further tests
// call the edge test directly and check the effect of the frame's size and of a missing display
// width.
TouchPointData Event(int32_t kind, int32_t id, uint32_t x, uint32_t y) { return records_test::TouchPoint(kind, id, x, y); }
// The default y is half of the 32768 unit range, far from the top, bottom and corner zones, so a
// row that omits y depends on x alone for its place.
TouchPointData D(int32_t id, uint32_t x, uint32_t y = 16384) { return Event(kTouchDown, id, x, y); }
TouchPointData M(int32_t id, uint32_t x, uint32_t y = 16384) { return Event(kTouchMove, id, x, y); }
TouchPointData U(int32_t id, uint32_t x, uint32_t y = 16384) { return Event(kTouchUp, id, x, y); }

// "d1@17,16384 u1@500,16384 | ..." : frames separated by " | ".
std::string Show(const std::vector<std::vector<TouchPointData>>& frames) {
  // Having no frames gives an empty string, which is how the table says that a down is still held;
  // a single empty frame would read the same.
  std::string out;
  for (size_t f = 0; f < frames.size(); ++f) {
    if (f > 0) out += " | ";
    for (size_t i = 0; i < frames[f].size(); ++i) {
      const TouchPointData& e = frames[f][i];
      if (i > 0) out += ' ';
      out += e.kind == kTouchDown ? 'd' : e.kind == kTouchMove ? 'm' : e.kind == kTouchUp ? 'u' : '?';
      // Only kind, id and position reach the text, so a difference in another field of the event
      // would go unnoticed.
      out += std::to_string(e.id) + "@" + std::to_string(e.x) + "," + std::to_string(e.y);
    }
  }
  return out;
}

struct Step {
  uint32_t advance_ms;  // before the frame
  std::vector<TouchPointData> frame;
  std::string expected;
};

struct Case {
  const char* name;
  bool calibration_tool;
  std::vector<Step> steps;
  EdgeState final_state;
};

TEST(EdgeAssistTest, InputFramesBecomeTheExpectedDigitizerFrames) {
  // Distance across the frame is units * 700 / 32768 mm: 500 to 594 is 94 units, about 2 mm, and
  // 500 to 970 is 470 units, about 10 mm. In the slow case the move to 600 is shifted: pixel 35 -
  // 29 + 1 = 7, or 119 units. In the 10 mm case the last move is also to 600 but comes out as 600,
  // because the move to 1100 had ended the assistance.
  const std::vector<Case> cases = {
      {"tap in the left band: the held down, then the up",
       false,
       {{0, {D(1, 500), U(1, 500)}, "d1@500,16384 | u1@500,16384"}},
       EdgeState::kIdle},
      {"held over 150 ms, then 2 mm inwards: down on the edge, move shifted alike",
       false,
       {{0, {D(1, 500)}, ""},
        {200, {M(1, 594)}, "d1@17,16384 | m1@102,16384"},
        {10, {M(1, 600)}, "m1@119,16384"},
        {10, {U(1, 600)}, "u1@600,16384"}},
       EdgeState::kIdle},
      {"still young and near: the down stays held",
       false,
       {{0, {D(1, 500)}, ""}, {100, {M(1, 594)}, ""}, {100, {M(1, 594)}, "d1@17,16384 | m1@102,16384"}},
       EdgeState::kAssisting},
      {"10 mm in 50 ms: edge down and the real move, the next far move ends assistance",
       false,
       {{0, {D(1, 500)}, ""},
        {50, {M(1, 970)}, "d1@17,16384 | m1@970,16384"},
        {10, {M(1, 1100)}, "m1@1100,16384"},
        {10, {M(1, 600)}, "m1@600,16384"}},
       EdgeState::kPassThrough},
      {"right band: a quick swipe inwards starts on the right edge",
       false,
       {{0, {D(1, 32300)}, ""}, {20, {M(1, 31500)}, "d1@32750,16384 | m1@31500,16384"}},
       EdgeState::kAssisting},
      {"corner zone: never held", false, {{0, {D(1, 500, 1000)}, "d1@500,1000"}}, EdgeState::kPassThrough},
      {"lower right corner zone", false, {{0, {D(1, 32300, 32000)}, "d1@32300,32000"}}, EdgeState::kPassThrough},
      {"top edge: passed at once", false, {{0, {D(1, 16384, 300)}, "d1@16384,300"}}, EdgeState::kPassThrough},
      {"bottom edge: passed at once", false, {{0, {D(1, 16384, 32500)}, "d1@16384,32500"}}, EdgeState::kPassThrough},
      {"middle of the screen", false, {{0, {D(1, 16384), M(1, 16400)}, "d1@16384,16384 m1@16400,16384"}},
       EdgeState::kPassThrough},
      {"calibration tool running: downs never held", true, {{0, {D(1, 500)}, "d1@500,16384"}},
       EdgeState::kPassThrough},
      {"two touches: the held one is released with the second, then both pass until lifted",
       false,
       {{0, {D(1, 500), D(2, 16384)}, "d1@500,16384 | d2@16384,16384"},
        {10, {M(1, 600), M(2, 16400)}, "m1@600,16384 m2@16400,16384"},
        {10, {U(1, 600)}, "u1@600,16384"},
        {10, {M(2, 16500)}, "m2@16500,16384"},
        {10, {U(2, 16500)}, "u2@16500,16384"},
        {10, {D(3, 500)}, ""}},
       EdgeState::kPending},
      {"a release of two events and a single in one frame: the single repeats as a move",
       false,
       {{0, {D(1, 500), D(2, 16384), D(3, 20000)}, "d1@500,16384 d3@20000,16384 | d2@16384,16384 m3@20000,16384"}},
       EdgeState::kPassThrough},
      {"an up of a touch never seen down ends in idle, nothing lost",
       false,
       {{0, {U(9, 40000, 40000)}, "u9@40000,40000"}},
       EdgeState::kIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    // Clock and assist are new for each case, so no held touch carries over. The lambda refers to
    // c, which outlives the assist.
    EdgeAssist edge(1920, 1080, clock, [&c] { return c.calibration_tool; });
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE("frame " + std::to_string(s));
      // Time has to pass before the events go in, since a held touch is judged by its age: at 594
      // units it is still held after 100 ms and released at 200 ms.
      clock.Advance(c.steps[s].advance_ms);
      for (const TouchPointData& e : c.steps[s].frame) edge.FilterEdgeEvent(e);
      EXPECT_EQ(Show(edge.BuildEdgeFrames()), c.steps[s].expected);
    }
    EXPECT_EQ(edge.State(), c.final_state) << touchsvc::ToString(edge.State());
  }
}

TEST(EdgeAssistTest, EdgeTestWorkedByHand) {
  platform::FakeClock clock;
  const EdgeAssist edge(1920, 1080, clock);
  // ax, ay is where the touch went down and x, y where it is now. In the second row pixel 34 - 29
  // + 1 = 6 gives 6 * 32768 / 1920 = 102 units. Vertically the divisor is 1080, so pixel 1 is 30
  // units and pixel 1079 is 32737.
  struct Row {
    int64_t ax, ay, x, y;
    bool hit;
    int32_t edge;
    int64_t out_x, out_y;
  };
  const std::vector<Row> rows = {
      {500, 16384, 500, 16384, true, 0, 17, 16384},        // left, onto the edge
      {500, 16384, 594, 16384, true, 0, 102, 16384},       // left, displacement kept
      {32300, 16384, 32300, 16384, true, 1, 32750, 16384},  // right
      {16384, 300, 16384, 300, true, 2, 16384, 30},         // top
      {16384, 32500, 16384, 32500, true, 3, 16384, 32737},  // bottom
      {33000, 16384, 33000, 16384, true, 1, 32750, 16384},  // beyond the range: still the right edge
      {500, 1000, 500, 1000, false, -1, 0, 0},              // upper left corner
      {32300, 32000, 32300, 32000, false, -1, 0, 0},        // lower right corner
      {16384, 16384, 16384, 16384, false, -1, 0, 0},        // middle
      {717, 16384, 717, 16384, false, -1, 0, 0},            // just past the left band
      {716, 16384, 716, 16384, true, 0, 17, 16384},         // the band's last unit
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
    const EdgeHit hit = edge.EdgeTest(r.ax, r.ay, r.x, r.y);
    EXPECT_EQ(hit.hit, r.hit);
    // On a miss the edge and the output position are not compared; the -1 and zeros in those rows
    // are fillers.
    if (!r.hit) continue;
    EXPECT_EQ(hit.edge, r.edge);
    EXPECT_EQ(hit.out_x, r.out_x);
    EXPECT_EQ(hit.out_y, r.out_y);
  }
}

TEST(EdgeAssistTest, NarrowerFrameWidensTheBandAndNoDisplayTurnsTheAssistOff) {
  platform::FakeClock clock;
  EdgeAssist edge(1920, 1080, clock);
  // 1000 units is pixel 58, outside the 41 pixel band of the 700 mm frame but inside the 95 pixel
  // band of the 300 mm one. Both bands are about 15 mm wide.
  EXPECT_FALSE(edge.EdgeTest(1000, 16384, 1000, 16384).hit);
  edge.SetScreenSizeMm(300, 200);  // the band is 1638 units = 95 pixels now
  EXPECT_TRUE(edge.EdgeTest(1000, 16384, 1000, 16384).hit);

  // With no display width the assist is off: the down and up that the table's first case splits
  // into two frames leave here in one, unchanged.
  EdgeAssist off(0, 1080, clock);
  EXPECT_FALSE(off.Enabled());
  off.FilterEdgeEvent(D(1, 500));
  off.FilterEdgeEvent(U(1, 500));
  EXPECT_EQ(Show(off.BuildEdgeFrames()), "d1@500,16384 u1@500,16384");
}

}  // namespace
}  // namespace touchsvc_edge_assist_test
