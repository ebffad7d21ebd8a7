/*
 * Pins the values a default-constructed ParserSettings holds before any configuration is applied.
 * Numeric settings, switches and enumerators go into a table of name, actual and expected value,
 * all turned into doubles so that one loop can compare them exactly. The default strategy, the
 * containers and the calibration parameters are checked separately after the loop. Where a reader
 * leaves a setting alone because its attribute is absent or refused, these defaults are what
 * remains, so changing one alters the outcome for configurations that do not mention it.
 */
#include "records/ParserSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace records_parser_settings_test {
namespace {

// Booleans, integers and doubles are all compared as doubles (exactly).
struct DefaultRow {
  // The two types are deduced separately, so a bool field can stand beside a plain 0 and an
  // enumerator beside its field. The explicit casts also avoid the narrowing errors that braces
  // would give for integers. Each 32-bit integer converts to double exactly, so the comparison
  // loses nothing.
  template <typename Actual, typename Expected>
  DefaultRow(const char* row_name, Actual a, Expected e)
      : name(row_name), actual(static_cast<double>(a)), expected(static_cast<double>(e)) {}
  // Only the pointer is kept, so rows should be named with string literals, which outlive the
  // table.
  const char* name;
  // Copied out of the settings when the row is built; the row holds no link to the field.
  double actual;
  double expected;
};

}  // namespace
}  // namespace records_parser_settings_test

namespace records_parser_settings_test {
// The value every setting has before any configuration is read.
TEST(ParserSettingsTest, DefaultsTable) {
  // A const object without an initialiser compiles only if its class provides its own defaults,
  // through a constructor or member initialisers.
  const ParserSettings s;
  // This and the next four references are short names for parts of `s`, not copies, so they are
  // valid only as long as `s` is.
  const TrackerConfig& t = s.tracker;
  const StylusConfig& st = s.stylus;
  const ForceConfig& f = s.force;
  const SinglePointOptimizeConfig& sp = s.single_point_optimize;
  const SmoothConfig& sm = s.smooth_config;
  // Expected values must equal the stored ones to the last bit. That is why two force weights are
  // written in full: 0.15000000596046448 and 0.6000000238418579 are the single-precision 0.15 and
  // 0.6 seen as doubles, and a plain 0.15 would not match. A setting added to the class is checked
  // only once it has a row here.
  const std::vector<DefaultRow> rows = {
      {"smooth", s.smooth, 0},
      {"up_wait_frame_count", s.up_wait_frame_count, 0},
      {"auto_scale", s.auto_scale, 0},
      {"default_fps", s.default_fps, 0},
      {"bezel_right", s.bezel_right, 0},
      {"pressed_ratio", s.pressed_ratio, 0.5},
      {"break_threshold_4k", s.break_threshold_4k, 26},
      {"pressed_ratio_4k", s.pressed_ratio_4k, 0.7},
      {"pressed_ratio_4k_main", s.pressed_ratio_4k_main, 0.5},
      {"lower_point_count_of_touch_mode", s.lower_point_count_of_touch_mode, 0},
      {"ratio_to_led_count", s.ratio_to_led_count, -1},
      {"ratio_to_physical", s.ratio_to_physical, -1.0},
      {"resolution x", s.resolution_x, -1},
      {"resolution y", s.resolution_y, -1},
      {"use_acceleration", s.use_acceleration, 1},
      {"physical_x", s.finger_physical_x, 6.0},
      {"physical_y", s.finger_physical_y, 3.0},
      {"max_move_speed", s.max_move_speed, 2000.0},
      {"max_move_acceleration", s.max_move_acceleration, 1800.0},
      {"distance_of_near", s.distance_of_near, 30.0},
      {"distance_of_jitter", s.distance_of_jitter, 6.0},
      {"threshold_distance_of_merging_axis", s.threshold_distance_of_merging_axis, 5.4},
      {"blob_confirm algorithm", s.blob_confirm_algorithm, kBlobConfirmNone},
      {"anti_jitter wait_time_of_init", s.wait_time_of_init, 2100},
      {"interval_of_speed", s.interval_of_speed, 100.0},
      {"interval_of_immove", s.interval_of_immove, 300.0},
      {"speed_of_move", s.speed_of_move, 0.01},
      {"speed_of_immove", s.speed_of_immove, 0.02},
      {"distance_to_move", s.distance_to_move, 5.0},
      {"cover_ratio_to_start_moving", s.cover_ratio_to_start_moving, 1.0},
      {"cover_ratio_to_keep_moving", s.cover_ratio_to_keep_moving, 0.5},
      {"click wait_time", s.click_wait_time, 300},
      {"click max_distance", s.click_max_distance, 5.0},
      {"click distance_precision", s.click_distance_precision, 0.25},
      {"blob_class_radius", s.blob_class_radius, 30.0},
      {"margin_ratio", s.margin_ratio, 0.125},
      {"width_height average_count", s.width_height_average_count, 20},
      {"max_finger_height", s.max_finger_height, 20.0},
      {"min_two_fingers_height", s.min_two_fingers_height, 30.0},
      {"max_two_fingers_height", s.max_two_fingers_height, 60.0},
      {"delta_tolerance", s.delta_tolerance, 5.0},
      {"distance_of_not_retrieve", s.distance_of_not_retrieve, 200.0},
      {"time_to_enter_single_finger", s.time_to_enter_single_finger, 200},
      {"idle scan_interval", s.idle_scan_interval, 500},
      {"digitizer_inject port", s.digitizer_inject_port, 21777},
      {"optimize_edge_reflection", s.optimize_edge_reflection, 1},
      {"optimize_on_blocked", s.optimize_on_blocked, 0},
      {"edge led_count", s.edge_reflection_led_count, 10},
      {"edge center_ratio", s.edge_reflection_center_ratio, 0.6},
      {"dynamic_axis ignore_y", s.dynamic_axis_ignore_y, 1},
      {"frog max_blob_count", s.frog_max_blob_count, 3},
      {"frog min_cover_axis_count", s.frog_min_cover_axis_count, 2},
      {"frog blob_class_radius", s.frog_blob_class_radius, 20},
      {"fast_single speed", s.fast_single_speed, 0.05},
      // tracker
      {"tracker algorithm", t.algorithm, kTrackerKm},
      {"partial_down_wait_count", t.partial_down_wait_count, 1},
      {"palm_group_radius", t.palm_group_radius, 200.0},
      {"screen_edge_ratio", t.screen_edge_ratio, 0.2},
      {"palm_up_smooth", t.palm_up_smooth, 10},
      {"min_blob_gap", t.min_blob_gap, 30.0},
      {"palm_confirm_num", t.palm_confirm_num, 3},
      {"max_finger_dis", t.max_finger_dis, 90.0},
      // stylus
      {"max_passive_pen_count", st.max_passive_pen_count, 1},
      {"use_region_restrict", st.use_region_restrict, 1},
      {"init_wait_time", st.init_wait_time, 30},
      {"max_wait_time", st.max_wait_time, 100},
      {"max_wait_time_4K", st.max_wait_time_4K, 60},
      {"max_time_to_up_touch", st.max_time_to_up_touch, 2000},
      {"stylus wait_distance", st.wait_distance, 30.0},
      {"wait_distance_4K", st.wait_distance_4K, 20.0},
      {"wait_time_for_up", st.wait_time_for_up, 50},
      {"min_angle_for_up", st.min_angle_for_up, 150.0},
      {"scale_distance_for_up", st.scale_distance_for_up, 5.0},
      {"current max_pen_width", st.current_max_pen_width, 5.0},
      {"current max_pen_width_for_4K", st.current_max_pen_width_for_4K, 7.0},
      {"current min_eraser_width", st.current_min_eraser_width, 30.0},
      {"min_eraser_area", st.min_eraser_area, 3200.0},
      {"region_radius_distance", st.region_radius_distance, 400.0},
      {"region_restrict_time", st.region_restrict_time, 3000},
      {"prefer_touch_outside_region_in_time", st.prefer_touch_outside_region_in_time, 1},
      {"region_restrict_max_delta_time", st.region_restrict_max_delta_time, 50},
      {"max_pressure_delta_on_up", st.max_pressure_delta_on_up, 0.33},
      {"drawing scale_distance", st.drawing_detector.scale_distance, 5.0},
      {"drawing min_scale_count", st.drawing_detector.min_scale_count, 10},
      {"drawing max_wave_count", st.drawing_detector.max_wave_count, 2.0},
      {"drawing min_straight_angle", st.drawing_detector.min_straight_angle, 150.0},
      // force
      {"force init_count", f.init_count, 5},
      {"force area_scale_ratio", f.area_scale_ratio, 1.0},
      {"force pos_of_near_edge", f.pos_of_near_edge, 0.125},
      {"force weight_near_edge", f.weight_near_edge, 0.15000000596046448},
      {"force weight_on_corner", f.weight_on_corner, 0.6000000238418579},
      // single-point optimisation
      {"max_blobs_per_iteration", sp.max_blobs_per_iteration, 2},
      {"max_iteration_count", sp.max_iteration_count, 2},
      {"max_blob_count_to_enable", sp.max_blob_count_to_enable, 16},
      {"min_x_axis_count", sp.min_x_axis_count, 1},
      {"min_y_axis_count", sp.min_y_axis_count, 1},
      {"min_total_axis_count", sp.min_total_axis_count, 0},
      {"threshold_axis_count", sp.threshold_axis_count, 6},
      {"blob_cluster_radius", sp.blob_cluster_radius, 6.0},
      {"max_phy_width", sp.max_phy_width, 4.0},
      {"min_finger_axis_width", sp.min_finger_axis_width, 7.0},
      {"min_count_of_finger_axis", sp.min_count_of_finger_axis, 2},
      {"min_certain_finger_axis_width", sp.min_certain_finger_axis_width, 12.0},
      // smoothing
      {"smooth algorithm", sm.algorithm, 0},
      {"fitting_ratio_for_most_smooth", sm.fitting_ratio_for_most_smooth, 10},
      {"distance_for_fitting_upper", sm.distance_for_fitting_upper, 8},
      {"distance_for_fitting_lower", sm.distance_for_fitting_lower, 4},
      {"smooth wait_distance", sm.wait_distance, 3.0},
      {"curve_segment_length", sm.curve_segment_length, 0.5},
      {"max_segment_count", sm.max_segment_count, 5},
      {"max_segment_count_of_1_5mm", sm.max_segment_count_of_1_5mm, 5},
      {"eraser_wait_distance", sm.eraser_wait_distance, 3.0},
      {"eraser_segment_length", sm.eraser_segment_length, 0.3},
      {"eraser_segment_count", sm.eraser_segment_count, 8},
      {"max_immove_count", sm.max_immove_count, 10},
      {"angle_of_turn", sm.angle_of_turn, 135.0},
      {"angle_of_little_turn", sm.angle_of_little_turn, 168.0},
      {"max_distance_of_ignored_up", sm.max_distance_of_ignored_up, 20.0},
      {"immove_distance", sm.immove_distance, 3.0},
      {"move_far_distance", sm.move_far_distance, 20.0},
      {"move_back_angle", sm.move_back_angle, 30.0},
      {"disable_on_point_count", sm.disable_on_point_count, 0},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists all wrong defaults. The row name
  // is streamed because the compared expression reads the same for each row. There is no
  // tolerance: 0.7 against 0.70000001 fails.
  for (const DefaultRow& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;

  // The strategy for applications without an entry of their own is checked outside the table
  // because it mixes smoothing words with three-state switches.
  const AppStrategy& d = s.strategies.default_strategy;
  EXPECT_EQ(d.smooth_algorithm, 0);
  EXPECT_EQ(d.smooth_algorithm_for_4K, 0);
  // -1 means that no choice was made, as opposed to 0 for an explicit false and 1 for an explicit
  // true. A default of 0 would therefore look like a switch deliberately turned off. The braced
  // list copies the five values, and a new switch has to be added to it to be covered.
  for (int32_t v : {d.click_optimize, d.is_barrel_eraser, d.enter_mulitipoints_4k,
                    d.enter_hftable_mode, d.enter_hc_mode}) {
    EXPECT_EQ(v, -1);
  }
  // Containers must start empty because layers add to them: an entry present by default would stay
  // beside the configured ones.
  EXPECT_TRUE(s.strategies.applications.empty());
  // The idle state depends on this one: with `use` set but no level read, the map is still empty
  // and the reader switches the idle state off.
  EXPECT_TRUE(s.idle_levels.empty());
  // Rectangles from successive layers are appended, so a default entry would also shift the
  // indices of the configured ones.
  EXPECT_TRUE(s.filter_regions.rects.empty());
  EXPECT_TRUE(st.pressure_factors.empty());
  // Fragments are merged in ascending order, so a default entry would end up in the middle of
  // configured values instead of in front.
  EXPECT_TRUE(st.fragments.empty());
  EXPECT_TRUE(s.weak_led_x_top.empty());
  // Reading calibration parameters stops at the first gap, and the ones after it keep this 0. With
  // param8 missing, for example, entries 8 and 9 still hold 0 afterwards.
  for (double p : s.calibration_params) EXPECT_EQ(p, 0.0);
}
}  // namespace records_parser_settings_test
