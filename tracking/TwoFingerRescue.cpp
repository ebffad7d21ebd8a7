// The two-point rescue and the two-finger retrieval of the blob stages.
#include <algorithm>
#include <climits>

#include "platform/Clock.h"
#include "tracking/BlobArithmetic.h"
#include "tracking/BlobStages.h"
#include "tracking/BlobTracker.h"

namespace touchlib {

namespace {

// Scratch lists mostly keep their length from frame to frame: the call to resize is
// made only when it changes.
void SizeTo(std::vector<int32_t>& v, size_t size) {
  // Entries kept from an earlier call hold their old values, so a caller must write each entry
  // before reading it; lists that need zeroes use assign instead.
  if (v.size() != size) v.resize(size);
}

}  // namespace

// A lone blob with two blobs remembered is either split here or left alone; it does not reach the
// ghost step. All other non-empty lists go to ResolveTwoPointGhosts, which may reorder or shorten
// them.
void BlobStages::RescueTwoPoints(BlobList& blobs, int32_t gap_limit_x, int32_t gap_limit_y) {
  if (blobs.empty()) return;
  const BlobList& remembered = tracker_.two_finger_blobs();
  if (rescue_enabled_ && blobs.size() == 1 && remembered.size() == 2) {
    BlobList& pair = tracker_.rescue_pair();
    const CBlob& r1 = remembered[0];
    const CBlob& r2 = remembered[1];
    // The pair is filled just while it is empty, so its areas stay those of the frame that filled
    // it, even after the remembered blobs change or move apart. The larger blob goes first.
    if (pair.empty() && BoxesWithinGap(r1, r2, close_distance_)) {
      if (r2.area > r1.area) {
        pair = {r2, r1};
      } else {
        pair = {r1, r2};
      }
    }
    if (pair.size() >= 2) {
      const float sum = pair[0].area + pair[1].area;
      const CBlob& b = blobs[0];
      // For a positive sum, whichever limit is lower decides. With pair areas 30 and 20 and a
      // ratio of 0.8, a blob of 45 passes because it exceeds 40.
      if (b.area > sum || b.area > large_blob_ratio_ * sum) {
        CBlob first;
        CBlob second;
        // The layout comes from the currently remembered blobs, not from the stored pair. Both
        // parts are built in locals because b refers into the list that is then replaced.
        SplitBlobByLayout(b, r1, r2, first, second);
        blobs = {std::move(first), std::move(second)};
      }
    }
    return;
  }
  ResolveTwoPointGhosts(blobs, gap_limit_x, gap_limit_y);
}

// Groups that grow into each other are not merged. Extents 0-10, 20-30 and 8-22 give groups 0-22
// and 20-30, so the gap between neighbouring groups can be negative.
void BlobStages::BuildShadowGroups(const BlobList& blobs, bool x_axis, ShadowGroups& groups) {
  // Each blob joins the first group (in order of making) that its extent overlaps, that
  // holds its centre or whose middle it holds; the group grows to its extent. A group
  // keeps its bounds as floats and its middle, made anew only when it grows.
  std::vector<int32_t>& first = groups.made_first;
  std::vector<int32_t>& last = groups.made_last;
  std::vector<ShadowGroups::FloatBounds>& bounds = groups.made_bounds;
  first.clear();
  last.clear();
  bounds.clear();
  auto bounds_of = [](int32_t lo, int32_t hi) {
    const auto f = static_cast<float>(lo);
    const auto l = static_cast<float>(hi);
    return ShadowGroups::FloatBounds{f, l, (f + l) / 2};
  };
  SizeTo(groups.of_blob, blobs.size());
  for (size_t i = 0; i < blobs.size(); ++i) {
    const CBlob& b = blobs[i];
    const int32_t lo = x_axis ? b.rect_left : b.rect_top;
    const int32_t hi = x_axis ? b.rect_right : b.rect_bottom;
    const float centre = x_axis ? b.x : b.y;
    const auto lo_f = static_cast<float>(lo);
    const auto hi_f = static_cast<float>(hi);
    size_t home = first.size();
    for (size_t g = 0; g < first.size(); ++g) {
      const ShadowGroups::FloatBounds& f = bounds[g];
      // Both ends count as inside, so extents 0-10 and 10-20 share a group.
      const bool overlap = lo <= last[g] && hi >= first[g];
      const bool centre_inside = centre >= f.first && centre <= f.last;
      const bool contains_mid = f.mid >= lo_f && f.mid <= hi_f;
      if (overlap || centre_inside || contains_mid) {
        home = g;
        break;
      }
    }
    if (home == first.size()) {
      first.push_back(lo);
      last.push_back(hi);
      bounds.push_back(bounds_of(lo, hi));
    } else if (lo < first[home] || hi > last[home]) {
      first[home] = std::min(first[home], lo);
      last[home] = std::max(last[home], hi);
      bounds[home] = bounds_of(first[home], last[home]);
    }
    // This is the index in order of making; the last loop turns it into the sorted position.
    groups.of_blob[i] = static_cast<int32_t>(home);
  }
  // The groups in order of their first position, ties in order of making.
  // An insertion sort: stable, and the groups are few (a handful per frame).
  std::vector<int32_t>& order = groups.order;
  SizeTo(order, first.size());
  for (size_t g = 0; g < order.size(); ++g) {
    const int32_t at = first[g];
    size_t k = g;
    // The strict comparison keeps equal positions in order of making. First positions 50, 10, 30
    // give the order 1, 2, 0.
    for (; k > 0 && first[static_cast<size_t>(order[k - 1])] > at; --k) order[k] = order[k - 1];
    order[k] = static_cast<int32_t>(g);
  }
  SizeTo(groups.first, order.size());
  SizeTo(groups.last, order.size());
  std::vector<int32_t>& place = groups.place;
  SizeTo(place, order.size());
  for (size_t r = 0; r < order.size(); ++r) {
    const auto g = static_cast<size_t>(order[r]);
    groups.first[r] = first[g];
    groups.last[r] = last[g];
    // The inverse of the order: for order 1, 2, 0 it holds 2, 0, 1, so group 0 ends up at position
    // 2.
    place[g] = static_cast<int32_t>(r);
  }
  for (int32_t& g : groups.of_blob) g = place[static_cast<size_t>(g)];
}

// Two blobs on one diagonal of a grid square cast the same shadows as two on the other. Each
// square of neighbouring groups lets the diagonal with the larger total area vote for its blobs
// and against the others; votes from adjoining squares add up and decide the final order.
void BlobStages::ResolveTwoPointGhosts(BlobList& blobs, int32_t gap_limit_x, int32_t gap_limit_y) {
  ShadowGroups& gx = ghost_groups_[0];
  ShadowGroups& gy = ghost_groups_[1];
  BuildShadowGroups(blobs, true, gx);
  BuildShadowGroups(blobs, false, gy);
  // Per cell (X group, Y group): the one blob that lies in both, -1 when none does and
  // kCrowded when more do.
  constexpr int32_t kCrowded = -2;
  const size_t columns = gy.first.size();
  std::vector<int32_t>& cells = ghost_cell_blob_;
  cells.assign(gx.first.size() * columns, -1);
  for (size_t k = 0; k < blobs.size(); ++k) {
    int32_t& c =
        cells[static_cast<size_t>(gx.of_blob[k]) * columns + static_cast<size_t>(gy.of_blob[k])];
    // A third blob in the cell finds kCrowded, not -1, and so leaves it crowded.
    c = c == -1 ? static_cast<int32_t>(k) : kCrowded;
  }
  // Whether the gap after each Y group exceeds its limit, made once for every X group.
  std::vector<int32_t>& y_far = ghost_y_far_;
  // The last entry has no following group; it is neither set nor read and may hold an old value.
  SizeTo(y_far, columns);
  for (size_t j = 0; j + 1 < columns; ++j) {
    // The subtraction is made in 64 bits so that extreme coordinates cannot overflow.
    y_far[j] = int64_t{gy.first[j + 1]} - gy.last[j] > gap_limit_y ? 1 : 0;
  }
  std::vector<int32_t>& votes = ghost_votes_;
  votes.assign(blobs.size(), 0);
  auto area = [&](int32_t k) { return blobs[static_cast<size_t>(k)].area; };
  auto vote = [&](int32_t k, int32_t v) {
    if (k >= 0) votes[static_cast<size_t>(k)] += v;
  };
  for (size_t i = 0; i + 1 < gx.first.size(); ++i) {
    const bool x_far = int64_t{gx.first[i + 1]} - gx.last[i] > gap_limit_x;
    const int32_t* row = &cells[i * columns];
    const int32_t* next_row = row + columns;
    for (size_t j = 0; j + 1 < columns; ++j) {
      // A square is skipped when both gaps are too wide; one gap within its limit is enough for it
      // to be judged.
      if (x_far && y_far[j] != 0) continue;
      const int32_t a = row[j];
      const int32_t b = next_row[j];
      const int32_t c = row[j + 1];
      const int32_t d = next_row[j + 1];
      if (a == kCrowded || b == kCrowded || c == kCrowded || d == kCrowded) continue;
      // A diagonal with an empty corner counts as 0. With a = 12, d = 9, b = 15 and c empty, main
      // is 21 and cross 0, so a and d gain a vote and b loses one. Equal totals cast no votes.
      const float main = (a >= 0 && d >= 0) ? area(a) + area(d) : 0.0f;
      const float cross = (b >= 0 && c >= 0) ? area(b) + area(c) : 0.0f;
      if (main > cross) {
        vote(a, 1), vote(d, 1), vote(b, -1), vote(c, -1);
      } else if (cross > main) {
        vote(b, 1), vote(c, 1), vote(a, -1), vote(d, -1);
      }
    }
  }
  // Positive votes to the front, swapping from both ends. The swaps are made on the
  // blobs' indices (`from`: where each place's blob comes from); the blobs then move
  // cycle by cycle, each once (and one more move per cycle) instead of three moves a swap.
  std::vector<int32_t>& from = ghost_from_;
  SizeTo(from, blobs.size());
  for (size_t k = 0; k < from.size(); ++k) from[k] = static_cast<int32_t>(k);
  size_t lo = 0;
  size_t hi = blobs.size();
  while (lo < hi) {
    // Zero votes go to the back together with negative ones. After a swap lo stays put, since the
    // entry brought in is still untested. Votes 0, 1, -1, 2 give from = 3, 1, 2, 0. Input order is
    // not kept: three blobs without votes end as 1, 2, 0.
    if (votes[lo] > 0) {
      ++lo;
    } else {
      --hi;
      std::swap(from[lo], from[hi]);
      std::swap(votes[lo], votes[hi]);
    }
  }
  for (size_t start = 0; start < from.size(); ++start) {
    if (from[start] == static_cast<int32_t>(start)) continue;
    CBlob held = std::move(blobs[start]);
    size_t at = start;
    // The cycle ends at the place whose source is the start; that blob was moved out first, so it
    // is put back from held.
    while (static_cast<size_t>(from[at]) != start) {
      const auto next = static_cast<size_t>(from[at]);
      blobs[at] = std::move(blobs[next]);
      from[at] = static_cast<int32_t>(at);  // placed
      at = next;
    }
    blobs[at] = std::move(held);
    from[at] = static_cast<int32_t>(at);
  }
  // The votes were swapped along with the indices, so votes[k] belongs to blobs[k] here. The first
  // negative vote from place 2 on cuts off that blob and everything behind it, zero votes
  // included; the first two blobs stay whatever their votes.
  if (tracker_.count_limit() == 2) {
    for (size_t k = 2; k < blobs.size(); ++k) {
      if (votes[k] < 0) {
        blobs.resize(k);
        break;
      }
    }
  }
}

// Returns the blobs in their order, with each flagged one replaced in place by its two halves, or
// a plain copy when nothing was split.
BlobStages::BlobList BlobStages::RetrieveTwoFingers(BlobList& blobs, AxisList& axes_x,
                                                    AxisList& axes_y, BeamList& beams) {
  std::vector<uint8_t> flags;
  BlobList split;
  FlagRetrievableBlobs(blobs, axes_x, axes_y, beams, flags, split);
  if (split.empty()) return blobs;
  BlobList result;
  size_t next = 0;
  for (size_t i = 0; i < blobs.size(); ++i) {
    // Halves are taken in sequence, which relies on the flagging pass adding two per flagged blob
    // in ascending blob order. If fewer than two are left, the blob is kept whole.
    if (i < flags.size() && flags[i] != 0 && next + 2 <= split.size()) {
      result.push_back(split[next]);
      result.push_back(split[next + 1]);
      next += 2;
    } else {
      result.push_back(blobs[i]);
    }
  }
  return result;
}

void BlobStages::FlagRetrievableBlobs(const BlobList& blobs, AxisList& axes_x, AxisList& axes_y,
                                      BeamList& beams, std::vector<uint8_t>& flags,
                                      BlobList& split) {
  flags.assign(blobs.size(), 0);
  split.clear();
  // With records on both axes nothing is flagged and the retrieval state stays as it was.
  if (!axes_x.empty() && !axes_y.empty()) return;
  if (blobs.empty()) {
    retrieval_state_ = kUndecided;
    return;
  }
  if (blobs.size() > 1) {
    // The clock for the undecided state starts when a single blob appears after a frame without
    // blobs.
    retrieval_state_ = kTwoFingers;
  } else if (tracker_.previous_blob_count() == 0) {
    retrieval_start_ = platform::NowMs();
  }
  std::vector<int32_t> count_a;
  std::vector<int32_t> count_b;
  bool any = false;
  CountBeamsPerBlob(blobs, count_a, count_b, any, axes_x, axes_y, beams);
  struct Group {
    CBlob representative;
    float area = 0;
    std::vector<int32_t> members;
  };
  std::vector<Group> groups;
  const float distance = static_cast<float>(retrieval_.distance_of_not_retrieve);
  for (size_t i = 0; i < blobs.size(); ++i) {
    const CBlob& b = blobs[i];
    Group* home = nullptr;
    for (Group& g : groups) {
      // A blob joins the first group whose blended representative is near enough, so the result
      // depends on blob order.
      if (BoxesWithinGap(g.representative, b, distance)) {
        home = &g;
        break;
      }
    }
    if (home == nullptr) {
      groups.push_back({b, b.area, {static_cast<int32_t>(i)}});
      continue;
    }
    const float total = home->area + b.area;
    // Weights follow area: a group of 30 and a blob of 10 blend at 0.75 and 0.25. A zero total
    // would divide by zero, so the representative then stays unchanged.
    if (total > 0) {
      CBlob blended;
      InterpolateBlobs(blended, home->representative, home->area / total, b, b.area / total);
      home->representative = std::move(blended);
    }
    home->area = total;
    home->members.push_back(static_cast<int32_t>(i));
  }
  for (const Group& g : groups) {
    // A blob grouped with a neighbour is not a candidate for splitting. Groups are made in blob
    // order, which keeps the halves in that order too.
    if (g.members.size() != 1) continue;
    const int32_t k = g.members[0];
    if (ShouldRetrieveTwoFingers(blobs[static_cast<size_t>(k)], k, axes_x, axes_y, split)) {
      flags[static_cast<size_t>(k)] = 1;
    }
  }
}

bool BlobStages::ShouldRetrieveTwoFingers(const CBlob& blob, int32_t index, const AxisList& axes_x,
                                          const AxisList& axes_y, BlobList& split) {
  const AxisList* records = !axes_x.empty() ? &axes_x : &axes_y;
  if (records->empty()) return false;
  const auto [w, W] = GetSingleShadowWidths(index, *records);
  const double m = retrieval_.min_two_fingers_height;
  const double M = retrieval_.max_two_fingers_height;
  const double t = retrieval_.delta_tolerance;
  switch (retrieval_state_) {
    case kUndecided:
      // Undecided needs the limit m to lie between the narrowest and widest shadow: with m = 20,
      // widths 14 to 26 split at once.
      if (w <= m && m <= W) {
        SplitBlobInHalf(blob, split);
        retrieval_state_ = kTwoFingers;
        return true;
      }
      // With m = 20, t = 3 and M = 40, widths 25 to 30 mean a single finger because 25 exceeds 23.
      // Widths 12 to 18 stay undecided until the time runs out.
      if (w > m + t || W > M) {
        retrieval_state_ = kSingleFinger;
      } else if (platform::DiffMs(platform::NowMs(), retrieval_start_) >
                 retrieval_.time_to_enter_single_finger) {
        retrieval_state_ = kSingleFinger;
      }
      return false;
    case kTwoFingers:
      // Once two fingers are established the tolerance applies: with the same numbers, widths 18
      // to 19 split here, though they would not while undecided.
      if (W <= M && W >= m - t && w <= m + t) {
        SplitBlobInHalf(blob, split);
        return true;
      }
      return false;
    // A single finger is not split; FlagRetrievableBlobs leaves this state when the list is empty
    // or holds several blobs.
    default:
      return false;
  }
}

std::pair<int32_t, int32_t> BlobStages::GetSingleShadowWidths(int32_t index,
                                                              const AxisList& records) {
  // Without a matching run these start values are returned, and for limits of ordinary size they
  // fail both split conditions.
  int32_t smallest = INT32_MAX;
  int32_t largest = INT32_MIN;
  for (const ImageAxisData& record : records) {
    for (const AxisRun& run : record.runs) {
      // A run that hits several blobs is passed over, since its width is not that of one blob's
      // shadow.
      if (run.blob_hits.size() != 1 || run.blob_hits[0] != index) continue;
      const int32_t width = run.end - run.start;
      smallest = std::min(smallest, width);
      largest = std::max(largest, width);
    }
  }
  return {smallest, largest};
}

}  // namespace touchlib
