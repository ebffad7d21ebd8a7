// The smoother of the "balanced_simple" mode.
//
// Keeps the last two or three accepted points of every touch and, once per frame,
// turns them into a short run of points along a quadratic curve through the midpoints
// of consecutive points, so that every touch of the frame contributes the same number
// of points (one output row each). A point is accepted when it lies at least
// `wait_distance` from the touch's last accepted point, or when the touch has stood
// still for more than five frames; an up is always accepted and is delivered at the
// midpoint of the touch's last two points.
//
// The number of curve points per frame is the longest two-gap path of the frame
// divided by `curve_segment_length`, cut to `max_segment_count` when that is above 0,
// and never above kMaxCurveCount.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "tracking/CurvePoints.h"
#include "tracking/IBCPointSmoother.h"
#include "tracking/SmoothingErrorLog.h"

class BCPointSmootherImpl : public IBCPointSmoother {
 public:
  static constexpr int32_t kIdCount = 128;
  // Upper bound of the per-frame curve count when no segment count limits it.
  static constexpr int32_t kMaxCurveCount = kMaxCurveSegments;

  void Configure(const SmoothConfig& config) override;
  void SetFlag(int) override {}
  void SetValue(int) override {}
  void AddPoint(const FramePoint& point) override;
  void TakeOutput(FramePointRows& rows) override;

  // The curve points per frame for a given longest path (the rule above).
  int32_t CountFor(double span) const;

 private:
  struct Track {
    std::vector<FramePoint> points;  // at most 3
    std::vector<double> gaps;        // distances between consecutive points
    int32_t still = 0;
  };

  void AcceptPoint(Track& track, const FramePoint& point);
  FramePointList CurvePoints(Track& track, int32_t count);

  std::array<Track, kIdCount> tracks_{};
  std::vector<int32_t> frame_ids_;
  std::bitset<kIdCount> in_frame_;
  double span_ = 0;
  double wait_distance_ = 3.0;
  double curve_segment_length_ = 0.5;
  int32_t max_segment_count_ = 5;
  SmoothingErrorLog bad_id_log_, down_log_, move_log_, up_log_, count_log_;
};
