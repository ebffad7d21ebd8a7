// The stage blocks of the parser settings that have readers of their own
// (records/ParserConfigReaders.h): tracker, filter regions, stylus, force estimation,
// axis ignorer, per-application strategies, single-point optimisation and smoothing.
//
// Every member starts at the value a frame gets when no configuration names it.
// Distances are millimetres and angles degrees as read; the stages convert copies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Match algorithms of the blob tracker (`algorithm` of the `tracker` block).
enum TrackerAlgorithm : int32_t {
  kTrackerGreedy = 0,
  kTrackerRecursive = 1,
  kTrackerRecursiveWithGreedy = 2,
  kTrackerKm = 3,
  kTrackerPalm = 4,
  kTrackerSimple = 5,
};

struct TrackerConfig {
  int32_t algorithm = kTrackerKm;
  int32_t max_match_closest_count = 0;
  int32_t max_blob_count_of_recursive = 0;
  bool intersect_check = false;
  int32_t partial_down_wait_count = 1;
  int32_t partial_down_for_non_first_retrieved = 0;
  double palm_group_radius = 200.0;
  double screen_edge_ratio = 0.2;
  int32_t palm_up_smooth = 10;
  double min_blob_gap = 30.0;
  int32_t palm_confirm_num = 3;
  double max_finger_dis = 90.0;
};

struct FilterRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
static_assert(sizeof(FilterRect) == 16);

struct FilterCircle {
  double center_x = 0;
  double center_y = 0;
  double inner_radius = 0;
  double outer_radius = 0;
};
static_assert(sizeof(FilterCircle) == 32);

// Excluded regions and the margins the accept rectangle is made from, in millimetres.
struct FilterRegionConfig {
  std::vector<FilterRect> rects;
  std::vector<FilterCircle> circles;
  int32_t distance_to_left = 0;
  int32_t distance_to_top = 0;
  int32_t distance_to_right = 0;
  int32_t distance_to_bottom = 0;
};

struct DrawingDetectorConfig {
  bool use = false;
  double scale_distance = 5.0;
  int32_t min_scale_count = 10;
  double max_wave_count = 2.0;
  double min_straight_angle = 150.0;
};

struct StylusConfig {
  bool use = false;
  int32_t max_passive_pen_count = 1;
  bool use_fragment = false;
  bool use_speed = false;
  bool use_average = false;
  bool use_up_detection = false;
  bool use_passive_pen_on_non_4K = false;
  bool use_region_restrict = true;
  int32_t init_wait_time = 30;
  int32_t max_wait_time = 100;
  int32_t max_wait_time_4K = 60;
  int32_t max_time_to_up_touch = 2000;
  double wait_distance = 30.0;
  double wait_distance_4K = 20.0;
  int32_t wait_time_for_up = 50;
  double min_angle_for_up = 150.0;
  double scale_distance_for_up = 5.0;
  double max_pen_width = 5.0;
  double current_max_pen_width = 5.0;
  double max_pen_width_for_4K = 7.0;
  double current_max_pen_width_for_4K = 7.0;
  double min_eraser_width = 30.0;
  double current_min_eraser_width = 30.0;
  double min_eraser_area = 3200.0;
  bool is_barrel_eraser = false;
  double region_radius_distance = 400.0;
  int32_t region_restrict_time = 3000;
  bool prefer_touch_outside_region_in_time = true;
  int32_t region_restrict_max_delta_time = 50;
  double max_pressure_delta_on_up = 0.33;
  std::map<double, double> pressure_factors;  // speed -> factor
  std::vector<double> fragments;              // kept ascending
  DrawingDetectorConfig drawing_detector;
};

enum ForceAverageAlgorithm : int32_t {
  kForceAverageSimple = 0,
  kForceAverageHistory = 1,
};

struct ForceConfig {
  bool use = false;
  bool use_average = false;
  double min_force = 0.0;
  bool act_as_stylus = false;
  int32_t average_algorithm = kForceAverageSimple;
  int32_t history_count = 0;
  bool use_area_on_edge = false;
  int32_t init_count = 5;
  double area_scale_ratio = 1.0;
  double pos_of_near_edge = 0.125;
  double weight_near_edge = static_cast<double>(0.15f);
  double weight_on_corner = static_cast<double>(0.6f);
};

struct AxisIgnorerConfig {
  bool x_all = false;
  bool y_all = false;
  bool xy_all = false;
  bool x_only_main = false;
  bool y_only_main = false;
  bool use_accept_range = false;
  int32_t accept_x_min = 0;
  int32_t accept_x_max = 0;
  int32_t accept_y_min = 0;
  int32_t accept_y_max = 0;
  // Filled by the frame geometry from the accept range: the x and y slope ranges in use.
  int32_t x_slope_min = 0;
  int32_t x_slope_max = 0;
  int32_t y_slope_min = 0;
  int32_t y_slope_max = 0;
  int32_t min_axis_count = 0;
  int32_t few_axis_modulus = 0;
};

// Smoothing modes of the point smoothing stage; 0 means "not given".
enum SmoothingMode : int32_t {
  kSmoothingNotGiven = 0,
  kSmoothingNone = 1,
  kSmoothingMoreSmooth = 2,
  kSmoothingLessLatency = 3,
  kSmoothingMostSmooth = 4,
  kSmoothingBalanced = 5,
  kSmoothingBalancedSimple = 6,
};

// One application's strategy. Modes use 0 and switches -1 for "not given".
struct AppStrategy {
  int32_t smooth_algorithm = kSmoothingNotGiven;
  int32_t smooth_algorithm_for_4K = kSmoothingNotGiven;
  int32_t click_optimize = -1;
  int32_t is_barrel_eraser = -1;
  int32_t enter_mulitipoints_4k = -1;
  int32_t enter_hftable_mode = -1;
  int32_t enter_hc_mode = -1;
};

struct AppStrategyConfig {
  std::map<std::string, AppStrategy> applications;  // key: lower-case application name
  AppStrategy default_strategy;                      // not changed by the readers
};

struct SinglePointOptimizeConfig {
  bool use = false;
  bool draw_by_cross = false;
  int32_t max_blobs_per_iteration = 2;
  int32_t max_iteration_count = 2;
  int32_t max_blob_count_to_enable = 16;
  int32_t min_x_axis_count = 1;
  int32_t min_y_axis_count = 1;
  int32_t min_total_axis_count = 0;
  int32_t threshold_axis_count = 6;
  double blob_cluster_radius = 6.0;
  double max_phy_width = 4.0;
  double min_finger_axis_width = 7.0;
  int32_t min_count_of_finger_axis = 2;
  double min_certain_finger_axis_width = 12.0;
};

struct SmoothConfig {
  int32_t algorithm = kSmoothingNotGiven;
  int32_t algorithm_for_4K = kSmoothingNotGiven;
  int32_t distance_of_sawtooth = 0;
  int32_t fitting_ratio_for_most_smooth = 10;
  int32_t distance_for_fitting_upper = 8;
  int32_t distance_for_fitting_lower = 4;
  double angle_for_fitting = 0.0;  // read as an integer
  double wait_distance = 3.0;
  double curve_segment_length = 0.5;
  int32_t max_segment_count = 5;
  int32_t max_segment_count_of_1_5mm = 5;
  double eraser_wait_distance = 3.0;
  double eraser_segment_length = 0.3;
  int32_t eraser_segment_count = 8;
  int32_t max_immove_count = 10;
  double angle_of_turn = 135.0;
  double angle_of_little_turn = 168.0;
  bool ignore_move_on_up = false;
  double max_distance_of_ignored_up = 20.0;
  bool use_partial_down = false;
  int32_t expected_min_fps = 0;
  int32_t fixed_segment_count = 0;
  // The alternate-tap check (child `check_alternate_tap`).
  bool check_alternate_tap = false;
  double immove_distance = 3.0;
  double move_far_distance = 20.0;
  double move_back_angle = 30.0;
  int32_t disable_on_point_count = 0;
};
