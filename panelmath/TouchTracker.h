// Gives the candidates of each frame stable slot numbers, decides when a touch is
// reported down, moving or lifted, and writes the point records of the packet.
//
// Track states: 255 free, 1 first frame, 2 second frame, 3 established, 0 lost (its
// lifted record is still to be written). A touch is reported from its second frame:
// a down record with the first frame's position, then a moving record per frame,
// and one lifted record after it is lost.
//
// Matching is a minimum-cost maximum flow (successive shortest paths, queue-based
// Bellman-Ford, capacities 1) from tracks to points whose implied acceleration stays
// under the gate; established tracks are matched first.
//
// Group pass (our rule): groups live across frames. Each frame the matched points join
// the first group whose centre lies within 2000 units (at most 60 groups of at most 60
// members); a point that finds none opens a group with score 0. A member is supported
// when the frame's shadows contain its new position: more than one on each axis and
// more than four together where both axes were scanned with slanted channels; where an
// axis was scanned with its straight channel only, one shadow of it suffices, and an
// axis that was not scanned asks for none. Every frame a group's score gains 2 per
// supported and loses 1 per unsupported member, and its centre moves to its members'
// mean; then the score is capped at 10 x members near an edge (within 3000 units of the
// X bounds, 2500 of the Y bounds, or 4000 of both together) and 5 x members elsewhere.
// A group whose score stands at its cap is confirmed: its members' records carry
// attribute 2. A group of exactly five members near an edge then has its score doubled
// (the next frame's cap takes it back). A group at 0 or below is dissolved and rejects
// its members' matches; a group that no point joined is dropped.
//
// A packet holds at most 19 records: lifted records first, then downs, then moves,
// each in slot order. A lifted or down report that does not fit stays pending and
// goes out in the next packet; a move that does not fit is skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "device/points/PanelMathApi.h"
#include "panelmath/PanelParams.h"
#include "panelmath/RunLists.h"
#include "panelmath/ShadowGeometry.h"

namespace panelmath {

struct TrackPoint {
  int32_t x = 0, y = 0;
  int32_t area = 0;
  int32_t height = 0, width = 0;
  int32_t priority = 0;
};

struct Track {
  TrackPoint record;        // last matched record
  TrackPoint first;         // first-frame copy
  uint8_t first_attribute = 7;
  float vx = 0, vy = 0;     // units per ms
  float ax = 0, ay = 0;     // units per ms^2
  uint8_t state = 255;
  uint8_t report_counter = 0;
  uint8_t attribute = 7;    // low nibble from the matched candidate's priority
};

// Which channels a frame's scan covered, for the group pass: per axis 0 none, 1 the
// straight channel only, 2 slanted channels too.
struct ScanCoverage {
  int x = 2;
  int y = 2;
};

enum class SlotReport : uint8_t { kDown = 3, kMoving = 1, kLifted = 0, kNone = 255 };

class TouchTracker {
 public:
  static constexpr int kTracks = 60;
  static constexpr int kOutputSlots = 32;
  static constexpr int kMaxPoints = 300;
  static constexpr int kMaxGroups = 60;
  static constexpr int kMaxMembers = 60;
  static constexpr float kAccelerationGate = 1.5f;
  static constexpr int kMinimumArea = 500;

  TouchTracker();
  void Reset();

  // The shadow lists as the scan left them, for the group pass.
  void CopyShadows(const PanelEngine& engine);

  static ScanCoverage CoverageOf(const PanelParams& params, OffsetRange x, OffsetRange y);

  // One frame: match, start, end and report tracks; writes at most `max_records`
  // records (0..19) after the 6-byte head of `packet` and returns their count. Reports
  // that do not fit are handled as for a full packet.
  int TrackFrame(const FixedList<PointCandidate>& candidates, const PanelParams& params, double dt,
                 uint8_t* packet, ScanCoverage coverage = {}, int max_records = PANELMATH_MAX_POINT_RECORDS);

  const Track& TrackAt(int i) const { return tracks_[i]; }

  struct Group {
    float x = 0, y = 0;
    int members = 0;
    int score = 0;
    bool confirmed = false;
    int member[kMaxMembers] = {};
  };
  int GroupCount() const { return group_count_; }
  const Group& GroupAt(int i) const { return groups_[i]; }
  // The copy CopyShadows took.
  const ShadowRun* CopiedShadows(Axis axis, int* count) const {
    *count = axis == Axis::kX ? shadow_count_x_ : shadow_count_y_;
    return axis == Axis::kX ? shadows_x_.data() : shadows_y_.data();
  }

  // 0..32767 of the panel's full extent.
  static void ToPanelScale(const PanelParams& p, float x, float y, float width, float height, uint16_t out[4]);
  static uint8_t AttributeForPriority(int priority);

 private:
  void MatchTracks(bool established_only, float t);
  bool Acceleration(const Track& track, const TrackPoint& point, float t, float* a, float* mx, float* my) const;
  void DropDuplicates();
  void GroupPass(const PanelParams& params, float t);
  void FixCrossings();
  bool Supported(const TrackPoint& p) const;
  // The report of an output slot by the table of track state and report counter. The
  // state change that goes with a down or lifted report is made when its record is
  // written (a report that does not fit the packet stays pending).
  SlotReport UpdateSlotReport(int slot) const;
  void ClampToArea(TrackPoint& point) const;

  Track tracks_[kTracks];
  TrackPoint points_[kMaxPoints];
  int point_count_ = 0;
  int point_track_[kMaxPoints];   // track a point went to, -1 none
  int track_point_[kTracks];      // point a track got, -1 none
  bool rejected_[kTracks] = {};
  bool confirmed_[kTracks] = {};  // member of a confirmed group this frame
  Group groups_[kMaxGroups];
  int group_count_ = 0;

  // Flow graph in fixed arrays.
  struct Edge {
    int to, next, capacity, cost;
  };
  std::vector<Edge> edges_;
  std::vector<int> head_, dist_, via_, queue_;
  std::vector<uint8_t> queued_;

  std::vector<ShadowRun> shadows_x_, shadows_y_;
  int shadow_count_x_ = 0, shadow_count_y_ = 0;
  float length_x_ = 0, length_y_ = 0;
  float area_[4] = {};  // x low, x high, y low, y high of the active area
  ScanCoverage coverage_;
};

}  // namespace panelmath
