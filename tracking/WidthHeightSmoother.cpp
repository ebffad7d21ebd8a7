/*
 * Each size passes through Update into AddSample, which stores the raw value in the touch's window
 * and overwrites the caller's variable with the trimmed mean.
 */
#include "tracking/WidthHeightSmoother.h"

#include <algorithm>

#include "records/TouchEventRecords.h"

void WidthHeightSmoother::AssignSettings(bool use, int32_t average_count) {
  use_ = use;
  if (average_count > 0) average_count_ = average_count;
}

void WidthHeightSmoother::Update(int32_t id, int32_t kind, float& width, float& height) {
  if (!use_) return;
  switch (kind) {
    case kTouchDown: {
      auto [it, created] = windows_.try_emplace(id);
      if (!created) return;  // a repeated down keeps the old windows
      // The window size is fixed here until the touch's windows are dropped, so a later
      // AssignSettings affects only windows opened afterwards.
      it->second.width.capacity = average_count_;
      it->second.height.capacity = average_count_;
      AddSample(it->second.width, width);
      AddSample(it->second.height, height);
      return;
    }
    case kTouchMove: {
      auto it = windows_.find(id);
      if (it == windows_.end()) return;
      AddSample(it->second.width, width);
      AddSample(it->second.height, height);
      return;
    }
    case kTouchUp:
      windows_.erase(id);
      return;
    default:
      return;
  }
}

void WidthHeightSmoother::AddSample(Window& window, float& value) {
  window.samples.push_back(value);
  window.sum += value;
  while (window.samples.size() > static_cast<size_t>(window.capacity)) {
    // The running sum must lose the oldest sample before the pop discards it.
    window.sum -= window.samples.front();
    window.samples.pop_front();
  }
  // The trimmed mean needs a sample left after dropping the smallest and the largest.
  if (window.samples.size() < 3) return;
  const auto [low, high] = std::minmax_element(window.samples.begin(), window.samples.end());
  // Samples 80, 100 and 90 sum to 270; less 80 and 100, divided by 1, that gives 90.
  value = (window.sum - *low - *high) / static_cast<float>(window.samples.size() - 2);
}
