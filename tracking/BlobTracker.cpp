#include "tracking/BlobTracker.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "records/FingerMotion.h"

namespace touchlib {

namespace {

// Hook defaults that do nothing.
BlobList NoBlobs(CBlobTracker&, const cvimage::ImageView8&, int32_t& contour_count) {
  contour_count = 0;
  return {};
}
void NoPreMatchFilter(CBlobTracker&, BlobList&, int32_t, int32_t, const AxisList&,
                      const AxisList&, const BeamList&) {}
void NoTwoPointRescue(CBlobTracker&, BlobList&, int32_t, int32_t) {}
BlobList CopyBlobs(CBlobTracker&, const BlobList& blobs, float) { return blobs; }
BlobList KeepBlobs(CBlobTracker&, BlobList& blobs, const AxisList&, const AxisList&,
                   const BeamList&) {
  return blobs;
}
bool AcceptBlob(CBlobTracker&, CBlob&) { return false; }
void NoPalmGroups(CBlobTracker&) {}

}  // namespace

FingerEventRecord MakeFingerEventRecord(const CFinger& f) {
  FingerEventRecord r;
  r.id = f.id;
  r.x = f.x;
  r.y = f.y;
  r.width = f.box_right - f.box_left;
  r.height = f.box_bottom - f.box_top;
  r.dx = f.dx;
  r.dy = f.dy;
  r.kind = f.state == 1 ? -3.0f : f.state == 3 ? 2.0f : f.kind_value;
  r.angle = f.angle;
  r.area = f.area;
  r.smoothed_dx = f.smoothed_dx;
  r.smoothed_dy = f.smoothed_dy;
  r.external_value = f.external_value;
  r.class_byte = f.class_byte;
  // 64-bit sums: rects from outside data never overflow here.
  r.rect_center_x = static_cast<float>((int64_t{f.rect_left} + f.rect_right) / 2);
  r.rect_center_y = static_cast<float>((int64_t{f.rect_top} + f.rect_bottom) / 2);
  r.rect_width = static_cast<float>(int64_t{f.rect_right} - f.rect_left);
  r.rect_height = static_cast<float>(int64_t{f.rect_bottom} - f.rect_top);
  return r;
}

CBlobTracker::CBlobTracker()
    : blob_finder_(NoBlobs),
      pre_match_filter_(NoPreMatchFilter),
      two_point_rescue_(NoTwoPointRescue),
      broken_blob_merge_(CopyBlobs),
      two_finger_retrieval_(KeepBlobs),
      blob_filter_(AcceptBlob),
      match_(&CBlobTracker::MatchRecursiveWithGreedy),
      palm_match_(&CBlobTracker::MatchPalm),
      palm_groups_(&CBlobTracker::AppendFingerGroups),
      match_validation_(NoPathCheck),
      finger_distance_(PredictedPositionDistance) {}

CBlobTracker::~CBlobTracker() {
  if (current_fingers_.empty()) return;
  no_light_ = 1;
  finger_history_.push_back(std::move(current_fingers_));
  current_fingers_.clear();
  UpdateFingerIds();
}

// ---- per frame ---------------------------------------------------------------------

void CBlobTracker::ProcessImage(const cvimage::ImageView8& image, int32_t axis_hint,
                                const AxisList& axes_x, const AxisList& axes_y,
                                const BeamList& beams, int32_t& contour_count) {
  ClearFrameBlobs();
  contour_count = 0;
  BlobList blobs = blob_finder_(*this, image, contour_count);
  TrackBlobs(blobs, axis_hint, axes_x, axes_y, beams);
}

void CBlobTracker::RunMatch(float frame_time) {
  if (frame_time != frame_time_) near_limit_valid_ = false;
  frame_time_ = frame_time;
  held_back_[1].swap(held_back_[0]);
  held_back_[0].swap(held_back_now_);
  held_back_now_.clear();
  match_(*this);
  HoldTouchesSharingBlobs();
}

void CBlobTracker::ClearFrameBlobs() {
  previous_blob_count_ = static_cast<int32_t>(current_blobs_.size());
  // The blobs' own lists keep their memory for the next frame's blobs (up to a bound,
  // as the point lists below).
  constexpr size_t kMaxSpareIndexLists = 128;
  for (CBlob& blob : current_blobs_) {
    for (std::vector<int32_t>* list : {&blob.contour_indices, &blob.segment_widths}) {
      if (list->capacity() == 0 || spare_index_lists_.size() >= kMaxSpareIndexLists) continue;
      spare_index_lists_.push_back(std::move(*list));
    }
  }
  current_blobs_.clear();
  // The point lists keep their memory for the next frame's contours (up to a bound, so
  // that a frame full of noise does not keep its memory).
  constexpr size_t kMaxSpareLists = 64;
  for (std::vector<IntPoint>& list : contour_points_) {
    if (spare_contour_points_.size() >= kMaxSpareLists) break;
    spare_contour_points_.push_back(std::move(list));
  }
  contour_points_.clear();
}

std::vector<int32_t> CBlobTracker::TakeBlobIndexList() {
  if (spare_index_lists_.empty()) return {};
  std::vector<int32_t> list = std::move(spare_index_lists_.back());
  spare_index_lists_.pop_back();
  list.clear();
  return list;
}

std::vector<IntPoint> CBlobTracker::TakeContourPointList() {
  if (spare_contour_points_.empty()) return {};
  std::vector<IntPoint> list = std::move(spare_contour_points_.back());
  spare_contour_points_.pop_back();
  list.clear();
  return list;
}

void CBlobTracker::AddBlobs(const BlobList& blobs) {
  current_blobs_.insert(current_blobs_.end(), blobs.begin(), blobs.end());
}

void CBlobTracker::AddBlobs(BlobList&& blobs) {
  current_blobs_.insert(current_blobs_.end(), std::make_move_iterator(blobs.begin()),
                        std::make_move_iterator(blobs.end()));
  blobs.clear();
}

BlobList CBlobTracker::TrackBlobs(BlobList& blobs, int32_t axis_hint, const AxisList& axes_x,
                                  const AxisList& axes_y, const BeamList& beams) {
  pre_match_filter_(*this, blobs, static_cast<int32_t>(blobs.size()), axis_hint, axes_x, axes_y,
                    beams);
  two_point_rescue_(*this, blobs, rescue_gap_limits_[0], rescue_gap_limits_[1]);
  if (palm_rejector_) palm_rejector_(blobs);
  // The default merge and retrieval hand the list back unchanged: no copy is made.
  if (broken_blob_merge_set_) blobs = broken_blob_merge_(*this, blobs, broken_merge_distance_);
  if (!two_finger_retrieval_set_) return blobs;
  return two_finger_retrieval_(*this, blobs, axes_x, axes_y, beams);
}

void CBlobTracker::TrackBlobsInPlace(BlobList& blobs, int32_t axis_hint, const AxisList& axes_x,
                                     const AxisList& axes_y, const BeamList& beams) {
  if (two_finger_retrieval_set_) {
    blobs = TrackBlobs(blobs, axis_hint, axes_x, axes_y, beams);
    return;
  }
  pre_match_filter_(*this, blobs, static_cast<int32_t>(blobs.size()), axis_hint, axes_x, axes_y,
                    beams);
  two_point_rescue_(*this, blobs, rescue_gap_limits_[0], rescue_gap_limits_[1]);
  if (palm_rejector_) palm_rejector_(blobs);
  if (broken_blob_merge_set_) blobs = broken_blob_merge_(*this, blobs, broken_merge_distance_);
}

void CBlobTracker::CommitFrame() {
  // A finger that found no free id is dropped here: its blob comes back as a new
  // finger that asks for an id again (were it kept, its successors would inherit
  // "no id" for as long as the touch lasts).
  // The list itself becomes the history entry, compacted in place.
  size_t kept = 0;
  for (size_t i = 0; i < current_fingers_.size(); ++i) {
    if (current_fingers_[i].id == -1) continue;
    if (kept != i) current_fingers_[kept] = std::move(current_fingers_[i]);
    ++kept;
  }
  current_fingers_.resize(kept);
  // The entry that leaves the full history lends its fingers, with the memory of
  // their lists, to the new current fingers.
  FingerList oldest;
  if (finger_history_.size() >= kHistoryDepth) {
    oldest = std::move(finger_history_.front());
    finger_history_.pop_front();
  }
  finger_history_.push_back(std::move(current_fingers_));
  while (finger_history_.size() > kHistoryDepth) finger_history_.pop_front();
  two_finger_blobs_.clear();
  current_fingers_ = std::move(oldest);
  current_fingers_.resize(current_blobs_.size());
  // Each finger becomes a fresh one holding the blob, as if newly made; assignment
  // keeps each list's memory.
  for (size_t i = 0; i < current_blobs_.size(); ++i) {
    CFinger& finger = current_fingers_[i];
    static_cast<CBlob&>(finger) = current_blobs_[i];
    ResetFingerFields(finger);
  }
}

void CBlobTracker::ResetFingerFields(CFinger& f) {
  // The sizes fail to match when a field is added to the finger: reset it here too.
  static_assert(sizeof(void*) != 8 || (sizeof(CBlob) == 136 && sizeof(CFinger) == 272));
  static const CFinger kFresh;
  f.id = kFresh.id;
  f.age = kFresh.age;
  f.dx = kFresh.dx;
  f.dy = kFresh.dy;
  f.smoothed_dx = kFresh.smoothed_dx;
  f.smoothed_dy = kFresh.smoothed_dy;
  f.predicted_x = kFresh.predicted_x;
  f.predicted_y = kFresh.predicted_y;
  f.pending_dx = kFresh.pending_dx;
  f.pending_dy = kFresh.pending_dy;
  f.area_change = kFresh.area_change;
  f.lost = kFresh.lost;
  f.frames_left = kFresh.frames_left;
  f.distances.clear();
  f.squared_distances.clear();
  f.candidates.clear();
  f.report_state = kFresh.report_state;
  f.wait_count = kFresh.wait_count;
  f.external_value = kFresh.external_value;
}

void CBlobTracker::ApplyMatch(const FingerList& previous, const MatchList& match,
                              int32_t matched_count) {
  KeepMatchedFingers(previous, current_fingers_, match, matched_count);
  RememberRescueBlobs();
}

void CBlobTracker::KeepMatchedFingers(FingerSpan previous, FingerList& current,
                                      const MatchList& match, int32_t taken) {
  const size_t limit = static_cast<size_t>(std::max(max_finger_count_, 0));
  // The kept fingers move to the front of the list, in their order.
  size_t kept = 0;
  for (size_t i = 0; i < current.size(); ++i) {
    CFinger& finger = current[i];
    const int32_t m = i < match.size() ? match[i] : -1;
    const bool matched = m >= 0 && static_cast<size_t>(m) < previous.size();
    if (kept >= limit) {
      if (!matched) HoldBack(finger);
      continue;
    }
    if (!KeepFinger(finger, matched ? &previous[static_cast<size_t>(m)] : nullptr, taken)) {
      continue;
    }
    if (kept != i) current[kept] = std::move(finger);
    ++kept;
  }
  current.resize(kept);
}

bool CBlobTracker::KeepFinger(CFinger& finger, const CFinger* previous, int32_t& taken) {
  if (previous != nullptr) {
    UpdateFingerMotion(finger, *previous, frame_time_);
    return true;
  }
  if (taken >= max_finger_count_) {
    HoldBack(finger);
    return false;
  }
  ++taken;
  finger.wait_count = FramesHeldBack(finger);
  finger.id = kNewFingerId;
  finger.age = 0;
  finger.dx = finger.dy = 0;
  finger.area_change = 0;
  finger.smoothed_dx = finger.smoothed_dy = 0;
  finger.pending_dx = finger.pending_dy = 0;
  finger.velocity_x = finger.velocity_y = 0;
  finger.predicted_x = finger.x;
  finger.predicted_y = finger.y;
  return true;
}

void CBlobTracker::HoldBack(const CFinger& finger) {
  constexpr int32_t kMostWaited = 255;
  const int32_t waited = std::max(finger.wait_count, FramesHeldBack(finger)) + 1;
  held_back_now_.push_back({finger.x, finger.y, std::min(waited, kMostWaited)});
}

int32_t CBlobTracker::FramesHeldBack(const CFinger& finger) const {
  const float reach =
      std::max(finger.box_right - finger.box_left, finger.box_bottom - finger.box_top);
  int32_t waited = 0;
  float nearest = reach * reach;
  for (const std::vector<HeldBackFinger>& frame : held_back_) {
    for (const HeldBackFinger& h : frame) {
      const float dx = h.x - finger.x;
      const float dy = h.y - finger.y;
      if (dx * dx + dy * dy <= nearest) {
        nearest = dx * dx + dy * dy;
        waited = h.waited;
      }
    }
  }
  return waited;
}

void CBlobTracker::RememberRescueBlobs() {
  if (two_point_rescue_enabled_) {
    two_finger_blobs_.assign(current_fingers_.begin(), current_fingers_.end());
    if (current_fingers_.size() < 2) rescue_pair_.clear();
  }
}

// ---- touches sharing a blob ----------------------------------------------------------

namespace {

// Whether (x, y) lies in the blob's box grown by `margin_x`, `margin_y`.
bool InBox(const CBlob& b, float x, float y, float margin_x, float margin_y) {
  return x >= b.box_left - margin_x && x <= b.box_right + margin_x && y >= b.box_top - margin_y &&
         y <= b.box_bottom + margin_y;
}

float HalfWidth(const CBlob& b) { return (b.box_right - b.box_left) * 0.5f; }
float HalfHeight(const CBlob& b) { return (b.box_bottom - b.box_top) * 0.5f; }

// Places `finger` (its blob fields those of the shared blob) at (x, y) with the extent
// of its own last blob `own`.
void PlaceInSharedBlob(CFinger& finger, const CFinger& own, float x, float y) {
  const float hx = HalfWidth(own);
  const float hy = HalfHeight(own);
  finger.x = x;
  finger.y = y;
  finger.box_left = x - hx;
  finger.box_right = x + hx;
  finger.box_top = y - hy;
  finger.box_bottom = y + hy;
  const auto shift_x = static_cast<int32_t>(std::lround(x - own.x));
  const auto shift_y = static_cast<int32_t>(std::lround(y - own.y));
  finger.rect_left = own.rect_left + shift_x;
  finger.rect_right = own.rect_right + shift_x;
  finger.rect_top = own.rect_top + shift_y;
  finger.rect_bottom = own.rect_bottom + shift_y;
  finger.area = own.area;
}

// Where on one axis two touches in one blob stand: the blob's extent [lo, hi] is
// the union of their shadows, so the one expected lower keeps its shadow's low edge
// at lo and the other its high edge at hi. A blob narrower than a touch's own extent
// puts that touch at its middle.
void SplitExtent(float lo, float hi, float expected_a, float half_a, float expected_b,
                 float half_b, float& a, float& b) {
  const bool a_low = expected_a <= expected_b;
  a = a_low ? lo + half_a : hi - half_a;
  b = a_low ? hi - half_b : lo + half_b;
  const float mid = (lo + hi) * 0.5f;
  if (hi - lo < 2 * half_a) a = mid;
  if (hi - lo < 2 * half_b) b = mid;
}

}  // namespace

// Two touches whose shadows run together (fingers crossing or passing close) make one
// blob, which the match gives to one of them. The other would end and come back as a
// new touch once the blob splits, and the one that kept the blob would be pulled to
// its middle, lose its motion and take whichever half lies nearer. Instead, a touch
// that found no blob, where the blob of a touch that grew beyond that touch's own
// extent (or that already held two) covers the place it was expected at or the place
// it was last seen (a still finger whose blob jumped between frames is expected off
// its place), goes on in that blob. On each axis the blob's extent is the union of the two shadows, so each
// touch keeps its own extent at its side of the blob, the sides taken from where each
// was expected. Both keep their motion through the shared frames, and each is handed
// the blob on its own path when the blob splits.
void CBlobTracker::HoldTouchesSharingBlobs() {
  if (finger_history_.empty()) return;
  const FingerList& previous = finger_history_.back();
  std::array<uint8_t, kIdCount> continued{};
  for (const CFinger& f : current_fingers_) {
    if (f.id >= 0 && f.id < kIdCount) continued[static_cast<size_t>(f.id)] = 1;
  }
  // A tracked touch that found no blob of its own and may still be held.
  const auto may_hold = [&](const CFinger& p) {
    if (p.id < 0 || p.id >= kIdCount || p.lost) return false;
    if (continued[static_cast<size_t>(p.id)] != 0 || p.report_state < 1 || p.report_state > 3) {
      return false;
    }
    return shared_frames_[static_cast<size_t>(p.id)] < kMaxSharedFrames;
  };
  if (std::none_of(previous.begin(), previous.end(), may_hold)) {
    // Most frames: nobody is held, so no touch shares its blob any more.
    if (any_shared_frames_) shared_frames_.fill(0);
    any_shared_frames_ = false;
    return;
  }
  std::array<int32_t, kIdCount> previous_of;
  previous_of.fill(-1);
  for (size_t j = 0; j < previous.size(); ++j) {
    const int32_t id = previous[j].id;
    if (id >= 0 && id < kIdCount) previous_of[static_cast<size_t>(id)] = static_cast<int32_t>(j);
  }
  std::array<uint8_t, kIdCount> shared{};
  const size_t carriers = current_fingers_.size();
  const size_t limit = static_cast<size_t>(std::max(max_finger_count_, 0));
  // At the count limit a held touch takes the place of a finger found this frame: the
  // new one is not reported yet and is found again once there is room, while a tracked
  // touch left out ends and its finger comes back as another touch. (Palm groups name
  // their members by place in the list, so there nothing is given up.)
  const bool may_replace_new = config_.algorithm != kTrackerPalm;
  size_t replaceable = 0;
  if (may_replace_new) {
    for (size_t i = 0; i < carriers; ++i) replaceable += current_fingers_[i].id == kNewFingerId;
  }
  size_t replaced = 0;
  for (const CFinger& p : previous) {
    if (!may_hold(p)) continue;
    if (current_fingers_.size() - replaced >= limit && replaced == replaceable) break;
    // The carrier: a touch that went on in a blob covering p's expected place.
    size_t k = carriers;
    for (size_t i = 0; i < carriers && k == carriers; ++i) {
      const CFinger& c = current_fingers_[i];
      if (c.id < 0 || c.id >= kIdCount || c.age == 0 || shared[static_cast<size_t>(c.id)] != 0) {
        continue;
      }
      const int32_t qi = previous_of[static_cast<size_t>(c.id)];
      if (qi < 0) continue;
      const CFinger& q = previous[static_cast<size_t>(qi)];
      const float tolerance = 1.0f;  // image pixels
      const bool grew = c.box_right - c.box_left > 2 * HalfWidth(q) + tolerance ||
                        c.box_bottom - c.box_top > 2 * HalfHeight(q) + tolerance;
      const bool sharing = shared_frames_[static_cast<size_t>(c.id)] != 0 &&
                           shared_frames_[static_cast<size_t>(p.id)] != 0;
      if (!grew && !sharing) continue;
      if (InBox(c, p.predicted_x, p.predicted_y, HalfWidth(p), HalfHeight(p)) ||
          InBox(c, p.x, p.y, HalfWidth(p), HalfHeight(p))) {
        k = i;
      }
    }
    if (k == carriers) continue;
    if (current_fingers_.size() - replaced >= limit) ++replaced;
    const CFinger& c = current_fingers_[k];
    const CFinger& q = previous[static_cast<size_t>(previous_of[static_cast<size_t>(c.id)])];
    CFinger held = c;
    float px = 0, py = 0, qx = 0, qy = 0;
    SplitExtent(c.box_left, c.box_right, p.predicted_x, HalfWidth(p), q.predicted_x, HalfWidth(q),
                px, qx);
    SplitExtent(c.box_top, c.box_bottom, p.predicted_y, HalfHeight(p), q.predicted_y,
                HalfHeight(q), py, qy);
    PlaceInSharedBlob(held, p, px, py);
    UpdateFingerMotion(held, p, frame_time_);
    CFinger& carrier = current_fingers_[k];
    PlaceInSharedBlob(carrier, q, qx, qy);
    UpdateFingerMotion(carrier, q, frame_time_);
    shared[static_cast<size_t>(p.id)] = 1;
    shared[static_cast<size_t>(carrier.id)] = 1;
    if (config_.algorithm == kTrackerPalm && !group_history_.empty()) {
      // The held touch joins its carrier's palm group, where the next frame's palm
      // match looks for the previous fingers.
      for (PalmGroup& g : group_history_.back()) {
        const auto& m = g.members;
        if (std::find(m.begin(), m.end(), static_cast<uint32_t>(k)) != m.end()) {
          g.members.push_back(static_cast<uint32_t>(current_fingers_.size()));
          break;
        }
      }
    }
    current_fingers_.push_back(std::move(held));
  }
  uint8_t any = 0;
  for (size_t id = 0; id < shared.size(); ++id) {
    shared_frames_[id] =
        shared[id] == 0 ? 0 : static_cast<uint8_t>(std::min(shared_frames_[id] + 1, 255));
    any |= shared[id];
  }
  any_shared_frames_ = any != 0;
  const bool held_any = current_fingers_.size() > carriers;
  // The new fingers given up are the last ones found (from the back of the carriers).
  for (size_t i = carriers; replaced > 0 && i-- > 0;) {
    if (current_fingers_[i].id != kNewFingerId) continue;
    HoldBack(current_fingers_[i]);
    current_fingers_.erase(current_fingers_.begin() + static_cast<std::ptrdiff_t>(i));
    --replaced;
  }
  if (held_any) RememberRescueBlobs();
}

void CBlobTracker::Notify(void (ITouchListener::*call)(FingerEventRecord), const CFinger& finger) {
  const FingerEventRecord record = MakeFingerEventRecord(finger);
  for (ITouchListener* listener : listeners) {
    if (listener != nullptr) (listener->*call)(record);
  }
}

// The down-report wait of `finger`; a retrieved finger takes the first-finger id when
// none is set.
int32_t CBlobTracker::DownWait(CFinger& finger, int32_t w1, int32_t w2) {
  if (!finger.retrieved) return w1;
  if (first_finger_id_ == -1) {
    first_finger_id_ = finger.id;
    return w1;
  }
  return w2;
}

void CBlobTracker::UpdateFingerIds() {
  FingerList* previous = finger_history_.empty() ? nullptr : &finger_history_.back();
  bool seen[kIdCount] = {};

  int32_t w1 = config_.partial_down_wait_count;
  int32_t w2 = std::max(config_.partial_down_wait_count, config_.partial_down_for_non_first_retrieved);
  if (immediate_down_ && !current_fingers_.empty()) w1 = w2 = 0;

  // New fingers that wait for their down report in this frame, each of which may keep a
  // touch ending at the count limit for the frame (below).
  size_t waiting = 0;
  for (CFinger& f : current_fingers_) {
    if (f.id == kNewFingerId) {
      int32_t id = id_bitmap_.AcquireLowest();
      if (id >= kIdCount) {
        id_bitmap_.Release(id);
        id = -1;
      }
      f.id = id;
      if (id == -1) continue;
      if (f.wait_count >= DownWait(f, w1, w2)) {
        Notify(&ITouchListener::OnFingerDown, f);
        f.report_state = 2;
      } else {
        f.report_state = 1;
        ++f.wait_count;
        ++waiting;
      }
      continue;
    }
    if (f.id < 0 || f.id >= kIdCount) continue;
    f.dx = f.pending_dx;
    f.dy = f.pending_dy;
    if (f.report_state == 1) {
      if (f.wait_count >= DownWait(f, w1, w2)) {
        Notify(&ITouchListener::OnFingerDown, f);
        f.report_state = 2;
      }
      ++f.wait_count;
    } else if (f.report_state == 2 || f.report_state == 3) {
      Notify(&ITouchListener::OnFingerUpdate, f);
      f.report_state = 3;
    }
    f.pending_dx = f.pending_dy = 0;
    seen[f.id] = true;
  }

  if (previous != nullptr) {
    if (no_light_) {
      for (CFinger& p : *previous) {
        p.lost = 1;
        p.frames_left = 0;
      }
    }
    // At the count limit a touch that ends while a new finger waits for its down report
    // in its place stays for this frame, lost, and ends as that finger comes down: the
    // frame keeps its count of touches.
    const bool full = max_finger_count_ > 0 &&
                      previous->size() >= static_cast<size_t>(max_finger_count_);
    for (CFinger& p : *previous) {
      if (p.id < 0 || p.id >= kIdCount || seen[p.id]) continue;
      bool end = up_wait_frame_count_ == 0;
      if (end && full && waiting > 0 && !p.lost && p.report_state != 1) {
        --waiting;
        end = false;
      }
      if (!end && p.lost) {
        --p.frames_left;
        end = p.frames_left <= 0;
      }
      if (end) {
        if (p.report_state != 1) Notify(&ITouchListener::OnFingerUp, p);
        if (p.id == first_finger_id_) first_finger_id_ = -1;
        id_bitmap_.Release(p.id);
        p.report_state = 4;
        continue;
      }
      if (!p.lost) {
        p.lost = 1;
        p.frames_left = up_wait_frame_count_;
      }
      p.dx = p.pending_dx;
      p.dy = p.pending_dy;
      if (p.report_state != 1) Notify(&ITouchListener::OnFingerUpdate, p);
      p.pending_dx = p.pending_dy = 0;
      current_fingers_.push_back(p);
      p.report_state = 4;
    }
  }
  previous_blob_count_ = static_cast<int32_t>(current_blobs_.size());
}

void CBlobTracker::SetFingers(const FingerList& fingers) {
  current_fingers_ = fingers;
  current_blobs_.clear();
  current_blobs_.reserve(fingers.size());
  for (const CFinger& f : fingers) current_blobs_.push_back(static_cast<const CBlob&>(f));
  if (config_.algorithm == kTrackerPalm) palm_groups_(*this);
}

void CBlobTracker::PlaceFingerAt(size_t index, float x, float y) {
  if (index >= current_fingers_.size()) return;
  CFinger& f = current_fingers_[index];
  f.pending_dx += x - f.x;
  f.pending_dy += y - f.y;
  f.x = f.predicted_x = x;
  f.y = f.predicted_y = y;
  f.velocity_x = f.velocity_y = 0;
  f.smoothed_dx = f.smoothed_dy = 0;
}

int32_t CBlobTracker::CheckBlob(const CBlob& blob) {
  CBlob copy = blob;
  return blob_filter_(*this, copy) ? 1 : 0;
}

// ---- configuration -----------------------------------------------------------------

void CBlobTracker::ApplyConfig(const TrackerConfig& config) {
  config_ = config;
  switch (config.algorithm) {
    case kTrackerGreedy:
      match_ = &CBlobTracker::MatchGreedy;
      break;
    case kTrackerRecursive:
      match_ = &CBlobTracker::MatchRecursive;
      break;
    case kTrackerRecursiveWithGreedy:
      match_ = &CBlobTracker::MatchRecursiveWithGreedy;
      break;
    case kTrackerKm:
      match_ = &CBlobTracker::MatchKm;
      break;
    case kTrackerPalm:
      if (palm_match_) match_ = palm_match_;
      break;
    case kTrackerSimple:
      match_ = &CBlobTracker::MatchSimple;
      break;
    default:
      break;
  }
  match_validation_ = config.intersect_check ? MatchValidation(MotionPathsCross)
                                             : MatchValidation(NoPathCheck);
}

void CBlobTracker::SetDistanceLimits(float speed_limit, float acceleration_limit,
                                     uint8_t use_acceleration, float near_distance,
                                     float jitter_distance) {
  float limit;
  if (use_acceleration) {
    finger_distance_ = AccelerationDistance;
    limit = acceleration_limit;
  } else {
    finger_distance_ = PredictedPositionDistance;
    limit = speed_limit;
  }
  max_match_distance_ = limit > 0 ? limit : FLT_MAX;
  squared_near_distance_ = near_distance * near_distance;
  jitter_distance_ = jitter_distance;
  near_limit_valid_ = false;
}

void CBlobTracker::SetCountLimit(int32_t count) {
  max_finger_count_ = count == 0 ? 64 : std::max(count, 0);
}

// ---- hooks -------------------------------------------------------------------------

void CBlobTracker::SetBlobFinder(BlobFinder hook) { blob_finder_ = hook ? std::move(hook) : NoBlobs; }
void CBlobTracker::SetPreMatchFilter(PreMatchFilter hook) {
  pre_match_filter_ = hook ? std::move(hook) : NoPreMatchFilter;
}
void CBlobTracker::SetTwoPointRescue(TwoPointRescue hook, bool enabled, int32_t gap_limit_1,
                                     int32_t gap_limit_2) {
  two_point_rescue_ = hook ? std::move(hook) : NoTwoPointRescue;
  two_point_rescue_enabled_ = enabled;
  rescue_gap_limits_[0] = gap_limit_1;
  rescue_gap_limits_[1] = gap_limit_2;
}
void CBlobTracker::SetPalmRejector(PalmRejector hook) { palm_rejector_ = std::move(hook); }
void CBlobTracker::SetBrokenBlobMerge(BrokenBlobMerge hook, float distance) {
  broken_blob_merge_set_ = static_cast<bool>(hook);
  broken_blob_merge_ = hook ? std::move(hook) : CopyBlobs;
  broken_merge_distance_ = distance;
}
void CBlobTracker::SetTwoFingerRetrieval(TwoFingerRetrieval hook) {
  two_finger_retrieval_set_ = static_cast<bool>(hook);
  two_finger_retrieval_ = hook ? std::move(hook) : KeepBlobs;
}
void CBlobTracker::SetBlobFilter(BlobFilter hook) { blob_filter_ = hook ? std::move(hook) : AcceptBlob; }
void CBlobTracker::SetPalmMatcher(MatchHook hook, PalmGroupsHook groups) {
  palm_match_ = std::move(hook);
  palm_groups_ = groups ? std::move(groups) : NoPalmGroups;
}
void CBlobTracker::SetMatchValidation(MatchValidation hook) {
  match_validation_ = hook ? std::move(hook) : NoPathCheck;
}
void CBlobTracker::SetFingerDistance(FingerDistance hook) {
  finger_distance_ = hook ? std::move(hook) : PredictedPositionDistance;
  near_limit_valid_ = false;
}
void CBlobTracker::SetMatchHook(MatchHook hook) {
  if (hook) match_ = std::move(hook);
}

}  // namespace touchlib
