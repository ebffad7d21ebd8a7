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

size_t CrowdReading::Choose(const std::vector<float>& sizes, std::vector<uint8_t>& keep,
                            size_t most) {
  const size_t n = candidates_;
  keep.assign(n, 0);
  for (size_t i = 0; i < n; ++i) keep[i] = cells_[i].empty() || left_[i] != 0 ? 0 : 1;
  // Whether candidate `i` is the only one on some run.
  auto sole = [&](size_t i) {
    for (const Cell& c : cells_[i]) {
      if (run_users_[c.run] <= 1) return true;
    }
    return false;
  };
  auto drop = [&](size_t i) {
    keep[i] = 0;
    Leave(i);
  };
  // First the candidates whose shadows reach past the runs, the furthest first.
  size_t reaching = 0;
  for (;;) {
    int32_t best = -1;
    for (size_t i = 0; i < n; ++i) {
      if (keep[i] == 0 || beyond_[i] < kFarBeyond || sole(i)) continue;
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
      if (keep[i] == 0 || sole(i)) continue;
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
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) kept += keep[i] != 0 ? 1 : 0;
  // Below `most`, those that uncover a little more.
  if (kept < most) {
    uncover = static_cast<int32_t>(
        std::lround(kRoomUncoverFactor * static_cast<float>(uncover_limit_)));
    for (int32_t best = cheapest(true); best >= 0; best = cheapest(true)) {
      drop(static_cast<size_t>(best));
      --kept;
    }
  }
  // Then, beyond `most`, those the others cover best whatever they uncover.
  for (; kept > most; --kept) {
    const int32_t best = cheapest(false);
    if (best < 0) break;
    drop(static_cast<size_t>(best));
  }
  return reaching;
}

}  // namespace touchlib
