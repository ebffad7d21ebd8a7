/*
 * Smooths and predicts the path of a stroke, and regroups collected points into frames. A track is
 * seeded by Init, after which Update blends each new point into averages and extrapolates one
 * step. The collector gathers through Add until Take lays the points out, one frame per batch
 * position, and starts afresh.
 */
#include "gestures/digitizer/WritingOptimizer.h"

#include <algorithm>
#include <limits>

#include "gestures/digitizer/DigitizerActions.h"

namespace JY_KV_Service {
namespace {

StrokePoint FromItem(const PointItem& p) { return {p.id, p.x, p.y, p.width, p.height}; }

int64_t Half(int64_t v) { return v / 2; }

}  // namespace

void StrokeTrack::Init(const PointItem& p) {
  last = predicted = FromItem(p);
  averageArea = SaturateToInt32(int64_t{p.width} * p.height);
  averageDx = averageDy = 0;
}

void StrokeTrack::Update(const PointItem& r) {
  averageArea = SaturateToInt32(Half(int64_t{r.width} * r.height) + Half(averageArea));
  // The step is measured before last is overwritten below. From 100 at rest, a point at 110 gives
  // an average of 5 and predicts 115; a next one at 120 gives 5 + 2 = 7 and predicts 127.
  averageDx = SaturateToInt32(Half(int64_t{r.x} - last.x) + Half(averageDx));
  averageDy = SaturateToInt32(Half(int64_t{r.y} - last.y) + Half(averageDy));
  last = FromItem(r);
  predicted = last;
  predicted.x = SaturateToInt32(int64_t{r.x} + averageDx);
  predicted.y = SaturateToInt32(int64_t{r.y} + averageDy);
}

void PointBatchCollector::Add(const std::vector<PointItem>& points) {
  if (points.empty()) return;
  maxBatch_ = std::max(maxBatch_, static_cast<int32_t>(points.size()));
  if (points.size() > 1) {
    batches_.push_back(points);
  } else {
    singles_.push_back(points.front());
  }
}

std::vector<std::vector<PointItem>> PointBatchCollector::Take() {
  std::vector<std::vector<PointItem>> frames;
  if (maxBatch_ <= 1) {
    if (!singles_.empty()) frames.push_back(singles_);
  } else {
    std::vector<PointItem> first;
    for (const auto& batch : batches_) first.push_back(batch.front());
    first.insert(first.end(), singles_.begin(), singles_.end());
    frames.push_back(std::move(first));
    std::vector<PointItem> repeated;
    for (PointItem p : singles_) {
      // A lifted touch must not reappear as a move in later frames.
      if (p.kind == kActionUp) continue;
      p.kind = kActionMove;
      repeated.push_back(p);
    }
    for (int32_t i = 1; i < maxBatch_; ++i) {
      std::vector<PointItem> frame;
      for (const auto& batch : batches_) {
        // A batch shorter than the longest holds its last point as a move, so that touch stays
        // present.
        if (static_cast<size_t>(i) < batch.size()) {
          frame.push_back(batch[static_cast<size_t>(i)]);
        } else if (batch.back().kind != kActionUp) {
          PointItem held = batch.back();
          held.kind = kActionMove;
          frame.push_back(held);
        }
      }
      frame.insert(frame.end(), repeated.begin(), repeated.end());
      frames.push_back(std::move(frame));
    }
  }
  maxBatch_ = 0;
  batches_.clear();
  singles_.clear();
  return frames;
}

}  // namespace JY_KV_Service
