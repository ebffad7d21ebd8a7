// Makes taps clean: after a touch-down the touch is reported at its down position until
// it has moved farther than `max_distance` or `wait_time` has passed; a touch that lifts
// first is lifted at its down position too, so a slightly wandering tap becomes a click
// without movement. When a touch is let go, the moves held back (thinned to steps above
// `distance_precision`) are reported at once, spread over output rows by the queue.
//
// The screen feeds the points of every smoothed list, one frame's list at a time
// (ProcessFrame), then drains the queue (queue().Drain) and emits each row as one output
// frame. Touches that are down together are held together: once two or more are down,
// a frame that lets one of them go lets every held one go, so two fingers put down to
// move together start moving in the same frame (one moving while the other still stands
// at its down position would be a turn of one about the other). Time comes from the points'
// own time stamps (milliseconds): the hold starts at the down's stamp and `wait_time`
// is measured on the same clock; differences are taken wrap-safe.
//
// Single-threaded: the screen's processing thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "records/TouchEventRecords.h"
#include "platform/Clock.h"
#include "tracking/PointQueue.h"

// The `click_optimize` settings, distances already in device units.
struct ClickOptimizeSettings {
  bool use = false;
  int32_t wait_time = 300;  // ms
  double max_distance = 5.0;
  double distance_precision = 0.25;
  bool optimize_on_stylus = false;
};

class ClickOptimizer {
 public:
  static constexpr int32_t kIdCount = 128;

  explicit ClickOptimizer(platform::Clock& clock) : clock_(clock) {}

  void AssignSettings(const ClickOptimizeSettings& settings);

  // The per-application switch (on at creation): while it is off no new touch is held.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // Takes one point; what it gives for that point is enqueued. Points with ids outside
  // 0..127 are never held and pass unchanged.
  void Process(const FramePoint& point);
  // Takes one frame's points in order (Process for each). When one of them lets its
  // held touch go and two or more touches are down, every touch held at the start of
  // the frame is let go in it as well (a held touch without a point in the frame at
  // its next point). A pen that is never held (optimize_on_stylus off) lets only
  // itself go.
  void ProcessFrame(const FramePointList& points);

  PointQueue& queue() { return queue_; }

  // Whether a touch is being held at its down position.
  bool holding(int32_t id) const;

 private:
  struct ClickTrack {
    float down_x = 0;
    float down_y = 0;
    FramePoint held;  // the down point as a move
    uint32_t down_time = 0;
    std::vector<FramePoint> held_back;
    bool holding = false;
    bool let_go = false;  // released at its next point with another touch
  };

  // Whether the move or up `point` lets the holding `track` go on its own.
  bool Releases(const ClickTrack& track, const FramePoint& point) const;

  // Enqueues what the point gives.
  void Step(ClickTrack& track, const FramePoint& point);
  void Collect(ClickTrack& track, const FramePoint& point) const;

  [[maybe_unused]] platform::Clock& clock_;
  int32_t wait_time_ = 0;
  double max_distance_squared_ = 0;
  double precision_squared_ = 0;
  bool optimize_on_stylus_ = false;
  bool enabled_ = true;
  std::array<std::optional<ClickTrack>, kIdCount> tracks_{};
  int32_t track_count_ = 0;  // tracks_ that hold a track
  PointQueue queue_;
};
