/*
 * Runs a table of configuration snippets through the `parser` reader and checks what ends up in
 * the settings and the screen choices. A parameterised test picks a row by index, starts from two
 * default-constructed objects, parses the row's XML texts with TinyXML, hands each root element to
 * the reader in order and then calls the row's lambda. Since the same two objects pass through all
 * layers of a row, the rows pin what a later layer overwrites, appends to or leaves alone. Row
 * names also become test names, so they must stay distinct once punctuation is folded.
 */
#include "records/ParserConfigReaders.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "records/ParserSettingsReader.h"

namespace records_parser_config_readers_test {
namespace {

using Check = std::function<void(const ParserSettings&, const ParserScreenChoices&)>;

// One case: `parser` elements read in order over one default record, as successive
// configuration layers are.
struct SnippetCase {
  // Shown on failure and turned into the gtest name by CaseName, where two names differing only in
  // punctuation would collide.
  const char* name;
  std::vector<const char*> layers;
  // Runs once after the last layer, so it sees the combined result and not the state between
  // layers.
  Check check;
};

// Returns void because ASSERT_FALSE needs that; results go out through the two references. A parse
// failure leaves only this function, so the caller still runs the row's check on whatever was read
// before.
void ReadLayers(const std::vector<const char*>& layers, ParserSettings& settings,
                ParserScreenChoices& choices) {
  for (const char* layer : layers) {
    // A new document per layer. It owns the element passed to the reader, so that pointer is valid
    // only until the end of this iteration.
    TiXmlDocument document;
    document.Parse(layer);
    // Checked before the root element is used, so a malformed snippet is reported with its own
    // text and not as a puzzling wrong setting.
    ASSERT_FALSE(document.Error()) << layer;
    ReadParserSettings(document.RootElement(), settings, choices);
  }
}

// The table is built once, on first use. The range size, the name lookup and the test body all
// index this same vector, whatever is initialised first.
const std::vector<SnippetCase>& Cases() {
  static const std::vector<SnippetCase> cases = {
      {"tracker algorithm word in capitals",
       {R"(<parser><tracker algorithm="palm"/></parser>)",
        R"(<parser><tracker algorithm="KM"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Km is also the default, so a KM layer alone would pass even if the word were ignored.
         EXPECT_EQ(s.tracker.algorithm, kTrackerKm);
       }},
      {"tracker unknown word and absent attributes leave values",
       {R"(<parser><tracker algorithm="simple" min_blob_gap="6"/></parser>)",
        R"(<parser><tracker algorithm="hungarian" palm_confirm_num="5"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // An unknown word keeps the earlier layer's choice; it does not fall back to the default
         // algorithm.
         EXPECT_EQ(s.tracker.algorithm, kTrackerSimple);
         EXPECT_EQ(s.tracker.min_blob_gap, 6.0);
         // The unknown word does not stop the other attributes of the same element from being
         // read: 3 becomes 5.
         EXPECT_EQ(s.tracker.palm_confirm_num, 5);
       }},
      {"empty filter rectangle is dropped, valid ones appended across layers",
       {R"(<parser><filter_rect left="10" top="0" right="10" bottom="5"/>
                   <filter_rect left="0" top="0" right="4" bottom="4"/></parser>)",
        R"(<parser><filter_rect left="1" top="2" right="3" bottom="4"/>
                   <filter_rect left="5" top="9" right="6" bottom="9"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Of four rectangles two have no area: the first has left and right both 10, the last has
         // top and bottom both 9. ASSERT, because the next lines index element 1.
         ASSERT_EQ(s.filter_regions.rects.size(), 2u);
         // Index 1 is the second layer's first rectangle, placed after the 0, 0, 4, 4 one of the
         // first layer.
         EXPECT_EQ(s.filter_regions.rects[1].left, 1);
         EXPECT_EQ(s.filter_regions.rects[1].bottom, 4);
       }},
      {"filter circle with missing values",
       {R"(<parser><filter_circle center_x="1.5" outer_radius="4"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         ASSERT_EQ(s.filter_regions.circles.size(), 1u);
         EXPECT_EQ(s.filter_regions.circles[0].center_x, 1.5);
         // A missing center_y reads as 0 and does not cause the circle to be dropped.
         EXPECT_EQ(s.filter_regions.circles[0].center_y, 0.0);
         EXPECT_EQ(s.filter_regions.circles[0].outer_radius, 4.0);
       }},
      {"filter margin sets all four, missing ones 0",
       {R"(<parser><filter_margin distance_to_left="9" distance_to_top="9"
                   distance_to_right="9" distance_to_bottom="9"/></parser>)",
        R"(<parser><filter_margin distance_to_left="5"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         const FilterRegionConfig& f = s.filter_regions;
         EXPECT_EQ(f.distance_to_left, 5);
         // The block is replaced as a whole: giving only the left margin turns the other three
         // from 9 to 0. A layer that changes one margin has to repeat the rest.
         EXPECT_EQ(f.distance_to_top, 0);
         EXPECT_EQ(f.distance_to_right, 0);
         EXPECT_EQ(f.distance_to_bottom, 0);
       }},
      {"stylus maximum waits raised to the initial wait",
       {R"(<parser><stylus init_wait_time="200" max_wait_time="100" max_wait_time_4K="150"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Both limits lie below the initial wait of 200, so 100 and 150 are each lifted to 200.
         EXPECT_EQ(s.stylus.max_wait_time, 200);
         EXPECT_EQ(s.stylus.max_wait_time_4K, 200);
       }},
      {"stylus current widths follow the widths",
       {R"(<parser><stylus max_pen_width="6" min_eraser_width="25"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_EQ(s.stylus.current_max_pen_width, 6.0);
         // Not given in the snippet, so the default of 7 stays while the plain width moves from 5
         // to 6.
         EXPECT_EQ(s.stylus.current_max_pen_width_for_4K, 7.0);
         EXPECT_EQ(s.stylus.current_min_eraser_width, 25.0);
       }},
      {"stylus fragments sorted and appended, pressure factors merged",
       {R"(<parser><stylus><fragment value="0.9"/><fragment value="0.5"/><fragment value="0.7"/>
                   <pressure speed="0.01" factor="1"/><pressure speed="0.02" factor="0.9"/>
                   <pressure speed="0.03"/></stylus></parser>)",
        R"(<parser><stylus><fragment value="0.6"/><fragment/>
                   <pressure speed="0.010" factor="1.5"/></stylus></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // The order of reading does not matter: 0.9, 0.5, 0.7 and the later 0.6 come out
         // ascending. The fragment without a value adds no entry, not even a 0.
         EXPECT_EQ(s.stylus.fragments, (std::vector<double>{0.5, 0.6, 0.7, 0.9}));
         // The pressure element for 0.03 has no factor and is left out, so two entries remain.
         ASSERT_EQ(s.stylus.pressure_factors.size(), 2u);
         // Speeds match as numbers, not as text: "0.010" finds the entry made by "0.01", and the
         // later factor 1.5 replaces 1.
         EXPECT_EQ(s.stylus.pressure_factors.at(0.01), 1.5);
         EXPECT_EQ(s.stylus.pressure_factors.at(0.02), 0.9);
       }},
      {"stylus drawing detector",
       {R"(<parser><stylus><drawing_detector use="true" min_scale_count="8"/></stylus></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.stylus.drawing_detector.use);
         EXPECT_EQ(s.stylus.drawing_detector.min_scale_count, 8);
         // Absent from the element, so the default of 5 stays.
         EXPECT_EQ(s.stylus.drawing_detector.scale_distance, 5.0);
       }},
      {"force blocks and the averaging word",
       {R"(<parser><force_touch use="true" min_force="0.001">
                   <area_on_edage use="true" weight_near_edge="0.2"/>
                   <average algorithm="History" history_count="10"/></force_touch></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.force.use);
         EXPECT_EQ(s.force.min_force, 0.001);
         // The element is spelled area_on_edage and the field use_area_on_edge. Renaming the
         // element on the reading side alone would leave existing configuration unread.
         EXPECT_TRUE(s.force.use_area_on_edge);
         EXPECT_EQ(s.force.weight_near_edge, 0.2);
         EXPECT_EQ(s.force.average_algorithm, kForceAverageHistory);
         EXPECT_EQ(s.force.history_count, 10);
       }},
      {"axis ignorer without use_accept_range clears the switch set earlier",
       {R"(<parser><axis_ignorer use_accept_range="true">
                   <accept_range x_min="1" x_max="2" y_min="3" y_max="4"/></axis_ignorer></parser>)",
        R"(<parser><axis_ignorer x_all="true"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Here a missing attribute counts as false, unlike the attributes elsewhere that keep
         // their value when absent.
         EXPECT_FALSE(s.axis_ignorer.use_accept_range);
         EXPECT_TRUE(s.axis_ignorer.x_all);
         // Only the switch is cleared; the range stored by the first layer remains.
         EXPECT_EQ(s.axis_ignorer.accept_x_max, 2);
       }},
      {"axis ignorer accept range needs all four values; switches not read then",
       {R"(<parser><axis_ignorer use_accept_range="true">
                   <accept_range x_min="1" x_max="2" y_min="3" y_max="4"/></axis_ignorer></parser>)",
        R"(<parser><axis_ignorer use_accept_range="TRUE" x_all="true" xy_all="true" min_axis_count="3">
                   <accept_range x_min="7" x_max="8"/></axis_ignorer></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         const AxisIgnorerConfig& a = s.axis_ignorer;
         EXPECT_TRUE(a.use_accept_range);
         // The second range gives just x_min and x_max, so none of it is taken and x_min stays 1
         // instead of becoming 7.
         EXPECT_EQ(a.accept_x_min, 1);
         EXPECT_EQ(a.accept_y_max, 4);
         // While the accept range is in use, x_all="true" is passed over.
         EXPECT_FALSE(a.x_all);
         EXPECT_TRUE(a.xy_all);
         EXPECT_EQ(a.min_axis_count, 3);
       }},
      {"strategies for one application combine under the lower-case name",
       {R"(<parser><strategy_on_application>
                   <strategy appname="Paint.EXE" smooth_algorithm="most_smooth" click_optimize="false"/>
                   <strategy smooth_algorithm="none"/>
                   </strategy_on_application></parser>)",
        R"(<parser><strategy_on_application>
                   <strategy appname="paint.exe" smooth_algorithm="wobbly" is_barrel_eraser="true"
                             enter_hc_mode="maybe"/>
                   </strategy_on_application></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Paint.EXE and paint.exe share one key, and the strategy without an appname creates no
         // entry.
         ASSERT_EQ(s.strategies.applications.size(), 1u);
         const AppStrategy& a = s.strategies.applications.at("paint.exe");
         // The unknown word wobbly leaves the first layer's choice in place.
         EXPECT_EQ(a.smooth_algorithm, kSmoothingMostSmooth);
         EXPECT_EQ(a.smooth_algorithm_for_4K, kSmoothingNotGiven);
         // These switches have three states: 0 is an explicit false, 1 an explicit true and -1 not
         // given. The second layer does not mention this one, so the 0 survives.
         EXPECT_EQ(a.click_optimize, 0);
         EXPECT_EQ(a.is_barrel_eraser, 1);
         // "maybe" is neither true nor false, so the switch still counts as not given.
         EXPECT_EQ(a.enter_hc_mode, -1);
         // What is set for one application does not reach the default strategy.
         EXPECT_EQ(s.strategies.default_strategy.click_optimize, -1);
       }},
      {"smooth: unknown preset word, raised counts and distances, integer angle",
       {R"(<parser><smooth algorithm="balanced" max_segment_count="7" angle_for_fitting="20.7">
                   <check_alternate_tap use="true" immove_distance="6" move_far_distance="4"/>
                   </smooth></parser>)",
        R"(<parser><smooth algorithm="jittery" algorithm_for_4K="Balanced_Simple"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         const SmoothConfig& c = s.smooth_config;
         EXPECT_EQ(c.algorithm, kSmoothingBalanced);
         EXPECT_EQ(c.algorithm_for_4K, kSmoothingBalancedSimple);
         // Not given itself, but lifted from its default of 5 to the max_segment_count of 7.
         EXPECT_EQ(c.max_segment_count_of_1_5mm, 7);
         // The angle is read as an integer and stored as a floating value, so 20.7 loses its
         // fraction.
         EXPECT_EQ(c.angle_for_fitting, 20.0);
         EXPECT_TRUE(c.check_alternate_tap);
         // The far distance of 4 is below the immove distance of 6 and is raised to it.
         EXPECT_EQ(c.move_far_distance, 6.0);
       }},
      {"single point optimisation",
       {R"(<parser><single_point_optimize use="true" max_phy_width="2" min_total_axis_count="4"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.single_point_optimize.use);
         EXPECT_EQ(s.single_point_optimize.max_phy_width, 2.0);
         EXPECT_EQ(s.single_point_optimize.min_total_axis_count, 4);
         // Left out of the snippet, so this is the default.
         EXPECT_EQ(s.single_point_optimize.blob_cluster_radius, 6.0);
       }},
      {"orientation in any letter case; unknown word changes nothing",
       {R"(<parser orientation="Portrait" reverse="ONLY_Y"/>)",
        R"(<parser orientation="sideways" reverse="diagonal"/>)"},
       [](const ParserSettings&, const ParserScreenChoices& c) {
         // Orientation and reverse land in the screen choices, not the settings. The second
         // layer's unknown words leave both as they were.
         EXPECT_EQ(c.orientation, kOrientationPortrait);
         EXPECT_EQ(c.reverse, kReverseOnlyY);
       }},
      {"booleans: any letter case of true/false, anything else leaves the value",
       {R"(<parser smooth="TRUE" auto_scale="True" log_led_data="true"/>)",
        R"(<parser smooth="yes" auto_scale="1" log_led_data="False"/>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // "yes" and "1" are not boolean words here. They are not read as false either, so the
         // earlier true stays.
         EXPECT_TRUE(s.smooth);
         EXPECT_TRUE(s.auto_scale);
         EXPECT_FALSE(s.log_led_data);
       }},
      {"numbers: non-numbers give 0, out-of-range integers are held",
       {R"(<parser default_fps="fast" pressed_ratio="nan" bezel_top="1e999" bezel_left=" 2.5mm"
                   noise_threshold="99999999999" max_auto_scale_count="-99999999999"/>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_EQ(s.default_fps, 0);
         // The default is 0.5, so the 0 shows that a text which is no usable number overwrites the
         // setting instead of leaving it.
         EXPECT_EQ(s.pressed_ratio, 0.0);
         // 1e999 is too large for a double; the result is 0, not infinity or the largest double.
         EXPECT_EQ(s.bezel_top, 0.0);
         // The leading space is skipped and the text after the number is ignored.
         EXPECT_EQ(s.bezel_left, 2.5);
         // Held at the nearest 32-bit limit instead of wrapping round; the negative value below
         // goes to the other end.
         EXPECT_EQ(s.noise_threshold, INT32_MAX);
         EXPECT_EQ(s.max_auto_scale_count, INT32_MIN);
       }},
      {"frog capture, burned lamps, dynamic axis and fast single blocks; absent attributes stay",
       {R"(<parser><frog_capture use="true" max_blob_count="5" min_cover_axis_count="4"
                   blob_class_radius="12"/><rescue_from_burned_lamps use="TRUE"/>
                   <dynamic_axis use="true" ignore_y="false"/><fast_single use="true" speed="0.08"/>
                   </parser>)",
        R"(<parser><frog_capture max_blob_count="6"/><rescue_from_burned_lamps/>
                   <dynamic_axis ignore_y="maybe"/><fast_single use="false"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.frog_capture);
         // A block without `use` still updates its numbers: 5 becomes 6, while the switch and the
         // other counts keep the first layer's values.
         EXPECT_EQ(s.frog_max_blob_count, 6);
         EXPECT_EQ(s.frog_min_cover_axis_count, 4);
         EXPECT_EQ(s.frog_blob_class_radius, 12);
         EXPECT_TRUE(s.rescue_from_burned_lamps);
         EXPECT_TRUE(s.dynamic_axis);
         // "maybe" leaves the first layer's false standing; the default of true does not come
         // back.
         EXPECT_FALSE(s.dynamic_axis_ignore_y);
         EXPECT_FALSE(s.fast_single);
         // Switching the block off does not reset its speed to the default of 0.05.
         EXPECT_EQ(s.fast_single_speed, 0.08);
       }},
      {"light threshold and near-edge position outside what a frame allows are refused",
       {R"(<parser light_error_threshold="40"><force_touch><area_on_edage pos_of_near_edge="0.25"/>
                   </force_touch></parser>)",
        R"(<parser light_error_threshold="-2147483648"><force_touch>
                   <area_on_edage pos_of_near_edge="3000"/></force_touch></parser>)",
        R"(<parser light_error_threshold="65536"><force_touch>
                   <area_on_edage pos_of_near_edge="-0.01"/></force_touch></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Both later values are refused, not clamped: one is far below the range, the other,
         // 65536, is one past the highest accepted value. The 40 stays.
         EXPECT_EQ(s.light_error_threshold, 40);
         // 3000 lies above the upper limit of 0.5 and -0.01 is negative, so neither replaces 0.25.
         EXPECT_EQ(s.force.pos_of_near_edge, 0.25);
       }},
      {"light threshold and near-edge position at their limits are taken",
       {R"(<parser light_error_threshold="65535"><force_touch><area_on_edage pos_of_near_edge="0.5"/>
                   </force_touch></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Both upper limits are inclusive.
         EXPECT_EQ(s.light_error_threshold, 65535);
         EXPECT_EQ(s.force.pos_of_near_edge, 0.5);
       }},
      {"max_move_speed of 0 or below keeps the previous speed",
       {R"(<parser><finger max_move_speed="1500"/></parser>)",
        R"(<parser><finger max_move_speed="0"/></parser>)",
        R"(<parser><finger max_move_speed="-5" physical_x="7"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Neither 0 nor -5 is taken, and the value kept is the earlier 1500, not the default
         // 2000.
         EXPECT_EQ(s.max_move_speed, 1500.0);
         // The refused speed does not stop physical_x in the same element from being read.
         EXPECT_EQ(s.finger_physical_x, 7.0);
       }},
      {"palm rejector and assembly margin blocks set all four numbers",
       {R"(<parser><palm_rejector palm_rest_area="600" palm_width="150" distance_near_palm="10"
                   time_wait_palm="200"/><assembly_margin distance_to_left="3" distance_to_top="3"
                   distance_to_right="3" distance_to_bottom="3"/></parser>)",
        R"(<parser><palm_rejector use="true"/><assembly_margin distance_to_top="1.5"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.palm_rejector);
         // The second layer gives only `use`, so the four numbers are written as 0 and the first
         // layer's 600, 150, 10 and 200 are lost.
         EXPECT_EQ(s.palm_rest_area, 0);
         EXPECT_EQ(s.palm_width, 0);
         EXPECT_EQ(s.distance_near_palm, 0);
         EXPECT_EQ(s.time_wait_palm, 0);
         EXPECT_EQ(s.assembly_margin_left, 0.0);
         // The one margin given is taken with its fraction; the left margin goes from 3 to 0.
         EXPECT_EQ(s.assembly_margin_top, 1.5);
       }},
      {"idle levels: first level for a timeout stays; frame rate at least 1",
       {R"(<parser><idle_state use="true"><idle_level timeout="5" fps="30"/>
                   <idle_level timeout="0.1" fps="0"/><idle_level timeout="7"/></idle_state></parser>)",
        R"(<parser><idle_state><idle_level timeout="5" fps="10"/></idle_state></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.idle_state);
         // The key is the timeout times 60000: 5 gives 300000 and 0.1 gives 6000. The value is
         // 1000 divided by the frame rate: 30 gives 33 in integers, and 0 is raised to 1, giving
         // 1000. The level without fps adds nothing, and the later 10 fps for timeout 5 does not
         // replace 33.
         EXPECT_EQ(s.idle_levels, (std::map<int32_t, int32_t>{{6000, 1000}, {300000, 33}}));
       }},
      {"idle state without any level is switched off",
       {R"(<parser><idle_state use="true" scan_interval="250"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // Switched off in spite of use="true", while the scan interval is still stored.
         EXPECT_FALSE(s.idle_state);
         EXPECT_EQ(s.idle_scan_interval, 250);
       }},
      {"calibration stops at the first missing parameter",
       {R"(<parser><digitizer_calibration use="true" param0="1" param1="2" param2="3" param3="4"
                   param4="5" param5="6" param6="7" param7="8" param9="10"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // param8 is missing, which turns calibration off although `use` is true.
         EXPECT_FALSE(s.digitizer_calibration);
         EXPECT_EQ(s.calibration_params[7], 8.0);
         EXPECT_EQ(s.calibration_params[8], 0.0);
         // param9 is in the snippet as 10, but reading ended at the gap before it.
         EXPECT_EQ(s.calibration_params[9], 0.0);
       }},
      {"weak LED lists append across layers and are read only when in use",
       {R"(<parser><weak_led use="true"><x_top><num value="7"/><num value="x"/>
                   <num_range lower="3" upper="5"/><num_range lower="5" upper="3"/>
                   <num_range lower="9"/></x_top></weak_led></parser>)",
        R"(<parser><weak_led><x_top><num value="1"/></x_top><y_left><num value="2"/></y_left></weak_led></parser>)",
        R"(<parser><weak_led use="false"><x_top><num value="99"/></x_top></weak_led></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // The last layer turns the block off, so its 99 is not read and the lists collected
         // earlier stay.
         EXPECT_FALSE(s.weak_led);
         // 7 comes first, then 3 to 5 with both ends included, then 1 from the next layer,
         // unsorted. The "x", the reversed range and the range without an upper end add nothing.
         // The second layer has no `use`, but the first one's true still holds.
         EXPECT_EQ(s.weak_led_x_top, (std::vector<int32_t>{7, 3, 4, 5, 1}));
         EXPECT_EQ(s.weak_led_y_left, (std::vector<int32_t>{2}));
       }},
      {"number ranges are cut to LED indices 0..4095",
       {R"(<parser><weak_led use="true"><x_bottom><num_range lower="-2" upper="1"/>
                   <num_range lower="4094" upper="2147483647"/>
                   <num_range lower="-2147483648" upper="-1"/></x_bottom></weak_led></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         // -2 to 1 leaves 0 and 1, and 4094 upwards leaves 4094 and 4095; the wholly negative
         // range leaves nothing. Uncut, the second range alone would add over two billion entries.
         EXPECT_EQ(s.weak_led_x_bottom, (std::vector<int32_t>{0, 1, 4094, 4095}));
       }},
      {"blob check goes to the choices; ratio 0 is not taken",
       {R"(<parser><blob_check max_blob_length_width_ratio="0" blob_box_algorithm="BoundingRect"/></parser>)"},
       [](const ParserSettings&, const ParserScreenChoices& c) {
         // An empty optional means no ratio was given, and a ratio of 0 leaves it that way.
         EXPECT_FALSE(c.max_blob_length_width_ratio.has_value());
         EXPECT_EQ(c.blob_box_algorithm, kBlobBoxBoundingRect);
       }},
      {"width/height average count 0 is not taken; blob confirmation words",
       {R"(<parser><width_height_smooth use="true" average_count="0"/>
                   <blob_confirm algorithm="HitTestEx" hittest_by="centre"/></parser>)"},
       [](const ParserSettings& s, const ParserScreenChoices&) {
         EXPECT_TRUE(s.width_height_smooth);
         // The count of 0 is refused and the default of 20 stays, although the switch in the same
         // element is taken.
         EXPECT_EQ(s.width_height_average_count, 20);
         EXPECT_EQ(s.blob_confirm_algorithm, kBlobConfirmHittestEx);
         EXPECT_EQ(s.hittest_by, kHittestByNone);
       }},
  };
  return cases;
}

// The parameter is a row index, not the row, so gtest has only a number to print and CaseName
// supplies the readable part.
class SnippetTest : public testing::TestWithParam<size_t> {};

TEST_P(SnippetTest, ReadsAsExpected) {
  const SnippetCase& c = Cases()[GetParam()];
  // Adds the row name to failures raised in ReadLayers and in the lambda as well, not just to
  // those in this body.
  SCOPED_TRACE(c.name);
  // New objects for each row, so nothing carries over between rows and absent attributes can be
  // compared with the defaults.
  ParserSettings settings;
  ParserScreenChoices choices;
  ReadLayers(c.layers, settings, choices);
  c.check(settings, choices);
}

// Builds a name from letters, digits and underscores, as gtest requires. Each run of other
// characters becomes one underscore, and none is left at either end: "smooth: unknown" gives
// smooth_unknown.
std::string CaseName(const testing::TestParamInfo<size_t>& info) {
  std::string name;
  for (const char* p = Cases()[info.param].name; *p; ++p) {
    const char c = *p;
    // Plain range tests do not depend on the locale, and a negative char is simply not matched.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The end of the range is exclusive, so the indices run from 0 to size minus 1, and a row added to
// the table gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(ParserConfigReaders, SnippetTest,
                         testing::Range<size_t>(0, Cases().size()), CaseName);

}  // namespace
}  // namespace records_parser_config_readers_test
