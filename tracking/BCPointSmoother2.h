// The smoother of the "balanced" mode.
//
// For every touch it draws a quadratic curve from the midpoint of the previous segment,
// through the previous point, to the midpoint of the new segment, queues the curve's
// points and releases part of the queue every frame: half while the touch has just
// started moving, then three quarters, then all once it moves steadily. Moves within
// `wait_distance` are held back as still frames (at most `max_immove_count` in a row),
// erasers use their own spacing, and a frame-rate value (SetValue) forces a minimum
// number of points per frame. With `fixed_segment_count` above 0 every accepted move
// gives exactly that many points instead.
//
// With `check_alternate_tap` on, a per-touch prefilter (TapPrefilter) first holds each
// down until the touch moves (`use_partial_down`) and splits alternate taps into an up
// and a down. The points of all touches of a frame leave through a PointQueue.
//
// Release states of a touch (factor of the pending queue released per frame):
//   0 (0.5): after a still frame or the catch-up of a long still phase
//   1 (0.5), 2 (0.75): first steady moves
//   3 (1.0): steady moves, device points, and frames padded to the frame-rate value
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "records/TouchIdFilterTable.h"
#include "tracking/IBCPointSmoother.h"
#include "tracking/PointQueue.h"
#include "tracking/SmoothingErrorLog.h"

class BCPointSmoother2 : public IBCPointSmoother {
 public:
  static constexpr int32_t kIdCount = 128;
  // Upper bound of the frame-rate value: points per frame never forced beyond this.
  static constexpr int32_t kMaxRateValue = 16;

  // The settings derived from the smoothing configuration.
  struct Settings {
    double wait_squared = 9.0;
    double step_squared = 0.25;
    int32_t segment_count = 5;
    double eraser_wait_squared = 9.0;
    double eraser_step_squared = 0.09;
    int32_t eraser_segment_count = 8;
    int32_t still_limit = 10;
    double turn_angle = 135.0;
    double little_turn_angle = 168.0;
    bool partial_down = false;
    int32_t fixed_count = 0;
  };

  // Shared values a touch's curve reads.
  struct Context {
    const Settings* settings = nullptr;
    bool device_points = false;
    int32_t rate_value = 0;
  };

  // One touch's curve state.
  class CurveTrack {
   public:
    // Gives every record the touch's id (before the touch's first point).
    void SetId(int32_t id);
    FramePointList Step(const FramePoint& point, const Context& context);

    int32_t release_state() const { return release_state_; }
    size_t pending_count() const { return pending_.size(); }

   private:
    FramePointList AdaptiveMove(const FramePoint& point, const Context& context, int32_t v);
    FramePointList AngledCurvePoints(const FramePoint& prior, const FramePoint& control,
                                     const FramePoint& next, int32_t count, const Context& context,
                                     int32_t v);
    void Down(const FramePoint& point, const Context& context);
    FramePointList FixedMove(const FramePoint& point, const Context& context, bool device_points);
    void Pad(int32_t v);
    void Append(const FramePointList& points);

    FramePoint current_, previous_, older_;
    FramePoint last_output_;
    int32_t still_ = 0;
    bool sharp_turn_ = false;
    double wait_squared_ = 0;
    double step_squared_ = 0;
    int32_t segment_count_ = 0;
    bool still_limit_reached_ = false;
    int32_t release_state_ = 0;
    std::deque<FramePoint> pending_;
  };

  // One touch's alternate-tap and held-down state.
  class TapPrefilter {
   public:
    FramePointList Process(const FramePoint& point, bool device_points, bool partial_down,
                           TouchIdFilterTable& table);

   private:
    void Move(const FramePoint& point, TouchIdFilterTable& table, FramePointList& out);
    void Flush(FramePointList& out);
    void Append(const FramePoint& point);
    void SplitTap(FramePointList& out);

    std::array<FramePoint, 3> records_{};
    int32_t count_ = 0;
    bool pen_held_ = false;
    bool started_ = false;
    bool down_delivered_ = false;
    int32_t move_count_ = 0;
  };

  BCPointSmoother2();

  void Configure(const SmoothConfig& config) override;
  void SetFlag(int flag) override { device_points_ = flag != 0; }
  // Values below 0 count as 0, values above kMaxRateValue as kMaxRateValue.
  void SetValue(int value) override;
  void AddPoint(const FramePoint& point) override;
  void TakeOutput(FramePointRows& rows) override;

  const Settings& settings() const { return settings_; }
  int32_t rate_value() const { return rate_value_; }
  const CurveTrack& track(int32_t id) const { return tracks_[static_cast<size_t>(id)]; }

 private:
  SmoothConfig config_;
  Settings settings_;
  bool device_points_ = false;
  int32_t rate_value_ = 0;
  std::array<CurveTrack, kIdCount> tracks_{};
  std::array<TapPrefilter, kIdCount> prefilters_{};
  TouchIdFilterTable alternate_tap_;
  PointQueue queue_;
  SmoothingErrorLog bad_id_log_;
};
