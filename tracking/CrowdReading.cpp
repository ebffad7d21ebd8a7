#include "tracking/CrowdReading.h"

#include <algorithm>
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
  for (size_t c = 0; c < n; ++c) {
    if (open[c] == 0 || keep[c] != 0 || beyond_[c] >= kFarBeyond) continue;
    // The kept candidates that share a run with `c`.
    near.clear();
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] == 0 || i == c) continue;
      bool shares = false;
      for (const Cell& a : cells_[i]) {
        for (const Cell& b : cells_[c]) shares = shares || a.run == b.run;
      }
      if (shares) near.push_back(static_cast<uint32_t>(i));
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
  return reaching;
}

}  // namespace touchlib
