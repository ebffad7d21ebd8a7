/*
 * Turns the gesture_tolerance element of a settings file into the thresholds that readers take as
 * snapshots. LoadGestureToleranceText parses and checks the text, then Apply reads each attribute
 * into local storage and, under one mutex, merges it into the shared State. Distances are kept in
 * millimetres and go through ConvertConfigured, which UpdateGestureThresholds runs again after the
 * scale changes; times, angles, ratios and counts are stored directly. Two tables drive this:
 * kSources says where a value stands in the file, kThresholds says how it is converted and which
 * field takes it. Readers of the thresholds do not take the State mutex, while the serial sizes
 * are read under it.
 */
#include "gestures/base/GestureTolerance.h"

#include <tinyxml.h>

#include <array>
#include <atomic>
#include <mutex>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ScrambledFileReader.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/ErrorLine.h"
#include "gestures/base/Saturate.h"
#include "gestures/base/SeqLocked.h"
#include "platform/XmlDocumentLoad.h"

namespace JY_KV_Service {
namespace {

// How a threshold is written in the file and stored.
enum class Unit {
  kMs,       // integer milliseconds, stored as they are
  kIntMm,    // integer millimetres, stored as mm x S
  kMm,       // decimal millimetres, stored as mm x S
  kMm2,      // decimal square millimetres, stored as mm² x S x S
  kDegrees,  // integer degrees, stored in radians
  kRatio,    // decimal, stored as it is
  kCount,    // integer, stored as it is
};

// One of the two member pointers is set and the other is null. The unit decides which one is
// dereferenced, without a null check: kDegrees and kRatio go through real, the other units through
// integer. A row whose unit and field type disagree would dereference a null member pointer.
struct Threshold {
  Unit unit;
  int32_t GestureTolerance::*integer;
  double GestureTolerance::*real;
};

#define INT_FIELD(unit, name) Threshold{Unit::unit, &GestureTolerance::name, nullptr}
#define REAL_FIELD(unit, name) Threshold{Unit::unit, nullptr, &GestureTolerance::name}

// These values index kThresholds, configured_mm and the record Apply fills, so their order must
// match the rows of kThresholds exactly.
enum Index {
  kWaitNextPointTime, kPrimaryDownWaitTime, kCornerWidth, kMultiCornerWidth, kDisMouseMoveSimulated,
  kMoveDis, kInitialMoveDis, kInitialMoveWaitTime, kClickInterval, kClickDis, kDbclickInterval,
  kDbclickDis, kMoveDirDis, kMoveToVergeDis, kBigPointArea, kDetermineMoveOffset, kNearDownDis,
  kMoveStableTime, kMoveTrackDis, kMaxImmoveDis, kNearparallelDis, kNearslopeAnchorRect,
  kDeltaDisThreshold, kRotateAnchorRect, kDeltaAngleThreshold, kMinDeltaPerChange, kMinDeltaRatio,
  kMinChangeCountRatio, kMinTotalCount, kCoverCenterRatio, kMaxPointDownInterval, kRectTolerance,
  kMaxPointDistance, kMinPointCount, kMaxPointCount, kThresholdCount,
  // Attributes read but applied to nothing.
  kUnused = kThresholdCount,
};

// A row left out still compiles: the array is then filled up at its end with kMs rows holding null
// pointers, and the rows after the gap belong to the wrong index. Add an enumerator and its row
// together, at the same position.
constexpr std::array<Threshold, kThresholdCount> kThresholds = {
    INT_FIELD(kMs, wait_next_point_time),      INT_FIELD(kMs, primary_down_wait_time),
    INT_FIELD(kIntMm, corner_width),           INT_FIELD(kIntMm, multi_corner_width),
    INT_FIELD(kMm, dis_mouse_move_simulated),  INT_FIELD(kMm, move_dis),
    INT_FIELD(kMm, initial_move_dis),          INT_FIELD(kMs, initial_move_wait_time),
    INT_FIELD(kMs, click_interval),            INT_FIELD(kMm, click_dis),
    INT_FIELD(kMs, dbclick_interval),          INT_FIELD(kMm, dbclick_dis),
    INT_FIELD(kMm, move_dir_dis),              INT_FIELD(kMm, move_to_verge_dis),
    INT_FIELD(kMm2, big_point_area),           INT_FIELD(kMm, determine_move_offset),
    INT_FIELD(kMm, near_down_dis),             INT_FIELD(kMs, move_stable_time),
    INT_FIELD(kMm, move_track_dis),            INT_FIELD(kMm, max_immove_dis),
    INT_FIELD(kMm, nearparallel_dis),          INT_FIELD(kMm, nearslope_anchor_rect),
    INT_FIELD(kMm, delta_dis_threshold),       INT_FIELD(kMm, rotate_anchor_rect),
    REAL_FIELD(kDegrees, delta_angle_threshold), INT_FIELD(kMm2, min_delta_per_change),
    REAL_FIELD(kRatio, min_delta_ratio),       REAL_FIELD(kRatio, min_change_count_ratio),
    INT_FIELD(kCount, min_total_count),        REAL_FIELD(kRatio, cover_center_ratio),
    INT_FIELD(kMs, max_point_down_interval),   INT_FIELD(kMm, rect_tolerance),
    INT_FIELD(kMm, max_point_distance),        INT_FIELD(kCount, min_point_count),
    INT_FIELD(kCount, max_point_count),
};

#undef INT_FIELD
#undef REAL_FIELD

// Where each value is in the file, in reading order. A value is taken from the first
// child element of its name; a later entry for the same threshold wins when present.
struct Source {
  const char* section;
  const char* child;
  const char* attribute;
  // kUnused points one past the last threshold, at an extra slot of Apply's record that no later
  // loop reads.
  int index;
  bool integer;  // read as an integer (else as a decimal number)
};

// Table order decides, not file order: nearparallel and nearparrel both feed kNearparallelDis, so
// when both give a dis the nearparrel value stands, even if it comes first in the file.
constexpr Source kSources[] = {
    {"common", "other", "wait_next_point_time", kWaitNextPointTime, true},
    {"common", "other", "primary_down_wait_time", kPrimaryDownWaitTime, true},
    {"common", "other", "corner_width", kCornerWidth, true},
    {"common", "other", "multi_corner_width", kMultiCornerWidth, true},
    {"common", "other", "dis_mouse_move_simulated", kDisMouseMoveSimulated, false},
    {"common", "other", "click_wait_time", kUnused, true},
    {"common", "move", "dis", kMoveDis, false},
    {"common", "move", "initial_move_dis", kInitialMoveDis, false},
    {"common", "move", "initial_move_wait_time", kInitialMoveWaitTime, true},
    {"singlepoint", "click", "interval", kClickInterval, true},
    {"singlepoint", "click", "dis", kClickDis, false},
    {"singlepoint", "dbclick", "interval", kDbclickInterval, true},
    {"singlepoint", "dbclick", "dis", kDbclickDis, false},
    {"singlepoint", "move_dir", "dis", kMoveDirDis, false},
    {"singlepoint", "move_to_verge", "dis", kMoveToVergeDis, false},
    {"singlepoint", "big_point", "big_point_area", kBigPointArea, false},
    {"singlepoint", "long_time_down", "dis", kUnused, false},
    {"singlepoint", "long_time_down", "interval", kUnused, true},
    {"twopoints", "common", "determine_move_offset", kDetermineMoveOffset, false},
    {"twopoints", "common", "near_down_dis", kNearDownDis, false},
    {"twopoints", "common", "move_stable_time", kMoveStableTime, true},
    {"twopoints", "move_track", "dis", kMoveTrackDis, false},
    {"twopoints", "move_track", "max_immove_dis", kMaxImmoveDis, false},
    {"twopoints", "nearparallel", "dis", kNearparallelDis, false},
    {"twopoints", "nearparallel", "angle", kUnused, false},
    {"twopoints", "nearparrel", "dis", kNearparallelDis, false},
    {"twopoints", "nearparrel", "angle", kUnused, false},
    {"twopoints", "nearslope", "anchor_rect", kNearslopeAnchorRect, false},
    {"twopoints", "split", "delta_dis_threshold", kDeltaDisThreshold, false},
    {"twopoints", "rotate", "anchor_rect", kRotateAnchorRect, false},
    {"twopoints", "rotate", "delta_angle_threshold", kDeltaAngleThreshold, true},
    {"multipoints", "area", "min_delta_per_change", kMinDeltaPerChange, false},
    {"multipoints", "area", "min_delta_ratio", kMinDeltaRatio, false},
    {"multipoints", "area", "min_change_count_ratio", kMinChangeCountRatio, false},
    {"multipoints", "area", "min_total_count", kMinTotalCount, true},
    {"multipoints", "pinch", "cover_center_ratio", kCoverCenterRatio, false},
    {"multipoints", "pinch", "max_point_down_interval", kMaxPointDownInterval, true},
    {"multipoints", "pinch", "rect_tolerance", kRectTolerance, false},
    {"multipoints", "pinch", "max_point_distance", kMaxPointDistance, false},
    {"multipoints", "pinch", "min_point_count", kMinPointCount, true},
    {"multipoints", "pinch", "max_point_count", kMaxPointCount, true},
};

// True for the units that depend on the gesture scale. Only these are remembered in millimetres,
// because only these have to be converted again.
bool IsDistance(Unit unit) { return unit == Unit::kIntMm || unit == Unit::kMm || unit == Unit::kMm2; }

// The process-wide state. Writers hold `mutex`; readers load `values` and `move_dis`.
struct State {
  // Taken before the writer mutex inside values, which ConvertConfigured and Apply acquire while
  // holding this one; keep that order.
  std::mutex mutex;
  std::array<double, kThresholdCount> configured_mm{};  // 0: never configured
  std::map<std::string, PhysicalSize> serial_sizes;
  // The move_dis inside this record stays at its default. The live one is the atomic below, so
  // read the record through CurrentGestureTolerance.
  SeqLocked<GestureTolerance> values;
  std::atomic<int32_t> move_dis{GestureTolerance{}.move_dis};
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe, so callers need no set-up step.
State& TheState() {
  static State state;
  return state;
}

// Converts the configured distances with the current scale. Caller holds the mutex.
void ConvertConfigured(State& state) {
  // Read once, so that one pass converts every distance with the same scale.
  const double scale = GestureScale();
  state.values.Update([&](GestureTolerance& t) {
    for (size_t i = 0; i < kThresholdCount; ++i) {
      const double mm = state.configured_mm[i];
      // Skipping unconfigured entries is what leaves the built-in defaults, which are already in
      // touch units, unscaled.
      if (!IsDistance(kThresholds[i].unit) || mm == 0) continue;
      // With a scale of 46.8, 8 mm gives 374.4 and is stored as 374. An area takes the scale
      // twice: with a scale of 50, 1000 mm² becomes 1000 x 50 x 50 = 2500000.
      const int32_t units = SaturateToInt32(kThresholds[i].unit == Unit::kMm2 ? mm * scale * scale : mm * scale);
      if (i == kMoveDis) {
        // A configured distance replaces whatever SetMoveDistance stored last, on each conversion
        // and not only when a file is loaded.
        state.move_dis.store(units);
      } else {
        t.*kThresholds[i].integer = units;
      }
    }
  });
}

// Walks the XML into locals before taking the mutex, so other users of the state wait only for the
// merge. A missing section or attribute is not a failure: the values it would have given stay as
// they were.
int Apply(const TiXmlElement& tolerance, const std::string& source) {
  // A fresh record: distances, ratios and angles 0, milliseconds -1, counts 0.
  std::array<double, kThresholdCount + 1> read{};
  // Zero is a usable time, so it cannot also mean "not in the file"; for the other units zero has
  // that meaning.
  for (size_t i = 0; i < kThresholdCount; ++i)
    if (kThresholds[i].unit == Unit::kMs) read[i] = -1;

  int32_t phy_x = 0, phy_y = 0;
  bool has_physical = false;
  std::map<std::string, PhysicalSize> serial_sizes;
  if (const TiXmlElement* physical = tolerance.FirstChildElement("physical")) {
    int32_t x = 0, y = 0;
    // The two lengths count only as a pair; one without the other is ignored.
    if (ReadIntAttribute(physical, "phy_x_length", x) && ReadIntAttribute(physical, "phy_y_length", y)) {
      phy_x = x;
      phy_y = y;
      has_physical = true;
    }
    for (const TiXmlElement* hw = physical->FirstChildElement("hardware"); hw != nullptr;
         hw = hw->NextSiblingElement("hardware")) {
      const char* serial = hw->Attribute("serial");
      PhysicalSize size;
      if (serial == nullptr || !ReadIntAttribute(hw, "x", size.x) || !ReadIntAttribute(hw, "y", size.y)) continue;
      // An empty serial is a prefix of every string, so FindPhysicalSizeForSerial would match it
      // to any screen.
      if (*serial == '\0' || size.x <= 0 || size.y <= 0) continue;  // names no screen, or no size
      // A serial repeated in the file keeps its last size. Keys are case-sensitive here, so KS2
      // and ks2 are two entries.
      serial_sizes[serial] = size;
    }
  }

  struct Section {
    const char* name;
    const char* missing;  // logged when the section is missing; null: silent
  };
  static constexpr Section kSections[] = {
      {"common", " get the common node in cfg file: %s \n"},
      {"singlepoint", " get the singlepoint node in cfg file: %s \n"},
      {"twopoints", " get the twopoints node in cfg file error: %s \n"},
      {"multipoints", nullptr},
  };
  for (const Section& section : kSections) {
    const TiXmlElement* element = tolerance.FirstChildElement(section.name);
    if (element == nullptr) {
      if (section.missing != nullptr) LogError(section.missing, source);
      continue;
    }
    for (const Source& s : kSources) {
      // Compares the characters, not the pointers, so the section names in the two tables must be
      // spelled alike.
      if (std::string_view(s.section) != section.name) continue;
      const TiXmlElement* child = element->FirstChildElement(s.child);
      if (child == nullptr) continue;
      if (s.integer) {
        int32_t value = 0;
        if (ReadIntAttribute(child, s.attribute, value)) read[static_cast<size_t>(s.index)] = value;
      } else {
        double value = 0;
        if (ReadDoubleAttribute(child, s.attribute, value)) read[static_cast<size_t>(s.index)] = value;
      }
    }
  }

  State& state = TheState();
  std::lock_guard lock(state.mutex);
  // Has to come before ConvertConfigured, so that this file's millimetres are converted with this
  // file's screen size.
  if (has_physical && phy_x != 0 && phy_y != 0) SetPhysicalScreenSize(phy_x, phy_y);
  for (const auto& [serial, size] : serial_sizes) state.serial_sizes[serial] = size;
  // A distance of 0 in the file counts as left out: it neither clears an earlier configured value
  // nor sets the threshold to 0.
  for (size_t i = 0; i < kThresholdCount; ++i)
    if (IsDistance(kThresholds[i].unit) && read[i] != 0) state.configured_mm[i] = read[i];
  // Converts the distances of earlier loads too, since the scale may just have changed.
  ConvertConfigured(state);
  state.values.Update([&](GestureTolerance& t) {
    for (size_t i = 0; i < kThresholdCount; ++i) {
      const Threshold& th = kThresholds[i];
      const double v = read[i];
      switch (th.unit) {
        case Unit::kMs:
          // A time of 0 is applied; a negative one is ignored like a missing one.
          if (v >= 0) t.*th.integer = SaturateToInt32(v);
          break;
        case Unit::kDegrees:
          // For example, 2 degrees becomes 2 x pi / 180, about 0.0349, which equals the built-in
          // default of pi / 90.
          if (v != 0) t.*th.real = v * 3.14159265358979323846 / 180;
          break;
        case Unit::kRatio:
          if (v != 0) t.*th.real = v;
          break;
        case Unit::kCount:
          if (v != 0) t.*th.integer = SaturateToInt32(v);
          break;
        case Unit::kIntMm:
        case Unit::kMm:
        case Unit::kMm2:
          break;  // converted above
      }
    }
  });
  return 0;
}

}  // namespace

GestureTolerance CurrentGestureTolerance() {
  State& state = TheState();
  GestureTolerance t = state.values.Load();
  // Relaxed order is enough because the distance is a lone number that announces no other data. It
  // may be newer than the rest of the snapshot.
  t.move_dis = state.move_dis.load(std::memory_order_relaxed);
  return t;
}

int32_t MoveDistance() { return TheState().move_dis.load(std::memory_order_relaxed); }

// Takes no mutex, so when it runs alongside a conversion of a configured move distance, the later
// store stands.
void SetMoveDistance(int32_t units) { TheState().move_dis.store(units, std::memory_order_relaxed); }

int LoadGestureTolerance(const std::string& path) {
  return LoadGestureToleranceText(ScrambledFileReadText(path), path);
}

// Each check returns before Apply, the one step that changes the shared state, so a rejected text
// cannot leave it half updated.
int LoadGestureToleranceText(std::string_view text, const std::string& source) {
  if (text.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("read config failed\n");
    return 0;
  }
  static constexpr char kParseFailed[] = " load cfg doc:%s fail:%s,(%d,%d)\n";
  TiXmlDocument document;
  std::string reason;
  if (!platform::ParseXmlText(std::string(text), document, platform::XmlEncoding::kUnknown,
                              &reason)) {
    // A text the nesting check refuses has no position: it is reported at (1, 1).
    const bool refused = platform::IsXmlRefusal(document);
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(kParseFailed, source.c_str(), reason.c_str(),
                                   refused ? 1 : document.ErrorRow(),
                                   refused ? 1 : document.ErrorCol());
    return -1;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    LogError(" get the root ele in cfg file: %s \n", source);
    return -1;
  }
  // Looked for only directly below the root, whose own name is not checked.
  const TiXmlElement* tolerance = root->FirstChildElement("gesture_tolerance");
  if (tolerance == nullptr) {
    LogError(" get the ges_tolerance ele in cfg file: %s \n", source);
    return -1;
  }
  return Apply(*tolerance, source);
}

// Call this after the gesture scale has changed. Times, angles, ratios and counts are untouched,
// but a configured move distance overwrites one set at run time.
void UpdateGestureThresholds() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  ConvertConfigured(state);
}

// Returns a copy made under the mutex, so the caller can walk it while another thread loads a
// file.
std::map<std::string, PhysicalSize> ConfiguredPhysicalSizes() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.serial_sizes;
}

// With KS and KS2 both configured, a screen KS2-17 gets the size of KS: the map holds the shorter
// prefix first and the search stops at the first match. When nothing matches, size is left
// unchanged.
bool FindPhysicalSizeForSerial(std::string_view serial, PhysicalSize& size) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  for (const auto& [configured, value] : state.serial_sizes) {
    if (configured.size() <= serial.size() && EqualsNoCase(serial.substr(0, configured.size()), configured)) {
      size = value;
      return true;
    }
  }
  return false;
}

// The gesture scale is not part of this state and stays as it was last set.
void ResetGestureToleranceForTesting() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.configured_mm.fill(0);
  state.serial_sizes.clear();
  state.values.Store(GestureTolerance{});
  state.move_dis.store(GestureTolerance{}.move_dis);
}

}  // namespace JY_KV_Service
