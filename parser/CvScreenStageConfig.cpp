// The settings hand-over: once the frame geometry is known, the settings (millimetres,
// millimetres per millisecond, degrees) are converted into touch-image pixels (or
// output units) and handed, in a fixed order, to the stages that use them. The frame
// path itself never converts units.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"
#include "records/ParserSettingsHelpers.h"

namespace {

// Output units of the range the plug-ins see on each axis.
constexpr int32_t kPluginCoordinateRange = 32768;

// trunc(value); 0 for a value that is not a number, the nearest bound for one outside
// the 32-bit range.
int32_t Trunc(double value) {
  if (!(value == value)) return 0;
  // The bounds are tested before the cast, because converting a double outside the 32-bit range to
  // int32_t is undefined in C++.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// trunc(value x k) in single precision.
int32_t TruncScaled(int32_t value, float k) {
  // The fraction is cut towards zero, not rounded: 3 x 1.5 gives 4 and -3 x 1.5 gives -4. Small
  // values can therefore become 0 when k is below 1.
  return Trunc(static_cast<double>(static_cast<float>(value) * k));
}

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

}  // namespace

// A serial that starts with "vq" in either case fixes the limit at 2. Otherwise the low byte of
// the firmware word is read as two decimal digits when both are 0 to 9 and the byte is below 0x80,
// and as a plain number if not: 0x32 gives 32, 0x3A gives 58 and 0x80 gives 128. The high byte
// plays no part.
int32_t CountLimitFor(uint16_t firmware_word, const std::string& serial) {
  if (serial.size() >= 2 && (serial[0] == 'v' || serial[0] == 'V') &&
      (serial[1] == 'q' || serial[1] == 'Q')) {
    return 2;
  }
  const uint32_t low = firmware_word & 0xFFu;
  if (low >= 0x80 || (low >> 4) > 9 || (low & 0x0Fu) > 9) return static_cast<int32_t>(low);
  return static_cast<int32_t>((low >> 4) * 10 + (low & 0x0Fu));
}

// Works on a copy, so the block from the settings keeps its millimetres and degrees and can be
// converted again for a new geometry.
SmoothConfig ConvertSmoothConfig(const SmoothConfig& block, float k, bool level1) {
  SmoothConfig c = block;
  // The sawtooth group is scaled only when both distances are set; a 0 in either leaves all four
  // values as they were.
  if (c.distance_of_sawtooth != 0 && c.distance_for_fitting_upper != 0) {
    c.distance_of_sawtooth = TruncScaled(c.distance_of_sawtooth, k);
    c.distance_for_fitting_upper = TruncScaled(c.distance_for_fitting_upper, k);
    c.distance_for_fitting_lower = TruncScaled(c.distance_for_fitting_lower, k);
    c.max_distance_of_ignored_up *= k;
    // A small sawtooth distance can be truncated to 0, which would look like an unset one. With k
    // = 0.5 a distance of 1 becomes 0, is raised to 1 pixel, and the upper fitting distance is
    // then fixed at 10 pixels whatever it was.
    if (c.distance_of_sawtooth == 0) {
      c.distance_of_sawtooth = 1;
      c.distance_for_fitting_upper = 10;
    }
  }
  c.angle_for_fitting = Radians(c.angle_for_fitting);
  c.angle_of_turn = Radians(c.angle_of_turn);
  c.angle_of_little_turn = Radians(c.angle_of_little_turn);
  c.move_back_angle = Radians(c.move_back_angle);
  c.wait_distance *= k;
  c.curve_segment_length *= k;
  c.eraser_wait_distance *= k;
  c.eraser_segment_length *= k;
  c.immove_distance *= k;
  c.move_far_distance *= k;
  // On level 1 firmware both algorithm fields end up equal: the 4K one wins when it is set,
  // otherwise it is filled from the ordinary one. HandOverSettings copies both into the default
  // strategy, so either field then leads to the same algorithm.
  if (level1) {
    if (c.algorithm_for_4K != 0) {
      c.algorithm = c.algorithm_for_4K;
    } else {
      c.algorithm_for_4K = c.algorithm;
    }
  }
  return c;
}

AntiJitterSettings ConvertAntiJitter(const ParserSettings& settings, float k,
                                     float frame_period_ms) {
  AntiJitterSettings a;
  a.use = settings.anti_jitter;
  a.wait_time_of_init = settings.wait_time_of_init;
  // An interval below 1 counts as not given and is replaced by the frame period, so the speed is
  // then measured over one frame.
  const double interval =
      settings.interval_of_speed < 1.0 ? frame_period_ms : settings.interval_of_speed;
  a.interval_of_speed = HundredthOf(static_cast<float>(interval));
  a.interval_of_immove = settings.interval_of_immove;
  a.speed_of_move = PerHundredth(settings.speed_of_move * k);
  a.speed_of_immove = PerHundredth(settings.speed_of_immove * k);
  a.distance_to_move = settings.distance_to_move * k;
  a.cover_ratio_to_start_moving = settings.cover_ratio_to_start_moving;
  a.cover_ratio_to_keep_moving = settings.cover_ratio_to_keep_moving;
  return a;
}

// Sizes are scaled by the axis they belong to, the current_ ones by height and the others by
// width, while distances without a fixed direction use k. With 500 pixels over 1000 mm, a width of
// 10 mm becomes 5 pixels. The area takes both axis scales.
StylusConfig ConvertStylusConfig(const StylusConfig& block, const StageScales& scales,
                                 bool level1) {
  StylusConfig c = block;
  const double w = scales.width;
  const double h = scales.height;
  const double k = scales.k;
  c.max_pen_width = block.max_pen_width * w / scales.phys_x;
  c.max_pen_width_for_4K = block.max_pen_width_for_4K * w / scales.phys_x;
  c.min_eraser_width = block.min_eraser_width * w / scales.phys_x;
  c.current_max_pen_width = block.current_max_pen_width * h / scales.phys_y;
  c.current_max_pen_width_for_4K = block.current_max_pen_width_for_4K * h / scales.phys_y;
  c.current_min_eraser_width = block.current_min_eraser_width * h / scales.phys_y;
  c.min_eraser_area = block.min_eraser_area * w * h / (scales.phys_x * scales.phys_y);
  c.wait_distance *= k;
  c.wait_distance_4K *= k;
  c.scale_distance_for_up *= k;
  c.region_radius_distance *= k;
  c.drawing_detector.scale_distance *= k;
  c.min_angle_for_up = Radians(c.min_angle_for_up);
  c.drawing_detector.min_straight_angle = Radians(c.drawing_detector.min_straight_angle);
  // The map was copied with speeds in the old unit as its keys. Without the clear, those entries
  // would stay beside the converted ones. If two speeds convert to the same key, the later one
  // wins.
  c.pressure_factors.clear();
  for (const auto& [speed, factor] : block.pressure_factors) {
    c.pressure_factors[PerHundredth(speed * k)] = factor;
  }
  // Done after the scaling, so the 4K distance that replaces the ordinary one is already in
  // pixels.
  if (level1) {
    c.max_wait_time = c.max_wait_time_4K;
    c.wait_distance = c.wait_distance_4K;
  }
  return c;
}

// Converts against the total size, margins included, and then adds the image origin. Left and top
// are truncated while right and bottom are rounded: with sx = 0.5 and x0 = 2, left 101 gives 50 +
// 2 = 52 and right 201 gives 101 + 2 = 103. Both output lists are emptied first.
void ConvertExcludedRegions(const FilterRegionConfig& regions, const StageScales& scales,
                            std::vector<FilterRect>* rects,
                            std::vector<touchlib::CircleRegion>* circles) {
  const double sx = scales.width / scales.total_x;
  const double sy = scales.height / scales.total_y;
  rects->clear();
  for (const FilterRect& r : regions.rects) {
    FilterRect o;
    o.left = Trunc(r.left * sx) + scales.x0;
    o.top = Trunc(r.top * sy) + scales.y0;
    o.right = Trunc(r.right * sx + 0.5) + scales.x0;
    o.bottom = Trunc(r.bottom * sy + 0.5) + scales.y0;
    // A rectangle that is inverted, or too small to cover a pixel after conversion, is left out.
    if (o.right > o.left && o.bottom > o.top) rects->push_back(o);
  }
  circles->clear();
  const auto squared = [&](double radius) {
    // Zero and negative radii pass through unchanged, because squaring would turn a negative one
    // into a real radius. With k = 0.5, 20 becomes 100 and -1 stays -1. A circle without a
    // positive radius is dropped below.
    if (radius <= 0) return radius;
    const double r = radius * scales.k;
    return r * r;
  };
  for (const FilterCircle& c : regions.circles) {
    touchlib::CircleRegion o;
    o.center_x = Trunc(scales.width * c.center_x / scales.total_x) + scales.x0;
    o.center_y = Trunc(scales.height * c.center_y / scales.total_y) + scales.y0;
    o.inner_squared = squared(c.inner_radius);
    o.outer_squared = squared(c.outer_radius);
    if (o.inner_squared > 0 || o.outer_squared > 0) circles->push_back(o);
  }
}

FilterRect ConvertAcceptRect(const FilterRegionConfig& regions, const StageScales& scales) {
  const double sx = scales.width / scales.total_x;
  const double sy = scales.height / scales.total_y;
  // Starts as the whole image; a distance of 0 leaves its edge there, without the origin offset.
  FilterRect a{0, 0, scales.width, scales.height};
  if (regions.distance_to_left != 0) {
    a.left = Trunc(regions.distance_to_left * sx + 0.5) + scales.x0;
  }
  if (regions.distance_to_top != 0) {
    a.top = Trunc(regions.distance_to_top * sy + 0.5) + scales.y0;
  }
  if (regions.distance_to_right != 0) {
    // The right and bottom distances are measured inwards from the far edge. With phys_x = 1000,
    // sx = 0.5 and a distance of 10, the edge is 990 x 0.5 + 0.5, truncated to 495, plus x0.
    a.right = Trunc((scales.phys_x - regions.distance_to_right) * sx + 0.5) + scales.x0;
  }
  if (regions.distance_to_bottom != 0) {
    a.bottom = Trunc((scales.phys_y - regions.distance_to_bottom) * sy + 0.5) + scales.y0;
  }
  return a;
}

void CCvScreen::ConfigureStrategySelector() {
  touchlib::AppStrategySelector::QueryCallback query;
  if (stage_options_.resolve_app != nullptr) {
    // The resolver is captured by value, so the callback does not depend on stage_options_ later
    // on. The context pointer is passed on as it is and must outlive the selector's use of it.
    query = [resolve = stage_options_.resolve_app](uint32_t x, uint32_t y, void* context) {
      std::string name;
      // A failed lookup may have left text in the name, so it is emptied before it is returned.
      if (!resolve(context, name, static_cast<int32_t>(x), static_cast<int32_t>(y))) name.clear();
      return name;
    };
  }
  strategy_selector_.Configure(stage_options_.strategy_on ? 1 : 0, std::move(query),
                               stage_options_.resolve_app_context, settings_.strategies);
}

// Two physical sizes are kept apart: phys_ covers the active area and total_ adds the margins on
// both sides. k is narrowed to float here, so the stages that scale by it work from the same
// single-precision value.
StageScales CCvScreen::HandOverScales() const {
  const ParserGeometry& g = geometry_;
  StageScales scales;
  scales.k = static_cast<float>(g.k);
  scales.k_out = g.k_out;
  scales.width = g.width;
  scales.height = g.height;
  scales.phys_x = g.phys_x;
  scales.phys_y = g.phys_y;
  scales.total_x = g.phys_x + g.margin_left + g.margin_right;
  scales.total_y = g.phys_y + g.margin_top + g.margin_bottom;
  scales.x0 = g.x0;
  scales.y0 = g.y0;
  return scales;
}

// Needs the tracker and a finished geometry_; without a tracker nothing is handed over. Most
// blocks are converted into local copies, while a few members of the screen are updated along the
// way, so the order of the steps below matters.
void CCvScreen::HandOverSettings(const DeviceProperties& p) {
  if (!tracker_) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("%s", "settings handed over before the parser was set up\n");
    return;
  }
  const ParserGeometry& g = geometry_;
  const ParserSettings& s = settings_;
  const StageScales scales = HandOverScales();
  const float k = scales.k;
  const bool level1 = firmware_level1_;
  touchlib::CBlobTracker& tracker = *tracker_;
  touchlib::BlobStages& stages = tracker.stages();

  // Blob confirmation.
  stages.SetMatchAlgorithm(s.blob_confirm_algorithm, s.hittest_by,
                           (s.hittest_by_xy_axis || IsType29Class()) ? 1 : 0,
                           s.min_axis_count_of_possible_real);

  // Tracker block: the palm radius by the geometric mean of the axis scales, the gap
  // and finger distance by the area scale in single precision.
  TrackerConfig tracker_config = s.tracker;
  // Only the local copy is changed, so the two waits return if a later hand-over no longer meets
  // this condition.
  if (level1 && touch_mode_point_count_ > 0) {
    tracker_config.partial_down_wait_count = 0;
    tracker_config.partial_down_for_non_first_retrieved = 0;
  }
  // The casts keep the divisions from being done in whole numbers. With axis scales of 0.4 and 0.9
  // the factor is the root of 0.36, that is 0.6.
  tracker_config.palm_group_radius *=
      std::sqrt((static_cast<double>(g.width) / g.phys_x) * (static_cast<double>(g.height) / g.phys_y));
  const float area_scale =
      std::sqrt(static_cast<float>(g.width) * static_cast<float>(g.height) /
                (static_cast<float>(g.phys_x) * static_cast<float>(g.phys_y)));
  tracker_config.min_blob_gap = static_cast<float>(tracker_config.min_blob_gap) * area_scale;
  tracker_config.max_finger_dis = static_cast<float>(tracker_config.max_finger_dis) * area_scale;
  tracker.ApplyConfig(tracker_config);

  // The blob check of the configuration, then the finger size (a third size and box
  // type of 0 keep those).
  int32_t box_type = 0;
  if (choices_.blob_box_algorithm) {
    switch (*choices_.blob_box_algorithm) {
      case kBlobBoxMinRect: box_type = touchlib::BlobStages::kBoxMinAreaRect; break;
      case kBlobBoxBarycenter: box_type = touchlib::BlobStages::kBoxBarycenter; break;
      case kBlobBoxBoundingRect: box_type = touchlib::BlobStages::kBoxBoundingRect; break;
      default: break;
    }
  }
  stages.SetBoxMode(-1, -1, choices_.max_blob_length_width_ratio.value_or(0.0), box_type);
  finger_size_x_ = static_cast<float>(g.width * s.finger_physical_x / g.phys_x);
  finger_size_y_ = static_cast<float>(g.height * s.finger_physical_y / g.phys_y);
  stages.SetBoxMode(finger_size_x_, finger_size_y_, 0, 0);

  // Margin area.
  FilterRect margin;
  // The far edges are derived from the near ones, so both sides lose the same number of pixels: a
  // ratio of 0.25 on a width of 500 gives 125 and 375.
  margin.left = Trunc(g.width * s.margin_ratio);
  margin.top = Trunc(g.height * s.margin_ratio);
  margin.right = g.width - margin.left;
  margin.bottom = g.height - margin.top;
  stages.SetMarginArea(s.blob_class_radius * k, margin, s.blob_count_per_class);

  // Finger distances.
  tracker.SetDistanceLimits(static_cast<float>(s.max_move_speed) * k / 50.0f,
                            static_cast<float>(s.max_move_acceleration) * k,
                            (s.use_acceleration && IsNotHw03to08()) ? 1 : 0,
                            static_cast<float>(s.distance_of_near) * k,
                            static_cast<float>(s.distance_of_jitter) * k);

  // Excluded regions and the accept rectangle.
  std::vector<FilterRect> rects;
  std::vector<touchlib::CircleRegion> circles;
  ConvertExcludedRegions(s.filter_regions, scales, &rects, &circles);
  stages.SetExcludedRegions(rects, circles);
  stages.SetAcceptRect(ConvertAcceptRect(s.filter_regions, scales));

  // Frog capture: the squared radius stays with the screen.
  const double frog_radius = s.frog_blob_class_radius * static_cast<double>(k);
  // The radius is squared before it is truncated, which keeps more of it: 7.5 gives 56, where
  // cutting to 7 first would give 49.
  frog_radius_squared_ = Trunc(frog_radius * frog_radius);
  stages.SetFrogCaptureLimit(s.frog_max_blob_count);

  // Single-point working copy (its axis minimums were adapted already).
  single_point_.blob_cluster_radius *= k;
  single_point_.max_phy_width *= k;
  single_point_.min_finger_axis_width *= k;
  single_point_.min_certain_finger_axis_width *= k;

  merge_distance_ = MergeDistance();

  // Two points: the slope steps in pixels from the record's offsets.
  const int32_t gap_x = p.x_offset * g.active_width / g.led_count_x;
  const int32_t gap_y = p.y_offset * g.active_height / g.led_count_y;
  stages.SetTwoPointOptimize(s.two_points_optimize, gap_x, gap_y, s.rescue_two_close_blobs,
                             static_cast<float>(s.distance_two_blob_close) * k,
                             static_cast<float>(s.min_area_ratio_for_one_large_blob));

  touchlib::RetrieveTwoFingersSettings retrieve;
  retrieve.use = s.retrieve_two_fingers;
  retrieve.max_finger_height = s.max_finger_height * k;
  retrieve.min_two_fingers_height = s.min_two_fingers_height * k;
  retrieve.max_two_fingers_height = s.max_two_fingers_height * k;
  retrieve.delta_tolerance = s.delta_tolerance * k;
  retrieve.distance_of_not_retrieve = s.distance_of_not_retrieve * k;
  retrieve.time_to_enter_single_finger = s.time_to_enter_single_finger;
  stages.SetRetrieveTwoFingers(retrieve);

  // Point stages.
  const SmoothConfig smooth = ConvertSmoothConfig(s.smooth_config, k, level1);
  smoothing_stage_.Configure(smooth);
  anti_jitter_.AssignSettings(ConvertAntiJitter(s, k, stage_options_.frame_period_ms));

  // The click optimiser keeps what it had while the block is off.
  click_optimize_ = s.click_optimize;
  if (s.click_optimize) {
    ClickOptimizeSettings click;
    click.use = true;
    click.wait_time = s.click_wait_time;
    click.max_distance = s.click_max_distance * k;
    click.distance_precision = s.click_distance_precision * k;
    click.optimize_on_stylus = s.click_optimize_on_stylus;
    click_optimizer_.AssignSettings(click);
  }

  // Application strategies: the default entry follows this frame's settings.
  AppStrategy& fallback = settings_.strategies.default_strategy;
  fallback.smooth_algorithm = smooth.algorithm;
  fallback.smooth_algorithm_for_4K = smooth.algorithm_for_4K;
  fallback.click_optimize = s.click_optimize ? 1 : 0;
  fallback.is_barrel_eraser = s.stylus.is_barrel_eraser ? 1 : 0;
  // The default asks for the table mode only where the hardware supports it and the filter is
  // loaded.
  fallback.enter_hftable_mode = (IsHwType31Feature4() && filter_plugins_.IsHFTableFilterLoaded()) ? 1 : 0;
  fallback.enter_hc_mode = HcMode() ? 1 : 0;
  ConfigureStrategySelector();

  stylus_config_ = ConvertStylusConfig(s.stylus, scales, level1);
  stylus_processor_.SetConfig(stylus_config_);

  touchlib::FingerFilterSettings finger_filter;
  finger_filter.use = s.finger_filter;
  // These lengths are compared in output units, hence k_out instead of the pixel scale k.
  finger_filter.left = s.finger_filter_left * scales.k_out;
  finger_filter.right = s.finger_filter_right * scales.k_out;
  finger_filter.top = s.finger_filter_top * scales.k_out;
  finger_filter.bottom = s.finger_filter_bottom * scales.k_out;
  finger_filter_.AssignSettings(finger_filter);

  // Fast single touch: the squared speed in output units per 100 ms.
  fast_single_ = s.fast_single;
  const double fast_speed = PerHundredth(s.fast_single_speed * scales.k_out);
  // Kept squared so that a squared distance can be compared with it without taking a root.
  fast_single_speed_squared_ = fast_speed * fast_speed;

  // Width and height history.
  ForceHistory size_history;
  // This local history only runs the flag and the count through its Configure; the smoother gets
  // the values read back from it, not the raw settings.
  size_history.Configure(s.width_height_smooth, s.width_height_average_count);
  width_height_smoother_.AssignSettings(size_history.use(), size_history.average_count());

  ResetPointSink();

  touchlib::PalmRejectorSettings palm;
  palm.use = s.palm_rejector;
  // An area takes k twice and a length once: with k = 0.5, an area of 400 becomes 100 and a width
  // of 40 becomes 20.
  palm.palm_rest_area = Trunc(s.palm_rest_area * static_cast<double>(k) * k);
  palm.palm_width = Trunc(s.palm_width * static_cast<double>(k));
  palm.distance_near_palm = Trunc(s.distance_near_palm * static_cast<double>(k));
  palm.time_wait_palm = s.time_wait_palm;
  palm.to_send_palm_itself = s.to_send_palm_itself;
  stages.SetPalmRejector(palm);

  count_limit_ = CountLimitFor(FirmwareWord(), p.SerialText());
  tracker.SetCountLimit(count_limit_);

  stages.SetMergeBrokenBlobs(static_cast<float>(s.distance_blobs_near) * k, s.merge_broken_blobs,
                             s.to_check_merged_blob);

  SetIdleConfig(IdleConfig::FromSettings(s));

  plugin_device_block_ = MakeFilterDeviceBlock(p, HardwareWord(), FirmwareWord(),
                                               kPluginCoordinateRange, kPluginCoordinateRange);
  filter_plugins_.SetDeviceParams(plugin_device_block_);

  // The force settings go over unscaled, with the image origin and the pitch of both axes beside
  // them.
  force_estimator_.Configure(p, s.force, g.x0, g.y0, g.pitch_x, g.pitch_y);
}
