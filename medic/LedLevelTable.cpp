/*
 * Sorts a frame's flat LED and level arrays into per-board tables, seen from the emitting or the
 * receiving line, and reduces such tables to averages, weak-line counts and report text. Both fill
 * functions check the array sizes first, then walk the boards' rows as one run of side lines and
 * store or add each number. Tables filled by adding hold sums until AverageTable divides them by
 * the frame count. The means and the averaging skip negative entries, so the -1 of a beam that
 * leaves the side never lowers a level.
 */
#include "medic/LedLevelTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace JY_ANE {
namespace {

void Combine(int32_t& slot, int32_t value, LevelCombine combine) {
  if (combine == LevelCombine::kStore) {
    slot = value;
    return;
  }
  // Added in 64 bits, because the int32 sum could overflow before the clamp sees it: 2147483647 +
  // 1 stays at 2147483647.
  const int64_t sum = int64_t{slot} + value;
  slot = static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Walks the boards' rows as the side's lines 0, 1, ... and hands each (row, line) on.
template <typename Fill>
void WalkLines(std::vector<LedLevelTable>& boards, int64_t lines, Fill&& fill) {
  int64_t line = 0;
  for (LedLevelTable& board : boards) {
    for (size_t r = 0; r < board.rows.size() && r < board.values.size(); ++r, ++line) {
      if (line >= lines) return;
      fill(board, r, line);
    }
  }
}

bool Fits(std::span<const int32_t> leds, std::span<const int32_t> levels, int32_t axes,
          std::span<const int32_t> offsets) {
  // The sign is tested before the casts, since a negative axis count would become a huge unsigned
  // one. Arrays longer than needed pass.
  return axes >= 0 && offsets.size() >= static_cast<size_t>(axes) &&
         levels.size() >= leds.size() * static_cast<size_t>(axes);
}

}  // namespace

LedLevelTable LedLevelTable::Zero(int32_t lines, int32_t axes) {
  LedLevelTable table;
  // A negative line or axis count makes an empty table instead of a huge allocation.
  const size_t n = static_cast<size_t>(std::max(lines, 0));
  table.rows.assign(n, std::vector<int32_t>(static_cast<size_t>(std::max(axes, 0)), 0));
  table.values.assign(n, 0);
  return table;
}

void LedLevelTable::Clear() {
  // Only the numbers are reset; the rows keep their lengths, so the table can take the next frames
  // as it is.
  for (auto& row : rows) std::fill(row.begin(), row.end(), 0);
  std::fill(values.begin(), values.end(), 0);
}

void FillEmitterView(std::span<const int32_t> leds, std::span<const int32_t> levels, int32_t axes,
                     std::span<const int32_t> offsets, std::vector<LedLevelTable>& boards,
                     LevelCombine combine) {
  if (!Fits(leds, levels, axes, offsets)) return;
  const int64_t n = static_cast<int64_t>(leds.size());
  WalkLines(boards, n, [&](LedLevelTable& board, size_t r, int64_t j) {
    Combine(board.values[r], leds[static_cast<size_t>(j)], combine);
    std::vector<int32_t>& row = board.rows[r];
    // A row shorter than the axis count takes only the first axes; the extra entries of a longer
    // row stay untouched.
    const size_t count = std::min(row.size(), static_cast<size_t>(axes));
    for (size_t a = 0; a < count; ++a) {
      const int64_t receiver = j + offsets[a];
      if (receiver < 0 || receiver >= n) {
        row[a] = -1;
      } else {
        Combine(row[a], levels[static_cast<size_t>(j) * static_cast<size_t>(axes) + a], combine);
      }
    }
  });
}

void FillReceiverView(std::span<const int32_t> leds, std::span<const int32_t> levels,
                      int32_t axes, std::span<const int32_t> offsets,
                      std::vector<LedLevelTable>& boards, LevelCombine combine) {
  if (!Fits(leds, levels, axes, offsets)) return;
  const int64_t n = static_cast<int64_t>(leds.size());
  WalkLines(boards, n, [&](LedLevelTable& board, size_t r, int64_t i) {
    Combine(board.values[r], leds[static_cast<size_t>(i)], combine);
    std::vector<int32_t>& row = board.rows[r];
    const size_t count = std::min(row.size(), static_cast<size_t>(axes));
    for (size_t a = 0; a < count; ++a) {
      const int64_t source = i + offsets[a];
      if (source < 0 || source >= n) {
        row[a] = -1;
      } else {
        // Counts back from the end of the source line's levels, which mirrors the axis. With 5
        // axes, source 2 and a = 1, k is 3 * 5 - 1 - 1 = 13, which is entry 3 of the line starting
        // at 10.
        const int64_t k = (source + 1) * axes - static_cast<int64_t>(a) - 1;
        Combine(row[a], levels[static_cast<size_t>(k)], combine);
      }
    }
  });
}

int32_t MiddleEntry(const std::vector<int32_t>& row) {
  // An even length takes the lower of the two central entries: length 4 gives index 1, length 5
  // gives index 2.
  return row.empty() ? 0 : row[(row.size() - 1) / 2];
}

int32_t MeanExcludingMiddle(const std::vector<int32_t>& row) {
  if (row.empty()) return 0;
  int64_t sum = 0;
  int64_t count = 0;
  for (int32_t v : row) {
    if (v >= 0) {
      sum += v;
      ++count;
    }
  }
  const int32_t middle = MiddleEntry(row);
  // A middle above 0 was surely counted in the loop, so it can be taken out again; a middle of 0
  // stays in the mean. {4, 90, 8} gives 12 / 2 = 6, while {4, 0, 8} gives 12 / 3 = 4.
  if (middle > 0) {
    sum -= middle;
    --count;
  }
  if (count <= 0) return 0;
  return static_cast<int32_t>(static_cast<double>(sum) / static_cast<double>(count));
}

LedLevelTable AverageTable(const LedLevelTable& table, int32_t frames) {
  LedLevelTable out = table;
  if (frames <= 0) return out;
  // Half up on the number line: -2/3 gives -1 and -3/2 gives -1 (truncating the
  // shifted value would move every negative mean towards zero).
  const auto average = [frames](int32_t sum) {
    return static_cast<int32_t>(std::floor(static_cast<double>(sum) / frames + 0.5));
  };
  for (int32_t& v : out.values) v = average(v);
  for (auto& row : out.rows) {
    for (int32_t& e : row) {
      // The mark must not be averaged: -1 over 10 frames would round to 0 and pass for a real
      // level.
      if (e >= 0) e = average(e);
    }
  }
  return out;
}

std::vector<double> RowMeans(const LedLevelTable& table, double* board_level,
                             double* board_ambient) {
  std::vector<double> means;
  means.reserve(table.rows.size());
  double level_sum = 0;
  for (const auto& row : table.rows) {
    int64_t sum = 0;
    int64_t count = 0;
    for (int32_t e : row) {
      if (e >= 0) {
        sum += e;
        ++count;
      }
    }
    // A row with no usable entry adds 0 here and still counts as a row in the board's mean.
    const double mean = count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
    means.push_back(mean);
    level_sum += mean;
  }
  double value_sum = 0;
  for (size_t r = 0; r < table.rows.size() && r < table.values.size(); ++r) {
    value_sum += table.values[r];
  }
  const double rows = static_cast<double>(table.rows.size());
  if (board_level != nullptr) *board_level = rows > 0 ? level_sum / rows : 0.0;
  if (board_ambient != nullptr) *board_ambient = rows > 0 ? value_sum / rows : 0.0;
  return means;
}

int32_t CountWeakLines(const LedLevelTable& table) {
  int32_t weak = 0;
  for (const auto& row : table.rows) {
    // Both tests must hold: {3, 8, 5} is weak (middle 8, rest 4), {3, 9, 5} is not because of its
    // middle, and {20, 8, 20} is not because of its rest.
    if ((row.empty() || MiddleEntry(row) <= 8) && MeanExcludingMiddle(row) <= 8) ++weak;
  }
  return weak;
}

namespace {

void AppendSide(std::string& text, const char* head, const LedLevelTable& emitter,
                const LedLevelTable& receiver) {
  char piece[1024];
  // The emitter table decides how many lines are written; a missing value or receiver row prints
  // as 0.
  for (size_t i = 0; i < emitter.rows.size(); ++i) {
    const int32_t value = i < emitter.values.size() ? emitter.values[i] : 0;
    std::snprintf(piece, sizeof piece, "%s %3d\t%d", head, static_cast<int>(i), value);
    text += piece;
    const int32_t received = i < receiver.rows.size() ? MeanExcludingMiddle(receiver.rows[i]) : 0;
    std::snprintf(piece, sizeof piece, "\t%d\t%d\t%d", MiddleEntry(emitter.rows[i]),
                  MeanExcludingMiddle(emitter.rows[i]), received);
    text += piece;
    text += '\n';
  }
}

}  // namespace

std::string BuildLedText(const LedLevelTable& x_emitter, const LedLevelTable& y_emitter,
                         const LedLevelTable& x_receiver, const LedLevelTable& y_receiver) {
  std::string text;
  text.reserve((x_emitter.rows.size() + y_emitter.rows.size()) * 32 + 1);
  AppendSide(text, "LEDX", x_emitter, x_receiver);
  AppendSide(text, "LEDY", y_emitter, y_receiver);
  text += '\n';
  return text;
}

}  // namespace JY_ANE
