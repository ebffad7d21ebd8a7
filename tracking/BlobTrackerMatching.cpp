// The tracker's match hooks and the steps they share.
#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/ErrorLogImpl.h"
#include "records/FingerMotion.h"
#include "tracking/BlobTracker.h"

namespace touchlib {

namespace {

// Pairs the fingers of the current frame with those of the previous one, by index, greedily, by
// depth-first search or through a weight matrix and an assignment solver. A match hook commits the
// frame, takes the newest history entry as the previous fingers, builds a match list and hands it
// with its pair count to ApplyMatch. The list has one entry per current finger: the index of a
// previous finger, or -1. The greedy and search hooks first fill distance lists inside the current
// fingers, which the later steps index by previous finger; the solver path computes its own
// distances while filling the matrix.
constexpr double kNoCost = std::numeric_limits<double>::max();

// -e - 0.5 truncated toward zero, held above the forbidden weight.
int32_t WeightOf(float e) {
  // The effect is the negated distance rounded to the nearest integer, halves away from zero: 3.2
  // gives -3.7 and then -3, while 3.5 gives -4.0 and then -4. A nearer pair therefore has the
  // larger weight.
  const double w = -double(e) - 0.5;
  // Tested before the cast, because converting a double outside the int32_t range is undefined. A
  // NaN would pass this test, so callers must filter it out first.
  if (w <= -2147483647.0) return -2147483647;
  return static_cast<int32_t>(w);
}

}  // namespace

// The hook takes the previous finger first. The acceleration measure reads velocity from that
// side, so the arguments can't be swapped.
float CBlobTracker::Distance(const CFinger& previous, const CFinger& current) const {
  return finger_distance_(previous, current, frame_time_);
}

// True means the validation hook turned the list down. The exhaustive search also passes partial
// lists here, so the hook must cope with -1 entries.
bool CBlobTracker::Rejected(const FingerList& previous, const MatchList& match) const {
  return match_validation_(current_fingers_, previous, match);
}

// Gets the near limit by measuring a sample move with the real distance hook: for a jitter
// distance of 3, from (-3, -3) to (3, 3), so 6 on each axis. The result depends on the jitter
// distance, the frame time and the hook; after a change to one of them the cached value is stale
// until near_limit_valid_ is cleared.
void CBlobTracker::UpdateNearLimit() {
  CFinger b;
  b.x = b.predicted_x = jitter_distance_;
  b.y = b.predicted_y = jitter_distance_;
  CFinger a;
  a.x = a.predicted_x = -jitter_distance_;
  a.y = a.predicted_y = -jitter_distance_;
  UpdateFingerMotion(a, b, frame_time_);
  near_limit_ = finger_distance_(a, b, frame_time_);
  near_limit_valid_ = true;
}

// Both lists end up parallel to the previous fingers: entry j belongs to previous[j]. The first
// holds the hook's measure, the second the plain squared distance between positions, which decides
// whether a pair counts as near whatever the hook measures.
void CBlobTracker::PrepareDistances(const FingerList& previous, FingerList& current) {
  for (CFinger& c : current) {
    c.distances.clear();
    c.squared_distances.clear();
    c.candidates.clear();
    c.distances.reserve(previous.size());
    c.squared_distances.reserve(previous.size());
    for (const CFinger& p : previous) {
      c.distances.push_back(Distance(p, c));
      const float dx = p.x - c.x;
      const float dy = p.y - c.y;
      c.squared_distances.push_back(dx * dx + dy * dy);
    }
  }
}

// Leaves each current finger with the indices of the previous fingers within the match limit,
// nearest first. BoundedSearch relies on that order to stop early.
void CBlobTracker::PrepareCandidates(const FingerList& previous, FingerList& current) {
  PrepareDistances(previous, current);
  for (CFinger& c : current) {
    for (size_t j = 0; j < previous.size(); ++j) {
      if (!IsBeyondMatchLimit(c.squared_distances[j], c.distances[j])) {
        c.candidates.push_back(static_cast<int32_t>(j));
      }
    }
    // The values sorted are indices into distances, not distances. Stability keeps the lower
    // previous index first on a tie, so results are repeatable.
    std::stable_sort(c.candidates.begin(), c.candidates.end(), [&c](int32_t a, int32_t b) {
      return c.distances[static_cast<size_t>(a)] < c.distances[static_cast<size_t>(b)];
    });
  }
}

// Takes the closest free pair again and again, which need not give the lowest total. With
// distances {1, 2} for finger 0 and {2, 10} for finger 1, it takes the 1, must skip both 2s and
// ends with the 10: a total of 11, where the crossed pairing costs 4. Needs the candidate lists
// from PrepareCandidates.
void CBlobTracker::GreedyAssign(const FingerList& previous, const FingerList& current,
                                MatchList& match, int32_t& count) {
  struct Triple {
    float key;
    int32_t i;
    int32_t j;
  };
  std::vector<Triple> triples;
  for (size_t i = 0; i < current.size(); ++i) {
    for (int32_t j : current[i].candidates) {
      if (j < 0 || static_cast<size_t>(j) >= previous.size()) continue;
      triples.push_back(Triple{current[i].distances[static_cast<size_t>(j)], static_cast<int32_t>(i), j});
    }
  }
  // A stable sort of the per-finger runs in finger order is exactly their pairwise
  // stable merge: equal keys keep the lower current index, then candidate order.
  std::stable_sort(triples.begin(), triples.end(),
                   [](const Triple& a, const Triple& b) { return a.key < b.key; });
  match.assign(current.size(), -1);
  count = 0;
  std::vector<uint8_t> previous_used(previous.size(), 0);
  // No more pairs than the smaller side can exist, so the loop can stop there without looking at
  // the remaining triples.
  const int32_t limit = static_cast<int32_t>(std::min(current.size(), previous.size()));
  for (const Triple& t : triples) {
    if (count >= limit) break;
    if (match[static_cast<size_t>(t.i)] != -1 || previous_used[static_cast<size_t>(t.j)]) continue;
    match[static_cast<size_t>(t.i)] = t.j;
    previous_used[static_cast<size_t>(t.j)] = 1;
    ++count;
  }
}

// Pairs equal indices without looking at the distances. With 2 previous and 3 current fingers the
// match is {0, 1, -1} and the count 2.
void CBlobTracker::MatchSimple() {
  CommitFrame();
  // Must be read after CommitFrame, which turns the current fingers into the previous ones.
  const FingerList& previous = finger_history_.back();
  PrepareDistances(previous, current_fingers_);
  const size_t n = std::min(previous.size(), current_fingers_.size());
  MatchList match(current_fingers_.size(), -1);
  for (size_t i = 0; i < n; ++i) match[i] = static_cast<int32_t>(i);
  ApplyMatch(previous, match, static_cast<int32_t>(n));
}

void CBlobTracker::MatchGreedy() {
  CommitFrame();
  const FingerList& previous = finger_history_.back();
  PrepareCandidates(previous, current_fingers_);
  MatchList match;
  int32_t count = 0;
  GreedyAssign(previous, current_fingers_, match, count);
  ApplyMatch(previous, match, count);
}

// Each call first weighs the working list as it stands, then extends it by one pair. More pairs
// beat fewer, and cost decides only between equal counts. Since the next pair must come from a
// later current finger, a finger can be skipped and a set of pairs is reached in one order only.
void CBlobTracker::ExhaustiveSearch(const FingerList& previous, const FingerList& current,
                                    size_t start, int32_t depth, double cost, MatchList& working,
                                    std::vector<uint8_t>& used, double& best_cost,
                                    int32_t& best_depth, MatchList& best) {
  if ((depth > best_depth || (depth == best_depth && best_cost > cost)) &&
      !Rejected(previous, working)) {
    best_cost = cost;
    best = working;
    best_depth = depth;
  }
  for (size_t i = start; i < current.size(); ++i) {
    for (size_t j = 0; j < previous.size(); ++j) {
      if (used[j]) continue;
      if (IsBeyondMatchLimit(current[i].squared_distances[j], current[i].distances[j])) continue;
      const double c = cost + current[i].distances[j];
      // depth is the count before this pair. With a best of 2 pairs costing 5.0, a first pair
      // costing 5.5 is not followed.
      if (depth < best_depth && c >= best_cost) continue;
      working[i] = static_cast<int32_t>(j);
      used[j] = 1;
      ExhaustiveSearch(previous, current, i + 1, depth + 1, c, working, used, best_cost,
                       best_depth, best);
      // Undoes the pair so that the next choice starts from the caller's state; working and used
      // are shared by the whole recursion.
      used[j] = 0;
      working[i] = -1;
    }
  }
}

void CBlobTracker::MatchRecursive() {
  // Before CommitFrame the current blobs become the current fingers and the current
  // fingers the previous ones.
  if (current_blobs_.size() > kExhaustiveSearchLimit ||
      current_fingers_.size() > kExhaustiveSearchLimit) {
    // The flag limits the message to one per tracker rather than one per frame.
    if (!recursive_limit_logged_) {
      recursive_limit_logged_ = true;
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(
          "tracker: more than %zu fingers, the recursive match uses the bounded search\n",
          kExhaustiveSearchLimit);
    }
    // Called before this method commits anything, because the bounded match calls CommitFrame
    // itself and a second commit would shift the frames twice.
    MatchRecursiveWithGreedy();
    return;
  }
  CommitFrame();
  const FingerList& previous = finger_history_.back();
  PrepareDistances(previous, current_fingers_);
  MatchList working(current_fingers_.size(), -1);
  // Stays all -1, with a depth of 0, if validation turns down every list, so ApplyMatch then gets
  // an empty match.
  MatchList best(current_fingers_.size(), -1);
  std::vector<uint8_t> used(previous.size(), 0);
  double best_cost = kNoCost;
  int32_t best_depth = 0;
  ExhaustiveSearch(previous, current_fingers_, 0, 0, 0.0, working, used, best_cost, best_depth,
                   best);
  ApplyMatch(previous, best, best_depth);
}

// Unlike the exhaustive search, it records only full lists, with as many pairs as the smaller side
// has fingers, and only when they cost less than best_cost. A branch that runs out of candidates
// earlier records nothing, so the caller's starting result stands.
void CBlobTracker::BoundedSearch(const FingerList& previous, const FingerList& current,
                                 size_t start, int32_t depth, double cost, size_t closest,
                                 MatchList& working, std::vector<uint8_t>& used,
                                 double& best_cost, int32_t& best_count, MatchList& best) {
  if (static_cast<size_t>(depth) >= current.size() || static_cast<size_t>(depth) >= previous.size()) {
    if (best_cost > cost && !Rejected(previous, working)) {
      best_cost = cost;
      best = working;
      best_count = depth;
    }
    return;
  }
  for (size_t i = start; i < current.size(); ++i) {
    const std::vector<int32_t>& candidates = current[i].candidates;
    // The cap counts candidates already in use too: with closest at 2 and both nearest ones taken,
    // this finger gets no pair on this branch.
    const size_t tries = std::min(closest, candidates.size());
    for (size_t k = 0; k < tries; ++k) {
      const int32_t j = candidates[k];
      if (j < 0 || static_cast<size_t>(j) >= previous.size() || used[static_cast<size_t>(j)]) continue;
      const double c = cost + current[i].distances[static_cast<size_t>(j)];
      // Candidates are nearest first: none after this one can do better.
      if (c >= best_cost) break;
      working[i] = j;
      used[static_cast<size_t>(j)] = 1;
      BoundedSearch(previous, current, i + 1, depth + 1, c, closest, working, used, best_cost,
                    best_count, best);
      used[static_cast<size_t>(j)] = 0;
      working[i] = -1;
    }
  }
}

// Uses the greedy result as the bound for a search. For distances {1, 2} and {2, 10} the greedy
// total is 11; the search cuts the branch 1 + 10 because it is not below 11, then finds 2 + 2 = 4
// and returns {1, 0} if validation accepts it.
void CBlobTracker::MatchRecursiveWithGreedy() {
  CommitFrame();
  const FingerList& previous = finger_history_.back();
  PrepareCandidates(previous, current_fingers_);
  MatchList match;
  int32_t count = 0;
  GreedyAssign(previous, current_fingers_, match, count);
  const int32_t limit = config_.max_blob_count_of_recursive;
  // The comparison is strict: a limit of 5 allows the search for up to 4 fingers. Testing limit >=
  // 1 first keeps a negative setting from becoming a huge size_t.
  if (limit >= 1 && current_fingers_.size() < static_cast<size_t>(limit)) {
    double total = 0;
    for (size_t i = 0; i < match.size(); ++i) {
      if (match[i] != -1) total += current_fingers_[i].distances[static_cast<size_t>(match[i])];
    }
    // A setting of zero or less means no cap, since a finger can't have more candidates than there
    // are previous fingers.
    const size_t closest = config_.max_match_closest_count > 0
                               ? static_cast<size_t>(config_.max_match_closest_count)
                               : previous.size();
    // The search builds its lists from nothing: an entry left over from the greedy
    // result could name a previous finger the search has given to another finger.
    MatchList working(match.size(), -1);
    // Starts as the greedy list, to be kept whole when the search finds nothing cheaper.
    MatchList best = match;
    std::vector<uint8_t> used(previous.size(), 0);
    double best_cost = total;
    int32_t best_count = count;
    BoundedSearch(previous, current_fingers_, 0, 0, 0.0, closest, working, used, best_cost,
                  best_count, best);
    match = std::move(best);
    count = best_count;
  }
  ApplyMatch(previous, match, count);
}

void CBlobTracker::MatchKm() {
  CommitFrame();
  const FingerList& previous = finger_history_.back();
  MatchList& match = match_result_;  // refilled whole by MatchFingers
  int32_t count = 0;
  MatchFingers(previous, current_fingers_, match, count);
  ApplyMatch(previous, match, count);
}

// The smaller side becomes the rows; equal sizes put the current fingers there. So 2 previous and
// 3 current fingers give a 2 by 3 matrix with previous rows, and 3 against 3 gives current rows.
// MatchFingersDropUnmatched repeats this test and must stay in step with it.
void CBlobTracker::BuildMatchWeights(FingerSpan previous, const FingerList& current,
                                     WeightMatrix& weights, int32_t& rows, int32_t& columns) {
  const bool previous_rows = previous.size() < current.size();
  rows = static_cast<int32_t>(previous_rows ? previous.size() : current.size());
  columns = static_cast<int32_t>(previous_rows ? current.size() : previous.size());
  // Every row is refilled in place (rows keep their memory from call to call).
  weights.resize(static_cast<size_t>(rows));
  for (std::vector<int32_t>& row : weights) row.resize(static_cast<size_t>(columns));
  // IsBeyondMatchLimit with its limits read once: the threshold of a near pair is
  // looked up (and the cached limit made) at the first near pair, as there.
  const float far_threshold = max_match_distance_;
  const float squared_near = squared_near_distance_;
  bool near_known = false;
  float near_threshold = far_threshold;
  const auto weight_of = [&](const CFinger& p, const CFinger& c, float e) {
    // NaN would compare false against the threshold and reach the integer cast in WeightOf, so it
    // has to be caught here.
    if (!std::isfinite(e)) return kForbiddenWeight;
    const float dx = p.x - c.x;
    const float dy = p.y - c.y;
    float threshold = far_threshold;
    if (dx * dx + dy * dy < squared_near) {
      if (!near_known) {
        if (!near_limit_valid_) UpdateNearLimit();
        // The near limit can only widen the threshold: with a far limit of 20, a near limit of 30
        // allows near pairs up to 30, but one of 12 leaves it at 20. A NaN limit is ignored.
        if (!std::isnan(near_limit_)) near_threshold = std::max(near_limit_, far_threshold);
        near_known = true;
      }
      threshold = near_threshold;
    }
    return e > threshold ? kForbiddenWeight : WeightOf(e);
  };
  // Pairs in the order of the previous fingers, then the current ones: the order the
  // distance hook sees them.
  const auto fill_in_order = [&](auto distance) {
    for (size_t ip = 0; ip < previous.size(); ++ip) {
      for (size_t ic = 0; ic < current.size(); ++ic) {
        const CFinger& p = previous[ip];
        const CFinger& c = current[ic];
        const int32_t w = weight_of(p, c, distance(p, c));
        if (previous_rows) {
          weights[ip][ic] = w;
        } else {
          weights[ic][ip] = w;
        }
      }
    }
  };
  // A pure measure may see the pairs row by row, each row written in one run.
  const auto fill_by_rows = [&](auto distance) {
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
      int32_t* row = weights[r].data();
      for (size_t k = 0; k < static_cast<size_t>(columns); ++k) {
        const CFinger& p = previous_rows ? previous[r] : previous[k];
        const CFinger& c = previous_rows ? current[k] : current[r];
        row[k] = weight_of(p, c, distance(p, c));
      }
    }
  };
  // AccelerationDistance two pairs at a time: its four divisions per pair are the
  // costly part, and a packed division rounds each lane as the scalar one does (the
  // rest of the formula is the same operations in the same order).
  const auto fill_acceleration_by_rows = [&](float time) {
    using Double2 = double __attribute__((vector_size(16)));
    // The floor keeps a zero or negative frame time from dividing by zero or reversing the motion.
    const double dt = std::max(1e-5, double(time));
    const Double2 dt2 = {dt, dt};
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
      int32_t* row = weights[r].data();
      const auto pair = [&](size_t k, const CFinger*& p, const CFinger*& c) {
        p = previous_rows ? &previous[r] : &previous[k];
        c = previous_rows ? &current[k] : &current[r];
      };
      for (size_t k = 0; k < static_cast<size_t>(columns); k += 2) {
        // With an odd column count the last finger fills both lanes: for 5 columns, k and k1 are
        // both 4 and the same weight is written twice. That avoids a separate tail loop and a read
        // past the end.
        const size_t k1 = std::min(k + 1, static_cast<size_t>(columns) - 1);
        const CFinger* p0;
        const CFinger* c0;
        const CFinger* p1;
        const CFinger* c1;
        pair(k, p0, c0);
        pair(k1, p1, c1);
        const Double2 cx = {double(c0->x), double(c1->x)};
        const Double2 cy = {double(c0->y), double(c1->y)};
        const Double2 px = {double(p0->x), double(p1->x)};
        const Double2 py = {double(p0->y), double(p1->y)};
        const Double2 vx = {double(p0->velocity_x), double(p1->velocity_x)};
        const Double2 vy = {double(p0->velocity_y), double(p1->velocity_y)};
        // The acceleration needed to get from the old position and velocity to the new position.
        // For a move of 3 in 0.1 at a velocity of 10, that is (30 - 10) / 0.1 = 200.
        const Double2 ax = ((cx - px) / dt2 - vx) / dt2;
        const Double2 ay = ((cy - py) / dt2 - vy) / dt2;
        const Double2 sum = ax * ax + ay * ay;
        row[k] = weight_of(*p0, *c0, static_cast<float>(std::sqrt(sum[0])));
        row[k1] = weight_of(*p1, *c1, static_cast<float>(std::sqrt(sum[1])));
      }
    }
  };
  // The two distance measures of TrackerGeometry.h (the usual hooks) are called inline,
  // another plain function directly, anything else through the hook.
  using DistanceFunction = float (*)(const CFinger&, const CFinger&, float);
  // target returns null unless the hook holds a plain function pointer of exactly this type. A
  // lambda or functor therefore takes the last branch below.
  const DistanceFunction* direct = finger_distance_.target<DistanceFunction>();
  const DistanceFunction function = direct != nullptr ? *direct : nullptr;
  const float t = frame_time_;
  if (function == &AccelerationDistance) {
    fill_acceleration_by_rows(t);
  } else if (function == &PredictedPositionDistance) {
    fill_by_rows(
        [t](const CFinger& p, const CFinger& c) { return PredictedPositionDistance(p, c, t); });
  } else if (function != nullptr) {
    fill_in_order([function, t](const CFinger& p, const CFinger& c) { return function(p, c, t); });
  } else {
    fill_in_order([this](const CFinger& p, const CFinger& c) { return Distance(p, c); });
  }
}

// Leaves the solver to maximise the total weight, then turns its answer into a match list. The
// matrix and assignment are members used as scratch space, so their contents last only until the
// next call.
void CBlobTracker::MatchFingers(FingerSpan previous, const FingerList& current,
                                MatchList& match, int32_t& count) {
  if (previous.size() == 1 && current.size() == 1) {
    // One pair: the solver assigns it exactly when its weight is allowed, and
    // WeightOf never gives the forbidden weight.
    const CFinger& p = previous[0];
    const CFinger& c = current[0];
    const float e = Distance(p, c);
    const float dx = p.x - c.x;
    const float dy = p.y - c.y;
    const bool allowed = !IsBeyondMatchLimit(dx * dx + dy * dy, e);
    match.assign(1, allowed ? 0 : -1);
    count = allowed ? 1 : 0;
    return;
  }
  WeightMatrix& weights = match_weights_;
  int32_t rows = 0;
  int32_t columns = 0;
  BuildMatchWeights(previous, current, weights, rows, columns);
  std::vector<int32_t>& assignment = match_assignment_;
  KmAssign(rows, columns, weights, assignment);
  AssignmentToMatch(assignment, static_cast<int32_t>(current.size()),
                    static_cast<int32_t>(previous.size()), match, count);
}

// Solves one variant and keeps it if its total beats the best so far. A solution without pairs can
// be stored only while nothing else is, and it doesn't raise best_total, so a later one with real
// pairs can still replace it.
void CBlobTracker::ScoreAssignment(const WeightMatrix& weights, int32_t rows, int32_t columns,
                                   int64_t& best_total, std::vector<int32_t>& best_solution) {
  std::vector<int32_t> solution;
  KmAssign(rows, columns, weights, solution);
  const bool any = std::any_of(solution.begin(), solution.end(), [](int32_t r) { return r >= 0; });
  // The sum needs 64 bits: two weights of -2147483647 already give -4294967294.
  const int64_t total = AssignmentWeight(weights, solution);
  if (total > best_total && (any || best_solution.empty())) best_solution = solution;
  if (any && total > best_total) best_total = total;
}

// Solves the match once for each previous finger, with that finger barred, and keeps the best
// outcome, so at least one previous finger stays unmatched. Current fingers without a partner are
// then removed from the caller's list, which is why current is not const here.
void CBlobTracker::MatchFingersDropUnmatched(const FingerList& previous, FingerList& current,
                                             MatchList& match, int32_t& count) {
  WeightMatrix weights;
  int32_t rows = 0;
  int32_t columns = 0;
  BuildMatchWeights(previous, current, weights, rows, columns);
  const bool previous_rows = previous.size() < current.size();
  int64_t best_total = kForbiddenWeight;
  std::vector<int32_t> best;
  for (size_t left_out = 0; left_out < previous.size(); ++left_out) {
    // Each round bars a different finger, so it needs a fresh copy of the weights.
    WeightMatrix copy = weights;
    if (previous_rows) {
      std::fill(copy[left_out].begin(), copy[left_out].end(), kForbiddenWeight);
    } else {
      for (std::vector<int32_t>& row : copy) row[left_out] = kForbiddenWeight;
    }
    ScoreAssignment(copy, rows, columns, best_total, best);
  }
  // Reached with nothing stored, for instance when there are no previous fingers and the loop
  // never ran. The assignment holds one row index per column, hence the size.
  if (best.empty()) best.assign(static_cast<size_t>(columns), -1);
  AssignmentToMatch(best, static_cast<int32_t>(current.size()),
                    static_cast<int32_t>(previous.size()), match, count);
  FingerList kept;
  MatchList compact;
  for (size_t i = 0; i < current.size(); ++i) {
    // Fingers and match entries are dropped together to keep their indices aligned: a match of {2,
    // -1, 0} becomes {2, 0}, with the first and third fingers kept in order.
    if (match[i] == -1) continue;
    kept.push_back(std::move(current[i]));
    compact.push_back(match[i]);
  }
  current = std::move(kept);
  match = std::move(compact);
}

}  // namespace touchlib
