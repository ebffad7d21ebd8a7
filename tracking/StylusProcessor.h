// Tells fingers, passive pens, active pens and erasers apart and manages pen pressure.
//
// Every point of a frame goes through ProcessFrame together with the pen entries the
// screen received from the stylus device. A pen entry is matched to the waiting touch
// that went down closest in time to the pen's report (within max_wait_time, and,
// with use_region_restrict, preferring the region where that pen last lifted); from
// then on the touch is an active pen carrying the entry's pressure. The per-touch
// PenTrack holds a new touch back until it is classified and bridges pressure
// drop-outs. Results wait in the processor's PointQueue; at the frame end the screen
// drains it and passes every drained point through UpdateSpeedFactor.
//
// Times are the screen's running time stamp in milliseconds; differences are taken
// wrap-safe. Touch ids and pen ids are map keys only, never indices.
//
// Single-threaded: the screen's processing thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"
#include "tracking/PenTrack.h"
#include "tracking/PointQueue.h"

// One entry of the screen's stylus candidate list: what the stylus device last
// reported for one pen.
struct PenEntry {
  int32_t pen_id = 0;
  int32_t last_time = -1;  // ms of the last report
  int32_t time = -1;       // ms of the first report with pressure (-1 before)
  float pressure = 0;

  // An entry without pressure is idle.
  bool Idle() const { return !HasPressure(pressure); }
  void Reset() {
    last_time = -1;
    time = -1;
    pressure = 0;
  }
};
static_assert(sizeof(PenEntry) == 16);

class StylusProcessor {
 public:
  // No touch more than this many ms after another was tracked may become a passive
  // pen when only one passive pen is allowed.
  static constexpr int32_t kSingleTouchQuietMs = 500;

  // The `stylus` settings as the screen converted them: widths per direction
  // (max_pen_width and min_eraser_width for X, their working copies for Y), distances
  // in device units, angles in radians, pressure-table speeds in device units per
  // 100 ms.
  void SetConfig(const StylusConfig& config) { config_ = config; }
  const StylusConfig& Config() const { return config_; }

  // The current time (running time stamp), set by the screen at every frame end.
  void SetCurrentTime(int32_t now) { now_ = now; }

  // Processes one point (kind in point.kind) with the frame's pen entries; entries
  // may be reset (idle or lifted pens). What comes out is enqueued in queue().
  // With `use` off the point is enqueued unchanged.
  void ProcessFrame(const FramePoint& point, std::vector<PenEntry>& entries, int32_t now, bool passive_pen_flag);

  // Scales and averages the pressure of an active-pen point (classes 2 and 6) drained
  // from the queue; other points are left alone.
  void UpdateSpeedFactor(FramePoint& point);

  PointQueue& queue() { return queue_; }

  // For diagnostics and tests.
  std::optional<int32_t> PenOfTouch(int32_t touch_id) const;
  const PenTrack* TrackOf(int32_t touch_id) const;
  size_t TrackedCount() const { return tracks_.size(); }

 private:
  struct Lift {
    float x = 0;
    float y = 0;
    int32_t time = 0;
  };

  void MatchEntries(std::vector<PenEntry>& entries);
  std::optional<int32_t> MatchEntry(const PenEntry& entry) const;
  bool PenAllowed() const;
  void Associate(int32_t pen_id, int32_t touch_id);
  void Dissociate(int32_t touch_id);

  StylusConfig config_;
  std::map<int32_t, PenTrack> tracks_;
  std::map<int32_t, float> averages_;
  std::map<int32_t, int32_t> pen_of_touch_;
  std::map<int32_t, int32_t> touch_of_pen_;
  std::map<int32_t, Lift> lifts_;
  int32_t now_ = 0;
  // Status of the frame being processed.
  bool passive_pen_flag_ = false;
  std::optional<int32_t> last_multi_touch_time_;
  PointQueue queue_;
};
