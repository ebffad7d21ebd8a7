// The edge swipe filter of a frame opened on its own: it reshapes the events of touches
// that start near a screen edge before they reach the virtual digitizer.
//
// Older systems (before 6.2): a point close to the taskbar's outer edge is moved onto it.
// Newer systems: a touch that starts in an edge zone over a shell surface is held back
// for up to 150 ms; a quick move away releases its points moved onto the edge, a touch
// that stays near its start goes on being moved onto the edge (edge hold); touches over
// ordinary windows pass and are watched for shell shortcut swipes. One event becomes
// zero, one or several; BuildFrames spreads them over digitizer frames.
//
// States (Filter only):            down in zone over shell | other down | last up
//   0 idle                         -> 1 deciding             -> 4 watch or 2 pass
//   1 deciding  --second finger/swipe--> 2 pass, --still on the edge--> 3 edge hold
//   3 edge hold --moves away/second finger--> 2 pass
//   4 shortcut watch --further down--> 2 pass
//   any state --last touch up--> 0
//
// Threads: Filter, RecordOutput and BuildFrames run on the point handler's thread; the
// settings and the application name may be written from any thread (under a mutex).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gestures/base/DesktopMapping.h"
#include "gestures/base/EdgeFrames.h"
#include "platform/WindowQuery.h"
#include "records/TouchEventRecords.h"

namespace JY_KV_Service {

struct EdgeSwipeSettings {
  bool taskbar_use = false;              // "taskbar_optimization" "use"
  int32_t taskbar_tolerance = 8;         // pixels
  bool charmbar_use = false;             // "charmbar_optimization" "use"
  int32_t charmbar_tolerance = 15;       // edge zone width, mm
  int32_t charmbar_move_tolerance = 6;   // mm a holding touch may move
  double charmbar_corner_tolerance = 0.2;  // share of the frame excluded at the corners
  int32_t imitate_pixel = 1;             // pixels inside the edge for moved points
  bool top_optimization = false;         // the top edge counts like left and bottom
  double squared_move_distance = 1.0;    // (move tolerance / 5)^2, integer division; mm^2
  std::map<std::string, bool> apps;      // false: no filtering for that application
};

// Appends a copy of `point` when `list` is empty or the point lies more than
// `threshold` (squared millimetres on the physical screen of `mapping`) from its last point.
void AppendIfMoved(const TouchPointData& point, std::vector<TouchPointData>& list, double threshold,
                   const DesktopMapping& mapping);

// The window class test: false for a web or DirectUI view inside an immersive app
// window or the start screen, and for the desktop's icon list; true otherwise (and for
// no window).
bool IsOrdinaryTouchTarget(platform::WindowHandle window);

class EdgeSwipeFilter {
 public:
  enum State : int32_t { kIdle = 0, kDeciding = 1, kPassThrough = 2, kEdgeHold = 3, kShortcutWatch = 4 };
  static constexpr uint32_t kDecisionWindowMs = 150;

  // The events `point` (a down, move or up) becomes.
  std::vector<TouchPointData> Filter(const TouchPointData& point);
  // Records one Filter output for the frame being built.
  void RecordOutput(std::vector<TouchPointData> output) { outputs_.Record(std::move(output)); }
  // The digitizer frames of the outputs recorded since the last call.
  std::vector<std::vector<TouchPointData>> BuildFrames() { return BuildEdgeFrames(outputs_); }

  void SetSettings(const EdgeSwipeSettings& settings);
  EdgeSwipeSettings Settings() const;
  void SetApplication(const std::string& name);
  std::string Application() const;
  int32_t Tolerance() const;
  State CurrentState() const { return state_; }

 private:
  struct Tunables {
    bool taskbar_use;
    int32_t taskbar_tolerance;
    bool charmbar_use;
    int32_t tolerance;
    int32_t move_tolerance;
    double corner;
    int32_t imitate;
    bool top;
    double threshold;
  };
  Tunables Snapshot() const;
  bool ApplicationExcluded() const;
  std::vector<TouchPointData> FilterTaskbar(const TouchPointData& p, const Tunables& t,
                                            const DesktopMapping& m, bool windows7_or_later);
  std::vector<TouchPointData> OnIdle(const TouchPointData& p, const Tunables& t, const DesktopMapping& m);
  std::vector<TouchPointData> OnDeciding(const TouchPointData& p, const Tunables& t, const DesktopMapping& m);
  std::vector<TouchPointData> OnEdgeHold(const TouchPointData& p, const Tunables& t, const DesktopMapping& m);
  bool WithinMoveTolerance(const TouchPointData& p, const Tunables& t, const DesktopMapping& m) const;
  bool MoveOntoEdge(TouchPointData& p, const Tunables& t, const DesktopMapping& m) const;

  State state_ = kIdle;
  TouchPointData down_point_;
  TouchPointData edge_point_;
  uint32_t down_time_ = 0;
  std::set<int32_t> touches_down_;
  std::vector<TouchPointData> held_points_;
  std::vector<TouchPointData> edge_points_;
  EdgeOutputs outputs_;
  uint32_t last_major_ = 10;
  uint32_t last_minor_ = 0;

  mutable std::mutex settings_mutex_;  // guards settings_ and application_
  EdgeSwipeSettings settings_;
  std::string application_;
};

}  // namespace JY_KV_Service
