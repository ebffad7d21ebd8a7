/*
 * Turns each frame's touch points into smoothed output rows, either through one of the stage's own
 * fitters or by handing them to an external smoother. In the internal modes AddPoint leads to
 * FitPoint, which updates the touch's current record and may queue extra points through EmitPoint
 * or mark the touch as direct through KeepDirect. Taking the frame writes the current records as
 * the first row, spreads the queued points over further rows, then clears the frame's bookkeeping.
 * The signed slot of each id ties it to its queued list or direct entry, so slots, lists, owners
 * and counts must change together.
 */
#include "tracking/PointSmoothingStage.h"

#include <algorithm>

#include "foundation/ErrorLogImpl.h"

// The active pointer is taken from smoother2_, so that member has to stay declared before active_.
SmootherSet::SmootherSet()
    : impl_(std::make_unique<BCPointSmootherImpl>()),
      smoother2_(std::make_unique<BCPointSmoother2>()),
      active_(smoother2_.get()) {}

PointSmoothingStage::PointSmoothingStage() {
  // A record carries its touch's id from the start, so a touch whose down this stage
  // never saw is still reported under its own id.
  for (int32_t id = 0; id < kIdCount; ++id) tracks_[static_cast<size_t>(id)].current.id = id;
  SmoothConfig defaults;
  defaults.algorithm = kSmoothingMoreSmooth;
  defaults.distance_of_sawtooth = 160;
  defaults.distance_for_fitting_upper = 3200;
  Configure(defaults);
  history_lead_ = 1;
  device_points_ = false;
  external_ = false;
}

void PointSmoothingStage::Configure(const SmoothConfig& config) {
  device_points_ = false;
  if (config.distance_of_sawtooth != 0 && config.distance_for_fitting_upper != 0) {
    config_ = config;
    effective_upper_ = config.distance_for_fitting_upper;
    effective_lower_ = config.distance_for_fitting_lower;
    if (config_.distance_of_sawtooth < 4) {
      // A short sawtooth is stretched to 4 and the upper distance with it; a negative
      // one (no sound meaning) only becomes 4.
      if (config_.distance_of_sawtooth > 0) {
        // Needs the sawtooth as given, so it runs before the overwrite below: a sawtooth of 2 with
        // an upper distance of 3200 gives 3200 * 4 / 2 = 6400.
        effective_upper_ = config.distance_for_fitting_upper * 4 / config_.distance_of_sawtooth;
      }
      config_.distance_of_sawtooth = 4;
    }
    // The cap bounds memory, since each of the 128 tracks holds a path of this many 8-byte points:
    // 32 MiB at the limit.
    config_.distance_of_sawtooth = std::min(config_.distance_of_sawtooth, kMaxSawtoothDistance);
    // New paths start at each touch's current position, so a touch that is down while
    // the settings change stays where it is until its next history point.
    for (Track& t : tracks_) {
      t.path.assign(static_cast<size_t>(config_.distance_of_sawtooth),
                    Vec2{t.current.x, t.current.y});
      t.path_index = -1;
    }
    // BuildSamplePath fills four segments between five control points: 160 gives 40 samples each,
    // while 162 also gives 40 and the two entries left over repeat the last sample.
    samples_per_segment_ = config_.distance_of_sawtooth / 4;
  }
  smoothers_.smoother2().Configure(config);
  smoothers_.impl().Configure(config);
  alternate_tap_.SetParameters(TouchIdFilterTable::ParametersFrom(config));
  // Comes last because SetMode derives the fitting distances from the config_ stored above.
  if (config.algorithm != kSmoothingNotGiven) SetMode(config.algorithm);
}

void PointSmoothingStage::SetMode(int32_t mode) {
  switch (mode) {
    case kSmoothingNone:
      external_ = false;
      fitter_ = Fitter::kPassThrough;
      break;
    case kSmoothingMoreSmooth:
      external_ = false;
      ResetFactors(1, 1);
      fitter_ = Fitter::kSawtooth;
      break;
    case kSmoothingLessLatency:
      external_ = false;
      ResetFactors(1, 1);
      fitter_ = Fitter::kLowLatency;
      break;
    case kSmoothingMostSmooth:
      external_ = false;
      // The fallback is written into config_, so config() reports it too; with an upper distance
      // of 3200 the effective one becomes 6400.
      if (config_.fitting_ratio_for_most_smooth < 1) config_.fitting_ratio_for_most_smooth = 2;
      ResetFactors(0, config_.fitting_ratio_for_most_smooth);
      fitter_ = Fitter::kSawtooth;
      break;
    case kSmoothingBalanced:
      external_ = true;
      smoothers_.Activate(smoothers_.smoother2());
      break;
    case kSmoothingBalancedSimple:
      external_ = true;
      smoothers_.Activate(smoothers_.impl());
      break;
    default:
      return;
  }
  mode_ = mode;
}

// Multiplies the configured distances, not the effective ones, so repeated mode changes do not
// compound. The lead takes effect when a touch's history is next reset: 1 starts it with two
// copies of the position, 0 with one.
void PointSmoothingStage::ResetFactors(int32_t lead, int32_t multiplier) {
  history_lead_ = lead;
  effective_upper_ = config_.distance_for_fitting_upper * multiplier;
  effective_lower_ = config_.distance_for_fitting_lower * multiplier;
}

void PointSmoothingStage::AddPoint(const FramePoint& point) {
  if (external_) {
    smoothers_.active().AddPoint(point);
    return;
  }
  // The fitters index the per-id arrays without a check of their own, so this test has to come
  // before FitPoint.
  if (point.id < 0 || point.id >= kIdCount) {
    if (bad_id_log_.Take()) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(" *** find a point with id >= %d, return the point (0,0)\n",
                                     kIdCount);
    }
    return;
  }
  FitPoint(point);
}

void PointSmoothingStage::TakeFrame(FramePointRows& rows) { TakeFrameAt(rows, rows.size()); }

size_t PointSmoothingStage::TakeFrameInto(FramePointRows& rows) { return TakeFrameAt(rows, 0); }

size_t PointSmoothingStage::TakeFrameAt(FramePointRows& rows, size_t at) {
  if (external_) {
    // The smoother appends its own lists.
    rows.resize(at);
    smoothers_.active().TakeOutput(rows);
    return rows.size();
  }
  if (!frame_ids_.empty()) {
    FramePointList& first = ReuseRow(rows, at++);
    first.reserve(frame_ids_.size());
    // Read before the extra rows are collected, because CollectOutputAt overwrites the current
    // records with the queued points.
    for (const int32_t id : frame_ids_) first.push_back(track(id).current);
    at = CollectOutputAt(rows, at);
  }
  ClearFrame();
  return at;
}

bool PointSmoothingStage::CollectOutput(FramePointRows& rows) {
  if (list_count_ == 0) return false;
  CollectOutputAt(rows, rows.size());
  return true;
}

size_t PointSmoothingStage::CollectOutputAt(FramePointRows& rows, size_t at) {
  // Direct touches alone need no extra row, as the first row already shows them.
  if (list_count_ == 0) return at;
  for (int32_t r = 0; r < row_count_; ++r) {
    FramePointList& row = ReuseRow(rows, at++);
    row.reserve(static_cast<size_t>(list_count_ + direct_count_));
    for (int32_t p = 0; p < list_count_; ++p) {
      const FramePointList& list = lists_[static_cast<size_t>(p)];
      if (static_cast<size_t>(r) < list.size()) {
        // Calling back() on a list is valid because EmitPoint adds a point to every list it opens.
        // With lists of three points and one, the shorter touch repeats its point in rows 1 and 2,
        // or is absent there if that point is an up.
        row.push_back(list[static_cast<size_t>(r)]);
      } else if (list.back().kind != kTouchUp) {
        row.push_back(list.back());
      } else {
        continue;
      }
      // Leaves the record at the last point shown, which is where the next frame's fitting finds
      // it.
      track(row.back().id).current = row.back();
    }
    for (int32_t q = 0; q < direct_count_; ++q) {
      FramePoint p = track(direct_[static_cast<size_t>(q)]).current;
      // The first row has already reported the down, so repeating it would start the touch twice.
      // Only the copy changes; the record keeps its kind.
      if (p.kind == kTouchDown) p.kind = kTouchMove;
      row.push_back(p);
    }
  }
  return at;
}

void PointSmoothingStage::ClearFrame() {
  row_count_ = 0;
  // Clearing the lists instead of releasing them keeps their storage for later frames.
  for (int32_t p = 0; p < list_count_; ++p) lists_[static_cast<size_t>(p)].clear();
  list_count_ = 0;
  direct_count_ = 0;
  frame_ids_.clear();
  in_frame_.reset();
  slot_.fill(0);
}

// Call this after Configure, which clears the flag, and after choosing an external mode, since the
// smoothers are told only while one is active.
void PointSmoothingStage::SetDevicePointFlag(bool device_points) {
  device_points_ = device_points;
  if (external_) {
    smoothers_.smoother2().SetFlag(device_points ? 1 : 0);
    smoothers_.impl().SetFlag(device_points ? 1 : 0);
  }
}

void PointSmoothingStage::SetRateValue(int32_t value) {
  if (!external_) return;
  smoothers_.smoother2().SetValue(value);
  smoothers_.impl().SetValue(value);
}

void PointSmoothingStage::EmitPoint(const FramePoint& point) {
  const int32_t id = point.id;
  int32_t& slot = slot_[static_cast<size_t>(id)];
  if (slot < 0) {
    // Leave the direct list: its last entry takes this one's place.
    const int32_t q = -slot - 1;
    const int32_t last = direct_[static_cast<size_t>(direct_count_ - 1)];
    direct_[static_cast<size_t>(q)] = last;
    // With direct ids 5, 7, 9 and a point for 5, id 9 moves to entry 0 and its slot becomes -1. If
    // the id is itself the last entry, this writes its own slot, so the reset to 0 must follow.
    slot_[static_cast<size_t>(last)] = -(q + 1);
    --direct_count_;
    slot = 0;
  }
  if (slot == 0) {
    lists_[static_cast<size_t>(list_count_)].clear();
    list_owner_[static_cast<size_t>(list_count_)] = id;
    ++list_count_;
    // Stored after the increment, so slot 1 means lists_[0] and 0 stays free to mean no entry.
    slot = list_count_;
  }
  FramePointList& list = lists_[static_cast<size_t>(slot - 1)];
  list.push_back(point);
  row_count_ = std::max(row_count_, static_cast<int32_t>(list.size()));
}

// Makes the touch repeat its current record in the extra rows, discarding points it queued earlier
// in the frame. A touch that is already direct is left alone.
void PointSmoothingStage::KeepDirect(int32_t id) {
  int32_t& slot = slot_[static_cast<size_t>(id)];
  if (slot < 0) return;
  if (slot > 0) {
    // Drop the id's buffered list: the last list in use takes its place.
    const int32_t p = slot - 1;
    const int32_t last = list_count_ - 1;
    if (p != last) {
      std::swap(lists_[static_cast<size_t>(p)], lists_[static_cast<size_t>(last)]);
      list_owner_[static_cast<size_t>(p)] = list_owner_[static_cast<size_t>(last)];
      // The moved list's owner must be pointed at its new place: with owners 3, 8, 4 and id 3
      // dropped, id 4 takes list 0 and gets slot 1.
      slot_[static_cast<size_t>(list_owner_[static_cast<size_t>(p)])] = p + 1;
    }
    lists_[static_cast<size_t>(last)].clear();
    --list_count_;
  }
  direct_[static_cast<size_t>(direct_count_)] = id;
  ++direct_count_;
  slot = -direct_count_;
}
