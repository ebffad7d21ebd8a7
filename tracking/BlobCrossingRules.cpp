// The blob confirmation's rules for where the shadows of touches cross and for crowds
// of fingers. JudgeCountedBlobs (BlobStages.cpp) runs them after ConfirmBlobsByBeams,
// on what that walk gathered: new blobs that lie only where tracked touches' shadows
// cross, the two readings of four blobs at a crossing, fingers put down where tracked
// touches' shadows cross, crowds of fingers put down together, touches that went on
// with a crossing in a crowd, fingers refused as crossings that the shadows show, and
// specks beside touches. The touches whose shadows on one axis are one have their own
// file (BlobSharedShadows.cpp).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracking/BlobStages.h"
#include "tracking/BlobStagesInternal.h"
#include "tracking/BlobTracker.h"
#include "tracking/CrowdReading.h"

namespace touchlib {

void BlobStages::ReadLandingCrowd(const AxisList& axes_x, const AxisList& axes_y,
                                  BlobList& blobs) {
  const size_t n = blobs.size();
  const int64_t limit = tracker_.count_limit();
  if (!reach_pool_.empty() || limit <= 0 || n < 2) return;
  int64_t open = 0;
  for (size_t i = 0; i < n; ++i) open += blobs[i].state != 2 ? 1 : 0;
  std::vector<std::array<float, 2>>& places = crowd_places_;
  std::vector<uint8_t>& refused = crowd_refused_;
  places.resize(n);
  refused.resize(n);
  for (size_t i = 0; i < n; ++i) {
    places[i] = {blobs[i].centroid_x, blobs[i].centroid_y};
    refused[i] = blobs[i].state == 2 ? 1 : 0;
  }
  FillPlaceReading(axes_x, axes_y, places, &refused);
  CrowdReading& reading = crowd_reading_;
  std::vector<float>& sizes = crowd_sizes_;
  sizes.resize(n);
  for (size_t i = 0; i < n; ++i) sizes[i] = blobs[i].area;
  std::vector<uint8_t>& keep = crowd_keep_;
  // The reading is taken where it shows crossings for certain (shadows reaching past
  // the runs): a crowd of fingers all of them real has no crossing to show, and its
  // fingers hidden between neighbours on every axis are fingers all the same. Over
  // the frame's limit it keeps no more than the frame reports, the blobs with a run
  // of their own among them.
  if (reading.Choose(sizes, keep, static_cast<size_t>(limit)) == 0) return;
  if (open <= limit) {
    // Below it, the runs' choice stands but for the blobs the other chosen ones
    // explain: read again among the blobs kept so far, a chosen blob it drops is a
    // crossing.
    for (size_t i = 0; i < n; ++i) refused[i] = blobs[i].state == 1 || blobs[i].state == 3 ? 0 : 1;
    FillPlaceReading(axes_x, axes_y, places, &refused);
    reading.Choose(sizes, keep);
    for (size_t i = 0; i < n; ++i) {
      if (refused[i] != 0 || keep[i] != 0 || blobs[i].state != 3) continue;
      blobs[i].state = 2;
      refused_[i] = 1;
    }
    return;
  }
  int64_t kept = 0;
  for (size_t i = 0; i < n; ++i) kept += keep[i] != 0 || blobs[i].state == 1 ? 1 : 0;
  if (kept > limit) return;
  for (size_t i = 0; i < n; ++i) {
    CBlob& b = blobs[i];
    if (b.state == 2) continue;
    if (keep[i] != 0 || b.state == 1) {
      if (b.state != 1) b.state = 3;
    } else {
      b.state = 2;
      refused_[i] = 1;
    }
  }
}

void BlobStages::FillPlaceReading(const AxisList& axes_x, const AxisList& axes_y,
                                  const std::vector<std::array<float, 2>>& places,
                                  const std::vector<uint8_t>* left_out) {
  const size_t n = places.size();
  CrowdReading& reading = crowd_reading_;
  reading.Begin(n);
  std::vector<float>& centres = crowd_centres_;
  std::vector<uint8_t>& has_centre = crowd_has_centre_;
  centres.assign(n, 0);
  CBlob at;
  for (int32_t axis = 0; axis < 2; ++axis) {
    for (const ImageAxisData& record : axis == 0 ? axes_x : axes_y) {
      const std::vector<LineSpan>* table = AxisTable(record);
      if (table == nullptr) continue;
      has_centre.assign(n, 0);
      for (size_t i = 0; i < n; ++i) {
        int16_t span[2] = {0, 0};
        if (left_out != nullptr && (*left_out)[i] != 0) continue;
        at.centroid_x = places[i][0];
        at.centroid_y = places[i][1];
        if (!GetBlobAxisSpanByCenter(axis, at, *table, span)) continue;
        centres[i] = (static_cast<float>(span[0]) + static_cast<float>(span[1])) / 2;
        has_centre[i] = 1;
      }
      reading.AddAxis(record.runs, centres, has_centre, static_cast<float>(min_width_));
    }
  }
}

int32_t BlobStages::OffFingerEvidence(const AxisList& axes_x, const AxisList& axes_y,
                                      const BlobList& blobs, const ReturnCandidate* moves,
                                      size_t count, int32_t past_weight) {
  std::vector<std::array<float, 2>>& places = return_places_;
  places.clear();
  for (size_t o = 0; o < return_touch_places_.size(); ++o) {
    bool moving = false;
    for (size_t c = 0; c < count; ++c) moving = moving || moves[c].touch == o;
    if (!moving) places.push_back(return_touch_places_[o]);
  }
  const size_t first = places.size();
  for (size_t c = 0; c < count; ++c) {
    places.push_back({blobs[moves[c].own].centroid_x, blobs[moves[c].own].centroid_y});
    places.push_back({blobs[moves[c].finger].centroid_x, blobs[moves[c].finger].centroid_y});
  }
  FillPlaceReading(axes_x, axes_y, places);
  CrowdReading& reading = crowd_reading_;
  int32_t own_bare = 0;
  int32_t finger_bare = 0;
  for (size_t c = 0; c < count; ++c) reading.Leave(first + 2 * c + 1);
  for (size_t c = 0; c < count; ++c) own_bare += reading.Alone(first + 2 * c);
  for (size_t c = 0; c < count; ++c) {
    reading.Rejoin(first + 2 * c + 1);
    reading.Leave(first + 2 * c);
  }
  for (size_t c = 0; c < count; ++c) finger_bare += reading.Alone(first + 2 * c + 1);
  int32_t past = 0;
  for (size_t c = 0; c < count; ++c) {
    past += reading.Beyond(first + 2 * c) - reading.Beyond(first + 2 * c + 1);
  }
  return finger_bare - own_bare + past_weight * past;
}

void BlobStages::ReturnTouchesToFingers(const AxisList& axes_x, const AxisList& axes_y,
                                        BlobList& blobs) {
  const size_t n = blobs.size();
  const size_t m = reach_pool_.size();
  const float reach = static_cast<float>(min_width_);
  const float reach2 = reach * reach;
  // Nothing to do unless a blob of a finger's size lies where no touch is expected.
  bool lone = false;
  for (size_t i = 0; i < n && !lone && m >= 2 && reach > 0; ++i) {
    lone = expected_[i] == 0 && FingerSized(blobs[i]);
  }
  std::array<uint8_t, 128>& seen = off_finger_seen_;
  bool counting = false;
  if (lone) {
    const FingerList& fingers = tracker_.current_fingers();
    auto id_of = [&](size_t k) {
      return static_cast<size_t>(fingers[static_cast<size_t>(reach_pool_[k].index)].id);
    };
    // The tracked touches account for the frame's fingers where the blobs kept as
    // fingers are no more than kSpareFingers beyond them (above).
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) kept += blobs[i].state == 1 || blobs[i].state == 3 ? 1 : 0;
    const bool near_full = kept <= m + static_cast<size_t>(kSpareFingers);
    // With room in the tracker, a finger's blob kept where no touch is expected comes
    // down as a new touch this frame: the touch goes back to it at once.
    const bool room = static_cast<int64_t>(m) < tracker_.count_limit();
    const float search = near_full ? kNearFullSearchReach : kFingerSearchReach;
    const float search2 = search * search * reach2;
    const auto margin = static_cast<int32_t>(std::lround(kBareMargin * reach));
    const auto pair_margin = static_cast<int32_t>(std::lround(kPairBareMargin * reach));
    const auto past_weight =
        near_full ? static_cast<int32_t>(std::lround(kPastRunsWeight * reach)) : 0;
    std::vector<ReturnCandidate>& moves = return_moves_;
    moves.clear();
    for (size_t k = 0; k < m; ++k) {
      const ReachTouch& t = reach_pool_[k];
      const int32_t id = fingers[static_cast<size_t>(t.index)].id;
      if (id < 0 || id > 127) continue;
      // The touch's blob: the nearest kept within its reach, with no run of its own
      // and no other touch within reach.
      const int32_t own = NearestKeptBlob(blobs, t.x, t.y);
      if (own < 0 || own_runs_[static_cast<size_t>(own)] != 0) continue;
      const CBlob& b = blobs[static_cast<size_t>(own)];
      bool shared = false;
      for (size_t o = 0; o < m && !shared; ++o) {
        const float dx = reach_pool_[o].x - b.x;
        const float dy = reach_pool_[o].y - b.y;
        shared = o != k && dx * dx + dy * dy <= reach2;
      }
      if (shared) continue;
      // The nearest blob of a finger's size beside it where no touch is expected that no
      // run chose or a ghost rule refused (or any, where the touches are near full).
      const auto may_be_finger = [&](size_t i) {
        const bool kept_finger = blobs[i].state == 1 || blobs[i].state == 3;
        const float dx = b.x - blobs[i].x;
        const float dy = b.y - blobs[i].y;
        return expected_[i] == 0 && (!kept_finger || near_full) && FingerSized(blobs[i]) &&
               dx * dx + dy * dy <= search2;
      };
      int32_t finger = -1;
      float finger_d2 = search2;
      for (size_t i = 0; i < n; ++i) {
        if (!may_be_finger(i)) continue;
        const float dx = b.x - blobs[i].x;
        const float dy = b.y - blobs[i].y;
        if (dx * dx + dy * dy <= finger_d2) {
          finger_d2 = dx * dx + dy * dy;
          finger = static_cast<int32_t>(i);
        }
      }
      // While the evidence is counted, the finger it held for in the frame before stays
      // the touch's finger where such a blob lies within a reach of it: two blobs about
      // as near would otherwise take turns and break the count.
      if (finger >= 0 && off_finger_frames_[static_cast<size_t>(id)] > 0) {
        const std::array<float, 2>& last = off_finger_places_[static_cast<size_t>(id)];
        float last_d2 = reach2;
        for (size_t i = 0; i < n; ++i) {
          const float lx = last[0] - blobs[i].x;
          const float ly = last[1] - blobs[i].y;
          if (may_be_finger(i) && lx * lx + ly * ly <= last_d2) {
            last_d2 = lx * lx + ly * ly;
            finger = static_cast<int32_t>(i);
          }
        }
      }
      if (finger >= 0) {
        const CBlob& f = blobs[static_cast<size_t>(finger)];
        const bool at_once = room && (f.state == 1 || f.state == 3);
        moves.push_back({k, static_cast<size_t>(own), static_cast<size_t>(finger), 0, at_once});
      }
    }
    if (!moves.empty()) {
      return_touch_places_.clear();
      for (const ReachTouch& t : reach_pool_) return_touch_places_.push_back({t.x, t.y});
    }
    std::vector<ReturnAction>& actions = return_actions_;
    actions.clear();
    std::vector<uint8_t>& evident = return_evident_;
    evident.assign(moves.size(), 0);
    for (size_t a = 0; a < moves.size(); ++a) {
      moves[a].evidence = OffFingerEvidence(axes_x, axes_y, blobs, &moves[a], 1, past_weight);
      if (moves[a].evidence >= margin) {
        evident[a] = 1;
        actions.push_back({moves[a].evidence, a, a});
      }
    }
    // Two touches that each went on with the crossing of its finger's row (or column)
    // and the other's column (or row) explain each other's crossings: moved together,
    // each finger is taken where the other's crossing was. They are read as a pair
    // where that explains more than either alone.
    for (size_t a = 0; a < moves.size(); ++a) {
      for (size_t c = a + 1; c < moves.size(); ++c) {
        const CBlob& own_a = blobs[moves[a].own];
        const CBlob& own_c = blobs[moves[c].own];
        const CBlob& finger_a = blobs[moves[a].finger];
        const CBlob& finger_c = blobs[moves[c].finger];
        const bool columns =
            std::fabs(finger_a.x - own_c.x) <= reach && std::fabs(finger_c.x - own_a.x) <= reach;
        const bool rows =
            std::fabs(finger_a.y - own_c.y) <= reach && std::fabs(finger_c.y - own_a.y) <= reach;
        if (!columns && !rows) continue;
        const ReturnCandidate pair[2] = {moves[a], moves[c]};
        const int32_t evidence = OffFingerEvidence(axes_x, axes_y, blobs, pair, 2, past_weight);
        const int32_t alone = std::max(moves[a].evidence, moves[c].evidence);
        if (evidence < pair_margin || evidence - alone < pair_margin) continue;
        evident[a] = 1;
        evident[c] = 1;
        actions.push_back({evidence, a, c});
      }
    }
    // With room in the tracker, a move to a finger that is not kept is taken at once as
    // well where its evidence reaches kAtOnceBareMargin and it leaves a new blob kept by
    // a rule lying only where tracked touches' shadows cross, a blob no evident move
    // takes a touch to: that blob is the crossing of the finger's shadows with another
    // touch's, and would come down as a new touch in this frame.
    const auto at_once_margin = static_cast<int32_t>(std::lround(kAtOnceBareMargin * reach));
    // At the frame's limit, a touch tracked for kSettledReturnFrames whose evidence
    // reaches kSettledBareMargin moves in the first frame too: its finger has no room
    // to come down, and the crossing it holds may fade before the count is done.
    const auto settled_margin = static_cast<int32_t>(std::lround(kSettledBareMargin * reach));
    for (ReturnCandidate& move : moves) {
      const CFinger& f = fingers[static_cast<size_t>(reach_pool_[move.touch].index)];
      if (!room && move.evidence >= settled_margin && f.age >= kSettledReturnFrames) {
        move.at_once = true;
      }
    }
    for (size_t a = 0; a < moves.size(); ++a) {
      if (!room || moves[a].at_once || moves[a].evidence < at_once_margin) continue;
      const int32_t refused = NewBlobRefusedByMove(blobs, moves[a].own, moves[a].finger);
      bool targeted = refused < 0;
      for (size_t c = 0; c < moves.size(); ++c) {
        targeted = targeted || (evident[c] != 0 && moves[c].finger == static_cast<size_t>(refused));
      }
      moves[a].at_once = !targeted;
    }
    // The same finger as in the frame before (within a reach of it) adds a frame.
    for (size_t a = 0; a < moves.size(); ++a) {
      if (evident[a] == 0) continue;
      const size_t id = id_of(moves[a].touch);
      const CBlob& f = blobs[moves[a].finger];
      const float lx = off_finger_places_[id][0] - f.x;
      const float ly = off_finger_places_[id][1] - f.y;
      const bool same = off_finger_frames_[id] > 0 && lx * lx + ly * ly <= reach2;
      off_finger_frames_[id] =
          static_cast<uint8_t>(same ? std::min(255, off_finger_frames_[id] + 1) : 1);
      off_finger_places_[id] = {f.x, f.y};
      seen[id] = 1;
      counting = true;
    }
    // The strongest evidence first; a touch moved changes what the others' evidence
    // was read from, so each later one is read again with it at its finger.
    std::sort(actions.begin(), actions.end(),
              [](const ReturnAction& a, const ReturnAction& c) { return a.evidence > c.evidence; });
    bool moved = false;
    std::vector<uint8_t>& taken = return_taken_;
    if (!actions.empty()) taken.assign(n, 0);
    for (const ReturnAction& action : actions) {
      const size_t count = action.first == action.second ? 1 : 2;
      const ReturnCandidate pair[2] = {moves[action.first], moves[action.second]};
      bool ready = true;
      for (size_t c = 0; c < count; ++c) {
        ready = ready &&
                (pair[c].at_once || off_finger_frames_[id_of(pair[c].touch)] >= kOffFingerFrames) &&
                taken[pair[c].own] == 0 && taken[pair[c].finger] == 0;
      }
      if (!ready) continue;
      const int32_t needed = count == 1 ? margin : pair_margin;
      if (moved && OffFingerEvidence(axes_x, axes_y, blobs, pair, count, past_weight) < needed) {
        continue;
      }
      for (size_t c = 0; c < count; ++c) {
        blobs[pair[c].own].state = 2;
        refused_[pair[c].own] = 1;
        if (blobs[pair[c].finger].state != 1) blobs[pair[c].finger].state = 3;
        refused_[pair[c].finger] = 0;
        return_touch_places_[pair[c].touch] = {blobs[pair[c].finger].centroid_x,
                                               blobs[pair[c].finger].centroid_y};
        tracker_.PlaceFingerAt(static_cast<size_t>(reach_pool_[pair[c].touch].index),
                               blobs[pair[c].finger].x, blobs[pair[c].finger].y);
        off_finger_frames_[id_of(pair[c].touch)] = 0;
        taken[pair[c].own] = 1;
        taken[pair[c].finger] = 1;
        expected_[pair[c].own] = 0;
        expected_[pair[c].finger] = 1;
      }
      moved = true;
    }
    // The new blobs were judged with the touches moved still on the crossings they
    // left, their fingers' shadows explained by no touch: with room in the tracker, one
    // that lies only where tracked touches' shadows cross, the moved ones at their
    // fingers, is refused before it comes down as a new touch.
    if (moved && room) RefuseNewBlobsWhereTouchesCross(blobs, finger_at_crossing_.size() == n);
  }
  // A touch whose evidence broke off starts over.
  if (counting || off_finger_counting_) {
    for (size_t id = 0; id < seen.size(); ++id) {
      if (seen[id] == 0) off_finger_frames_[id] = 0;
      seen[id] = 0;
    }
  }
  off_finger_counting_ = counting;
}

int32_t BlobStages::NearestKeptBlob(const BlobList& blobs, float x, float y) const {
  const float reach = static_cast<float>(min_width_);
  float nearest = reach * reach;
  int32_t found = -1;
  for (size_t i = 0; i < blobs.size(); ++i) {
    if (blobs[i].state != 1 && blobs[i].state != 3) continue;
    const float dx = x - blobs[i].x;
    const float dy = y - blobs[i].y;
    if (dx * dx + dy * dy <= nearest) {
      nearest = dx * dx + dy * dy;
      found = static_cast<int32_t>(i);
    }
  }
  return found;
}

void BlobStages::AdmitFingersTheShadowsShow(const AxisList& axes_x, const AxisList& axes_y,
                                            BlobList& blobs) {
  const size_t n = blobs.size();
  const size_t m = reach_pool_.size();
  const float reach = static_cast<float>(min_width_);
  std::vector<size_t>& candidates = hidden_candidates_;
  candidates.clear();
  if (m >= 2 && reach > 0 && static_cast<int64_t>(m) < tracker_.count_limit()) {
    for (size_t i = 0; i < n; ++i) {
      if (expected_[i] == 0 && refused_[i] != 0 && blobs[i].state == 2 && FingerSized(blobs[i])) {
        candidates.push_back(i);
      }
    }
  }
  if (candidates.empty()) {
    hidden_last_.clear();
    return;
  }
  const float reach2 = reach * reach;
  // Only the touches whose shadows may meet a candidate's on some axis change what it
  // alone covers: within kHiddenFingerNear finger widths of it across the axis, the
  // slant of that side's axes times their distance along it added.
  float slants[2] = {0, 0};
  for (int32_t axis = 0; axis < 2; ++axis) {
    for (const ImageAxisData& record : axis == 0 ? axes_x : axes_y) {
      slants[axis] = std::max(slants[axis], static_cast<float>(std::fabs(record.tangent)));
    }
  }
  const float near = kHiddenFingerNear * reach;
  const auto may_meet = [&](float x, float y) {
    for (size_t i : candidates) {
      const float dx = std::fabs(x - blobs[i].x);
      const float dy = std::fabs(y - blobs[i].y);
      if (dx <= near + slants[0] * dy || dy <= near + slants[1] * dx) return true;
    }
    return false;
  };
  std::vector<std::array<float, 2>>& places = return_places_;
  places.clear();
  for (const ReachTouch& t : reach_pool_) {
    if (!may_meet(t.x, t.y)) continue;
    const int32_t own = NearestKeptBlob(blobs, t.x, t.y);
    places.push_back(own >= 0 ? std::array<float, 2>{blobs[static_cast<size_t>(own)].centroid_x,
                                                     blobs[static_cast<size_t>(own)].centroid_y}
                              : std::array<float, 2>{t.x, t.y});
  }
  const size_t touches = places.size();
  for (size_t i : candidates) places.push_back({blobs[i].centroid_x, blobs[i].centroid_y});
  FillPlaceReading(axes_x, axes_y, places);
  CrowdReading& reading = crowd_reading_;
  for (size_t c = 0; c < candidates.size(); ++c) reading.Leave(touches + c);
  const auto past_weight = static_cast<int32_t>(std::lround(kPastRunsWeight * reach));
  const auto margin = static_cast<int32_t>(std::lround(kHiddenFingerMargin * reach));
  std::vector<HiddenFinger>& seen = hidden_seen_;
  std::vector<HiddenFinger>& last = hidden_last_;
  seen.clear();
  int32_t best = margin - 1;
  size_t best_c = candidates.size();
  size_t best_seen = 0;
  for (size_t c = 0; c < candidates.size(); ++c) {
    reading.Rejoin(touches + c);
    const int32_t evidence = reading.Alone(touches + c) - past_weight * reading.Beyond(touches + c);
    reading.Leave(touches + c);
    if (evidence < margin) continue;
    const CBlob& b = blobs[candidates[c]];
    uint8_t before = 0;
    for (const HiddenFinger& h : last) {
      const float dx = b.x - h.x;
      const float dy = b.y - h.y;
      if (dx * dx + dy * dy <= reach2) before = std::max(before, h.frames);
    }
    const auto frames = static_cast<uint8_t>(std::min(255, before + 1));
    if (frames >= kHiddenFingerFrames && evidence > best) {
      best = evidence;
      best_c = c;
      best_seen = seen.size();
    }
    seen.push_back({b.x, b.y, frames});
  }
  if (best_c < candidates.size()) {
    blobs[candidates[best_c]].state = 3;
    refused_[candidates[best_c]] = 0;
    seen.erase(seen.begin() + static_cast<std::ptrdiff_t>(best_seen));
  }
  last.swap(seen);
}

void BlobStages::DropSpecksBesideTouches(BlobList& blobs) const {
  // A finger put down beside a moving touch, its shadow on one axis merged with the
  // touch's, crosses the touch's own shadows on the other axis right beside it: a
  // sliver within the touch's reach, chosen by the run it shares. When the touch's
  // blob jumps a step of the frame's beams away, the touch took the sliver and its
  // finger came down again as a new touch. A blob smaller than a finger beside a touch
  // that keeps a finger's blob (within twice its reach, and no other touch's) is a
  // piece of its shadows.
  const size_t n = blobs.size();
  const float reach = static_cast<float>(min_width_);
  if (!(reach > 0)) return;
  const float reach2 = reach * reach;
  for (size_t i = 0; i < n; ++i) {
    const CBlob& speck = blobs[i];
    if (speck.state != 3 || own_runs_[i] != 0 || expected_[i] == 0 || FingerSized(speck)) continue;
    for (const ReachTouch& t : reach_pool_) {
      const float dx = t.x - speck.x;
      const float dy = t.y - speck.y;
      if (dx * dx + dy * dy > reach2) continue;
      bool kept = false;
      for (size_t k = 0; k < n && !kept; ++k) {
        const CBlob& b = blobs[k];
        if (k == i || (b.state != 1 && b.state != 3) || !FingerSized(b)) continue;
        const float kx = t.x - b.x;
        const float ky = t.y - b.y;
        if (!(kx * kx + ky * ky <= 4 * reach2)) continue;
        kept = true;
        for (const ReachTouch& other : reach_pool_) {
          if (other.index == t.index) continue;
          const float ox = other.x - b.x;
          const float oy = other.y - b.y;
          kept = kept && ox * ox + oy * oy > reach2;
        }
      }
      if (kept) {
        blobs[i].state = 2;
        break;
      }
    }
  }
}

bool BlobStages::FingerSized(const CBlob& b) const {
  const double half = min_width_ / 2;
  return static_cast<double>(b.area) > half * half;
}

void BlobStages::KeepCrowdedFingers(BlobList& blobs) {
  const size_t n = blobs.size();
  bool open = false;
  for (size_t i = 0; i < n && !open; ++i) open = blobs[i].state == 0 || refused_[i] != 0;
  if (!open) return;
  // A tracked touch with no confirmed blob within its reach keeps the nearest blob of
  // a finger's size within twice its reach that no run chose or, failing one, that a
  // ghost rule refused. In a crowd a run lists several fingers and chooses one of
  // them, and where shadows slide past each other they clip a finger's contour: its
  // centre jumps beyond the reach, where the ghost rules take it for a crossing of
  // the tracked touches' shadows. A touch stands for a finger the frame saw a moment
  // ago; a ghost rule is no reason to drop it.
  const float reach = static_cast<float>(min_width_);
  const float reach2 = reach * reach;
  for (const ReachTouch& t : reach_pool_) {
    int32_t open_blob = -1;
    float open_d2 = 4 * reach2;
    int32_t refused_blob = -1;
    float refused_d2 = 4 * reach2;
    bool held = false;
    for (size_t i = 0; i < n && !held; ++i) {
      const float dx = t.x - blobs[i].x;
      const float dy = t.y - blobs[i].y;
      // A touch that jumped last frame (its blob came back after a merge) is expected
      // as far again beyond it; its finger may well be where it was seen. In a crowd a
      // touch that stepped onto the crossing beside its finger is likewise expected a
      // step further on, beyond twice its reach from the finger when finger and
      // crossing merge again into one blob that the ghost rules refuse. A blob within
      // kSeenReach reaches of where the touch was seen counts as near as the nearer of
      // the two places.
      const float expected_d2 = dx * dx + dy * dy;
      const float lx = t.last_x - blobs[i].x;
      const float ly = t.last_y - blobs[i].y;
      const float seen_d2 = lx * lx + ly * ly;
      float d2 = expected_d2;
      if (seen_d2 <= kSeenReach * kSeenReach * reach2) d2 = std::min(d2, seen_d2);
      if (!(d2 <= 4 * reach2)) continue;
      if (expected_d2 <= reach2) held = blobs[i].state == 1 || blobs[i].state == 3;
      // A blob smaller than a finger is one only right where the touch is expected (a
      // finger's contour clipped by its neighbours' shadows); elsewhere it is a speck.
      const bool at_touch = expected_d2 <= reach2 / 4 && blobs[i].area * 9 > reach2;
      if (!FingerSized(blobs[i]) && !at_touch) continue;
      if (refused_[i] != 0 && d2 <= refused_d2) {
        refused_d2 = d2;
        refused_blob = static_cast<int32_t>(i);
      } else if (blobs[i].state == 0 && d2 <= open_d2) {
        open_d2 = d2;
        open_blob = static_cast<int32_t>(i);
      }
    }
    if (held) continue;
    const int32_t kept = open_blob >= 0 ? open_blob : refused_blob;
    if (kept >= 0) blobs[static_cast<size_t>(kept)].state = 3;
  }
  // Fingers put down together in a crowd, with nothing tracked yet: where no blob has
  // a run of its own every run lists several blobs, no reading of the shadows is
  // better than another and the choice of one blob per run says nothing of the rest.
  // A finger's neighbours then clip its contour below the size test the blobs no run
  // chose go through. As long as the frame holds no more blobs than it reports
  // touches, each blob of a finger's size that runs listing three blobs or more cross
  // on both axes (in the thick of the crowd) is kept. Two or three fingers never
  // make such runs, so the readings of their shadows are judged as before.
  if (!reach_pool_.empty() || n > kMaxLandingCrowd) return;
  for (size_t i = 0; i < n; ++i) {
    if (own_runs_[i] != 0) return;
  }
  crowded_.assign(n, 0);
  for (int32_t axis = 0; axis < 2; ++axis) {
    const auto bit = static_cast<uint8_t>(1u << axis);
    for (const std::vector<int32_t>* hits : shared_runs_[axis]) {
      if (hits->size() < 3) continue;
      for (int32_t k : *hits) {
        if (k >= 0 && static_cast<size_t>(k) < n) crowded_[static_cast<size_t>(k)] |= bit;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (blobs[i].state == 0 && crowded_[i] == 3 && FingerSized(blobs[i])) blobs[i].state = 3;
  }
}

void BlobStages::RefuseCrossingReadings(BlobList& blobs) {
  const size_t n = blobs.size();
  if (n < 4) return;
  // The one blob that shares runs of `axis` with blob `i`; -1 for none or several.
  auto partner = [&](size_t i, int32_t axis) {
    int32_t found = -1;
    for (const std::vector<int32_t>* hits : shared_runs_[axis]) {
      if (std::find(hits->begin(), hits->end(), static_cast<int32_t>(i)) == hits->end()) continue;
      for (int32_t k : *hits) {
        if (k < 0 || static_cast<size_t>(k) >= n || static_cast<size_t>(k) == i) continue;
        if (found >= 0 && found != k) return -2;
        found = k;
      }
    }
    return found;
  };
  for (size_t i = 0; i < n; ++i) {
    if (blobs[i].state == 2 || own_runs_[i] != 0 || crossed_runs_[i] != 3 || expected_[i] != 0) continue;
    const int32_t j = partner(i, 0);
    const int32_t k = partner(i, 1);
    if (j < 0 || k < 0) continue;
    const int32_t l = partner(static_cast<size_t>(j), 1);
    if (l < 0 || l != partner(static_cast<size_t>(k), 0) || static_cast<size_t>(l) < i) continue;
    if (partner(static_cast<size_t>(j), 0) != static_cast<int32_t>(i) ||
        partner(static_cast<size_t>(k), 1) != static_cast<int32_t>(i) ||
        partner(static_cast<size_t>(l), 0) != k || partner(static_cast<size_t>(l), 1) != j) {
      continue;
    }
    const size_t q[4] = {i, static_cast<size_t>(j), static_cast<size_t>(k), static_cast<size_t>(l)};
    bool clean = true;
    for (size_t b : q) clean = clean && own_runs_[b] == 0 && expected_[b] == 0 && blobs[b].state != 2;
    if (!clean) continue;
    // Both readings, {i, l} and {j, k}, explain every shadow the four share; the one
    // that is two fingers is the larger. A finger blocks the beams of every slant
    // about one place, so its blob spans all of them; where the shadows of two fingers
    // cross, each slant's pair of shadows meets a little aside, and the blob is what
    // they have in common.
    const float first = blobs[q[0]].area + blobs[q[3]].area;
    const float second = blobs[q[1]].area + blobs[q[2]].area;
    if (!(std::max(first, second) > std::min(first, second) * kReadingMargin)) continue;
    const bool keep_first = first > second;
    for (int t = 0; t < 4; ++t) {
      const bool kept = (t == 0 || t == 3) == keep_first;
      CBlob& b = blobs[q[t]];
      b.state = kept ? (b.state == 1 ? 1 : 3) : 2;
    }
  }
}

void BlobStages::SettleSplitPair(BlobList& blobs) {
  if (blobs.size() != 4 || reach_pool_.size() != 2 || crossed_runs_.size() != 4) return;
  for (uint8_t axes : crossed_runs_) {
    if (axes != 3) return;
  }
  ShadowGroups& gx = ghost_groups_[0];
  ShadowGroups& gy = ghost_groups_[1];
  BuildShadowGroups(blobs, true, gx);
  BuildShadowGroups(blobs, false, gy);
  if (gx.first.size() != 2 || gy.first.size() != 2) return;
  // cell[2 * X group + Y group]: one blob each, or the four are no crossing.
  int32_t cell[4] = {-1, -1, -1, -1};
  for (size_t k = 0; k < 4; ++k) {
    int32_t& c = cell[2 * gx.of_blob[k] + gy.of_blob[k]];
    if (c >= 0) return;
    c = static_cast<int32_t>(k);
  }
  // Each touch's last shadow on one axis covered both groups of that axis: it sits
  // midway between the two readings there, and either reading keeps it on its own
  // group of the other axis.
  const FingerList& fingers = tracker_.current_fingers();
  auto covers_both = [](int32_t lo, int32_t hi, const ShadowGroups& g) {
    return lo <= g.last[0] && hi >= g.first[0] && lo <= g.last[1] && hi >= g.first[1];
  };
  for (const ReachTouch& t : reach_pool_) {
    const CFinger& f = fingers[static_cast<size_t>(t.index)];
    if (!covers_both(f.rect_left, f.rect_right, gx) &&
        !covers_both(f.rect_top, f.rect_bottom, gy)) {
      return;
    }
  }
  // The readings {cell 0, cell 3} and {cell 1, cell 2}: the larger is two fingers.
  auto area = [&](int32_t k) { return blobs[static_cast<size_t>(k)].area; };
  const float first = area(cell[0]) + area(cell[3]);
  const float second = area(cell[1]) + area(cell[2]);
  if (!(std::max(first, second) > std::min(first, second) * kReadingMargin)) return;
  const bool keep_first = first > second;
  for (int t = 0; t < 4; ++t) {
    CBlob& b = blobs[static_cast<size_t>(cell[t])];
    const bool kept = (t == 0 || t == 3) == keep_first;
    b.state = kept ? (b.state == 1 ? 1 : 3) : 2;
  }
}

bool BlobStages::MarkFingersAtTrackedCrossings(const AxisList& axes_x, const AxisList& axes_y,
                                               const BlobList& blobs,
                                               const std::vector<int32_t>& count_a) {
  const size_t n = blobs.size();
  finger_at_crossing_.assign(n, 0);
  // How many frames in a row each touch identity has been tracked (to 255).
  const FingerList& fingers = tracker_.current_fingers();
  // Their places over the frames kept, in the ring's slots (this frame's is the next).
  const size_t slot = (crossing_latest_ + 1) % kCrossingMemory;
  std::array<uint8_t, 128> frames{};
  for (const ReachTouch& t : reach_pool_) {
    const CFinger& f = fingers[static_cast<size_t>(t.index)];
    const auto id = static_cast<size_t>(f.id);
    frames[id] = static_cast<uint8_t>(std::min(255, tracked_frames_[id] + 1));
    touch_places_[id][slot] = {f.x, f.y};
  }
  tracked_frames_ = frames;
  // Touch `id`'s place `age` frames before this frame's (0 to kCrossingMemory - 1).
  auto place = [&](size_t id, size_t age) -> const std::array<float, 2>& {
    return touch_places_[id][(slot + kCrossingMemory - age) % kCrossingMemory];
  };
  // Whether touch `id` kept its place over the two frames before the last (the same
  // phase of a frame's back-and-forth; the last frame may have a finger put down in its
  // shadow, which pulls its blob).
  auto still = [&](size_t id) {
    if (tracked_frames_[id] < kCrossingMemory) return false;
    const float dx = place(id, 1)[0] - place(id, 3)[0];
    const float dy = place(id, 1)[1] - place(id, 3)[1];
    return dx * dx + dy * dy <= kStillShift * kStillShift;
  };
  if (reach_pool_.size() < 2 || !(min_width_ > 0)) return false;
  // With as many touches tracked as the tracker keeps, there is no room for another.
  const bool room = static_cast<int64_t>(reach_pool_.size()) < tracker_.count_limit();
  const auto reach = static_cast<float>(min_width_);
  const float reach2 = reach * reach;
  // The blobs of the last frames within reach of `b`: whether one of the last frame's
  // was kept as a finger at a crossing or was at least `sized` large, the largest area
  // among the last frame's and among those of the frames before it (0: none there).
  auto seen_near = [&](const CBlob& b, float sized, bool& finger, bool& last_sized,
                       float& last, float& before) {
    finger = false;
    last_sized = false;
    last = 0;
    before = 0;
    for (size_t age = 0; age < crossing_seen_.size(); ++age) {
      const std::vector<CrossingBlob>& frame =
          crossing_seen_[(crossing_latest_ + crossing_seen_.size() - age) % crossing_seen_.size()];
      for (const CrossingBlob& c : frame) {
        const float dx = c.x - b.x;
        const float dy = c.y - b.y;
        if (dx * dx + dy * dy > reach2) continue;
        if (age == 0) {
          finger = finger || c.finger;
          last_sized = last_sized || c.area >= sized;
          last = std::max(last, c.area);
        } else {
          before = std::max(before, c.area);
        }
      }
    }
  };
  // The spread of the slants' tangents on axis 0 (X) or 1 (Y), found once.
  float spreads[2] = {-1, -1};
  auto slant_spread = [&](int32_t axis) {
    float& spread = spreads[axis];
    if (spread < 0) {
      double low = 0;
      double high = 0;
      for (const ImageAxisData& record : axis == 0 ? axes_x : axes_y) {
        low = std::min(low, record.tangent);
        high = std::max(high, record.tangent);
      }
      spread = static_cast<float>(high - low);
    }
    return spread;
  };
  // Whether a blob was kept as a finger at a crossing last frame: without one, only a
  // new finger can be marked, and only with room for it.
  bool kept_last = false;
  for (const CrossingBlob& c : crossing_seen_[crossing_latest_]) kept_last = kept_last || c.finger;
  if (!kept_last && !room) return false;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const CBlob& b = blobs[i];
    // A blob chosen for a run is kept anyway; it is looked at to carry its mark.
    if ((b.state != 0 && b.state != 3) || count_a[i] <= 0 || own_runs_[i] != 0 ||
        crossed_runs_[i] != 3) {
      continue;
    }
    // Neither a finger kept last frame nor a new blob where no touch is expected: the
    // test below cannot mark it.
    if (!kept_last && (b.state != 0 || expected_[i] != 0)) continue;
    // The tracked touches whose shadows it lies in, on each axis, and the smallest of
    // their blobs.
    uint8_t tracked_axes = 0;
    float smallest = 0;
    // The most a crossing of those touches' shadows can span along x and along y
    // there, the axes that tell it, the smallest of those touches' blobs, and whether
    // every run it shares lists it and one other blob (no crowd).
    float crossing_span[2] = {0, 0};
    uint8_t span_axes = 0;
    float smallest_finger = 0;
    bool pairs_only = true;
    bool settled = true;
    bool sharers_still = true;
    for (int32_t axis = 0; axis < 2; ++axis) {
      for (const std::vector<int32_t>* hits : shared_runs_[axis]) {
        if (std::find(hits->begin(), hits->end(), static_cast<int32_t>(i)) == hits->end()) {
          continue;
        }
        pairs_only = pairs_only && hits->size() == 2;
        for (int32_t k : *hits) {
          if (k < 0 || static_cast<size_t>(k) >= n || static_cast<size_t>(k) == i ||
              expected_[static_cast<size_t>(k)] == 0) {
            continue;
          }
          // Its touches have been tracked since before the frames kept: what lay where
          // their shadows cross then is known.
          const CBlob& sharer = blobs[static_cast<size_t>(k)];
          for (const ReachTouch& t : reach_pool_) {
            const float dx = t.x - sharer.x;
            const float dy = t.y - sharer.y;
            if (dx * dx + dy * dy > reach2) continue;
            const auto id = static_cast<size_t>(fingers[static_cast<size_t>(t.index)].id);
            settled = settled && tracked_frames_[id] > kCrossingMemory;
            sharers_still = sharers_still && still(id);
          }
          // Along x, `dy` from a touch whose X shadows it lies in, the slanted X axes
          // shift that touch's shadows by their tangents times dy: where they cross
          // another touch's Y shadows, the crossing is at most the touch's width less
          // the spread of those shifts, give or take a finger width for the steps of
          // the frame's beams (along y alike). Only touches' blobs of a finger's size
          // tell a finger's width.
          if (FingerSized(sharer)) {
            const float shift =
                axis == 0 ? std::fabs(b.y - sharer.y) : std::fabs(b.x - sharer.x);
            const float own = static_cast<float>(axis == 0 ? sharer.rect_right - sharer.rect_left
                                                           : sharer.rect_bottom - sharer.rect_top);
            crossing_span[axis] =
                std::max(crossing_span[axis], own + reach - slant_spread(axis) * shift);
            smallest_finger =
                span_axes == 0 ? sharer.area : std::min(smallest_finger, sharer.area);
            span_axes |= static_cast<uint8_t>(1u << axis);
          }
          const float area = sharer.area;
          smallest = tracked_axes == 0 ? area : std::min(smallest, area);
          tracked_axes |= static_cast<uint8_t>(1u << axis);
        }
      }
    }
    if (tracked_axes != 3) continue;
    const float sized = smallest * kCrossingFingerShare;
    bool finger = false;
    bool last_sized = false;
    float last = 0;
    float before = 0;
    seen_near(b, sized, finger, last_sized, last, before);
    // The largest blob the crossing of those touches' shadows can make there.
    const float crossing_area = std::max(0.0f, crossing_span[0]) * std::max(0.0f, crossing_span[1]);
    const float least = std::min(b.area, last);
    const bool beyond_crossing = pairs_only && span_axes == 3 && least > crossing_area &&
                                 least >= smallest_finger * kCrossingFingerShare;
    // Kept last frame: still the finger while its blob stays a finger's (tracked, it may
    // lose every run to the touches whose shadows it shares once they have runs of
    // their own again, and is then kept by this alone). Else a finger's blob, in this
    // frame and the last, where the frames before had no blob at all, while the two
    // touches stay: the blob of their crossing is there as long as they are (a crossing
    // of moving touches comes and goes a frame at a time), so a blob that appears there
    // at once and stays is a finger. Or, whether they stay or move, a blob larger in
    // this frame and the last than their crossing can make there, where only those two
    // touches' shadows meet: a finger put down where the shadows of touches moving apart
    // cross (their crossing a speck far from both) is told at once on the slanted
    // beams, while a crossing of touches near each other can be a finger's size. It
    // lies more than a finger width or two from every tracked touch: nearer, the blob
    // is where a touch's shadows cross a neighbour's.
    bool clear = true;
    for (const ReachTouch& t : reach_pool_) {
      const float dx = t.x - b.x;
      const float dy = t.y - b.y;
      clear = clear && dx * dx + dy * dy > kCrossingClearance * kCrossingClearance * reach2;
    }
    if ((finger && b.area >= sized) ||
        (room && b.state == 0 && expected_[i] == 0 && settled && clear && b.area >= sized &&
         last_sized && ((sharers_still && before == 0) || beyond_crossing))) {
      finger_at_crossing_[i] = 1;
      any = true;
    }
  }
  return any;
}

void BlobStages::RememberCrossingBlobs(const BlobList& blobs, bool fingers) {
  crossing_latest_ = (crossing_latest_ + 1) % crossing_seen_.size();
  std::vector<CrossingBlob>& frame = crossing_seen_[crossing_latest_];
  frame.clear();
  for (size_t i = 0; i < blobs.size(); ++i) {
    const bool finger = fingers && finger_at_crossing_[i] != 0;
    if (expected_[i] != 0 && !finger) continue;
    frame.push_back({blobs[i].x, blobs[i].y, blobs[i].area, finger});
  }
}

void BlobStages::MarkTrackedShadows(size_t n) {
  in_tracked_shadow_.assign(n, 0);
  for (const std::vector<const std::vector<int32_t>*>& runs : shared_runs_) {
    for (const std::vector<int32_t>* hits : runs) {
      bool tracked = false;
      for (int32_t k : *hits) {
        tracked = tracked || (k >= 0 && static_cast<size_t>(k) < n && expected_[static_cast<size_t>(k)] != 0);
      }
      if (!tracked) continue;
      for (int32_t k : *hits) {
        if (k >= 0 && static_cast<size_t>(k) < n) in_tracked_shadow_[static_cast<size_t>(k)] = 1;
      }
    }
  }
}

void BlobStages::GiveRunsToNewFingers(BlobList& blobs) const {
  const size_t n = blobs.size();
  for (const std::vector<const std::vector<int32_t>*>& runs : shared_runs_) {
    for (const std::vector<int32_t>* hits : runs) {
      bool held = false;
      for (int32_t k : *hits) {
        held = held || (k >= 0 && static_cast<size_t>(k) < n &&
                        (blobs[static_cast<size_t>(k)].state == 1 || blobs[static_cast<size_t>(k)].state == 3));
      }
      if (held) continue;
      for (int32_t k : *hits) {
        if (k < 0 || static_cast<size_t>(k) >= n) continue;
        CBlob& b = blobs[static_cast<size_t>(k)];
        if (b.state == 0 && in_tracked_shadow_[static_cast<size_t>(k)] == 0) {
          b.state = 3;
          break;
        }
      }
    }
  }
}

bool BlobStages::OnlyWhereTouchesCross(size_t n, size_t i) const {
  // A touch for certain: a tracked one, a blob with a run of its own, or a new blob in
  // no tracked touch's shadow (its shadows are new: a new finger's).
  const auto certain = [&](int32_t k) {
    if (k < 0 || static_cast<size_t>(k) >= n || static_cast<size_t>(k) == i) return false;
    const auto at = static_cast<size_t>(k);
    return expected_[at] != 0 || own_runs_[at] != 0 || in_tracked_shadow_[at] == 0;
  };
  int32_t first = -1;
  bool two = false;
  bool tracked = false;
  for (const std::vector<const std::vector<int32_t>*>& runs : shared_runs_) {
    for (const std::vector<int32_t>* hits : runs) {
      if (std::find(hits->begin(), hits->end(), static_cast<int32_t>(i)) == hits->end()) continue;
      bool taken = false;
      for (int32_t k : *hits) {
        if (!certain(k)) continue;
        taken = true;
        tracked = tracked || expected_[static_cast<size_t>(k)] != 0;
        if (first < 0) {
          first = k;
        } else if (k != first) {
          two = true;
        }
      }
      if (!taken) return false;
    }
  }
  return two && tracked;
}

bool BlobStages::NewWhereTouchesCross(size_t i, bool keep_crossing_fingers) const {
  return expected_[i] == 0 && own_runs_[i] == 0 && crossed_runs_[i] == 3 &&
         !(keep_crossing_fingers && finger_at_crossing_[i] != 0);
}

int32_t BlobStages::NewBlobRefusedByMove(const BlobList& blobs, size_t own, size_t finger) {
  const size_t n = blobs.size();
  const bool keep_crossing_fingers = finger_at_crossing_.size() == n;
  const uint8_t was_own = expected_[own];
  const uint8_t was_finger = expected_[finger];
  expected_[own] = 0;
  expected_[finger] = 1;
  MarkTrackedShadows(n);
  int32_t refused = -1;
  for (size_t i = 0; i < n && refused < 0; ++i) {
    if (i == own || i == finger || blobs[i].state != 3) continue;
    if (NewWhereTouchesCross(i, keep_crossing_fingers) && OnlyWhereTouchesCross(n, i)) {
      refused = static_cast<int32_t>(i);
    }
  }
  expected_[own] = was_own;
  expected_[finger] = was_finger;
  return refused;
}

bool BlobStages::RefuseNewBlobsWhereTouchesCross(BlobList& blobs, bool keep_crossing_fingers) {
  const size_t n = blobs.size();
  if (expected_.size() != n || own_runs_.size() != n || crossed_runs_.size() != n ||
      refused_.size() != n || (keep_crossing_fingers && finger_at_crossing_.size() != n)) {
    return false;
  }
  bool shadows_known = false;
  bool dropped = false;
  for (size_t i = 0; i < n; ++i) {
    const bool settled = blobs[i].state == 1 || blobs[i].state == 2;
    if (settled || !NewWhereTouchesCross(i, keep_crossing_fingers)) continue;
    if (!shadows_known) {
      MarkTrackedShadows(n);
      shadows_known = true;
    }
    if (OnlyWhereTouchesCross(n, i)) {
      blobs[i].state = 2;
      refused_[i] = 1;
      dropped = true;
    }
  }
  return dropped;
}

void BlobStages::GatherReach(const BlobList& blobs, size_t i) {
  if (reach_first_[i] >= 0) return;
  // WithinReach over the touches with an identity, their expected places copied.
  const float reach = static_cast<float>(min_width_);
  const float reach2 = reach * reach;
  const float x = blobs[i].x;
  const float y = blobs[i].y;
  reach_first_[i] = static_cast<int32_t>(reach_fingers_.size());
  for (const ReachTouch& t : reach_pool_) {
    const float dx = t.x - x;
    const float dy = t.y - y;
    if (dx * dx + dy * dy <= reach2) reach_fingers_.push_back(t.index);
  }
  reach_end_[i] = static_cast<int32_t>(reach_fingers_.size());
}

bool BlobStages::ExpectedBySameTouch(const CBlob& a, const CBlob& b) const {
  for (const CFinger& f : tracker_.current_fingers()) {
    if (f.id >= 0 && f.id <= 127 && WithinReach(f, a) && WithinReach(f, b)) return true;
  }
  return false;
}

bool BlobStages::ExpectedOnlyBesideOwnBeams(const BlobList& blobs, size_t i) const {
  for (const CFinger& f : tracker_.current_fingers()) {
    if (f.id < 0 || f.id > 127 || !WithinReach(f, blobs[i])) continue;
    bool beside = false;
    for (size_t j = 0; j < blobs.size() && !beside; ++j) {
      beside = j != i && own_runs_[j] != 0 && WithinReach(f, blobs[j]);
    }
    if (!beside) return false;
  }
  return true;
}

}  // namespace touchlib
