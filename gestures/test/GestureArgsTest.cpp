/*
 * Checks how gesture events are turned into their SDK form and how positions, amounts and
 * distances are picked out of an event's arguments. Arguments have no labels: the gesture decides
 * which places hold points, a vector, an angle or a distance, so the tables vary layout and length
 * together. Raw coordinates run over 32768 steps across a display, so 16384 on a 1920 pixel width
 * is 960. Conversions depend on display or screen-size state, which a test has to set before it
 * calls them.
 */
#include "gestures/base/GestureArgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gestures/base/GestureCodes.h"
#include "gestures/test/GestureTestSupport.h"

namespace JY_KV_Service {
namespace gestures_gesture_args_test {
namespace {

using GestureArgsTest = gesturetest::GestureStateTest;

// Builds an event whose count agrees with its stored arguments. The count is taken before the
// vector is moved, since the moved-from vector can no longer be relied on for its size.
GestureEvent Event(int16_t code, std::vector<double> args) {
  GestureEvent e;
  e.code = code;
  e.argCount = static_cast<uint16_t>(args.size());
  e.args = std::move(args);
  return e;
}

// Points become whole pixels while vectors and bigdown values keep their fraction: in the first
// row 100 of 1080 is 3.29 and becomes 3, but 500 of 1920 stays 29.296875. On the turned display
// raw x runs along screen y, and raw y is counted from the right edge, which gives 1076. Some
// codes are renumbered too, such as 65 to 53.
TEST_F(GestureArgsTest, SdkForm) {
  struct Case {
    const char* what;
    const char* displays;
    int32_t mode, display;
    GestureEvent event;
    int16_t code;
    std::vector<double> args;
  };
  const Case cases[] = {
      {"moveright: position and vector", "1920x1080+0+0", 1, -1, Event(17, {16384, 100, 500, 0}), 17,
       {960, 3, 29.296875, 0}},
      {"moveright on a display turned 90 degrees", "1080x1920+0+0@1", 1, -1, Event(17, {16384, 100, 500, 0}), 17,
       {1076, 960, 0, 29.296875}},
      {"multidown: first and third points exchanged", "1920x1080+0+0", 1, -1,
       Event(65, {0, 0, 16384, 16384, 32767, 32767, 8192, 100}), 53,
       {1919, 1079, 960, 540, 0, 0, 480, 3}},
      {"multiup", "1920x1080+0+0", 1, -1, Event(71, {0, 0, 1, 1, 32767, 0, 5, 5}), 59,
       {1919, 0, 0, 0, 0, 0, 0, 0}},
      {"multimoveright: four points and the vector", "1920x1080+0+0", 1, -1,
       Event(78, {0, 0, 0, 0, 0, 0, 16384, 0, 500, 100}), 60,
       {0, 0, 0, 0, 0, 0, 960, 0, 29.296875, 3.2958984375}},
      {"primarydown has no SDK code", "1920x1080+0+0", 1, -1, Event(86, {100, 100}), -1, {}},
      {"touchend", "1920x1080+0+0", 1, -1, Event(90, {}), 128, {}},
      {"bigdown: nothing truncated, sizes scaled", "1920x1080+0+0", 1, -1, Event(10, {100, 100, 500, 300}), 10,
       {5.859375, 3.2958984375, 29.296875, 9.8876953125}},
      {"down on display 1 of two adds its origin", "1920x1080+0+0,1280x1024+1920+0", 2, 1,
       Event(1, {16384, 16384}), 1, {2560, 512}},
      {"rotate: the angle stays", "1920x1080+0+0", 1, -1, Event(38, {0.25, 16384, 0, 0, 32767}), 38,
       {0.25, 960, 0, 0, 1079}},
      {"splitapart: the distance goes through as a y", "1920x1080+0+0", 1, -1,
       Event(33, {16384, 7, 16384, 0, 0, 16384}), 33, {540, 7, 960, 0, 0, 540}},
      {"nearparallelmoveup: three points and the vector", "1920x1080+0+0", 1, -1,
       Event(50, {16384, 16384, 0, 0, 32768, 32768, 0, 500}), 50,
       {960, 540, 0, 0, 1920, 1080, 0, 16.4794921875}},
      {"a short event converts the pairs it has", "1920x1080+0+0", 1, -1, Event(1, {16384}), 1, {16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDisplays(c.displays);
    // The layout, mode and orientation are set again for each row and before the conversion,
    // because GestureToSdk works from them and the previous row may have left another display
    // behind.
    StoreDisplayMode(c.mode, c.display);
    UpdateDisplayOrientation(true);
    GestureEvent in = c.event;
    // A keep of 1 shows that the flag is carried over; an event without an SDK code comes back
    // with 0.
    in.keep = 1;
    const GestureEvent sdk = GestureToSdk(in);
    EXPECT_EQ(sdk.code, c.code);
    EXPECT_EQ(sdk.argCount, c.args.size());
    // Exact comparison of doubles works here because the divisor is a power of two, so fractions
    // such as 29.296875 have an exact binary form.
    EXPECT_EQ(sdk.args, c.args);
    EXPECT_EQ(sdk.keep, c.code == -1 ? 0 : 1);
  }
}

// The count and the vector are separate fields and the smaller size wins: 2 of 4 gives two
// arguments, and 9 with 4 stored gives four.
TEST_F(GestureArgsTest, ArgumentCountIsHonoured) {
  MapDisplays("1920x1080+0+0");
  GestureEvent e = Event(1, {16384, 16384, 7, 7});
  e.argCount = 2;  // the last two are not arguments
  const GestureEvent sdk = GestureToSdk(e);
  EXPECT_EQ(sdk.args, (std::vector<double>{960, 540}));
  e.argCount = 9;  // more than stored: only the stored ones
  EXPECT_EQ(GestureToSdk(e).argCount, 4);
}

// The second number is the count actually written, not the count in the event: ten arguments give
// 6 followed by six numbers. Code and count are printed as integers, the arguments with six
// decimals.
TEST(SdkNumbersTest, WritesCodeCountAndAtMostSixNumbers) {
  EXPECT_EQ(SdkGestureNumbers(Event(17, {960, 3, 29.296875, 0})),
            "<number>17</number><number>4</number><number>960.000000</number><number>3.000000</number>"
            "<number>29.296875</number><number>0.000000</number>");
  EXPECT_EQ(SdkGestureNumbers(Event(53, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})),
            "<number>53</number><number>6</number><number>1.000000</number><number>2.000000</number>"
            "<number>3.000000</number><number>4.000000</number><number>5.000000</number><number>6.000000</number>");
  GestureEvent none;
  none.code = -1;
  EXPECT_EQ(SdkGestureNumbers(none), "<number>-1</number><number>0</number>");
  const std::string huge = SdkGestureNumbers(Event(1, {std::numeric_limits<double>::max()}));
  // The largest double takes 316 characters: 309 digits, the point and six decimals. The length
  // check fails if any of them is cut.
  EXPECT_EQ(huge.size(), std::string("<number>1</number><number>1</number><number></number>").size() + 316);
}

TEST_F(GestureArgsTest, PositionAccessors) {
  using Accessor = bool (*)(const GestureEvent&, int32_t, int32_t&, int32_t&);
  struct Case {
    const char* what;
    Accessor accessor;
    std::vector<double> args;
    // What a selector means depends on the accessor: 2 is B and 4 is A for a plain pair, but 2 is
    // A and 4 is B for the near parallel form. Selector 3 is the midpoint in the first and the
    // reference point in the second.
    int32_t selector;
    bool result;
    int32_t x, y;  // -1, -1: nothing written
  };
  // Upper means the smaller y. The midpoint of this pair is (20, 35), and fractions are dropped,
  // as in the "mid" row where 2.5 and 3.5 give 2 and 3.
  const std::vector<double> two = {10, 50, 30, 20};  // A (10, 50), B (30, 20): B is upper
  // The reference point comes first, so the pair starts at index 2. Six values are enough for the
  // plain accessor but too few for the move form.
  const std::vector<double> near = {1, 2, 10, 50, 30, 20};
  const std::vector<double> multi = {1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {
      {"first", GesturePositionFirst, {5.9, 6.1}, 3, true, 5, 6},
      {"first ignores the selector", GesturePositionFirst, {5, 6}, 9, true, 5, 6},
      {"first, too short", GesturePositionFirst, {5}, 1, false, -1, -1},
      {"two: upper", GesturePositionTwo, two, 1, true, 30, 20},
      {"two: upper, A on a tie", GesturePositionTwo, {10, 20, 30, 20}, 1, true, 10, 20},
      {"two: B", GesturePositionTwo, two, 2, true, 30, 20},
      {"two: midpoint", GesturePositionTwo, two, 3, true, 20, 35},
      {"two: A", GesturePositionTwo, two, 4, true, 10, 50},
      {"two: selector 0 writes nothing", GesturePositionTwo, two, 0, true, -1, -1},
      {"two: selector 5 writes nothing", GesturePositionTwo, two, 5, true, -1, -1},
      {"two, too short", GesturePositionTwo, {1, 2, 3}, 1, false, -1, -1},
      {"mid", GesturePositionMid, {0, 0, 5, 7}, 2, true, 2, 3},
      {"split", GesturePositionSplit, {99, 99, 0, 0, 10, 20}, 1, true, 5, 10},
      {"split, too short", GesturePositionSplit, {99, 99, 0, 0, 10}, 1, false, -1, -1},
      {"rotate", GesturePositionRotate, {0.5, 0, 0, 10, 20}, 4, true, 5, 10},
      {"rotate, too short", GesturePositionRotate, {0.5, 0, 0, 10}, 4, false, -1, -1},
      {"near parallel: upper", GesturePositionNearParallel, near, 1, true, 30, 20},
      {"near parallel: A", GesturePositionNearParallel, near, 2, true, 10, 50},
      {"near parallel: reference", GesturePositionNearParallel, near, 3, true, 1, 2},
      {"near parallel: B", GesturePositionNearParallel, near, 4, true, 30, 20},
      {"near parallel move, too short", GesturePositionNearParallelMove, near, 3, false, -1, -1},
      {"multi: third", GesturePositionMulti, multi, 3, true, 5, 6},
      {"multi: fourth", GesturePositionMulti, multi, 4, true, 7, 8},
      {"multi move, too short", GesturePositionMultiMove, multi, 1, false, -1, -1},
      {"NaN and huge values are held", GesturePositionFirst, {std::nan(""), 1e300}, 1, true, 0, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result tells only whether the event was long enough. An unknown selector also returns
    // true, so a caller must give x and y a value beforehand, as is done here.
    int32_t x = -1, y = -1;
    EXPECT_EQ(c.accessor(Event(0, c.args), c.selector, x, y), c.result);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST_F(GestureArgsTest, AmountAndDistanceAccessors) {
  SetPhysicalScreenSize(500, 300);  // S = 81
  // Both start at 9 to show that even an amount without a shift sets them to 0.
  int32_t x = 9, y = 9;
  EXPECT_EQ(GestureAmountNone(Event(1, {1, 2}), nullptr, x, y), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(GestureAmountFirst(Event(37, {0.25, 1, 2, 3, 4}), nullptr, x, y), 0.25);
  EXPECT_EQ(GestureAmountFirst(Event(37, {}), nullptr, x, y), 0);
  // 810.9 gives exactly 10, so the raw distance is cut to 810 before it is divided by 81.
  EXPECT_DOUBLE_EQ(GestureAmountFirstMm(Event(33, {810.9, 0}), nullptr, x, y), 10);
  EXPECT_DOUBLE_EQ(GestureAmountVectorMm(Event(17, {0, 0, 486, 648}), nullptr, x, y), 10);  // |v| = 810
  EXPECT_EQ(GestureAmountVectorMm(Event(17, {0, 0, 486}), nullptr, x, y), 0);
  EXPECT_DOUBLE_EQ(GestureAmountNearParallelMm(Event(49, {0, 0, 0, 0, 0, 0, 81, 0}), nullptr, x, y), 1);
  EXPECT_DOUBLE_EQ(GestureAmountMultiMm(Event(78, {0, 0, 0, 0, 0, 0, 0, 0, 0, 162}), nullptr, x, y), 2);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  MapDisplays("1920x1080+0+0");
  // The shift is the difference of the second pair in the two events: 17384 - 1000 = 16384, or 960
  // pixels. It is handed back in x and y while the returned amount stays 0; with no previous event
  // the shift is 0.
  const GestureEvent previous = Event(45, {0, 0, 1000, 1000, 0, 0});
  EXPECT_EQ(GestureAmountNearParallelShift(Event(45, {0, 0, 17384, 1000, 0, 0}), &previous, x, y), 0);
  EXPECT_EQ(x, 960);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(GestureAmountNearParallelShift(Event(45, {0, 0, 17384, 1000}), nullptr, x, y), 0);
  EXPECT_EQ(x, 0);

  double d = -1;
  // The pair for A and B starts at index 2: (10, 10) to (13, 14) is 3 across and 4 down, so 5.
  // GestureDistanceFirstTwo starts at index 0 instead.
  EXPECT_TRUE(GestureDistanceAB(Event(33, {0, 0, 10, 10, 13, 14}), d));
  EXPECT_EQ(d, 5);
  EXPECT_FALSE(GestureDistanceAB(Event(33, {0, 0, 10, 10, 13}), d));
  EXPECT_TRUE(GestureDistanceFirstTwo(Event(32, {1, 1, 4, 5}), d));
  EXPECT_EQ(d, 5);
  // Reset so that the last check proves a failed call leaves the output alone.
  d = -1;
  EXPECT_FALSE(GestureDistanceFirstTwo(Event(32, {1, 1, 4}), d));
  EXPECT_EQ(d, -1);
}

// The scale works out at 59 units per millimetre here, against 81 in the test above, which sets
// its own screen size. The product is cut, not the input: 8.9 gives 525.1 and then 525. NaN and
// values beyond int32 are held.
TEST_F(GestureArgsTest, MillimetresToUnits) {
  EXPECT_EQ(MillimetresToUnits(8), 472);
  EXPECT_EQ(MillimetresToUnits(8.9), 525);
  EXPECT_EQ(MillimetresToUnits(std::nan("")), 0);
  EXPECT_EQ(MillimetresToUnits(1e300), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(MillimetresToUnits(-1e300), std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace gestures_gesture_args_test
}  // namespace JY_KV_Service
