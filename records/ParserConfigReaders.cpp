/*
 * Copies the attributes of XML elements into the plain settings structs that the touch stages work
 * from. Most readers look up one named child of the element they get and return without a change
 * when it is absent, so the same struct can be passed through several configuration layers.
 * Scalars are overwritten by a later layer, while regions, fragments and number lists grow, and
 * application strategies are merged field by field. Where two limits depend on each other, the
 * reader raises one to the other after both have been read, so the order of those lines matters.
 */
#include "records/ParserConfigReaders.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Passes a null element through as null, so a reader needs one check to cover both a missing
// parent and a missing child.
const TiXmlElement* Child(const TiXmlElement* element, const char* name) {
  return element ? element->FirstChildElement(name) : nullptr;
}

// Clears the rectangle first, so a side that is not named counts as 0 and not as a leftover value.
void ReadRect(const TiXmlElement* e, FilterRect& rect) {
  rect = FilterRect{};
  ReadIntAttribute(e, "left", rect.left);
  ReadIntAttribute(e, "top", rect.top);
  ReadIntAttribute(e, "right", rect.right);
  ReadIntAttribute(e, "bottom", rect.bottom);
}

// Reads a "true"/"false" switch of a strategy into 1/0; leaves -1 otherwise.
void ReadStrategySwitch(const TiXmlElement* e, const char* name, int32_t& value) {
  bool flag = false;
  if (ReadBoolAttribute(e, name, flag)) value = flag ? 1 : 0;
}

}  // namespace

// Matches the word without regard to case, so "More_Smooth" gives kSmoothingMoreSmooth. A null or
// unknown word leaves the mode alone: in a layered read the earlier choice stays, and in a fresh
// strategy the mode stays "not given".
void ReadSmoothingPreset(const char* word, int32_t& mode) {
  static const ConfigWord kPresets[] = {
      {"none", kSmoothingNone},         {"more_smooth", kSmoothingMoreSmooth},
      {"less_latency", kSmoothingLessLatency}, {"most_smooth", kSmoothingMostSmooth},
      {"balanced", kSmoothingBalanced}, {"balanced_simple", kSmoothingBalancedSimple},
  };
  if (word == nullptr) return;
  for (const ConfigWord& preset : kPresets) {
    if (EqualsNoCase(word, preset.word)) {
      mode = preset.value;
      return;
    }
  }
}

// Reads over the existing values, so a tracker element that names only min_blob_gap changes that
// distance and keeps the algorithm and all the other limits of the earlier layers.
void ReadTrackerConfig(const TiXmlElement* element, TrackerConfig& config) {
  static const ConfigWord kAlgorithms[] = {
      {"greedy", kTrackerGreedy}, {"recursive", kTrackerRecursive},
      {"recursive_with_greedy", kTrackerRecursiveWithGreedy}, {"km", kTrackerKm},
      {"palm", kTrackerPalm},     {"simple", kTrackerSimple},
  };
  const TiXmlElement* e = Child(element, "tracker");
  if (e == nullptr) return;
  ReadWordAttribute(e, "algorithm", kAlgorithms, config.algorithm);
  ReadIntAttribute(e, "max_match_closest_count", config.max_match_closest_count);
  ReadIntAttribute(e, "max_blob_count_of_recursive", config.max_blob_count_of_recursive);
  ReadBoolAttribute(e, "intersect_check", config.intersect_check);
  ReadIntAttribute(e, "partial_down_wait_count", config.partial_down_wait_count);
  ReadIntAttribute(e, "partial_down_for_non_first_retrieved",
                   config.partial_down_for_non_first_retrieved);
  ReadDoubleAttribute(e, "palm_group_radius", config.palm_group_radius);
  ReadDoubleAttribute(e, "screen_edge_ratio", config.screen_edge_ratio);
  ReadIntAttribute(e, "palm_up_smooth", config.palm_up_smooth);
  ReadDoubleAttribute(e, "min_blob_gap", config.min_blob_gap);
  ReadIntAttribute(e, "palm_confirm_num", config.palm_confirm_num);
  ReadDoubleAttribute(e, "max_finger_dis", config.max_finger_dis);
}

// Unlike the other stages, the regions have no wrapper element: filter_rect, filter_circle and
// filter_margin are looked up directly under the given element. Rectangles and circles are added
// to those already in the config, so a later layer can exclude more area but cannot take a region
// back; margins are replaced as a set.
void ReadFilterRegionConfig(const TiXmlElement* element, FilterRegionConfig& config) {
  if (element == nullptr) return;
  for (const TiXmlElement* e = element->FirstChildElement("filter_rect"); e;
       e = e->NextSiblingElement("filter_rect")) {
    FilterRect rect;
    ReadRect(e, rect);
    // Only a rectangle with positive width and height is kept. One with left 10, right 10 is
    // dropped, and so is one with left 5 and no right side, because the missing side reads as 0.
    if (rect.right > rect.left && rect.bottom > rect.top) config.rects.push_back(rect);
  }
  for (const TiXmlElement* e = element->FirstChildElement("filter_circle"); e;
       e = e->NextSiblingElement("filter_circle")) {
    // A new circle for each element, so an attribute that is missing gives 0 and not the value of
    // the circle before it.
    FilterCircle circle;
    ReadDoubleAttribute(e, "center_x", circle.center_x);
    ReadDoubleAttribute(e, "center_y", circle.center_y);
    ReadDoubleAttribute(e, "inner_radius", circle.inner_radius);
    ReadDoubleAttribute(e, "outer_radius", circle.outer_radius);
    config.circles.push_back(circle);
  }
  if (const TiXmlElement* e = element->FirstChildElement("filter_margin")) {
    // All four margins are cleared before reading, so one filter_margin element replaces the whole
    // set. If an earlier layer set left 5 and right 5 and this element names only left 3, the
    // result is left 3 and right 0. Without the element the earlier margins stay.
    config.distance_to_left = 0;
    config.distance_to_right = 0;
    config.distance_to_top = 0;
    config.distance_to_bottom = 0;
    ReadIntAttribute(e, "distance_to_left", config.distance_to_left);
    ReadIntAttribute(e, "distance_to_right", config.distance_to_right);
    ReadIntAttribute(e, "distance_to_top", config.distance_to_top);
    ReadIntAttribute(e, "distance_to_bottom", config.distance_to_bottom);
  }
}

// Reads the scalar limits first, then the repeated pressure and fragment children, and last the
// drawing detector, which is found only inside the stylus element. Some fields are derived from
// others here, so a new attribute that feeds one of them has to be read before the derived line.
void ReadStylusConfig(const TiXmlElement* element, StylusConfig& config) {
  const TiXmlElement* e = Child(element, "stylus");
  if (e == nullptr) return;
  ReadBoolAttribute(e, "use", config.use);
  ReadIntAttribute(e, "max_passive_pen_count", config.max_passive_pen_count);
  ReadBoolAttribute(e, "use_fragment", config.use_fragment);
  ReadBoolAttribute(e, "use_speed", config.use_speed);
  ReadBoolAttribute(e, "use_average", config.use_average);
  ReadBoolAttribute(e, "use_up_detection", config.use_up_detection);
  ReadBoolAttribute(e, "use_passive_pen_on_non_4K", config.use_passive_pen_on_non_4K);
  ReadBoolAttribute(e, "use_region_restrict", config.use_region_restrict);
  ReadIntAttribute(e, "init_wait_time", config.init_wait_time);
  ReadIntAttribute(e, "max_wait_time", config.max_wait_time);
  // Keeps the maximum wait from falling below the initial wait, which must already have been read.
  // With init_wait_time 150 and no max_wait_time, the default of 100 is raised to 150. The raised
  // value is stored, so a later layer that lowers only init_wait_time does not bring the maximum
  // down again.
  config.max_wait_time = std::max(config.max_wait_time, config.init_wait_time);
  ReadIntAttribute(e, "max_wait_time_4K", config.max_wait_time_4K);
  // The 4K maximum has the same lower bound: its default of 60 becomes 80 when init_wait_time is
  // 80.
  config.max_wait_time_4K = std::max(config.max_wait_time_4K, config.init_wait_time);
  ReadIntAttribute(e, "max_time_to_up_touch", config.max_time_to_up_touch);
  ReadDoubleAttribute(e, "wait_distance", config.wait_distance);
  ReadDoubleAttribute(e, "wait_distance_4K", config.wait_distance_4K);
  ReadIntAttribute(e, "wait_time_for_up", config.wait_time_for_up);
  ReadDoubleAttribute(e, "min_angle_for_up", config.min_angle_for_up);
  ReadDoubleAttribute(e, "scale_distance_for_up", config.scale_distance_for_up);
  ReadDoubleAttribute(e, "max_pen_width", config.max_pen_width);
  // The current_ widths are set from the configured ones on every read of a stylus element, even
  // when the width attribute itself is absent. Whatever a current_ field held before is lost, so
  // these readers have to run before anything adjusts it.
  config.current_max_pen_width = config.max_pen_width;
  ReadDoubleAttribute(e, "max_pen_width_for_4K", config.max_pen_width_for_4K);
  config.current_max_pen_width_for_4K = config.max_pen_width_for_4K;
  ReadDoubleAttribute(e, "min_eraser_width", config.min_eraser_width);
  config.current_min_eraser_width = config.min_eraser_width;
  ReadDoubleAttribute(e, "min_eraser_area", config.min_eraser_area);
  ReadBoolAttribute(e, "is_barrel_eraser", config.is_barrel_eraser);
  ReadDoubleAttribute(e, "region_radius_distance", config.region_radius_distance);
  ReadIntAttribute(e, "region_restrict_time", config.region_restrict_time);
  ReadBoolAttribute(e, "prefer_touch_outside_region_in_time",
                    config.prefer_touch_outside_region_in_time);
  ReadIntAttribute(e, "region_restrict_max_delta_time", config.region_restrict_max_delta_time);
  ReadDoubleAttribute(e, "max_pressure_delta_on_up", config.max_pressure_delta_on_up);

  // The map is keyed by the parsed speed, so a second entry with an equal speed replaces the
  // factor, also across layers, while other speeds are added. An entry lacking either attribute is
  // skipped.
  for (const TiXmlElement* p = e->FirstChildElement("pressure"); p;
       p = p->NextSiblingElement("pressure")) {
    const char* speed = p->Attribute("speed");
    const char* factor = p->Attribute("factor");
    if (speed && factor) config.pressure_factors[ParseConfigDouble(speed)] = ParseConfigDouble(factor);
  }
  // Fragments are appended and duplicates are kept; a child without a value is skipped.
  for (const TiXmlElement* f = e->FirstChildElement("fragment"); f;
       f = f->NextSiblingElement("fragment")) {
    if (const char* value = f->Attribute("value")) config.fragments.push_back(ParseConfigDouble(value));
  }
  // Sorts the whole list, not just the new part, because the values of earlier layers are in it
  // too: 3, 9 from before and a new 5 become 3, 5, 9. The config promises ascending order to its
  // users.
  std::sort(config.fragments.begin(), config.fragments.end());

  if (const TiXmlElement* d = e->FirstChildElement("drawing_detector")) {
    DrawingDetectorConfig& detector = config.drawing_detector;
    ReadBoolAttribute(d, "use", detector.use);
    ReadDoubleAttribute(d, "scale_distance", detector.scale_distance);
    ReadIntAttribute(d, "min_scale_count", detector.min_scale_count);
    ReadDoubleAttribute(d, "max_wave_count", detector.max_wave_count);
    ReadDoubleAttribute(d, "min_straight_angle", detector.min_straight_angle);
  }
}

// The settings come from the force_touch element and two optional children. The switch use_average
// sits on the parent, whereas the kind of average and its history count sit in the average child,
// so a layer can change one without naming the other.
void ReadForceConfig(const TiXmlElement* element, ForceConfig& config) {
  static const ConfigWord kAverages[] = {
      {"simple", kForceAverageSimple}, {"history", kForceAverageHistory}};
  const TiXmlElement* e = Child(element, "force_touch");
  if (e == nullptr) return;
  ReadBoolAttribute(e, "use", config.use);
  ReadBoolAttribute(e, "use_average", config.use_average);
  ReadBoolAttribute(e, "act_as_stylus", config.act_as_stylus);
  ReadDoubleAttribute(e, "min_force", config.min_force);
  // The element name is spelled so in every configuration file.
  if (const TiXmlElement* a = e->FirstChildElement("area_on_edage")) {
    ReadBoolAttribute(a, "use", config.use_area_on_edge);
    ReadIntAttribute(a, "init_count", config.init_count);
    ReadDoubleAttribute(a, "area_scale_ratio", config.area_scale_ratio);
    ReadDoubleAttribute(a, "weight_near_edge", config.weight_near_edge);
    ReadDoubleAttribute(a, "weight_on_corner", config.weight_on_corner);
    ReadDoubleAttribute(a, "pos_of_near_edge", config.pos_of_near_edge);
  }
  if (const TiXmlElement* a = e->FirstChildElement("average")) {
    ReadIntAttribute(a, "history_count", config.history_count);
    // A word outside the table is meant to leave the algorithm as it was, as an absent attribute
    // does.
    ReadWordAttribute(a, "algorithm", kAverages, config.average_algorithm);
  }
}

// Works in one of two modes, chosen by use_accept_range: either the accept range is read, or the
// separate x and y switches are. Values belonging to the mode that is not chosen are left
// untouched, so they can still hold what an earlier layer set.
void ReadAxisIgnorerConfig(const TiXmlElement* element, AxisIgnorerConfig& config) {
  const TiXmlElement* e = Child(element, "axis_ignorer");
  if (e == nullptr) return;
  ReadIntAttribute(e, "min_axis_count", config.min_axis_count);
  const char* use_range = e->Attribute("use_accept_range");
  // Compared directly and not read as an ordinary switch, because a missing attribute has a
  // meaning here: anything but "true", absence included, takes the else branch and turns the range
  // off. A later layer that has an axis_ignorer element must therefore repeat use_accept_range to
  // keep it on.
  if (use_range != nullptr && EqualsNoCase(use_range, "true")) {
    config.use_accept_range = true;
    const TiXmlElement* range = e->FirstChildElement("accept_range");
    // The range is taken as a whole: unless all four limits are present, none is read and the
    // earlier ones stay, so limits of two layers are never mixed.
    if (range && range->Attribute("x_min") && range->Attribute("x_max") &&
        range->Attribute("y_min") && range->Attribute("y_max")) {
      ReadIntAttribute(range, "x_min", config.accept_x_min);
      ReadIntAttribute(range, "x_max", config.accept_x_max);
      ReadIntAttribute(range, "y_min", config.accept_y_min);
      ReadIntAttribute(range, "y_max", config.accept_y_max);
    }
  } else {
    config.use_accept_range = false;
    ReadBoolAttribute(e, "x_all", config.x_all);
    ReadBoolAttribute(e, "y_all", config.y_all);
    ReadBoolAttribute(e, "x_only_main", config.x_only_main);
    ReadBoolAttribute(e, "y_only_main", config.y_only_main);
  }
  // Read after the branch because it applies in both modes, as few_axis_modulus does.
  ReadBoolAttribute(e, "xy_all", config.xy_all);
  ReadIntAttribute(e, "few_axis_modulus", config.few_axis_modulus);
}

// Resets both outputs before looking at the element, so the caller gets an empty name and an all
// "not given" strategy on failure. Only a missing appname fails; the attributes that are absent
// stay at 0 or -1, which lets the caller tell "false" (0) from "not given" (-1).
bool ReadAppStrategy(const TiXmlElement* strategy_element, std::string& name,
                     AppStrategy& strategy) {
  strategy = AppStrategy{};
  name.clear();
  const char* appname = strategy_element ? strategy_element->Attribute("appname") : nullptr;
  if (appname == nullptr) return false;
  // The map key is lower-case, so entries that differ only in case meet in one strategy; lookups
  // have to use lower-case names too.
  name = ToLowerAscii(appname);
  ReadSmoothingPreset(strategy_element->Attribute("smooth_algorithm"), strategy.smooth_algorithm);
  ReadSmoothingPreset(strategy_element->Attribute("smooth_algorithm_for_4K"),
                      strategy.smooth_algorithm_for_4K);
  ReadStrategySwitch(strategy_element, "click_optimize", strategy.click_optimize);
  ReadStrategySwitch(strategy_element, "is_barrel_eraser", strategy.is_barrel_eraser);
  ReadStrategySwitch(strategy_element, "enter_mulitipoints_4k", strategy.enter_mulitipoints_4k);
  ReadStrategySwitch(strategy_element, "enter_hftable_mode", strategy.enter_hftable_mode);
  ReadStrategySwitch(strategy_element, "enter_hc_mode", strategy.enter_hc_mode);
  return true;
}

// Merges each strategy into the entry of its application, whether that entry came from an earlier
// layer or from an earlier element of the same list. Elements without an appname are skipped.
void ReadStrategyOnApplicationConfig(const TiXmlElement* element, AppStrategyConfig& config) {
  const TiXmlElement* e = Child(element, "strategy_on_application");
  if (e == nullptr) return;
  for (const TiXmlElement* s = e->FirstChildElement("strategy"); s;
       s = s->NextSiblingElement("strategy")) {
    std::string name;
    AppStrategy read;
    if (!ReadAppStrategy(s, name, read)) continue;
    // Creates an entry with nothing given for a new name and otherwise returns the existing one
    // unchanged, so the lines below can treat both cases alike.
    AppStrategy& entry = config.applications.try_emplace(name).first->second;
    if (read.smooth_algorithm != kSmoothingNotGiven) entry.smooth_algorithm = read.smooth_algorithm;
    if (read.smooth_algorithm_for_4K != kSmoothingNotGiven) {
      entry.smooth_algorithm_for_4K = read.smooth_algorithm_for_4K;
    }
    // Only given fields are copied. If the entry has click_optimize 1 and the new element names
    // only is_barrel_eraser as false, the entry ends with click_optimize 1 and is_barrel_eraser 0.
    // Assigning the whole struct would wipe the 1. A field added to AppStrategy needs its own line
    // here.
    if (read.click_optimize != -1) entry.click_optimize = read.click_optimize;
    if (read.is_barrel_eraser != -1) entry.is_barrel_eraser = read.is_barrel_eraser;
    if (read.enter_mulitipoints_4k != -1) entry.enter_mulitipoints_4k = read.enter_mulitipoints_4k;
    if (read.enter_hftable_mode != -1) entry.enter_hftable_mode = read.enter_hftable_mode;
    if (read.enter_hc_mode != -1) entry.enter_hc_mode = read.enter_hc_mode;
  }
}

// Adds no checks between the limits: each attribute stands alone, and the stage receives the
// counts and widths as the layers left them.
void ReadSinglePointOptimizeConfig(const TiXmlElement* element,
                                   SinglePointOptimizeConfig& config) {
  const TiXmlElement* e = Child(element, "single_point_optimize");
  if (e == nullptr) return;
  ReadBoolAttribute(e, "use", config.use);
  ReadBoolAttribute(e, "draw_by_cross", config.draw_by_cross);
  ReadIntAttribute(e, "max_blobs_per_iteration", config.max_blobs_per_iteration);
  ReadIntAttribute(e, "max_iteration_count", config.max_iteration_count);
  ReadIntAttribute(e, "max_blob_count_to_enable", config.max_blob_count_to_enable);
  ReadIntAttribute(e, "min_x_axis_count", config.min_x_axis_count);
  ReadIntAttribute(e, "min_y_axis_count", config.min_y_axis_count);
  ReadIntAttribute(e, "min_total_axis_count", config.min_total_axis_count);
  ReadIntAttribute(e, "threshold_axis_count", config.threshold_axis_count);
  ReadDoubleAttribute(e, "blob_cluster_radius", config.blob_cluster_radius);
  ReadDoubleAttribute(e, "max_phy_width", config.max_phy_width);
  ReadDoubleAttribute(e, "min_finger_axis_width", config.min_finger_axis_width);
  ReadIntAttribute(e, "min_count_of_finger_axis", config.min_count_of_finger_axis);
  ReadDoubleAttribute(e, "min_certain_finger_axis_width", config.min_certain_finger_axis_width);
}

// Two pairs of limits are tied together here, the segment counts and the alternate-tap distances;
// each is adjusted only after both of its members have been read.
void ReadSmoothConfig(const TiXmlElement* element, SmoothConfig& config) {
  const TiXmlElement* e = Child(element, "smooth");
  if (e == nullptr) return;
  ReadSmoothingPreset(e->Attribute("algorithm"), config.algorithm);
  ReadSmoothingPreset(e->Attribute("algorithm_for_4K"), config.algorithm_for_4K);
  ReadIntAttribute(e, "distance_of_sawtooth", config.distance_of_sawtooth);
  ReadIntAttribute(e, "fitting_ratio_for_most_smooth", config.fitting_ratio_for_most_smooth);
  ReadIntAttribute(e, "distance_for_fitting_upper", config.distance_for_fitting_upper);
  ReadIntAttribute(e, "distance_for_fitting_lower", config.distance_for_fitting_lower);
  // The field is a double but its attribute is read as an integer, so the value goes through a
  // local. It is copied only when the read succeeds; otherwise the 0 would replace the angle of an
  // earlier layer.
  int32_t angle = 0;
  if (ReadIntAttribute(e, "angle_for_fitting", angle)) config.angle_for_fitting = angle;
  ReadDoubleAttribute(e, "wait_distance", config.wait_distance);
  ReadDoubleAttribute(e, "curve_segment_length", config.curve_segment_length);
  ReadIntAttribute(e, "max_segment_count", config.max_segment_count);
  ReadIntAttribute(e, "max_segment_count_of_1_5mm", config.max_segment_count_of_1_5mm);
  // The count for 1_5mm is never left below the general one: with max_segment_count 8 and the
  // other at its default of 5, it becomes 8.
  config.max_segment_count_of_1_5mm =
      std::max(config.max_segment_count_of_1_5mm, config.max_segment_count);
  ReadDoubleAttribute(e, "eraser_wait_distance", config.eraser_wait_distance);
  ReadDoubleAttribute(e, "eraser_segment_length", config.eraser_segment_length);
  ReadIntAttribute(e, "eraser_segment_count", config.eraser_segment_count);
  ReadIntAttribute(e, "max_immove_count", config.max_immove_count);
  ReadDoubleAttribute(e, "angle_of_turn", config.angle_of_turn);
  ReadDoubleAttribute(e, "angle_of_little_turn", config.angle_of_little_turn);
  ReadBoolAttribute(e, "ignore_move_on_up", config.ignore_move_on_up);
  ReadDoubleAttribute(e, "max_distance_of_ignored_up", config.max_distance_of_ignored_up);
  ReadBoolAttribute(e, "use_partial_down", config.use_partial_down);
  ReadIntAttribute(e, "expected_min_fps", config.expected_min_fps);
  ReadIntAttribute(e, "fixed_segment_count", config.fixed_segment_count);
  // The child's use attribute sets check_alternate_tap; its distances are read even when the check
  // is off.
  if (const TiXmlElement* c = e->FirstChildElement("check_alternate_tap")) {
    ReadBoolAttribute(c, "use", config.check_alternate_tap);
    ReadDoubleAttribute(c, "immove_distance", config.immove_distance);
    ReadDoubleAttribute(c, "move_far_distance", config.move_far_distance);
    // Keeps the far distance at or above the immove distance, so the two thresholds cannot cross.
    // With immove_distance 25 and the default move_far_distance of 20, the latter becomes 25.
    config.move_far_distance = std::max(config.move_far_distance, config.immove_distance);
    ReadDoubleAttribute(c, "move_back_angle", config.move_back_angle);
    ReadIntAttribute(c, "disable_on_point_count", config.disable_on_point_count);
  }
}

// Appends to the list without sorting or removing duplicates, so a later layer extends an earlier
// one. All num children come first and then all num_range children, whatever their order in the
// file: a range 2 to 4 followed by a num 7 gives 7, 2, 3, 4.
void ReadNumListConfig(const TiXmlElement* element, const char* child_name,
                       std::vector<int32_t>& list) {
  const TiXmlElement* e = Child(element, child_name);
  if (e == nullptr) return;
  for (const TiXmlElement* n = e->FirstChildElement("num"); n; n = n->NextSiblingElement("num")) {
    int32_t value = 0;
    if (ParseLeadingInt(n->Attribute("value"), value)) list.push_back(value);
  }
  for (const TiXmlElement* r = e->FirstChildElement("num_range"); r;
       r = r->NextSiblingElement("num_range")) {
    const char* lower_text = r->Attribute("lower");
    const char* upper_text = r->Attribute("upper");
    // Both ends are required; a range with one end missing is skipped, not read as open.
    if (lower_text == nullptr || upper_text == nullptr) continue;
    // Clips the range to 0..kMaxLedIndex before expanding it, which also bounds the number of
    // values one element can add. A range from -5 to 3 adds 0, 1, 2, 3, and one whose lower end
    // exceeds its upper end, such as 9 to 4, adds nothing. Both ends are included.
    const int32_t lower = std::max(ParseConfigInt(lower_text), 0);
    const int32_t upper = std::min(ParseConfigInt(upper_text), kMaxLedIndex);
    for (int32_t i = lower; i <= upper; ++i) list.push_back(i);
  }
}
