/*
 * Checks how gesture thresholds are read from XML settings, converted from millimetres to desktop
 * units by the scale S, and kept or replaced by later loads. The values and the desktop mapping
 * are process-wide, so the fixture resets them around each test, and tests that loop over cases
 * reset again inside the loop. A test typically loads XML text wrapped by Settings, then reads the
 * result through CurrentGestureTolerance or MoveDistance. Many expected numbers are products with
 * S: 59 after a reset, 40 or 81 once a physical size is given. Failed loads are checked twice, by
 * the values they leave alone and by the lines they log.
 */
#include "gestures/base/GestureTolerance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gestures/test/GestureTestSupport.h"

namespace JY_KV_Service {
namespace gestures_gesture_tolerance_test {
namespace {

using gesturetest::LogCapture;
using ::testing::HasSubstr;
using ::testing::Not;

using GestureToleranceTest = gesturetest::GestureStateTest;

// Angle thresholds are stored in radians, so the tests write kPi / 90 for 2 degrees and kPi / 60
// for 3.
constexpr double kPi = 3.14159265358979323846;

// Wraps a fragment in the two elements the loader expects around its sections; without
// gesture_tolerance a load returns -1.
std::string Settings(const std::string& tolerance) {
  return "<kvsvrset><gesture_tolerance>" + tolerance + "</gesture_tolerance></kvsvrset>";
}

// Every stored value, by name.
std::vector<std::pair<std::string, double>> AllValues(const GestureTolerance& t) {
  // The order here is a contract: ExpectValues matches its plain number lists by position, so a
  // field added, moved or removed here needs the same change in each expected list.
  return {
      {"wait_next_point_time", t.wait_next_point_time},
      {"primary_down_wait_time", t.primary_down_wait_time},
      {"corner_width", t.corner_width},
      {"multi_corner_width", t.multi_corner_width},
      {"dis_mouse_move_simulated", t.dis_mouse_move_simulated},
      {"move_dis", t.move_dis},
      {"initial_move_dis", t.initial_move_dis},
      {"initial_move_wait_time", t.initial_move_wait_time},
      {"click_interval", t.click_interval},
      {"click_dis", t.click_dis},
      {"dbclick_interval", t.dbclick_interval},
      {"dbclick_dis", t.dbclick_dis},
      {"move_dir_dis", t.move_dir_dis},
      {"move_to_verge_dis", t.move_to_verge_dis},
      {"big_point_area", t.big_point_area},
      {"determine_move_offset", t.determine_move_offset},
      {"near_down_dis", t.near_down_dis},
      {"move_stable_time", t.move_stable_time},
      {"move_track_dis", t.move_track_dis},
      {"max_immove_dis", t.max_immove_dis},
      {"nearparallel_dis", t.nearparallel_dis},
      {"nearslope_anchor_rect", t.nearslope_anchor_rect},
      {"delta_dis_threshold", t.delta_dis_threshold},
      {"rotate_anchor_rect", t.rotate_anchor_rect},
      {"delta_angle_threshold", t.delta_angle_threshold},
      {"min_delta_per_change", t.min_delta_per_change},
      {"min_delta_ratio", t.min_delta_ratio},
      {"min_change_count_ratio", t.min_change_count_ratio},
      {"min_total_count", t.min_total_count},
      {"cover_center_ratio", t.cover_center_ratio},
      {"max_point_down_interval", t.max_point_down_interval},
      {"rect_tolerance", t.rect_tolerance},
      {"max_point_distance", t.max_point_distance},
      {"min_point_count", t.min_point_count},
      {"max_point_count", t.max_point_count},
  };
}

// Compares by position and names the field in the failure message. An ASSERT in here leaves only
// this helper, and the calling test goes on.
void ExpectValues(const GestureTolerance& t, const std::vector<double>& expected) {
  const auto values = AllValues(t);
  // Guards the number of entries listed in AllValues, not the struct itself: a new field that
  // nobody adds to the list goes unnoticed.
  ASSERT_EQ(values.size(), 35u);
  // Must stay ahead of the loop, which indexes both lists and would run past the end of a shorter
  // one.
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i].second, expected[i]) << values[i].first;
}

TEST_F(GestureToleranceTest, BuiltInValues) {
  ExpectValues(CurrentGestureTolerance(),
               {60, 0, 4800, 9600, 30, 0, 480, 300, 200, 800, 200, 1120, 1080, 1120, 2560000, 1600, 4000, 1500, 24, 240,
                4020, 1120, 80, 1600, kPi / 90, 16640, 0.3, 0.5, 5, 0.75, 2000, 1180, 17700, 4, 8});
  EXPECT_EQ(GestureScale(), 59);
}

TEST_F(GestureToleranceTest, EveryFieldReadsFromTheFileAndFollowsTheScale) {
  ASSERT_EQ(LoadGestureTolerance(std::string(KAVREL_TEST_DATA) + "/tolerance_full.xml"), 0);
  // 1000 x 600 mm: S = 65536 / 1600 = 40.
  EXPECT_EQ(GestureScale(), 40);
  // The division gives 40.96 and is cut to 40. Times, ratios and counts are not multiplied by S,
  // so they show the file's own numbers.
  ExpectValues(CurrentGestureTolerance(),
               {70, 10, 4000, 8000, 60, 80, 320, 250, 180, 800, 300, 1020, 1080, 1120, 160000, 1600, 4000, 1000, 25, 240,
                4020, 1120, 80, 1600, kPi / 60, 16400, 0.4, 0.6, 6, 0.8, 1500, 1180, 17700, 3, 10});
  EXPECT_EQ(MoveDistance(), 80);
  // Later entries of a serial replace earlier ones; zero sizes and empty serials are skipped.
  const std::map<std::string, PhysicalSize> expected{{"KS2", {510, 310}}};
  EXPECT_EQ(ConfiguredPhysicalSizes(), expected);
  PhysicalSize size;
  // The lookup ignores case and accepts a longer serial: "ks2-00001" finds the entry KS2.
  EXPECT_TRUE(FindPhysicalSizeForSerial("ks2-00001", size));
  EXPECT_EQ(size, (PhysicalSize{510, 310}));
  // The match does not work the other way round: "KS" is the beginning of KS2 but finds nothing.
  EXPECT_FALSE(FindPhysicalSizeForSerial("KS", size));
  EXPECT_FALSE(FindPhysicalSizeForSerial("KS3", size));

  // A screen of 500 x 300 mm attaches: S = 81 and every configured distance follows.
  SetPhysicalScreenSize(500, 300);
  // Has to follow the new screen size, since the thresholds are worked out from the scale that
  // size gives.
  UpdateGestureThresholds();
  // 65536 / 800 is 81.92, cut to 81. Lengths grow by 81 / 40 and lose their fraction: 60 becomes
  // 121.5, stored as 121. The areas big_point_area and min_delta_per_change grow by the square of
  // that: 160000 becomes 656100. Times, angles, ratios and counts stay as they were.
  ExpectValues(CurrentGestureTolerance(),
               {70, 10, 8100, 16200, 121, 162, 648, 250, 180, 1620, 300, 2065, 2187, 2268, 656100, 3240, 8100, 1000, 50,
                486, 8140, 2268, 162, 3240, kPi / 60, 67250, 0.4, 0.6, 6, 0.8, 1500, 2389, 35842, 3, 10});
}

// Each row loads one small fragment from a fresh state and looks at one value, so a row's expected
// number depends only on its own XML.
TEST_F(GestureToleranceTest, EdgeCases) {
  struct Case {
    const char* what;
    const char* before;  // loaded first when given
    const char* xml;
    // A function rather than a number, because the table is built before any row has been loaded.
    std::function<double()> value;
    // A double holds every int32 exactly, so the rows at the ends of the int32 range can be
    // compared without rounding.
    double expected;
  };
  // Makes a reader for one int32 field. The double fields, such as min_delta_ratio, do not fit
  // this member pointer type and use lambdas of their own.
  const auto field = [](int32_t GestureTolerance::*member) {
    return [member] { return static_cast<double>(CurrentGestureTolerance().*member); };
  };
  // Lengths are millimetres times S: 9 mm give 9 * 59 = 531, and 8 mm give 320 once 1000 x 600 mm
  // makes S 40. An area takes S twice: 10 * 59 * 59 = 34810. Where a value is not applied, the
  // expected number is the built-in one, or the one from the row's earlier load.
  const Case cases[] = {
      {"S = 59 by default: 8 mm are 472 units", nullptr, "<common><move initial_move_dis='8'/></common>",
       field(&GestureTolerance::initial_move_dis), 472},
      {"a zero physical length leaves the size", nullptr, "<physical phy_x_length='1000' phy_y_length='0'/>",
       [] { return static_cast<double>(CurrentDesktopMapping().physical_width); }, 700},
      {"one physical length alone is not read", nullptr, "<physical phy_x_length='1000'/>", GestureScale, 59},
      {"both physical lengths set the scale", nullptr,
       "<physical phy_x_length='1000' phy_y_length='600'/><common><move initial_move_dis='8'/></common>",
       field(&GestureTolerance::initial_move_dis), 320},
      {"wait_next_point_time 0 is applied", nullptr, "<common><other wait_next_point_time='0'/></common>",
       field(&GestureTolerance::wait_next_point_time), 0},
      {"an integer without digits reads as 0", nullptr, "<common><other wait_next_point_time='abc'/></common>",
       field(&GestureTolerance::wait_next_point_time), 0},
      {"a negative time is not applied", nullptr, "<common><other wait_next_point_time='-5'/></common>",
       field(&GestureTolerance::wait_next_point_time), 60},
      {"move dis 0 keeps the filter distance", "<common><move dis='2'/></common>", "<common><move dis='0'/></common>",
       [] { return static_cast<double>(MoveDistance()); }, 118},
      {"delta_angle_threshold 2.9 reads as 2 degrees", nullptr,
       "<twopoints><rotate delta_angle_threshold='2.9'/></twopoints>",
       [] { return CurrentGestureTolerance().delta_angle_threshold; }, kPi / 90},
      {"nearparrel read after nearparallel wins", nullptr,
       "<twopoints><nearparallel dis='10'/><nearparrel dis='20'/></twopoints>",
       field(&GestureTolerance::nearparallel_dis), 1180},
      {"nearparallel alone", nullptr, "<twopoints><nearparallel dis='10'/></twopoints>",
       field(&GestureTolerance::nearparallel_dis), 590},
      {"square millimetres scale twice", nullptr, "<singlepoint><big_point big_point_area='10'/></singlepoint>",
       field(&GestureTolerance::big_point_area), 34810},
      {"a huge distance is held at the int32 range", nullptr, "<common><move initial_move_dis='1e300'/></common>",
       field(&GestureTolerance::initial_move_dis), std::numeric_limits<int32_t>::max()},
      {"a huge area is held too", nullptr, "<singlepoint><big_point big_point_area='-1e30'/></singlepoint>",
       field(&GestureTolerance::big_point_area), std::numeric_limits<int32_t>::min()},
      {"NaN reads as 0: not configured", nullptr, "<common><move initial_move_dis='nan'/></common>",
       field(&GestureTolerance::initial_move_dis), 480},
      {"a ratio of 0 is not applied", nullptr, "<multipoints><area min_delta_ratio='0'/></multipoints>",
       [] { return CurrentGestureTolerance().min_delta_ratio; }, 0.3},
      {"a count of 0 is not applied", nullptr, "<multipoints><pinch min_point_count='0'/></multipoints>",
       field(&GestureTolerance::min_point_count), 4},
      {"the first element of a name counts", nullptr, "<common><move dis='1'/><move dis='3'/></common>",
       [] { return static_cast<double>(MoveDistance()); }, 59},
      {"a later file keeps what it leaves out", "<common><other corner_width='10'/></common>",
       "<common><move initial_move_dis='9'/></common>", field(&GestureTolerance::corner_width), 590},
      {"and lays its own values on top", "<common><move initial_move_dis='8'/></common>",
       "<common><move initial_move_dis='9'/></common>", field(&GestureTolerance::initial_move_dis), 531},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture resets only around the whole test. A row with physical lengths changes the
    // mapping and with it S, so both the mapping and the tolerances go back before the next row.
    ResetDesktopMappingForTesting();
    ResetGestureToleranceForTesting();
    if (c.before != nullptr) {
      // A failed ASSERT ends the whole test, with the remaining rows not run; the EXPECT below
      // lets them continue.
      ASSERT_EQ(LoadGestureToleranceText(Settings(c.before), "before.xml"), 0);
    }
    // The load returns 0 even for rows whose value is ignored: an unusable value is skipped and
    // does not fail the file.
    ASSERT_EQ(LoadGestureToleranceText(Settings(c.xml), "case.xml"), 0);
    EXPECT_EQ(c.value(), c.expected);
  }
}

TEST_F(GestureToleranceTest, MoveDistanceSetterIsSeparateFromLoads) {
  // The setter takes desktop units, not millimetres: 300 is read back as 300, both from
  // MoveDistance and from the move_dis field.
  SetMoveDistance(300);
  EXPECT_EQ(MoveDistance(), 300);
  EXPECT_EQ(CurrentGestureTolerance().move_dis, 300);
  // A load that does not configure it keeps the run-time value...
  ASSERT_EQ(LoadGestureToleranceText(Settings("<common><move initial_move_dis='8'/></common>"), "a.xml"), 0);
  EXPECT_EQ(MoveDistance(), 300);
  // ...a configured one replaces it.
  ASSERT_EQ(LoadGestureToleranceText(Settings("<common><move dis='1'/></common>"), "b.xml"), 0);
  // 1 mm at S = 59.
  EXPECT_EQ(MoveDistance(), 59);
}

TEST_F(GestureToleranceTest, FailuresAndTheirLogLines) {
  struct Case {
    const char* what;
    // A complete document, passed to the loader without Settings, so that a row can be empty,
    // malformed or lack the outer elements.
    std::string text;
    int result;
    std::vector<std::string> logged;
    std::vector<std::string> not_logged;
  };
  const Case cases[] = {
      {"an empty file reads as success, nothing applied", "", 0, {"[ERROR]:[1]:read config failed\n"}, {}},
      {"missing sections are logged, except physical and multipoints",
       Settings("<multipoints/>"),
       0,
       {"[ERROR]:[1]: get the common node in cfg file: case.xml \n",
        "[ERROR]:[1]: get the singlepoint node in cfg file: case.xml \n",
        "[ERROR]:[1]: get the twopoints node in cfg file error: case.xml \n"},
       {"multipoints node", "physical"}},
      {"no gesture_tolerance element", "<kvsvrset><gesture/></kvsvrset>", -1,
       {"[ERROR]:[1]: get the ges_tolerance ele in cfg file: case.xml \n"}, {}},
      {"text that does not parse", "<kvsvrset>\n  <gesture_tolerance>\n</kvsvrset>", -1,
       {"[ERROR]:[1]: load cfg doc:case.xml fail:"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetGestureToleranceForTesting();
    // Puts 10 * 59 = 590 in place of the built-in 4800, so a load that fell back to the defaults
    // would show up as well.
    ASSERT_EQ(LoadGestureToleranceText(Settings("<common><other corner_width='10'/></common>"), "before.xml"), 0);
    // Opened only after the first load, which has no singlepoint or twopoints section and would
    // log lines of its own.
    LogCapture log;
    EXPECT_EQ(LoadGestureToleranceText(c.text, "case.xml"), c.result);
    EXPECT_EQ(CurrentGestureTolerance().corner_width, 590);  // nothing of a failed file applied
    // Text() closes the log, so it is read once, after the load, and kept for both loops.
    const std::string logged = log.Text();
    for (const std::string& line : c.logged) EXPECT_THAT(logged, HasSubstr(line));
    for (const std::string& line : c.not_logged) EXPECT_THAT(logged, Not(HasSubstr(line)));
  }
}

TEST_F(GestureToleranceTest, TextNestedTooDeepIsRefusedBeforeParsing) {
  ASSERT_EQ(LoadGestureToleranceText(Settings("<common><other corner_width='10'/></common>"), "before.xml"), 0);
  std::string deep;
  // The elements are never closed, so a parser would reject this text too; only the logged message
  // shows that the depth limit stopped it.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  LogCapture log;
  EXPECT_EQ(LoadGestureToleranceText(deep, "deep.xml"), -1);
  EXPECT_EQ(CurrentGestureTolerance().corner_width, 590);
  // The position is (1,1) although the 257th element starts at column 769: it does not point to
  // where the limit is passed.
  EXPECT_THAT(log.Text(), HasSubstr("[ERROR]:[1]: load cfg doc:deep.xml fail:elements nested deeper than 256,(1,1)\n"));
}

TEST_F(GestureToleranceTest, ParseErrorNamesRowAndColumn) {
  LogCapture log;
  EXPECT_EQ(LoadGestureToleranceText("<kvsvrset>\n  <gesture_tolerance>\n</kvsvrset>", "bad.xml"), -1);
  // The parser's own wording is left open. Row and column must not begin with 0, so both count
  // from 1.
  EXPECT_THAT(log.Text(), ::testing::ContainsRegex(" load cfg doc:bad.xml fail:[^\n]*,\\([1-9][0-9]*,[1-9][0-9]*\\)\n"));
}

TEST_F(GestureToleranceTest, FilesAreReadThroughTheConfigurationReader) {
  // Comes first because its temporary folder also holds the settings files, and the missing file
  // has to be logged.
  LogCapture log;
  // A missing file counts as success, like the empty text above, and leaves only a log line.
  EXPECT_EQ(LoadGestureTolerance(log.folder() / "missing.xml"), 0);
  const std::string path = log.folder() / "settings.xml";
  // The unnamed stream is destroyed at the end of this statement, which writes and closes the file
  // before it is loaded.
  std::ofstream(path) << Settings("<common><move initial_move_dis='8'/></common>");
  EXPECT_EQ(LoadGestureTolerance(path), 0);
  EXPECT_EQ(CurrentGestureTolerance().initial_move_dis, 472);
  EXPECT_THAT(log.Text(), HasSubstr("read config failed\n"));
}

}  // namespace
}  // namespace gestures_gesture_tolerance_test
}  // namespace JY_KV_Service
