// Everything the configuration says about how one frame is parsed.
//
// A default-built record holds the values a frame gets when no configuration source
// names a setting; ReadParserSettings (records/ParserSettingsReader.h) reads one XML
// element over it. The record owns its lists and maps and is copied as a whole when a
// screen takes over newly loaded settings.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "records/ParserConfigBlocks.h"

enum BlobConfirmAlgorithm : int32_t {
  kBlobConfirmNone = 0,
  kBlobConfirmSimple = 1,
  kBlobConfirmHittest = 2,
  kBlobConfirmHittestEx = 3,
};

enum HittestBy : int32_t {
  kHittestByNone = 0,
  kHittestByCenter = 1,
  kHittestByContour = 2,
};

struct ParserSettings {
  bool smooth = false;
  int32_t up_wait_frame_count = 0;
  bool auto_scale = false;
  int32_t max_auto_scale_count = 0;
  bool average_environment_light = false;
  bool auto_gain = false;
  bool esd_auto_reset = false;
  int32_t default_fps = 0;
  int32_t interpolate_count = 0;
  double bezel_top = 0;
  double bezel_bottom = 0;
  double bezel_left = 0;
  double bezel_right = 0;
  int32_t light_error_threshold = 0;
  int32_t noise_threshold = 0;
  double pressed_ratio = 0.5;
  int32_t break_threshold_4k = 26;
  double pressed_ratio_4k = 0.7;
  double pressed_ratio_4k_main = 0.5;
  int32_t lower_point_count_of_touch_mode = 0;
  bool log_led_data = false;
  bool multipoints_4k = false;
  bool take_weak_led_as_normal = false;

  // Block `resolution`.
  int32_t ratio_to_led_count = -1;
  double ratio_to_physical = -1.0;
  int32_t resolution_x = -1;
  int32_t resolution_y = -1;
  double x_led_phy_length = 0;
  double y_led_phy_length = 0;

  // Block `finger`.
  bool use_acceleration = true;
  double finger_physical_x = 6.0;
  double finger_physical_y = 3.0;
  double max_move_speed = 2000.0;         // mm/s
  double max_move_acceleration = 1800.0;  // mm per (100 ms) squared
  double distance_of_near = 30.0;
  double distance_of_jitter = 6.0;

  FilterRegionConfig filter_regions;
  TrackerConfig tracker;

  // Blocks `parse_with_main_axis`, `two_points_optimize`, `blob_confirm`.
  bool parse_with_main_axis = false;
  double threshold_distance_of_merging_axis = 5.4;
  bool two_points_optimize = false;
  int32_t blob_confirm_algorithm = kBlobConfirmNone;
  int32_t hittest_by = kHittestByNone;
  bool hittest_by_xy_axis = false;
  bool rescue_two_close_blobs = false;
  int32_t split_axis = 0;
  int32_t distance_two_blob_close = 0;
  double min_area_ratio_for_one_large_blob = 0.0;
  int32_t min_axis_count_of_possible_real = 0;

  // Block `merge_broken_blobs`.
  bool merge_broken_blobs = false;
  double distance_blobs_near = 0.0;
  bool to_check_merged_blob = false;

  SmoothConfig smooth_config;

  // Block `anti_jitter`.
  bool anti_jitter = false;
  int32_t wait_time_of_init = 2100;
  double interval_of_speed = 100.0;
  double interval_of_immove = 300.0;
  double speed_of_move = 0.01;
  double speed_of_immove = 0.02;
  double distance_to_move = 5.0;
  double cover_ratio_to_start_moving = 1.0;
  double cover_ratio_to_keep_moving = 0.5;

  // Block `click_optimize`.
  bool click_optimize = false;
  int32_t click_wait_time = 300;
  double click_max_distance = 5.0;
  double click_distance_precision = 0.25;
  bool click_optimize_on_stylus = false;

  SinglePointOptimizeConfig single_point_optimize;

  // Block `palm_rejector`.
  bool palm_rejector = false;
  int32_t palm_rest_area = 0;
  int32_t palm_width = 0;
  int32_t distance_near_palm = 0;
  int32_t time_wait_palm = 0;
  bool to_send_palm_itself = false;

  // Block `margin`.
  double blob_class_radius = 30.0;
  int32_t blob_count_per_class = 0;
  double margin_ratio = 0.125;

  // Block `assembly_margin`.
  double assembly_margin_left = 0;
  double assembly_margin_top = 0;
  double assembly_margin_right = 0;
  double assembly_margin_bottom = 0;

  // Block `width_height_smooth`.
  bool width_height_smooth = false;
  int32_t width_height_average_count = 20;

  AppStrategyConfig strategies;

  // Block `retrieve_two_fingers`.
  bool retrieve_two_fingers = false;
  double max_finger_height = 20.0;
  double min_two_fingers_height = 30.0;
  double max_two_fingers_height = 60.0;
  double delta_tolerance = 5.0;
  double distance_of_not_retrieve = 200.0;
  int32_t time_to_enter_single_finger = 200;

  bool rescue_from_burned_lamps = false;

  // Block `idle_state`.
  bool idle_state = false;
  int32_t idle_scan_interval = 500;  // ms
  int32_t ignore_idle_frame_count = 0;
  std::map<int32_t, int32_t> idle_levels;  // timeout in ms -> frame interval in ms

  // Block `digitizer_calibration`.
  bool digitizer_calibration = false;
  std::array<double, 16> calibration_params{};

  // Block `digitizer_inject`.
  bool digitizer_inject = false;
  int32_t digitizer_inject_port = 21777;

  // Block `optimize_edge_reflection`.
  bool optimize_edge_reflection = true;
  bool optimize_on_blocked = false;
  int32_t edge_reflection_led_count = 10;
  double edge_reflection_center_ratio = 0.6;

  StylusConfig stylus;

  // Block `dynamic_axis`.
  bool dynamic_axis = false;
  bool dynamic_axis_ignore_y = true;

  // Block `frog_capture`.
  bool frog_capture = false;
  int32_t frog_max_blob_count = 3;
  int32_t frog_min_cover_axis_count = 2;
  int32_t frog_blob_class_radius = 20;

  // Block `fast_single`.
  bool fast_single = false;
  double fast_single_speed = 0.05;

  // Block `finger_filter`.
  bool finger_filter = false;
  double finger_filter_left = 0;
  double finger_filter_right = 0;
  double finger_filter_top = 0;
  double finger_filter_bottom = 0;

  ForceConfig force;
  AxisIgnorerConfig axis_ignorer;

  // Block `weak_led`.
  bool weak_led = false;
  std::vector<int32_t> weak_led_x_top;
  std::vector<int32_t> weak_led_x_bottom;
  std::vector<int32_t> weak_led_y_left;
  std::vector<int32_t> weak_led_y_right;
};
