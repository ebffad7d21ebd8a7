// The edge swipe filter and the shell edge swipes on a 1920x1080 desktop mapped from a
// 700 x 394 mm frame, with a fake clock, a scripted window query, a recording shortcut
// sink and the reported system version as the setting gives it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/SystemServices.h"
#include "gestures/base/DesktopMapping.h"
#include "helper/EdgeSwipeFilter.h"
#include "helper/ShellEdgeSwipes.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/FakeWindowQuery.h"
#include "platform/System.h"

namespace JY_KV_Service {
namespace helper_edge_swipe_test {
namespace {

using platform::AppBarEdge;
using platform::AppBarRect;
using platform::kAppBarAutoHide;
using platform::kNoWindow;
using platform::WindowHandle;

// A window of the scripted desktop: class, title, parent.
platform::FakeWindowQuery::Window Win(std::string class_name, std::string title, WindowHandle parent) {
  // A parent of kNoWindow makes this a top window; any other handle must be given its own Set call
  // for a climb to find it.
  platform::FakeWindowQuery::Window w;
  w.class_name = std::move(class_name);
  w.title = std::move(title);
  w.parent = parent;
  return w;
}

// Stands in for the real shortcut output while use_sink_ is alive, so a recognised swipe leaves a
// record here and sends no keys.
class RecordingSink : public ShortcutSink {
 public:
  void Press(uint8_t modifier, uint8_t key) override { pressed.emplace_back(modifier, key); }
  // Modifier first, then key, widened to int so the list compares directly with the expected
  // pairs. It grows across swipes, so table tests clear it before each case.
  std::vector<std::pair<int, int>> pressed;
};

// Sets only these four fields; anything else in TouchPointData keeps its default.
TouchPointData Point(int32_t id, int32_t kind, uint32_t x, uint32_t y) {
  TouchPointData p;
  p.id = id;
  p.kind = kind;
  p.x = x;
  p.y = y;
  return p;
}

using XY = std::pair<uint32_t, uint32_t>;
// Keeps order and coordinates but drops id and kind, so a comparison through this helper does not
// notice a wrong id or kind.
std::vector<XY> Positions(const std::vector<TouchPointData>& points) {
  std::vector<XY> out;
  for (const auto& p : points) out.emplace_back(p.x, p.y);
  return out;
}

// Gives each test a fixed desktop, clock, window tree and shortcut sink. The scoped overrides undo
// themselves with the fixture; the version, the desktop mapping and the swipe state live outside
// it and are reset by hand in SetUp and TearDown.
class EdgeSwipeTest : public ::testing::Test {
 protected:
  EdgeSwipeTest()
      : displays_({platform::DisplayInfo{0, 0, 1920, 1080, 0}}),
        use_displays_(displays_),
        use_clock_(clock_),
        use_windows_(windows_),
        use_sink_(sink_) {}
  void SetUp() override {
    UseVersion("10.0.19045");
    ResetDesktopMappingForTesting();
    // The size must be in place before millimetre distances mean anything: 32768 units over 700 mm
    // give 46.8 units per mm across. Down the screen the scale differs, 32768 over 394 or about 83
    // units per mm.
    SetPhysicalScreenSize(700, 394);
    ASSERT_TRUE(UpdateDesktopMapping(-1));
    ResetEdgeSwipeForTesting();
    // The start screen under every point unless a test says otherwise.
    windows_.Set(1, Win("DirectUIHWND", "", 2));
    // Window 1 has no telling title of its own; it counts as the start screen only through this
    // parent, so both entries are needed.
    windows_.Set(2, Win("ImmersiveLauncher", "Start", kNoWindow));
    windows_.SetWindowAtPoint(1);
    // A bar 40 pixels high along the bottom of the 1080 pixel desktop.
    windows_.SetTaskbar(AppBarEdge::kBottom, AppBarRect{0, 1040, 1920, 1080});
    EdgeSwipeSettings settings;
    settings.charmbar_use = true;
    filter_.SetSettings(settings);
  }
  void TearDown() override {
    UseVersion(std::nullopt);
    ResetDesktopMappingForTesting();
    ResetEdgeSwipeForTesting();
  }
  // Setting the text alone is not enough: the version is remembered after it is read, so the reset
  // has to follow for the next question to see the new text. nullopt takes the test text away
  // again.
  static void UseVersion(std::optional<std::string> text) {
    platform::SetOsVersionForTesting(std::move(text));
    ResetOsVersionForTesting();
  }

  // Members are built in this order and destroyed in reverse, so each override must stay below the
  // object it points to. Swapping a pair would leave an override referring to an object not yet
  // built or already gone.
  platform::ConfiguredDisplays displays_;
  platform::ScopedDisplaysOverride use_displays_;
  platform::FakeClock clock_;
  platform::ScopedClockOverride use_clock_;
  platform::FakeWindowQuery windows_;
  platform::ScopedWindowQueryOverride use_windows_;
  RecordingSink sink_;
  ScopedShortcutSinkOverride use_sink_;
  EdgeSwipeFilter filter_;
};

// 5 mm from the left edge (46.8 units per mm across), mid-height.
constexpr uint32_t kLeftX = 234;
// Half of the 32768 unit range, pixel 540, far from both corners.
constexpr uint32_t kMidY = 16384;
// The down point moved onto the left edge: 1 pixel in (17 units), same height.
constexpr XY kLeftEdge{17, 16384};

TEST_F(EdgeSwipeTest, FilterShapesEdgeTouches) {
  // One touch event and its expected result. An empty out means the filter held the point back.
  // The state is read after the event: 0 between touches, 1 while a down is held undecided, 2
  // while points pass, 3 while the touch is kept on the edge, 4 while it is watched for a
  // shortcut.
  struct Step {
    uint32_t advance_ms;
    int32_t kind;
    uint32_t x;
    uint32_t y;
    std::vector<XY> out;
    int32_t state;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<int, int>> pressed = {};  // shortcuts the watch pressed
  };
  // In units, 468 is 10 mm and 330 about 7 mm. Held on the edge, a point keeps only its distance
  // from the down: 94 units count as 6 pixels, plus 1 pixel in gives 7 x 17.07 = 119, and 47 units
  // give 4 x 17.07 = 68. Only an inward move or a long hold shifts the down to 17; a plain lift
  // gives it back at 234.
  const std::vector<Case> cases = {
      {"a quick move inward releases the held points moved onto the edge",
       {{0, kTouchDown, kLeftX, kMidY, {}, 1},
        {40, kTouchMove, kLeftX + 468, kMidY, {kLeftEdge, {kLeftX + 468, kMidY}}, 2},
        {10, kTouchUp, kLeftX + 468, kMidY, {{kLeftX + 468, kMidY}}, 0}}},
      {"a lift without moving gives the held down and the up; the moves are dropped",
       {{0, kTouchDown, kLeftX, kMidY, {}, 1},
        {30, kTouchMove, kLeftX + 10, kMidY, {}, 1},
        {30, kTouchUp, kLeftX + 10, kMidY, {{kLeftX, kMidY}, {kLeftX + 10, kMidY}}, 0}}},
      {"a touch held past the decision window stays on the edge until it moves away",
       {{0, kTouchDown, kLeftX, kMidY, {}, 1},
        {200, kTouchMove, kLeftX + 94, kMidY, {kLeftEdge, {119, kMidY}}, 3},
        {10, kTouchMove, kLeftX + 47, kMidY, {{68, kMidY}}, 3},
        {10, kTouchMove, kLeftX + 330, kMidY, {{kLeftX + 330, kMidY}}, 2},
        {10, kTouchUp, kLeftX + 330, kMidY, {{kLeftX + 330, kMidY}}, 0}}},
      {"a second finger while deciding releases the held points and passes",
       {{0, kTouchDown, kLeftX, kMidY, {}, 1},
        {20, kTouchDown, 16000, kMidY, {{kLeftX, kMidY}, {16000, kMidY}}, 2}}},
      {"a down at the right edge goes to the shortcut watch and passes",
       {{0, kTouchDown, 32533, kMidY, {{32533, kMidY}}, 4},
        {100, kTouchMove, 32000, kMidY, {{32000, kMidY}}, 4},
        {100, kTouchUp, 31597, kMidY, {{31597, kMidY}}, 0}},
       {{91, 65}}},  // 20 mm inward within 1 s: the Action center
      {"the top edge passes without the top optimisation",
       {{0, kTouchDown, 16384, 300, {{16384, 300}}, 2}, {10, kTouchUp, 16384, 300, {{16384, 300}}, 0}}},
      {"a down away from every edge is watched and passes",
       {{0, kTouchDown, 16384, kMidY, {{16384, kMidY}}, 4}}},
      {"a corner is no edge",
       {{0, kTouchDown, kLeftX, 1000, {{kLeftX, 1000}}, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, because some cases end with a finger still down and would hand
    // their state to the next one.
    EdgeSwipeFilter filter;
    filter.SetSettings(filter_.Settings());
    sink_.pressed.clear();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The time passes before the event, so advance_ms is the gap since the previous step: 40 ms
      // is still inside the decision window, 200 ms is past it.
      clock_.Advance(s.advance_ms);
      // A down after the first step is a second finger and gets id 2; all other events belong to
      // touch 1.
      EXPECT_EQ(Positions(filter.Filter(Point(1 + (s.kind == kTouchDown && i > 0 ? 1 : 0), s.kind, s.x, s.y))),
                s.out)
          << "step " << i;
      EXPECT_EQ(filter.CurrentState(), s.state) << "step " << i;
    }
    EXPECT_EQ(sink_.pressed, c.pressed);
  }
}

TEST_F(EdgeSwipeTest, OrdinaryWindowsAndExcludedApplicationsPass) {
  windows_.Set(1, Win("Button", "", 3));
  windows_.Set(3, Win("#32770", "Dialog", kNoWindow));
  EXPECT_EQ(Positions(filter_.Filter(Point(1, kTouchDown, kLeftX, kMidY))), (std::vector<XY>{{kLeftX, kMidY}}));
  EXPECT_EQ(filter_.CurrentState(), EdgeSwipeFilter::kShortcutWatch);
  // The lift ends the touch, so that the next down starts from the idle state.
  filter_.Filter(Point(1, kTouchUp, kLeftX, kMidY));

  // Back to the start screen, where an edge down would be held. The pass that follows can then
  // come only from the excluded application.
  windows_.Set(1, Win("DirectUIHWND", "", 2));
  EdgeSwipeSettings settings = filter_.Settings();
  // False switches the edge handling off for this application; one without an entry, such as
  // other.exe below, is not excluded.
  settings.apps["game.exe"] = false;
  filter_.SetSettings(settings);
  filter_.SetApplication("game.exe");
  EXPECT_EQ(filter_.Filter(Point(1, kTouchDown, kLeftX, kMidY)).size(), 1u);
  EXPECT_EQ(filter_.CurrentState(), EdgeSwipeFilter::kPassThrough);
  filter_.Filter(Point(1, kTouchUp, kLeftX, kMidY));

  // Without any window (as on desktops without window queries) every edge touch is watched.
  windows_.SetWindowAtPoint(kNoWindow);
  filter_.SetApplication("other.exe");
  EXPECT_EQ(filter_.Filter(Point(1, kTouchDown, kLeftX, kMidY)).size(), 1u);
  EXPECT_EQ(filter_.CurrentState(), EdgeSwipeFilter::kShortcutWatch);
}

TEST_F(EdgeSwipeTest, TaskbarSnappingOnWindows7) {
  UseVersion("6.1.7601");
  // Fresh settings replace those from SetUp as a whole, so charmbar_use is back at its default
  // here.
  EdgeSwipeSettings settings;
  settings.taskbar_use = true;
  // In pixels, at 32768 / 1080 = 30.3 units each: 32617 lies 151 units or 5 pixels above the
  // bottom, 32496 lies 272 units or 9 pixels above it.
  settings.taskbar_tolerance = 8;
  filter_.SetSettings(settings);
  windows_.SetAppBarState(2);  // always on top, not auto-hide
  // 5 pixels above the bottom edge snaps onto it; 9 pixels does not.
  EXPECT_EQ(Positions(filter_.Filter(Point(1, kTouchMove, 16384, 32617))), (std::vector<XY>{{16384, 32768}}));
  EXPECT_EQ(Positions(filter_.Filter(Point(1, kTouchMove, 16384, 32496))), (std::vector<XY>{{16384, 32496}}));
  windows_.SetAppBarState(0);  // no taskbar answer: unchanged
  EXPECT_EQ(Positions(filter_.Filter(Point(1, kTouchMove, 16384, 32617))), (std::vector<XY>{{16384, 32617}}));
  // Vista snaps only an auto-hide taskbar.
  UseVersion("6.0.6002");
  // The same answer that snapped on Windows 7, so only the version makes the difference.
  windows_.SetAppBarState(2);
  EXPECT_EQ(Positions(filter_.Filter(Point(1, kTouchMove, 16384, 32617))), (std::vector<XY>{{16384, 32617}}));
  windows_.SetAppBarState(kAppBarAutoHide);
  EXPECT_EQ(Positions(filter_.Filter(Point(1, kTouchMove, 16384, 32617))), (std::vector<XY>{{16384, 32768}}));
}

TEST_F(EdgeSwipeTest, BuildFramesSpreadsBurstsAndRepeatsSingles) {
  // Four points of one touch in a single record must not be merged. The longest burst sets the
  // number of frames, here four, and each frame takes the next point of the burst.
  std::vector<TouchPointData> burst = {Point(1, kTouchDown, 10, 10), Point(1, kTouchMove, 11, 10),
                                       Point(1, kTouchMove, 12, 10), Point(1, kTouchMove, 13, 10)};
  filter_.RecordOutput(burst);
  // A lone move is repeated in every frame so the touch stays present while the burst plays out;
  // the lone up below appears in the first frame only.
  filter_.RecordOutput({Point(2, kTouchMove, 500, 500)});
  filter_.RecordOutput({Point(3, kTouchUp, 700, 700)});
  const auto frames = filter_.BuildFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(Positions(frames[0]), (std::vector<XY>{{10, 10}, {500, 500}, {700, 700}}));
  for (size_t k = 1; k < 4; ++k) {
    // Stops the test here on a wrong size, as the lines below index both points.
    ASSERT_EQ(frames[k].size(), 2u);
    EXPECT_EQ(frames[k][0].x, 10 + k);
    EXPECT_EQ(frames[k][1].id, 2);
    EXPECT_EQ(frames[k][1].kind, kTouchMove);
  }
  EXPECT_TRUE(filter_.BuildFrames().empty());  // reset
  filter_.RecordOutput({Point(2, kTouchMove, 1, 1)});
  // An empty record adds no frame of its own, so the count stays at one.
  filter_.RecordOutput({});
  ASSERT_EQ(filter_.BuildFrames().size(), 1u);
  // A burst that ends with an up leaves nothing behind in later frames.
  filter_.RecordOutput({Point(1, kTouchDown, 1, 1), Point(1, kTouchUp, 1, 1)});
  // Three points make three frames. Touch 1 used up its down and up in the first two, so the last
  // holds touch 4 alone.
  filter_.RecordOutput({Point(4, kTouchDown, 5, 5), Point(4, kTouchMove, 6, 5), Point(4, kTouchMove, 7, 5)});
  const auto mixed = filter_.BuildFrames();
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[2].size(), 1u);
  EXPECT_EQ(mixed[2][0].id, 4);
}

TEST_F(EdgeSwipeTest, OrdinaryTouchTargetClimbsToTheTopAncestor) {
  windows_.Set(10, Win("SysListView32", "", 11));
  windows_.Set(11, Win("SHELLDLL_DefView", "", 12));
  windows_.Set(12, Win("Progman", "Program Manager", kNoWindow));
  // Again a list view, but its top ancestor is a dialog and not the desktop, which turns the
  // answer round.
  windows_.Set(20, Win("syslistview32", "", 21));
  windows_.Set(21, Win("#32770", "Open", kNoWindow));
  windows_.Set(30, Win("Button", "", 21));
  windows_.Set(40, Win("Internet Explorer_Server", "", 41));
  windows_.Set(41, Win("Windows.UI.Core.CoreWindow", "App", kNoWindow));
  EXPECT_FALSE(IsOrdinaryTouchTarget(10));
  EXPECT_TRUE(IsOrdinaryTouchTarget(20));
  EXPECT_FALSE(IsOrdinaryTouchTarget(40));
  EXPECT_FALSE(IsOrdinaryTouchTarget(1));  // the start screen
  // The climbs above were counted too, so the count must start again for the check below.
  windows_.ResetParentCalls();
  EXPECT_TRUE(IsOrdinaryTouchTarget(30));
  EXPECT_EQ(windows_.ParentCalls(), 0);  // no climbing for a button
  EXPECT_TRUE(IsOrdinaryTouchTarget(kNoWindow));
  // A circle of parents ends after 32 steps.
  windows_.Set(50, Win("DirectUIHWND", "", 51));
  // Each window names the other as parent, so the climb never meets a top window and needs the
  // step limit to end.
  windows_.Set(51, Win("Loop", "", 50));
  EXPECT_TRUE(IsOrdinaryTouchTarget(50));
}

// Right edge: 1906 px at 32533 units; 20 mm inward is 936 units.
TEST_F(EdgeSwipeTest, EmulatedShellSwipes) {
  struct Case {
    const char* name;
    const char* version;
    int32_t tolerance;
    bool left_edge;
    uint32_t down_x;
    uint32_t up_x;
    uint32_t duration_ms;
    bool action_center_open;
    bool recognised;
    std::vector<std::pair<int, int>> pressed;
  };
  // The 20 mm swipes run from 32533 to 31597, and 234 to 1170 is the same 936 units from the left.
  // The short one covers 5 mm, the long one 120 mm. For the band, 32768 - 31420 = 1348 units is 79
  // pixels and 32768 - 31369 = 1399 units is 82, so the 80 pixel limit decides although the
  // tolerance is 100.
  const std::vector<Case> cases = {
      {"right 20 mm on 10: Action center", "10.0", 15, false, 32533, 31597, 1000, false, true, {{91, 65}}},
      {"right 20 mm on 8: charm bar", "6.2", 15, false, 32533, 31597, 1000, false, true, {{91, 67}}},
      {"too slow", "10.0", 15, false, 32533, 31597, 2500, false, false, {}},
      {"too short", "10.0", 15, false, 32533, 32533 - 234, 500, false, false, {}},
      {"too long", "10.0", 15, false, 32533, 32533 - 5616, 500, false, false, {}},
      {"outward", "10.0", 15, false, 31597, 32533, 500, false, false, {}},
      {"on the open Action center", "10.0", 15, false, 32533, 31597, 500, true, true, {}},
      {"band limited to 80 px: 79 px in arms", "10.0", 100, false, 31420, 31420 - 936, 500, false, true, {{91, 65}}},
      {"band limited to 80 px: 82 px in does not", "10.0", 100, false, 31369, 31369 - 936, 500, false, false, {}},
      {"left edge when it counts: task view", "10.0", 15, true, 234, 1170, 500, false, true, {{91, 9}}},
      {"left edge when it counts on 8: charm bar", "6.2", 15, true, 234, 1170, 500, false, true, {{91, 67}}},
      {"left edge when it does not count", "10.0", 15, false, 234, 1170, 500, false, false, {}},
  };
  windows_.Set(5, Win("Windows.UI.Core.CoreWindow", "Action Center", kNoWindow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseVersion(c.version);
    windows_.SetWindowAtPoint(c.action_center_open ? 5 : kNoWindow);
    sink_.pressed.clear();
    // The swipe state is shared by all calls, so a case that was refused must not leave an armed
    // swipe to the next.
    ResetEdgeSwipeForTesting();
    EXPECT_FALSE(EmulateEdgeSwipe(7, kTouchDown, c.down_x, kMidY, c.tolerance, c.left_edge));
    clock_.Advance(c.duration_ms / 2);
    EXPECT_FALSE(EmulateEdgeSwipe(7, kTouchMove, (c.down_x + c.up_x) / 2, kMidY, c.tolerance, c.left_edge));
    // The remainder, not a second half, so that an odd duration still adds up exactly. Recognition
    // comes only with the up.
    clock_.Advance(c.duration_ms - c.duration_ms / 2);
    EXPECT_EQ(EmulateEdgeSwipe(7, kTouchUp, c.up_x, kMidY, c.tolerance, c.left_edge), c.recognised);
    EXPECT_EQ(sink_.pressed, c.pressed);
  }
}

TEST_F(EdgeSwipeTest, SwipeStateRules) {
  // A vertical move of more than a sixth of the height cancels a right-edge swipe.
  EmulateEdgeSwipe(7, kTouchDown, 32533, kMidY, 15, false);
  // A sixth of the height is 5461 units and this move strays 6000. The up is back at mid-height,
  // which shows that the cancelled swipe does not arm again.
  EmulateEdgeSwipe(7, kTouchMove, 32000, kMidY + 6000, 15, false);
  EXPECT_FALSE(EmulateEdgeSwipe(7, kTouchUp, 31597, kMidY, 15, false));
  // Another touch's up clears the armed swipe.
  EmulateEdgeSwipe(7, kTouchDown, 32533, kMidY, 15, false);
  EXPECT_FALSE(EmulateEdgeSwipe(8, kTouchUp, 31597, kMidY, 15, false));
  // Touch 7 made a full swipe of its own, but the up of touch 8 had already cleared it.
  EXPECT_FALSE(EmulateEdgeSwipe(7, kTouchUp, 31597, kMidY, 15, false));
  // A down away from the edges leaves an armed swipe alone.
  EmulateEdgeSwipe(7, kTouchDown, 32533, kMidY, 15, false);
  EmulateEdgeSwipe(8, kTouchDown, 16000, kMidY, 15, false);
  EXPECT_TRUE(EmulateEdgeSwipe(7, kTouchUp, 31597, kMidY, 15, false));
  // The sink is not cleared in this test, so a single entry also proves that the two refused
  // swipes pressed nothing.
  EXPECT_TRUE(sink_.pressed.size() == 1u);
}

TEST_F(EdgeSwipeTest, MeasureEdgeSwipeEdgesAndCorners) {
  struct Case {
    uint32_t x, y;
    double corner;
    bool found;
    int32_t edge;
  };
  // Edges count 0 left, 1 right, 2 top, 3 bottom. A corner share of 0.2 bars 216 of 1080 pixels,
  // so 3000 units (99 pixels) is refused. A share of 0.01 would bar only 11, but the 180 pixel
  // minimum takes over: 5000 units is 165 pixels and refused, 6000 is 198 and accepted.
  const std::vector<Case> cases = {
      {kLeftX, kMidY, 0.2, true, 0},   {32533, kMidY, 0.2, true, 1},  {16384, 300, 0.2, true, 2},
      {16384, 32500, 0.2, true, 3},    {16384, kMidY, 0.2, false, 0}, {kLeftX, 3000, 0.2, false, 0},
      {kLeftX, 5000, 0.01, false, 0},  // within 180 px of the top
      {kLeftX, 6000, 0.01, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " corner " << c.corner);
    int32_t edge = -1, x = 0, y = 0;
    EXPECT_EQ(MeasureEdgeSwipe(c.x, c.y, c.x, c.y, 15, c.corner, 1, edge, x, y), c.found);
    // The edge is compared only when one was found; the 0 in the refused rows is a filler.
    if (c.found) {
      EXPECT_EQ(edge, c.edge);
    }
  }
  int32_t edge = -1, x = 0, y = 0;
  // The same move as the held touch in FilterShapesEdgeTouches, which expects the same 119.
  ASSERT_TRUE(MeasureEdgeSwipe(kLeftX, kMidY, kLeftX + 94, kMidY, 15, 0.2, 1, edge, x, y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(119, 16384));  // 6 px moved + 1 px in
}

TEST_F(EdgeSwipeTest, VersionAnswersKeepTheLastOne) {
  // True from the 10.0.19045 that SetUp installed. The 6.2 that follows makes the last answer
  // false, so the unreadable text must give false as well.
  EXPECT_TRUE(IsWindows10OrLater());
  UseVersion("6.2");
  EXPECT_FALSE(IsWindows10OrLater());
  UseVersion("not a version");
  EXPECT_FALSE(IsWindows10OrLater());  // the previous answer
}

}  // namespace
}  // namespace helper_edge_swipe_test
}  // namespace JY_KV_Service
