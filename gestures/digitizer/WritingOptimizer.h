// The writing optimiser's pieces: the per-touch stroke track and the collector that
// turns emitted points and held-back batches into frames.
#pragma once

#include <cstdint>
#include <vector>

#include "gestures/base/PointItem.h"
#include "gestures/base/Saturate.h"

namespace JY_KV_Service {

struct StrokePoint {
  int16_t id = -1;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// A track whose last id is negative is inactive.
struct StrokeTrack {
  StrokePoint last;
  StrokePoint predicted;
  int32_t averageArea = 0;
  int32_t averageDx = 0;
  int32_t averageDy = 0;

  bool Active() const { return last.id >= 0; }
  void Init(const PointItem& p);
  // Halves the running averages towards `r` and predicts the next position.
  void Update(const PointItem& r);
  void Reset() { *this = StrokeTrack{}; }
};

class PointBatchCollector {
 public:
  // More than one point: a batch; one point: a single.
  void Add(const std::vector<PointItem>& points);
  void Add(const PointItem& point) { Add(std::vector<PointItem>{point}); }
  // The frames the batches and singles make (see the writing optimiser); empties the
  // collector.
  std::vector<std::vector<PointItem>> Take();
  bool Empty() const { return batches_.empty() && singles_.empty(); }

 private:
  int32_t maxBatch_ = 0;
  std::vector<std::vector<PointItem>> batches_;
  std::vector<PointItem> singles_;
};

}  // namespace JY_KV_Service
