// The thresholds of the gesture recogniser and their file.
//
// Every distance, time and count threshold lives in one process-wide record. Its
// values start as built-in defaults in touch units; the "gesture_tolerance" element
// of a settings file configures them in millimetres, milliseconds, degrees, ratios
// and counts. Configured distances are converted with the gesture scale S (touch units
// per millimetre, see SetPhysicalScreenSize), and the configured millimetres are kept
// so that UpdateGestureThresholds converts them again when S changes. A distance never
// configured keeps its default in units.
//
// Readers take one snapshot of the record per call (CurrentGestureTolerance), without
// a lock. The recogniser's move filter distance (move_dis) is also set at run time by
// the translators, on the gesture queue's worker: it is a separate atomic value
// (MoveDistance / SetMoveDistance), merged into every snapshot.
//
//   <gesture_tolerance>
//     <physical phy_x_length="700" phy_y_length="394">
//       <hardware serial="KS2" x="500" y="300"/>
//     </physical>
//     <common><other .../><move dis="0" initial_move_dis="8" .../></common>
//     <singlepoint>...</singlepoint> <twopoints>...</twopoints> <multipoints>...</multipoints>
//   </gesture_tolerance>
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace JY_KV_Service {

// Distances in touch units, areas in square units, times in ms, angles in radians.
struct GestureTolerance {
  int32_t wait_next_point_time = 60;
  int32_t primary_down_wait_time = 0;
  int32_t corner_width = 4800;
  int32_t multi_corner_width = 9600;
  int32_t dis_mouse_move_simulated = 30;
  int32_t move_dis = 0;  // 0: the move filter is off
  int32_t initial_move_dis = 480;
  int32_t initial_move_wait_time = 300;
  int32_t click_interval = 200;
  int32_t click_dis = 800;
  int32_t dbclick_interval = 200;
  int32_t dbclick_dis = 1120;
  int32_t move_dir_dis = 1080;
  int32_t move_to_verge_dis = 1120;
  int32_t big_point_area = 2560000;
  int32_t determine_move_offset = 1600;
  int32_t near_down_dis = 4000;
  int32_t move_stable_time = 1500;
  int32_t move_track_dis = 24;
  int32_t max_immove_dis = 240;
  int32_t nearparallel_dis = 4020;
  int32_t nearslope_anchor_rect = 1120;
  int32_t delta_dis_threshold = 80;
  int32_t rotate_anchor_rect = 1600;
  double delta_angle_threshold = 3.14159265358979323846 / 90;
  int32_t min_delta_per_change = 16640;
  double min_delta_ratio = 0.3;
  double min_change_count_ratio = 0.5;
  int32_t min_total_count = 5;
  double cover_center_ratio = 0.75;
  int32_t max_point_down_interval = 2000;
  int32_t rect_tolerance = 1180;
  int32_t max_point_distance = 17700;
  int32_t min_point_count = 4;
  int32_t max_point_count = 8;
};

struct PhysicalSize {
  int32_t x = 0;  // millimetres
  int32_t y = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// One consistent snapshot of the thresholds.
GestureTolerance CurrentGestureTolerance();

// The recogniser's move filter distance in units, and its run-time setter (a lock-free
// store; the translators replace it while they are active and put it back after).
int32_t MoveDistance();
void SetMoveDistance(int32_t units);

// Reads the file at `path` (scrambled or plain) and applies its "gesture_tolerance"
// element. 0 when applied; -1, with nothing applied, when the text does not parse (or
// nests too deep to be read: " load cfg doc:%s fail:%s,(%d,%d)\n" with path, reason,
// row and column from 1), has no root element or no "gesture_tolerance" element. An
// empty or unreadable file logs "read config failed" and gives 0 with nothing applied.
// Values the file leaves out keep the values they had, so loading several files in a
// row lays each on top of the ones before.
int LoadGestureTolerance(const std::string& path);
// The same for a text already read; `source` names it in the log.
int LoadGestureToleranceText(std::string_view text, const std::string& source);

// Converts every configured millimetre value with the current gesture scale into its
// threshold; thresholds never configured keep their value.
void UpdateGestureThresholds();

// The physical sizes configured per screen serial ("hardware" entries), by serial.
std::map<std::string, PhysicalSize> ConfiguredPhysicalSizes();
// The size configured for a screen: the first configured serial (in serial order) that
// begins the screen's serial, letters compared without regard to case. False when none.
bool FindPhysicalSizeForSerial(std::string_view serial, PhysicalSize& size);

// Back to the built-in values, nothing configured (tests and fuzzing only).
void ResetGestureToleranceForTesting();

}  // namespace JY_KV_Service
