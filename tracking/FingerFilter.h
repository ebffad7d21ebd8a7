// Drops ghost touches beside a real finger: a new touch whose down lies in the
// rectangle around a touch already accepted is dropped with all its moves and its up.
// Runs on the screen's processing thread on every emitted point.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "records/TouchEventRecords.h"

namespace touchlib {

// The finger_filter block, distances already in point units.
struct FingerFilterSettings {
  bool use = false;
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
};

class FingerFilter {
 public:
  void AssignSettings(const FingerFilterSettings& settings) { settings_ = settings; }
  // True when the point is dropped. Kinds: 0 down, 1 move, 2 up; others pass.
  bool Process(const FramePoint& point, int32_t kind);

  size_t accepted_count() const { return accepted_.size(); }
  size_t dropped_count() const { return dropped_.size(); }

 private:
  FingerFilterSettings settings_;
  std::map<int32_t, FramePoint> accepted_;  // by id, ascending
  std::set<int32_t> dropped_;
};

}  // namespace touchlib
