// Turns the positions of one held finger into one robust position for the position
// calibration.
//
// The first `settle` ms of the touch only count in the plain mean, as do the first 7
// samples; later samples are queued with their clock times. The queue keeps the last
// `window` + `settle` ms, but never fewer than `extra` + 9 samples. When ready
// (at least `extra` + 8 samples spanning `window` + `settle` ms), a result is the
// cluster mean of its axis: the newest 8 samples and those of the last `settle` ms
// before the newest (the lift-off) are dropped, the rest sorted, and the mean of the
// longest run whose spread is at most the axis tolerance is taken (the run of the
// smallest values among equally long ones). With tolerance 0 that is the most frequent
// value. Before it is ready a result is the mean of every sample given; with no sample
// it is 0.
//
// Samples are frame coordinates (0..32768), read as unsigned 32-bit values. Times come
// from the injected monotonic clock; differences are taken wrap-safe. One sampler
// serves one touch on one thread.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/Clock.h"

namespace host {

class CalibrationPointSampler {
 public:
  // The calibration window's values.
  static constexpr int32_t kCalibrationWindowMs = 2000;
  static constexpr int32_t kCalibrationSettleMs = 100;
  static constexpr int32_t kCalibrationExtra = 64;

  // The clock must outlive the sampler.
  explicit CalibrationPointSampler(const platform::Clock& clock, int32_t window_ms = kCalibrationWindowMs,
                                   int32_t settle_ms = kCalibrationSettleMs,
                                   int32_t extra = kCalibrationExtra, double tolerance_x = 0.0,
                                   double tolerance_y = 0.0);

  void AddSample(int32_t x, int32_t y);
  bool IsReady() const;
  // The current best position on each axis; the caller rounds (adds 0.5, truncates).
  double ResultX() const;
  double ResultY() const;

  int64_t Count() const { return count_; }
  size_t QueuedCount() const { return queue_.size(); }

 private:
  struct Sample {
    int32_t x;
    int32_t y;
    uint32_t time;
  };
  double Result(bool y_axis) const;
  double ClusterMean(bool y_axis) const;

  const platform::Clock& clock_;
  const int32_t window_ms_;
  const int32_t settle_ms_;
  const int32_t extra_;
  const double tolerance_x_;
  const double tolerance_y_;
  double sum_x_ = 0;
  double sum_y_ = 0;
  int64_t count_ = 0;
  uint32_t start_time_ = 0;
  std::deque<Sample> queue_;
};

}  // namespace host
