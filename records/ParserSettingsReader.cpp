/*
 * Lays one XML element over a settings record and a small set of screen choices. Attributes of the
 * element itself are read first, then its child blocks, each by one function that returns at once
 * when its block is absent. Values not named in the XML keep what the caller passed in, so calling
 * again with a more specific element refines the result. A few blocks depart from this: they reset
 * their numbers, reject zero, or switch a feature off when its data is incomplete. The two outputs
 * are independent, and the shared attribute readers do the text conversion.
 */
#include "records/ParserSettingsReader.h"

#include <tinyxml.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "records/ParserConfigReaders.h"

namespace {

// Word tables pair the accepted spelling with the stored number; a word missing from its table
// leaves the earlier choice in place.
const ConfigWord kOrientationWords[] = {
    {"landscape", kOrientationLandscape},
    {"portrait", kOrientationPortrait},
    {"landscape_flipped", kOrientationLandscapeFlipped},
    {"portrait_flipped", kOrientationPortraitFlipped},
};

const ConfigWord kReverseWords[] = {
    {"none", kReverseNone},
    {"only_x", kReverseOnlyX},
    {"only_y", kReverseOnlyY},
    {"both_xy", kReverseBothXY},
};

// "none" is a real entry, so a later source can turn an earlier algorithm off by naming it.
// Leaving the attribute out would keep the earlier one.
const ConfigWord kBlobConfirmWords[] = {
    {"none", kBlobConfirmNone},
    {"simple", kBlobConfirmSimple},
    {"hittest", kBlobConfirmHittest},
    {"hittestex", kBlobConfirmHittestEx},
};

const ConfigWord kHittestByWords[] = {
    {"none", kHittestByNone},
    {"center", kHittestByCenter},
    {"contour", kHittestByContour},
};

const ConfigWord kBlobBoxWords[] = {
    {"minrect", kBlobBoxMinRect},
    {"barycenter", kBlobBoxBarycenter},
    {"boundingrect", kBlobBoxBoundingRect},
};

// A whole number of milliseconds from a double, held inside the int32 range.
int32_t ToMilliseconds(double ms) {
  // Only NaN is unequal to itself. It has to be caught first, because both range tests below are
  // false for it and converting it to an integer is undefined.
  if (!(ms == ms)) return 0;
  // Converting a double outside the int32 range is undefined, so the limits are applied before the
  // cast. The cast itself drops the fraction: 1999.9 becomes 1999.
  if (ms >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (ms <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(ms);
}

// Reads the attributes that sit directly on the element. Orientation and reverse go to the screen
// choices, everything else to the settings. Numbers are stored as read, without range checks, so
// users of the record must cope with zero or negative values.
void ReadFrameAttributes(const TiXmlElement* e, ParserSettings& s, ParserScreenChoices& c) {
  ReadBoolAttribute(e, "smooth", s.smooth);
  ReadIntAttribute(e, "up_wait_frame_count", s.up_wait_frame_count);
  ReadWordAttribute(e, "orientation", kOrientationWords, c.orientation);
  ReadWordAttribute(e, "reverse", kReverseWords, c.reverse);
  ReadBoolAttribute(e, "auto_scale", s.auto_scale);
  ReadIntAttribute(e, "max_auto_scale_count", s.max_auto_scale_count);
  ReadBoolAttribute(e, "average_environment_light", s.average_environment_light);
  ReadBoolAttribute(e, "esd_auto_reset", s.esd_auto_reset);
  ReadBoolAttribute(e, "auto_gain", s.auto_gain);
  ReadIntAttribute(e, "default_fps", s.default_fps);
  ReadIntAttribute(e, "interpolate_count", s.interpolate_count);
  ReadDoubleAttribute(e, "bezel_top", s.bezel_top);
  ReadDoubleAttribute(e, "bezel_left", s.bezel_left);
  ReadDoubleAttribute(e, "bezel_bottom", s.bezel_bottom);
  ReadDoubleAttribute(e, "bezel_right", s.bezel_right);
  ReadIntAttribute(e, "light_error_threshold", s.light_error_threshold);
  ReadIntAttribute(e, "noise_threshold", s.noise_threshold);
  ReadDoubleAttribute(e, "pressed_ratio", s.pressed_ratio);
  ReadIntAttribute(e, "break_threshold_4k", s.break_threshold_4k);
  ReadDoubleAttribute(e, "pressed_ratio_4k", s.pressed_ratio_4k);
  ReadDoubleAttribute(e, "pressed_ratio_4k_main", s.pressed_ratio_4k_main);
  ReadIntAttribute(e, "lower_point_count_of_touch_mode", s.lower_point_count_of_touch_mode);
  ReadBoolAttribute(e, "log_led_data", s.log_led_data);
  ReadBoolAttribute(e, "multipoints_4k", s.multipoints_4k);
  ReadBoolAttribute(e, "take_weak_led_as_normal", s.take_weak_led_as_normal);
}

// The log line is written after the reads, so it shows the merged values, including those kept
// from an earlier source or the -1 defaults, and not just what this block named.
void ReadResolution(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadIntAttribute(block, "ratio_to_led_count", s.ratio_to_led_count);
  ReadDoubleAttribute(block, "ratio_to_physical", s.ratio_to_physical);
  ReadIntAttribute(block, "x", s.resolution_x);
  ReadIntAttribute(block, "y", s.resolution_y);
  ReadDoubleAttribute(block, "x_led_phy_length", s.x_led_phy_length);
  ReadDoubleAttribute(block, "y_led_phy_length", s.y_led_phy_length);
  ErrorLogImpl::Instance().Write("resoultion:%d,%f,%d,%d\n", s.ratio_to_led_count,
                                 s.ratio_to_physical, s.resolution_x, s.resolution_y);
}

void ReadFinger(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use_acceleration", s.use_acceleration);
  ReadDoubleAttribute(block, "physical_x", s.finger_physical_x);
  ReadDoubleAttribute(block, "physical_y", s.finger_physical_y);
  // Read into a local first, so that a rejected speed never touches the record. Zero, negative and
  // non-numeric text (which reads as 0) all keep the previous speed: "fast" leaves the default
  // 2000, while "1500" replaces it.
  double speed = 0;
  if (ReadDoubleAttribute(block, "max_move_speed", speed) && speed > 0) s.max_move_speed = speed;
  ReadDoubleAttribute(block, "max_move_acceleration", s.max_move_acceleration);
  ReadDoubleAttribute(block, "distance_of_near", s.distance_of_near);
  ReadDoubleAttribute(block, "distance_of_jitter", s.distance_of_jitter);
  ErrorLogImpl::Instance().Write("finger physical:%f,%f,%f\n", s.finger_physical_x,
                                 s.finger_physical_y, s.max_move_speed);
}

// Writes only to the screen choices, not to the settings record.
void ReadBlobCheck(const TiXmlElement* block, ParserScreenChoices& c) {
  if (block == nullptr) return;
  double ratio = 0;
  // Zero counts as not given, which also covers text that is not a number. A negative ratio is not
  // filtered out here.
  if (ReadDoubleAttribute(block, "max_blob_length_width_ratio", ratio) && ratio != 0) {
    c.max_blob_length_width_ratio = ratio;
  }
  // The starting 0 is only a placeholder; it is copied out only when the word read reports
  // success, so a failed read cannot overwrite the earlier choice.
  int32_t box = 0;
  if (ReadWordAttribute(block, "blob_box_algorithm", kBlobBoxWords, box)) c.blob_box_algorithm = box;
}

// The three limits are read whether or not the block switches the feature on, so one source can
// set numbers and a later one can enable them.
void ReadFrogCapture(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.frog_capture);
  ReadIntAttribute(block, "max_blob_count", s.frog_max_blob_count);
  ReadIntAttribute(block, "min_cover_axis_count", s.frog_min_cover_axis_count);
  ReadIntAttribute(block, "blob_class_radius", s.frog_blob_class_radius);
}

// This block has no `use` switch; the algorithm word alone selects the behaviour, with `none` as
// the default.
void ReadBlobConfirm(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadWordAttribute(block, "algorithm", kBlobConfirmWords, s.blob_confirm_algorithm);
  ReadWordAttribute(block, "hittest_by", kHittestByWords, s.hittest_by);
  ReadBoolAttribute(block, "hittest_by_xy_axis", s.hittest_by_xy_axis);
  ReadIntAttribute(block, "split_axis", s.split_axis);
  ReadIntAttribute(block, "min_axis_count_of_possible_real", s.min_axis_count_of_possible_real);
}

void ReadTwoPointsOptimize(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.two_points_optimize);
  // The nested block has its own switch and is read even when the outer `use` is false. Both flags
  // are stored separately, and neither changes the other here.
  if (const TiXmlElement* rescue = block->FirstChildElement("rescue_two_close_blobs")) {
    ReadBoolAttribute(rescue, "use", s.rescue_two_close_blobs);
    ReadIntAttribute(rescue, "distance_two_blob_close", s.distance_two_blob_close);
    ReadDoubleAttribute(rescue, "min_area_ratio_for_one_large_blob",
                        s.min_area_ratio_for_one_large_blob);
  }
}

void ReadParseWithMainAxis(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.parse_with_main_axis);
  ReadDoubleAttribute(block, "threshold_distance_of_merging_axis",
                      s.threshold_distance_of_merging_axis);
}

void ReadEdgeReflection(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.optimize_edge_reflection);
  ReadIntAttribute(block, "led_count", s.edge_reflection_led_count);
  // `center_ratio` belongs to the nested element; the same attribute placed on the outer block is
  // not read.
  if (const TiXmlElement* blocked = block->FirstChildElement("optimize_on_blocked")) {
    ReadBoolAttribute(blocked, "use", s.optimize_on_blocked);
    ReadDoubleAttribute(blocked, "center_ratio", s.edge_reflection_center_ratio);
  }
}

// Absent attributes keep their defaults, but a present one that is not a number becomes 0:
// speed_of_move="slow" stores 0, not 0.01.
void ReadAntiJitter(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.anti_jitter);
  ReadIntAttribute(block, "wait_time_of_init", s.wait_time_of_init);
  ReadDoubleAttribute(block, "interval_of_speed", s.interval_of_speed);
  ReadDoubleAttribute(block, "interval_of_immove", s.interval_of_immove);
  ReadDoubleAttribute(block, "speed_of_move", s.speed_of_move);
  ReadDoubleAttribute(block, "speed_of_immove", s.speed_of_immove);
  ReadDoubleAttribute(block, "distance_to_move", s.distance_to_move);
  ReadDoubleAttribute(block, "cover_ratio_to_start_moving", s.cover_ratio_to_start_moving);
  ReadDoubleAttribute(block, "cover_ratio_to_keep_moving", s.cover_ratio_to_keep_moving);
}

void ReadClickOptimize(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.click_optimize);
  ReadIntAttribute(block, "wait_time", s.click_wait_time);
  ReadDoubleAttribute(block, "max_distance", s.click_max_distance);
  ReadDoubleAttribute(block, "distance_precision", s.click_distance_precision);
  ReadBoolAttribute(block, "optimize_on_stylus", s.click_optimize_on_stylus);
}

// A present block sets all four of its numbers; the missing ones become 0.
void ReadPalmRejector(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.palm_rejector);
  // The reset must come before the reads. It discards numbers from earlier sources too: if one
  // source set palm_width to 40 and a later block holds only use="true", the width ends as 0. The
  // two flags are not reset and keep their earlier values when absent.
  s.palm_rest_area = s.palm_width = s.distance_near_palm = s.time_wait_palm = 0;
  ReadIntAttribute(block, "palm_rest_area", s.palm_rest_area);
  ReadIntAttribute(block, "palm_width", s.palm_width);
  ReadIntAttribute(block, "distance_near_palm", s.distance_near_palm);
  ReadIntAttribute(block, "time_wait_palm", s.time_wait_palm);
  ReadBoolAttribute(block, "to_send_palm_itself", s.to_send_palm_itself);
}

void ReadMergeBrokenBlobs(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.merge_broken_blobs);
  ReadDoubleAttribute(block, "distance_blobs_near", s.distance_blobs_near);
  ReadBoolAttribute(block, "to_check_merged_blob", s.to_check_merged_blob);
}

void ReadMargin(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadDoubleAttribute(block, "blob_class_radius", s.blob_class_radius);
  ReadIntAttribute(block, "blob_count_per_class", s.blob_count_per_class);
  ReadDoubleAttribute(block, "margin_ratio", s.margin_ratio);
}

// A present block sets all four distances; the missing ones become 0.
void ReadAssemblyMargin(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  // Clears the distances of earlier sources as well, so a later block must repeat those it wants
  // to keep. With left 3 set earlier and a new block giving only distance_to_top="2", the result
  // is left 0 and top 2.
  s.assembly_margin_left = s.assembly_margin_top = 0;
  s.assembly_margin_right = s.assembly_margin_bottom = 0;
  ReadDoubleAttribute(block, "distance_to_left", s.assembly_margin_left);
  ReadDoubleAttribute(block, "distance_to_top", s.assembly_margin_top);
  ReadDoubleAttribute(block, "distance_to_right", s.assembly_margin_right);
  ReadDoubleAttribute(block, "distance_to_bottom", s.assembly_margin_bottom);
}

void ReadWidthHeightSmooth(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.width_height_smooth);
  int32_t count = 0;
  // A count of 0, or text that reads as 0, keeps the earlier window size (20 by default). Negative
  // counts pass through.
  if (ReadIntAttribute(block, "average_count", count) && count != 0) {
    s.width_height_average_count = count;
  }
}

void ReadRetrieveTwoFingers(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.retrieve_two_fingers);
  ReadDoubleAttribute(block, "max_finger_height", s.max_finger_height);
  ReadDoubleAttribute(block, "min_two_fingers_height", s.min_two_fingers_height);
  ReadDoubleAttribute(block, "max_two_fingers_height", s.max_two_fingers_height);
  ReadDoubleAttribute(block, "delta_tolerance", s.delta_tolerance);
  ReadDoubleAttribute(block, "distance_of_not_retrieve", s.distance_of_not_retrieve);
  ReadIntAttribute(block, "time_to_enter_single_finger", s.time_to_enter_single_finger);
}

// Levels add up over repeated calls because the map is not cleared. Each needs both attributes; a
// level lacking either is skipped and the rest are still read.
void ReadIdleState(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.idle_state);
  ReadIntAttribute(block, "scan_interval", s.idle_scan_interval);
  ReadIntAttribute(block, "ignore_idle_frame_count", s.ignore_idle_frame_count);
  for (const TiXmlElement* level = block->FirstChildElement("idle_level"); level;
       level = level->NextSiblingElement("idle_level")) {
    const char* timeout_text = level->Attribute("timeout");
    const char* fps_text = level->Attribute("fps");
    if (timeout_text == nullptr || fps_text == nullptr) continue;
    // Raising the rate to at least 1 prevents a division by zero below; fps="0" or unreadable text
    // therefore gives an interval of 1000 ms.
    const int32_t fps = std::max(ParseConfigInt(fps_text), 1);
    // The timeout is given in minutes. For example timeout="0.5" fps="20" is stored as 30000 ms ->
    // 50 ms. Timeouts above roughly 35791 minutes are held at the int32 maximum.
    const int32_t timeout_ms = ToMilliseconds(ParseConfigDouble(timeout_text) * 60000.0);
    // Integer division rounds down, so 30 fps gives 33 ms and rates above 1000 give 0. A level
    // from an earlier call with the same timeout also wins, unlike plain attributes, where the
    // later source replaces the value.
    s.idle_levels.try_emplace(timeout_ms, 1000 / fps);  // the first level read stays
  }
  // Checks the whole merged map, so a block without levels stays enabled if an earlier source
  // supplied some. Once switched off here, a later block must set `use` again along with its
  // levels.
  if (s.idle_levels.empty()) s.idle_state = false;
}

// param0..param15 in order; at the first missing one the calibration is switched off.
void ReadDigitizerCalibration(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.digitizer_calibration);
  for (size_t i = 0; i < s.calibration_params.size(); ++i) {
    const std::string name = "param" + std::to_string(i);
    // Parameters read before the gap stay in the array, so its contents are a complete set only
    // while the switch is on. The check also runs over a set from an earlier source: a later block
    // with only `use` turns that calibration off.
    if (!ReadDoubleAttribute(block, name.c_str(), s.calibration_params[i])) {
      s.digitizer_calibration = false;
      break;
    }
  }
}

void ReadDigitizerInject(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.digitizer_inject);
  ReadIntAttribute(block, "port", s.digitizer_inject_port);
}

void ReadDynamicAxis(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.dynamic_axis);
  ReadBoolAttribute(block, "ignore_y", s.dynamic_axis_ignore_y);
}

void ReadFastSingle(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.fast_single);
  ReadDoubleAttribute(block, "speed", s.fast_single_speed);
}

void ReadFingerFilter(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.finger_filter);
  ReadDoubleAttribute(block, "left", s.finger_filter_left);
  ReadDoubleAttribute(block, "right", s.finger_filter_right);
  ReadDoubleAttribute(block, "top", s.finger_filter_top);
  ReadDoubleAttribute(block, "bottom", s.finger_filter_bottom);
}

void ReadWeakLed(const TiXmlElement* block, ParserSettings& s) {
  if (block == nullptr) return;
  ReadBoolAttribute(block, "use", s.weak_led);
  // Tests the merged switch, so a block without `use` still has its lists read if an earlier
  // source enabled the feature. When off, new lists are ignored and those gathered earlier remain
  // in the record.
  if (!s.weak_led) return;
  // The lists are appended to, so an index named by two sources appears twice.
  ReadNumListConfig(block, "x_top", s.weak_led_x_top);
  ReadNumListConfig(block, "x_bottom", s.weak_led_x_bottom);
  ReadNumListConfig(block, "y_left", s.weak_led_y_left);
  ReadNumListConfig(block, "y_right", s.weak_led_y_right);
}

}  // namespace

// Changes the caller's records in place, so they must already hold defaults or the result of an
// earlier, more general read. The `*Config` readers take the element itself and find their own
// child; the local readers are handed the child block.
void ReadParserSettings(const TiXmlElement* e, ParserSettings& s, ParserScreenChoices& c) {
  if (e == nullptr) return;
  // Gives the first child of that name, or null when there is none, which the local readers
  // accept. Further blocks with the same name are not read.
  const auto block = [e](const char* name) { return e->FirstChildElement(name); };
  ReadFrameAttributes(e, s, c);
  ReadResolution(block("resolution"), s);
  ReadFinger(block("finger"), s);
  ReadBlobCheck(block("blob_check"), c);
  ReadFilterRegionConfig(e, s.filter_regions);
  ReadFrogCapture(block("frog_capture"), s);
  ReadAxisIgnorerConfig(e, s.axis_ignorer);
  ReadBlobConfirm(block("blob_confirm"), s);
  ReadTwoPointsOptimize(block("two_points_optimize"), s);
  ReadParseWithMainAxis(block("parse_with_main_axis"), s);
  ReadEdgeReflection(block("optimize_edge_reflection"), s);
  ReadSinglePointOptimizeConfig(e, s.single_point_optimize);
  ReadTrackerConfig(e, s.tracker);
  ReadSmoothConfig(e, s.smooth_config);
  ReadAntiJitter(block("anti_jitter"), s);
  ReadClickOptimize(block("click_optimize"), s);
  ReadPalmRejector(block("palm_rejector"), s);
  ReadMergeBrokenBlobs(block("merge_broken_blobs"), s);
  ReadMargin(block("margin"), s);
  ReadAssemblyMargin(block("assembly_margin"), s);
  ReadWidthHeightSmooth(block("width_height_smooth"), s);
  ReadStrategyOnApplicationConfig(e, s.strategies);
  ReadRetrieveTwoFingers(block("retrieve_two_fingers"), s);
  if (const TiXmlElement* lamps = block("rescue_from_burned_lamps")) {
    ReadBoolAttribute(lamps, "use", s.rescue_from_burned_lamps);
  }
  ReadIdleState(block("idle_state"), s);
  ReadDigitizerCalibration(block("digitizer_calibration"), s);
  ReadDigitizerInject(block("digitizer_inject"), s);
  ReadStylusConfig(e, s.stylus);
  ReadDynamicAxis(block("dynamic_axis"), s);
  ReadFastSingle(block("fast_single"), s);
  ReadFingerFilter(block("finger_filter"), s);
  ReadForceConfig(e, s.force);
  ReadWeakLed(block("weak_led"), s);
}
