// The levels of one board (or a whole side) of a frame's light path, and the
// arithmetic on them.
//
// A side has N LED lines; each line has A receiver values, one per scan angle, and
// the side's receiver offsets say, per axis, how many lines away the receiver of that
// beam lies. A frame gives the side's LED values (one per line) and levels (N x A,
// line by line). Boards split the side into runs of consecutive lines. Two views of a
// board:
//   - the emitter view: row j holds what line j's LED lit, entry a being the level
//     at receiver line j + offset[a];
//   - the receiver view: row i holds what line i's receiver saw, entry a being the
//     level of the beam from line i + offset[a] at the mirrored axis A - 1 - a.
// An entry whose other line lies outside the side is -1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace JY_ANE {

struct LedLevelTable {
  std::vector<std::vector<int32_t>> rows;  // one per LED line, one entry per axis
  std::vector<int32_t> values;             // one per LED line: its LED value

  // `lines` rows of `axes` zero entries, and zero values.
  static LedLevelTable Zero(int32_t lines, int32_t axes);
  // Every entry and value back to 0.
  void Clear();
};

// How a frame enters the tables: stored (the last frame) or added (sums over
// frames; sums are held at the int32 range).
enum class LevelCombine { kStore, kAdd };

// Fills the emitter view (FillEmitterView) or the receiver view of `boards`, whose
// rows are the side's lines in order (a side of `leds.size()` lines). `levels` must
// hold leds.size() x axes entries and `offsets` at least `axes`; otherwise, and for
// rows past the side's lines, nothing is filled.
void FillEmitterView(std::span<const int32_t> leds, std::span<const int32_t> levels, int32_t axes,
                     std::span<const int32_t> offsets, std::vector<LedLevelTable>& boards,
                     LevelCombine combine);
void FillReceiverView(std::span<const int32_t> leds, std::span<const int32_t> levels,
                      int32_t axes, std::span<const int32_t> offsets,
                      std::vector<LedLevelTable>& boards, LevelCombine combine);

// The entry at (length - 1) / 2; 0 for an empty row.
int32_t MiddleEntry(const std::vector<int32_t>& row);
// The mean of the row's non-negative entries without the middle entry when that is
// above 0, truncated; 0 when nothing is left.
int32_t MeanExcludingMiddle(const std::vector<int32_t>& row);
// Every value and non-negative entry divided by `frames`, rounded half up; negative
// entries kept. `frames` must be above 0 (the table is returned unchanged otherwise).
LedLevelTable AverageTable(const LedLevelTable& table, int32_t frames);
// The mean of each row's non-negative entries (0 when none); `board_level` receives
// the mean of those means and `board_ambient` the mean of the values (both 0 for a
// table without rows).
std::vector<double> RowMeans(const LedLevelTable& table, double* board_level,
                             double* board_ambient);
// Rows that are empty or whose middle entry is at most 8, and whose
// MeanExcludingMiddle is at most 8.
int32_t CountWeakLines(const LedLevelTable& table);

// One line per X row: "LEDX %3d\t%d\t%d\t%d\t%d\n" with the row number, its LED value,
// its middle entry, its MeanExcludingMiddle and that of the X receiver table's row;
// then the Y rows as "LEDY ..."; then one more "\n".
std::string BuildLedText(const LedLevelTable& x_emitter, const LedLevelTable& y_emitter,
                         const LedLevelTable& x_receiver, const LedLevelTable& y_receiver);

}  // namespace JY_ANE
