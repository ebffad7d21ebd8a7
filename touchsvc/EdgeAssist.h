// The edge swipe assist of the service's feed: a touch that goes down in the band
// along the left or right screen edge is held back for a moment; when it turns out to
// be a swipe, its down is put on the screen edge and its following moves are shifted
// by the same amount, so that the system sees a swipe that starts at the edge. One
// input event becomes zero, one or two output events; BuildEdgeFrames spreads the
// outputs of one input frame over as many digitizer frames as it takes.
//
// Geometry: W x H pixels of the primary display, read once when the assist is made;
// the frame's size in millimetres (700 x 394 until a descriptor says otherwise).
// Positions are in the 0..32768 units of TouchPointData; pixel conversions and
// distances are computed in 64-bit integers, distances compared as squares in double.
// W or H below 1 switches the assist off: every event passes unchanged (logged once).
//
// States by event (edgeState):
//                 down                          move                          up
//   0 idle        in band: hold, -> 1;          [event]                       [event]
//                 else [event], -> 2
//   1 pending     [held, down], -> 2            held while young and near;    [held, up]
//                                               near: edge test -> 3 or 2;
//                                               far: [edge, move] -> 3
//   2 pass        [event]                       [event]                       [event]
//   3 assisting   [event], -> 2                 near and on edge: shifted;    [event]
//                                               else [event], -> 2
//   The last up of all touches returns to 0.
//
// Threads: FilterEdgeEvent, BuildEdgeFrames and State on the frame's processing thread
// only; SetScreenSizeMm from any thread (atomics).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <vector>

#include "gestures/base/EdgeFrames.h"
#include "platform/Clock.h"
#include "records/TouchEventRecords.h"

namespace touchsvc {

enum class EdgeState : int32_t { kIdle = 0, kPending = 1, kPassThrough = 2, kAssisting = 3 };
const char* ToString(EdgeState state);

// The fixed settings of the assist.
struct EdgeSettings {
  int32_t bandMm = 15;
  int32_t confirmMm = 6;
  uint32_t holdMs = 150;
  int32_t holdMm = 6;
  double cornerFraction = 0.2;
  int32_t cornerMinPixels = 180;
  int32_t edgeOffset = 1;
  bool topEnabled = false;
  bool bottomEnabled = false;
};

inline constexpr int32_t kDefaultScreenWidthMm = 700;
inline constexpr int32_t kDefaultScreenHeightMm = 394;

// The result of EdgeTest: the edge (0 left, 1 right, 2 top, 3 bottom) and the
// position moved onto it; `hit` false when the point is in a corner zone or in no band.
struct EdgeHit {
  bool hit = false;
  int64_t out_x = 0;
  int64_t out_y = 0;
  int32_t edge = -1;
};

class EdgeAssist {
 public:
  // `clock` must outlive the assist. Empty `calibration_tool_running`: never running.
  EdgeAssist(int64_t width_px, int64_t height_px, const platform::Clock& clock,
             std::function<bool()> calibration_tool_running = {});

  // The primary display's size now (0 x 0 when there is none).
  static void ReadPrimaryDisplay(int64_t* width_px, int64_t* height_px);

  // One down (0), move (1) or up (2) event; its output is recorded for the frame.
  void FilterEdgeEvent(const TouchPointData& event);
  // The frames for the outputs recorded since the last call (which are then cleared).
  std::vector<std::vector<TouchPointData>> BuildEdgeFrames();
  // The same into `frames`, reusing its storage (the per-frame path).
  void BuildEdgeFrames(std::vector<std::vector<TouchPointData>>& frames);
  // Anchor (ax, ay) and point (x, y) in units.
  EdgeHit EdgeTest(int64_t ax, int64_t ay, int64_t x, int64_t y) const;

  void SetScreenSizeMm(int32_t width_mm, int32_t height_mm);
  int32_t ScreenWidthMm() const { return width_mm_.load(std::memory_order_relaxed); }
  int32_t ScreenHeightMm() const { return height_mm_.load(std::memory_order_relaxed); }
  EdgeState State() const { return edge_state_; }
  bool Enabled() const { return enabled_; }

 private:
  // The 0, 1 or 2 events one input event becomes.
  struct Output {
    Output() = default;
    Output(std::initializer_list<TouchPointData> list) {
      for (const TouchPointData& e : list) events[count++] = e;
    }
    TouchPointData events[2];
    size_t count = 0;
  };
  Output OnIdle(const TouchPointData& event);
  Output OnPending(const TouchPointData& event);
  Output OnPassThrough(const TouchPointData& event);
  Output OnAssisting(const TouchPointData& event);
  Output Dispatch(const TouchPointData& event);

  // Squared distance in mm^2 between the held down and `event`, against limit^2.
  bool WithinMm(const TouchPointData& event, int32_t limit_mm) const;
  // `event` moved to the edge test's out position (units).
  static TouchPointData MovedTo(const TouchPointData& event, const EdgeHit& hit);
  int64_t ToPixelsX(int64_t units) const { return units * width_px_ / 32768; }
  int64_t ToPixelsY(int64_t units) const { return units * height_px_ / 32768; }

  const EdgeSettings settings_;
  const int64_t width_px_;
  const int64_t height_px_;
  const bool enabled_;
  const platform::Clock& clock_;
  std::function<bool()> calibration_tool_running_;
  std::atomic<int32_t> width_mm_{kDefaultScreenWidthMm};
  std::atomic<int32_t> height_mm_{kDefaultScreenHeightMm};

  EdgeState edge_state_ = EdgeState::kIdle;
  std::set<int32_t> active_ids_;
  TouchPointData held_down_;
  TouchPointData edge_down_;
  uint32_t down_time_ = 0;
  // maxOutputs, multiLists and singles of the frame being built.
  JY_KV_Service::EdgeOutputs outputs_;
};

}  // namespace touchsvc
