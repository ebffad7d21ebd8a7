#include "tracking/CrowdReading.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace touchlib {

void CrowdReading::Begin(size_t candidates) {
  candidates_ = candidates;
  counts_.clear();
  run_users_.clear();
  uncover_limit_ = 0;
  if (cells_.size() < candidates) cells_.resize(candidates);
  for (size_t i = 0; i < candidates; ++i) cells_[i].clear();
  beyond_.assign(candidates, 0);
  left_.assign(candidates, 0);
}

void CrowdReading::AddAxis(const std::vector<AxisRun>& runs, const std::vector<float>& centres,
                           const std::vector<uint8_t>& has_centre, float width) {
  if (centres.size() != candidates_ || has_centre.size() != candidates_) return;
  // Without a finger width, the narrowest run that lists a candidate stands for one.
  int32_t core = width > 0 ? std::max(1, static_cast<int32_t>(std::lround(width))) : 0;
  bool listed = false;
  for (const AxisRun& run : runs) {
    if (run.flag == 2 || run.blob_hits.empty() || run.end <= run.start) continue;
    listed = true;
    if (!(width > 0)) core = core == 0 ? run.end - run.start : std::min<int32_t>(core, run.end - run.start);
  }
  if (!listed) return;
  // Each run's units get their place in counts_.
  const size_t base = counts_.size();
  std::vector<uint32_t>& first = run_first_;
  first.assign(runs.size(), 0);
  size_t units = 0;
  for (size_t u = 0; u < runs.size(); ++u) {
    first[u] = static_cast<uint32_t>(base + units);
    if (runs[u].flag != 2 && runs[u].end > runs[u].start) {
      units += static_cast<size_t>(runs[u].end - runs[u].start);
    }
  }
  counts_.resize(base + units, 0);
  const size_t run_base = run_users_.size();
  run_users_.resize(run_base + runs.size(), 0);
  // A finger's place: the core of its shadow lies in the runs, and the beams it may
  // block (`cover` about its centre) are those it covers.
  const auto cover = static_cast<int32_t>(std::lround(static_cast<float>(core) * kShadowWidth));
  uncover_limit_ = std::max(uncover_limit_, cover);
  for (size_t i = 0; i < candidates_; ++i) {
    if (has_centre[i] == 0 || !std::isfinite(centres[i])) continue;
    const auto lo = static_cast<int32_t>(std::lround(centres[i] - static_cast<float>(cover) / 2));
    const int32_t hi = lo + cover;
    const auto core_lo = static_cast<int32_t>(std::lround(centres[i] - static_cast<float>(core) / 2));
    const int32_t core_hi = core_lo + core;
    int32_t inside = 0;
    for (size_t u = 0; u < runs.size(); ++u) {
      const AxisRun& run = runs[u];
      if (run.flag == 2 || run.end <= run.start) continue;
      inside += std::max(0, std::min<int32_t>(core_hi, run.end) - std::max<int32_t>(core_lo, run.start));
      const int32_t from = std::max<int32_t>(lo, run.start);
      const int32_t to = std::min<int32_t>(hi, run.end);
      if (to <= from) continue;
      const Cell cell{first[u] + static_cast<uint32_t>(from - run.start),
                      static_cast<uint32_t>(to - from), static_cast<uint32_t>(run_base + u)};
      ++run_users_[run_base + u];
      cells_[i].push_back(cell);
      for (uint32_t k = 0; k < cell.length; ++k) ++counts_[cell.first + k];
    }
    beyond_[i] += std::max(0, core - inside - kReachTolerance);
  }
}

int32_t CrowdReading::Alone(size_t i) const {
  if (i >= candidates_ || left_[i] != 0) return 0;
  int32_t sum = 0;
  for (const Cell& c : cells_[i]) {
    for (uint32_t k = 0; k < c.length; ++k) sum += counts_[c.first + k] == 1 ? 1 : 0;
  }
  return sum;
}

void CrowdReading::Leave(size_t i) {
  if (i >= candidates_ || left_[i] != 0) return;
  left_[i] = 1;
  for (const Cell& c : cells_[i]) {
    --run_users_[c.run];
    for (uint32_t k = 0; k < c.length; ++k) --counts_[c.first + k];
  }
}

void CrowdReading::Rejoin(size_t i) {
  if (i >= candidates_ || left_[i] == 0) return;
  left_[i] = 0;
  for (const Cell& c : cells_[i]) {
    ++run_users_[c.run];
    for (uint32_t k = 0; k < c.length; ++k) ++counts_[c.first + k];
  }
}

bool CrowdReading::Sole(size_t i) const {
  for (const Cell& c : cells_[i]) {
    if (run_users_[c.run] <= 1) return true;
  }
  return false;
}

bool CrowdReading::TradeTwoForOne(const std::vector<uint8_t>& open, std::vector<uint8_t>& keep,
                                  int32_t uncover) {
  const size_t n = candidates_;
  std::vector<uint32_t>& near = trade_near_;
  const std::vector<uint8_t>& shared = shared_runs_;
  for (size_t c = 0; c < n; ++c) {
    if (open[c] == 0 || keep[c] != 0 || beyond_[c] >= kFarBeyond) continue;
    // The kept candidates that share a run with `c`.
    near.clear();
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] != 0 && i != c && shared[c * n + i] != 0) {
        near.push_back(static_cast<uint32_t>(i));
      }
    }
    if (near.size() < 2) continue;
    Rejoin(c);
    for (size_t x = 0; x < near.size(); ++x) {
      const size_t a = near[x];
      if (Sole(a) || Alone(a) > uncover) continue;
      Leave(a);
      for (size_t y = 0; y < near.size(); ++y) {
        const size_t b = near[y];
        if (b == a || Sole(b) || Alone(b) > uncover) continue;
        Leave(b);
        // `c` now explains what the two did: it is a finger where they were not.
        if (Sole(c) || Alone(c) > uncover) {
          keep[c] = 1;
          keep[a] = 0;
          keep[b] = 0;
          return true;
        }
        Rejoin(b);
      }
      Rejoin(a);
    }
    Leave(c);
  }
  return false;
}

int32_t CrowdReading::Bare(size_t i) const {
  int32_t sum = 0;
  for (const Cell& c : cells_[i]) {
    for (uint32_t k = 0; k < c.length; ++k) sum += counts_[c.first + k] == 0 ? 1 : 0;
  }
  return sum;
}

void CrowdReading::CountSharedRuns(const std::vector<uint8_t>& open) {
  const size_t n = candidates_;
  std::vector<uint8_t>& shared = shared_runs_;
  shared.assign(n * n, 0);
  std::vector<std::vector<uint32_t>>& on_run = swap_on_run_;
  if (on_run.size() < run_users_.size()) on_run.resize(run_users_.size());
  for (size_t r = 0; r < run_users_.size(); ++r) on_run[r].clear();
  for (size_t i = 0; i < n; ++i) {
    if (open[i] == 0) continue;
    for (const Cell& c : cells_[i]) {
      std::vector<uint32_t>& users = on_run[c.run];
      if (!users.empty() && users.back() == i) continue;  // a second cell on the run
      for (uint32_t j : users) {
        if (shared[i * n + j] < 255) {
          ++shared[i * n + j];
          ++shared[j * n + i];
        }
      }
      users.push_back(static_cast<uint32_t>(i));
    }
  }
  std::vector<std::vector<uint32_t>>& corners = swap_corners_;
  if (corners.size() < n) corners.resize(n);
  for (size_t i = 0; i < n; ++i) {
    corners[i].clear();
    for (size_t j = 0; j < n && open[i] != 0; ++j) {
      if (shared[i * n + j] >= kCornerRuns) corners[i].push_back(static_cast<uint32_t>(j));
    }
  }
}

bool CrowdReading::SwapCorners(std::vector<uint8_t>& keep) {
  const size_t n = candidates_;
  const std::vector<uint8_t>& shared = shared_runs_;
  int32_t best = -kSwapMargin;
  std::array<size_t, 4> pick{};
  const std::vector<std::vector<uint32_t>>& corners = swap_corners_;
  // A dropped candidate that may take a kept one's place, and the units it would cover
  // that nothing covers now: the most the swap may gain from it.
  auto may_come = [&](size_t i) { return keep[i] == 0 && beyond_[i] < kFarBeyond; };
  std::vector<int32_t>& gain = swap_gain_;
  gain.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (!corners[i].empty() && may_come(i)) gain[i] = Bare(i);
  }
  for (size_t a = 0; a < n; ++a) {
    if (keep[a] == 0) continue;
    for (const uint32_t c : corners[a]) {
      if (!may_come(c)) continue;
      for (const uint32_t b : corners[c]) {
        if (b <= a || keep[b] == 0) continue;
        for (const uint32_t d : corners[a]) {
          if (d <= c || !may_come(d) || shared[b * n + d] < kCornerRuns) continue;
          int32_t delta = kBeyondWeight * (beyond_[c] + beyond_[d] - beyond_[a] - beyond_[b]);
          // What a and b alone cover comes back but for what c and d cover of it.
          if (delta - gain[c] - gain[d] >= best) continue;
          delta += Alone(a);
          Leave(a);
          delta += Alone(b);
          Leave(b);
          delta -= Bare(c);
          Rejoin(c);
          delta -= Bare(d);
          Rejoin(d);
          if (delta < best) {
            best = delta;
            pick = {a, b, c, d};
          }
          Leave(c);
          Leave(d);
          Rejoin(a);
          Rejoin(b);
        }
      }
    }
  }
  if (pick[0] == pick[1]) return false;
  Leave(pick[0]);
  Leave(pick[1]);
  Rejoin(pick[2]);
  Rejoin(pick[3]);
  keep[pick[0]] = 0;
  keep[pick[1]] = 0;
  keep[pick[2]] = 1;
  keep[pick[3]] = 1;
  return true;
}

size_t CrowdReading::Choose(const std::vector<float>& sizes, std::vector<uint8_t>& keep,
                            size_t most) {
  const size_t n = candidates_;
  keep.assign(n, 0);
  for (size_t i = 0; i < n; ++i) keep[i] = cells_[i].empty() || left_[i] != 0 ? 0 : 1;
  std::vector<uint8_t>& open = trade_open_;
  open = keep;
  auto drop = [&](size_t i) {
    keep[i] = 0;
    Leave(i);
  };
  // First the candidates whose shadows reach past the runs, the furthest first.
  size_t reaching = 0;
  for (;;) {
    int32_t best = -1;
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] == 0 || beyond_[i] < kFarBeyond || Sole(i)) continue;
      if (best < 0 || beyond_[i] > beyond_[static_cast<size_t>(best)]) best = static_cast<int32_t>(i);
    }
    if (best < 0) break;
    drop(static_cast<size_t>(best));
    ++reaching;
  }
  // The candidate the others cover best, each unit it reaches past the runs counting
  // against it; with `limited`, only one whose dropping uncovers no more than
  // `uncover` units. -1 for none.
  int32_t uncover = uncover_limit_;
  auto cheapest = [&](bool limited) {
    int32_t best = -1;
    int32_t best_cost = 0;
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] == 0 || Sole(i)) continue;
      const int32_t alone = Alone(i);
      if (limited && alone > uncover) continue;
      const int32_t cost = alone - kBeyondWeight * beyond_[i];
      if (best >= 0) {
        const auto b = static_cast<size_t>(best);
        if (cost != best_cost) {
          if (cost > best_cost) continue;
        } else if (!(i < sizes.size() && b < sizes.size() && sizes[i] < sizes[b])) {
          continue;
        }
      }
      best = static_cast<int32_t>(i);
      best_cost = cost;
    }
    return best;
  };
  // Then those whose shadows the others cover.
  for (int32_t best = cheapest(true); best >= 0; best = cheapest(true)) {
    drop(static_cast<size_t>(best));
  }
  // What is left: below `most`, those that uncover a little more go; beyond it, those
  // the others cover best whatever they uncover. How much of the runs the reading
  // leaves bare, each unit a kept candidate reaches past them counting kBeyondWeight.
  auto settle = [&]() {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) kept += keep[i] != 0 ? 1 : 0;
    if (kept < most) {
      uncover = static_cast<int32_t>(
          std::lround(kRoomUncoverFactor * static_cast<float>(uncover_limit_)));
      for (int32_t best = cheapest(true); best >= 0; best = cheapest(true)) {
        drop(static_cast<size_t>(best));
        --kept;
      }
    }
    for (; kept > most; --kept) {
      const int32_t best = cheapest(false);
      if (best < 0) break;
      drop(static_cast<size_t>(best));
    }
    int32_t bare = 0;
    for (uint16_t c : counts_) bare += c == 0 ? 1 : 0;
    for (size_t i = 0; i < n; ++i) bare += keep[i] != 0 ? kBeyondWeight * beyond_[i] : 0;
    return bare;
  };
  // Puts the reading back to the candidates `to` keeps.
  auto restore = [&](const std::vector<uint8_t>& to) {
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] != 0 && to[i] == 0) Leave(i);
    }
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] == 0 && to[i] != 0) Rejoin(i);
    }
    keep = to;
  };
  std::vector<uint8_t>& covered = trade_covered_;
  covered = keep;
  CountSharedRuns(open);
  const int32_t plain = settle();
  // The same again with each dropped candidate that explains the runs of two kept ones
  // put back for them (TradeTwoForOne): the greedy order may have dropped a finger
  // first and left two crossings its shadows hold. The reading that leaves less of the
  // runs bare stands, on a tie the one with fewer fingers.
  std::vector<uint8_t>& plain_keep = trade_plain_;
  plain_keep = keep;
  restore(covered);
  uncover = uncover_limit_;
  bool traded = false;
  while (TradeTwoForOne(open, keep, uncover)) traded = true;
  if (!traded) {
    restore(plain_keep);
  } else {
    const int32_t bare = settle();
    int32_t fewer = 0;
    for (size_t i = 0; i < n; ++i) fewer += (plain_keep[i] != 0 ? 1 : 0) - (keep[i] != 0 ? 1 : 0);
    if (bare > plain || (bare == plain && fewer <= 0)) restore(plain_keep);
  }
  // Then, as long as it leaves less of the runs bare, two kept candidates swapped for
  // the two dropped ones at the other corners of their rectangle.
  while (SwapCorners(keep)) {
  }
  return reaching;
}

}  // namespace touchlib
