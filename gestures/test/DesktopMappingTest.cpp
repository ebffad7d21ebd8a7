/*
 * Checks how touch coordinates, 32768 units along each axis, become desktop pixels, and tests the
 * small geometry helpers that go with them. The mapping tests describe displays as text such as
 * 1080x1920+0+0@1 (size, origin, quarter turns), store a display mode, run an update, and compare
 * a CurrentDesktopMapping snapshot or the conversion functions with worked numbers. The mapping is
 * shared state, so several tests install a different display first to expose a value left over
 * from before. The geometry tests at the end work on plain arguments.
 */
#include "gestures/base/DesktopMapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "foundation/DisplayOrientation.h"
#include "gestures/test/GestureTestSupport.h"

namespace JY_KV_Service {
namespace gestures_desktop_mapping_test {
namespace {

using gesturetest::CountOf;
using gesturetest::GestureStateTest;
using gesturetest::LogCapture;
using ::testing::HasSubstr;

using DesktopMappingTest = GestureStateTest;

TEST_F(DesktopMappingTest, OrientationInstallsTheRotationsHereAndInTheSharedPair) {
  struct Case {
    const char* displays;
    bool use;
    int32_t result;
    double x, y;            // touch point
    double display_x, display_y;  // after touch-to-display
  };
  // One quarter turn maps (x, y) to (32768 - y, x), so (100, 200) becomes (32568, 100). Two turns
  // give (32768 - x, 32768 - y), and three give (y, 32768 - x).
  const Case cases[] = {
      {"1920x1080+0+0", true, 0, 100, 200, 100, 200},
      {"1080x1920+0+0@1", true, 1, 0, 0, 32768, 0},
      {"1080x1920+0+0@1", true, 1, 100, 200, 32568, 100},
      {"1920x1080+0+0@2", true, 2, 100, 200, 32668, 32568},
      {"1080x1920+0+0@3", true, 3, 100, 200, 200, 32668},
      {"1080x1920+0+0@1", false, 0, 100, 200, 100, 200},  // "use" false: no rotation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.displays) + (c.use ? " used" : " not used"));
    MapDisplays("1920x1080+0+0@2");  // something else installed first
    UseDisplays(c.displays);
    EXPECT_EQ(UpdateDisplayOrientation(c.use), c.result);
    const DesktopMapping m = CurrentDesktopMapping();
    EXPECT_EQ(m.orientation, c.result);
    double x = c.x, y = c.y;
    m.RotatePointToDisplay(x, y);
    EXPECT_EQ(x, c.display_x);
    EXPECT_EQ(y, c.display_y);
    // Takes the rotated point straight from the checks above, so it must undo the turn and return
    // the case's own point. All values are whole numbers, which doubles hold exactly, so exact
    // comparison works.
    m.RotateDisplayToTouch(x, y, kTouchSpace, kTouchSpace);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    // The TUIO translator's pair turns the same way.
    double fx = c.x, fy = c.y;
    RotateTouchToDisplay(fx, fy, kTouchSpace, kTouchSpace);
    EXPECT_EQ(fx, c.display_x);
    EXPECT_EQ(fy, c.display_y);
    // Extents swap for a display turned by 90 or 270 degrees.
    double w = 1, h = 2;
    m.SwapExtentsForDisplay(w, h);
    EXPECT_EQ(w, c.result % 2 == 1 ? 2 : 1);
  }
}

// A half turn is its own inverse: 1234 becomes 31534 and then 1234 again, 32000 becomes 768 and
// then 32000.
TEST_F(DesktopMappingTest, OrientationTwoAppliedTwiceGivesThePoint) {
  MapDisplays("1920x1080+0+0@2");
  double x = 1234, y = 32000;
  RotatePointToDisplay(x, y);
  RotatePointToDisplay(x, y);
  EXPECT_EQ(x, 1234);
  EXPECT_EQ(y, 32000);
}

TEST_F(DesktopMappingTest, MappedRectangleFollowsTheDisplayMode) {
  struct Case {
    int32_t mode;
    int32_t display;
    int32_t x, y, width, height;
  };
  // Mode 1 maps onto the primary display, mode 0 onto all displays together, mode 2 onto the
  // display given by index. For mode 0 the width is 1920 + 1280 = 3200 and the height is the
  // larger one, 1080.
  const Case cases[] = {
      {1, -1, 0, 0, 1920, 1080},
      {0, -1, 0, 0, 3200, 1080},     // bounding rectangle of both
      {2, 1, 1920, 0, 1280, 1024},   // the second display with its origin
      {2, 0, 0, 0, 1920, 1080},
      {2, 5, 0, 0, 1920, 1080},      // no display 5: the primary, for this update
      {2, -1, 0, 0, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " display " << c.display);
    // Each case starts from an 800x600 mapping, a size that no row expects, so an update that
    // changes nothing cannot pass.
    UseDisplays("800x600+0+0");
    ResetDesktopMappingForTesting();
    UpdateDesktopMapping(-1);
    UseDisplays("1920x1080+0+0,1280x1024+1920+0");
    StoreDisplayMode(c.mode, c.display);
    EXPECT_TRUE(UpdateDesktopMapping(c.display));
    const DesktopMapping m = CurrentDesktopMapping();
    EXPECT_EQ(m.mode, c.mode);  // the stored mode stays, also when it fell back
    EXPECT_EQ(m.origin_x, c.x);
    EXPECT_EQ(m.origin_y, c.y);
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    EXPECT_DOUBLE_EQ(m.touch_per_pixel_x, 32768.0 / c.width);
    EXPECT_DOUBLE_EQ(m.touch_per_pixel_y, 32768.0 / c.height);
    EXPECT_DOUBLE_EQ(m.pixel_per_touch_x, c.width / 32768.0);
    EXPECT_DOUBLE_EQ(m.pixel_per_touch_y, c.height / 32768.0);
  }
}

// An unknown mode is not a failure: the update returns true, yet the width stays 1920 although the
// display is now 800 wide.
TEST_F(DesktopMappingTest, UnknownModeKeepsTheRectangle) {
  MapDisplays("1920x1080+0+0");
  UseDisplays("800x600+0+0");
  StoreDisplayMode(7, -1);
  EXPECT_TRUE(UpdateDesktopMapping(-1));
  EXPECT_EQ(CurrentDesktopMapping().width, 1920);
}

TEST_F(DesktopMappingTest, NoDisplayKeepsThePreviousMappingAndLogsOnce) {
  // The capture has to exist before the first loss, because the test counts messages over its
  // whole length.
  LogCapture log;
  MapDisplays("1920x1080+0+0@2");
  UseDisplays("");
  // Three failed updates in a row, one for each mode, may add a single message between them.
  for (int mode : {1, 0, 2}) {
    StoreDisplayMode(mode, 3);
    EXPECT_FALSE(UpdateDesktopMapping(3)) << mode;
  }
  // The orientation cannot be read either: logged, rotations unchanged, result 0.
  EXPECT_EQ(UpdateDisplayOrientation(true), 0);
  const DesktopMapping m = CurrentDesktopMapping();
  EXPECT_EQ(m.width, 1920);
  EXPECT_EQ(m.height, 1080);
  EXPECT_TRUE(std::isfinite(m.touch_per_pixel_x));
  EXPECT_EQ(m.orientation, 2);
  // The half turn installed at the start still applies without a display: 32768 - 100 = 32668.
  double x = 100, y = 200;
  RotateTouchToDisplay(x, y, kTouchSpace, kTouchSpace);
  EXPECT_EQ(x, 32668);
  // A display comes back; a later loss is logged again.
  UseDisplays("1024x768+0+0");
  StoreDisplayMode(1, -1);
  // A successful update arms the message again, which is why the next loss brings the count to 2.
  EXPECT_TRUE(UpdateDesktopMapping(-1));
  UseDisplays("");
  EXPECT_FALSE(UpdateDesktopMapping(-1));
  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "no display to map touch onto"), 2u) << text;
  EXPECT_THAT(text, HasSubstr("[ERROR]:[1]:GetDisplayOrientation fail:No such device\n"));
}

// Without a known display size, a factor such as 32768 / width would divide by zero, and
// converting an infinite double to int32_t is undefined. The conversions must give 0 instead.
TEST_F(DesktopMappingTest, BeforeAnyUpdateConversionsGiveZeroNotInfinity) {
  int32_t dx = 100, dy = 100;
  ScaleVectorToTouch(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  int32_t x = 32767, y = 32767;
  MapTouchToDesktop(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST_F(DesktopMappingTest, PhysicalSizeSetsTheGestureScale) {
  struct Case {
    int32_t width, height;
    int32_t stored_width, stored_height;
    double scale;
  };
  // The scale is 65536 / (width + height) in integer division: 500 + 300 = 800 gives 81. A bad
  // value in either dimension replaces both, so 0 x 300 becomes 700 x 394 and not 700 x 300. The
  // last row would overflow a 32-bit sum.
  const Case cases[] = {
      {0, 300, 700, 394, 59},       // 65536 / 1094 = 59 in integer division
      {500, 0, 700, 394, 59},
      {500, 300, 500, 300, 81},
      {700, 394, 700, 394, 59},
      {65535, 1, 65535, 1, 1},
      {-500, 300, 700, 394, 59},    // not a screen
      {70000, 1, 700, 394, 59},     // the scale would be 0
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 700, 394, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    SetPhysicalScreenSize(c.width, c.height);
    const DesktopMapping m = CurrentDesktopMapping();
    EXPECT_EQ(m.physical_width, c.stored_width);
    EXPECT_EQ(m.physical_height, c.stored_height);
    EXPECT_EQ(m.gesture_scale, c.scale);
    EXPECT_EQ(GestureScale(), c.scale);
  }
}

TEST_F(DesktopMappingTest, ConversionsApplyOneSnapshot) {
  struct Case {
    const char* displays;
    int32_t mode, display;
    int32_t x, y, desktop_x, desktop_y;  // MapTouchToDesktop
    int32_t dx, dy, touch_dx, touch_dy;  // ScaleVectorToTouch
    int32_t w, h, pixel_w, pixel_h;      // ScaleExtentToPixels
  };
  // Results are truncated: 32767 * 1920 / 32768 = 1919.94 gives 1919, and 10 * 32768 / 1080 =
  // 303.4 gives 303. In the turned row (16384, 100) first rotates to (32668, 16384), then scales
  // by 1080 and 1920 to (1076, 960).
  const Case cases[] = {
      {"1920x1080+0+0", 1, -1, 32767, 32767, 1919, 1079, 1920, 1080, 32768, 32768, 32768, 16384, 1920, 540},
      {"1920x1080+0+0", 1, -1, 16384, 100, 960, 3, 15, 10, 256, 303, 500, 0, 29, 0},
      {"1920x1080+0+0,1280x1024+1920+0", 2, 1, 0, 0, 1920, 0, 10, 10, 256, 320, 32768, 32768, 1280, 1024},
      {"1920x1080+0+0,1280x1024+1920+0", 2, 1, 16384, 16384, 2560, 512, 0, 0, 0, 0, 0, 0, 0, 0},
      // Turned by 90 degrees: the point rotates, extents swap, vectors rotate back.
      {"1080x1920+0+0@1", 1, -1, 16384, 100, 1076, 960, 0, 0, 0, 32768, 32768, 16384, 540, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.displays);
    UseDisplays(c.displays);
    StoreDisplayMode(c.mode, c.display);
    // UpdateDesktopMapping is not called here, so these three setup calls must settle the
    // rectangle as well as the rotation before the conversions run.
    UpdateDisplayOrientation(true);
    int32_t x = c.x, y = c.y;
    MapTouchToDesktop(x, y);
    EXPECT_EQ(x, c.desktop_x);
    EXPECT_EQ(y, c.desktop_y);
    int32_t dx = c.dx, dy = c.dy;
    ScaleVectorToTouch(dx, dy);
    EXPECT_EQ(dx, c.touch_dx);
    EXPECT_EQ(dy, c.touch_dy);
    int32_t w = c.w, h = c.h;
    ScaleExtentToPixels(w, h);
    EXPECT_EQ(w, c.pixel_w);
    EXPECT_EQ(h, c.pixel_h);
  }
}

TEST_F(DesktopMappingTest, ExtremePointsConvertWithoutOverflow) {
  MapDisplays("1920x1080+0+0");
  int32_t x = std::numeric_limits<int32_t>::max(), y = std::numeric_limits<int32_t>::min();
  MapTouchToDesktop(x, y);
  EXPECT_EQ(x, 125829119);  // (2^31 - 1) * 1920 / 32768, truncated
  EXPECT_EQ(y, -70778880);
  MapDisplays("1920x1080+0+0@2");  // 32768 - INT32_MIN is past the int range
  x = 0;
  y = std::numeric_limits<int32_t>::min();
  MapTouchToDesktop(x, y);
  EXPECT_EQ(x, 1920);
  // The rotated y, 32768 + 2^31, is held at INT32_MAX before scaling: 2147483647 * 1080 / 32768
  // gives 70778879. Unclamped it would be 70779960.
  EXPECT_EQ(y, 70778879);
  // A display at the far end of the desktop: its edge is past the int range.
  UseDisplays("1920x1080+0+0,1920x1080+2147483000+0");
  StoreDisplayMode(2, 1);
  UpdateDisplayOrientation(false);
  EXPECT_EQ(CurrentDesktopMapping().origin_x, 2147483000);
  x = 32767;
  y = 0;
  // The offset of 1919 pixels plus the origin 2147483000 is 2147484919, above INT32_MAX
  // (2147483647), so the result must stop at the limit and not wrap to a negative position.
  MapTouchToDesktop(x, y);
  EXPECT_EQ(x, std::numeric_limits<int32_t>::max());
  // The bounding rectangle would be 2147483000 + 1920 pixels wide, so its width is held at the
  // limit too.
  StoreDisplayMode(0, -1);
  UpdateDesktopMapping(-1);
  EXPECT_EQ(CurrentDesktopMapping().width, std::numeric_limits<int32_t>::max());
}

TEST_F(DesktopMappingTest, ReadersNeverSeeHalfAnUpdate) {
  // One thread switches between two screens; readers must see one or the other whole.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 100000; ++i) SetPhysicalScreenSize(i % 2 == 0 ? 500 : 700, i % 2 == 0 ? 300 : 394);
    stop = true;
  });
  int mixed = 0;
  int reads = 0;
  // The second condition forces at least one read even when the writer finishes before this loop
  // starts. Reads may also come before the writer's first store, so the size in place at the start
  // has to be one of the two accepted sets.
  while (!stop || reads == 0) {
    const DesktopMapping m = CurrentDesktopMapping();
    // The scale belongs to the set: 500 x 300 with a scale of 59 would count as half an update.
    const bool first = m.physical_width == 500 && m.physical_height == 300 && m.gesture_scale == 81;
    const bool second = m.physical_width == 700 && m.physical_height == 394 && m.gesture_scale == 59;
    if (!first && !second) ++mixed;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

TEST(GeometryTest, MoveDirectionAndCorner) {
  struct Direction {
    int32_t from_x, from_y, to_x, to_y, code;
  };
  // Codes are 1 for growing x, 5 for falling x, 3 for falling y and 7 for growing y; the longer
  // axis decides, and no movement gives 7. In the last row a 32-bit difference would wrap to -1
  // and look like a move to the left.
  const Direction directions[] = {
      {100, 100, 150, 150, 7},  // a tie is vertical
      {100, 100, 150, 120, 1},
      {100, 100, 40, 90, 5},
      {100, 100, 90, 40, 3},
      {100, 100, 100, 100, 7},
      {std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max(), 0, 1},
  };
  for (const Direction& d : directions) {
    EXPECT_EQ(GetMoveDirection(d.from_x, d.from_y, d.to_x, d.to_y), d.code)
        << d.from_x << "," << d.from_y << " -> " << d.to_x << "," << d.to_y;
  }
  struct Corner {
    int32_t x, y, c, index;
  };
  // The index is 1 near both origins, 2 at far x, 3 at far y, 4 at both, and 0 when either
  // coordinate is in the middle. With c = 2000 the far edge is 32768 - 2000 = 30768, so 30766 is
  // outside and 30769 inside.
  const Corner corners[] = {
      {100, 100, 2000, 1},     {100, 31000, 2000, 3},   {31000, 100, 2000, 2},
      {31000, 31000, 2000, 4}, {100, 16000, 2000, 0},   {16000, 100, 2000, 0},
      {30000, 100, 20000, 2},  // the far edge is 21845, not 12768
      {20000, 100, 20000, 0},  {100, 30766, 2000, 0},   {100, 30769, 2000, 3},
  };
  for (const Corner& c : corners)
    EXPECT_EQ(GetCornerIndex(c.x, c.y, c.c), c.index) << c.x << "," << c.y << " c=" << c.c;
}

TEST(GeometryTest, PointsWithinNeverOverflows) {
  struct Case {
    int32_t ax, ay, bx, by, r;
    bool near;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // 40000² + 30000² is 2500000000, exactly 50000², so one more unit in y turns the answer to
  // false. From kMin to kMax each difference is 4294967295, and the sum of the two squares exceeds
  // even an unsigned 64-bit integer.
  const Case cases[] = {
      {0, 0, 3, 4, 5, true},  // the boundary counts as near
      {0, 0, 3, 4, 4, false},
      {0, 0, 0, 0, 0, true},
      {0, 0, 40000, 30000, 50000, true},  // r² overflows 32 bits
      {0, 0, 40000, 30001, 50000, false},
      {kMin, kMin, kMax, kMax, kMax, false},
      {0, 0, kMax, 0, kMax, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PointsWithin(c.ax, c.ay, c.bx, c.by, c.r), c.near) << c.bx << "," << c.by;
}

}  // namespace
}  // namespace gestures_desktop_mapping_test
}  // namespace JY_KV_Service
