/*
 * Adds up frames of LED levels per board, as seen from the emitters and from the receivers, and
 * turns the sums into one verdict on the light path. The constructor bounds the device record,
 * derives the weak threshold, makes the zero tables and sees to it that receiver offsets exist.
 * AddFrame splits a frame into its X and Y parts and adds each to both views. Judge divides the
 * sums by the frame count, gives each board a good or bad bit, has the bits combined into a
 * verdict and resets. Tables and frames_ must change together, because frames_ is the divisor.
 */
#include "medic/AxisDataAnalyser.h"

#include <algorithm>

namespace JY_ANE {
namespace {

// Appends one zero table per board to each view, and to `ends` the running total of lines: sizes 4
// and 3 give ends 4 and 7. A negative size adds 0, so the ends never fall.
void MakeBoards(const std::vector<int32_t>& sizes, int32_t axes, std::vector<LedLevelTable>& emitter,
                std::vector<LedLevelTable>& receiver, std::vector<int32_t>& ends) {
  int32_t end = 0;
  for (int32_t lines : sizes) {
    emitter.push_back(LedLevelTable::Zero(lines, axes));
    receiver.push_back(LedLevelTable::Zero(lines, axes));
    end += std::max(lines, 0);
    ends.push_back(end);
  }
}

bool EmitterBoardBad(double level, int32_t t) { return static_cast<int64_t>(level) < t; }

// A receiver board is bad when its level is below t, when its means decay from group to group, or
// when it is only just bright enough (below 2 * t) and its last rows are dim. The last two tests
// need a positive step.
bool ReceiverBoardBad(const std::vector<double>& means, double level, int32_t t, int32_t step) {
  const int64_t whole = static_cast<int64_t>(level);
  if (whole < t) return true;
  if (step <= 0) return false;  // no offset step: no decay or tail to look at
  if (HasGroupDecay(means, step)) return true;
  // The step must be smaller than the number of means, or the unsigned start index below would
  // wrap round.
  if (whole < 2 * int64_t{t} && static_cast<size_t>(step) < means.size()) {
    double tail = 0;
    for (size_t i = means.size() - static_cast<size_t>(step) - 1; i < means.size(); ++i) {
      tail += means[i];
    }
    return t > tail / step;
  }
  return false;
}

}  // namespace

AxisDataAnalyser::AxisDataAnalyser(const DeviceProperties& properties) : properties_(properties) {
  // Comes first, since the helper, the threshold and the table sizes are all taken from the
  // bounded record.
  BoundDeviceProperties(properties_);
  helper_ = std::make_unique<UsbKVPropHelper>(properties_);
  // The fraction is cut off: a scale of 1024 gives 48, a scale of 1000 gives 46.
  weak_threshold_ = static_cast<int32_t>(properties_.LevelScale * 0.046875);
  MakeBoards(properties_.XB, properties_.XAxis, x_emitter_, x_receiver_, x_board_ends_);
  MakeBoards(properties_.YB, properties_.YAxis, y_emitter_, y_receiver_, y_board_ends_);
  if (properties_.XReceiverOffsets.empty() || properties_.YReceiverOffsets.empty()) {
    // Computed on a copy, so that an axis which brought its own offsets keeps them.
    DeviceProperties computed = properties_;
    computed.ComputeReceiverOffsets();
    if (properties_.XReceiverOffsets.empty()) properties_.XReceiverOffsets = computed.XReceiverOffsets;
    if (properties_.YReceiverOffsets.empty()) properties_.YReceiverOffsets = computed.YReceiverOffsets;
  }
  x_offsets_ = properties_.XReceiverOffsets;
  y_offsets_ = properties_.YReceiverOffsets;
}

bool AxisDataAnalyser::AddFrame(std::span<const int32_t> leds, std::span<const int32_t> levels) {
  const DeviceProperties& p = properties_;
  const size_t x_levels = static_cast<size_t>(p.X) * static_cast<size_t>(p.XAxis);
  const size_t y_levels = static_cast<size_t>(p.Y) * static_cast<size_t>(p.YAxis);
  // Checked before any table is touched, so a refused frame changes nothing, and the spans below
  // stay in range. With X 4, XAxis 3, Y 2 and YAxis 5 a frame has 6 leds and 12 + 10 levels, the X
  // part first in both.
  if (leds.size() != static_cast<size_t>(p.X) + static_cast<size_t>(p.Y) ||
      levels.size() != x_levels + y_levels) {
    return false;
  }
  const auto x_leds = leds.first(static_cast<size_t>(p.X));
  const auto y_leds = leds.subspan(static_cast<size_t>(p.X));
  const auto x_lv = levels.first(x_levels);
  const auto y_lv = levels.subspan(x_levels);
  FillEmitterView(x_leds, x_lv, p.XAxis, x_offsets_, x_emitter_, LevelCombine::kAdd);
  FillReceiverView(x_leds, x_lv, p.XAxis, x_offsets_, x_receiver_, LevelCombine::kAdd);
  FillEmitterView(y_leds, y_lv, p.YAxis, y_offsets_, y_emitter_, LevelCombine::kAdd);
  FillReceiverView(y_leds, y_lv, p.YAxis, y_offsets_, y_receiver_, LevelCombine::kAdd);
  ++frames_;
  return true;
}

void AxisDataAnalyser::Reset() {
  for (auto* list : {&x_emitter_, &y_emitter_, &x_receiver_, &y_receiver_}) {
    for (LedLevelTable& table : *list) table.Clear();
  }
  frames_ = 0;
  ambient_number_ = 0;
}

CheckResult AxisDataAnalyser::Judge() {
  CheckResult result;  // (5, 2, 2, 0)
  if (frames_ <= 0) {
    Reset();
    return result;
  }
  const int32_t t = weak_threshold_;
  // With a scale of 1024 and t 48 the limit is 927.
  const int64_t ambient_limit = int64_t{properties_.LevelScale} - 2 * int64_t{t} - 1;
  int32_t weak = 0;
  std::vector<bool> bits[4];
  struct List {
    const std::vector<LedLevelTable>* tables;
    bool receiver;
    int32_t step;
  };
  // The order is that of CombineBoardVerdicts' parameters, since bits[l] is filled from lists[l].
  const List lists[4] = {{&x_emitter_, false, 0},
                         {&y_emitter_, false, 0},
                         {&x_receiver_, true, properties_.XOff},
                         {&y_receiver_, true, properties_.YOff}};
  for (int l = 0; l < 4; ++l) {
    for (const LedLevelTable& sums : *lists[l].tables) {
      const LedLevelTable table = AverageTable(sums, frames_);
      double level = 0, ambient = 0;
      const std::vector<double> means = RowMeans(table, &level, &ambient);
      const bool bad = lists[l].receiver ? ReceiverBoardBad(means, level, t, lists[l].step)
                                         : EmitterBoardBad(level, t);
      // Strong ambient light matters only together with a bad board, and then it ends the judging
      // at once: no board is blamed for a reading taken under such light.
      if (bad && ambient >= static_cast<double>(ambient_limit)) {
        result = {kCheckAmbientHeavy, 2, 2, ambient_number_};
        Reset();
        return result;
      }
      bits[l].push_back(!bad);
      weak += CountWeakLines(table);
    }
  }
  result = CombineBoardVerdicts(bits[0], bits[1], bits[2], bits[3]);
  const uint8_t type = helper_->HardwareType();
  const bool tolerant = type == 0x10 || type == 0x13 || type == 0x18 || type == 0x22 ||
                        type == 0x29 || type == 0x39;
  const int32_t weak_limit = tolerant ? 5 : 3;
  // A board fault outranks weak lines. Four weak lines on sound boards are still normal for a type
  // in the list above, but weak for any other.
  if (weak >= weak_limit && result.state == kCheckNormal) {
    result = {kCheckLightsWeak, result.side, result.axis, weak};
  }
  Reset();
  return result;
}

// With g 2, the means 90, 90, 40, 40, 20 form groups of 90, 40 and 20: 90 is at least 60 and 40 at
// least 30, so this is a decay.
bool HasGroupDecay(const std::vector<double>& row_means, int32_t g) {
  if (g <= 0 || row_means.empty() || row_means.size() < static_cast<size_t>(g)) return false;
  const size_t size = static_cast<size_t>(g);
  std::vector<double> group_means;
  for (size_t first = 0; first < row_means.size(); first += size) {
    const size_t end = std::min(first + size, row_means.size());
    double sum = 0;
    for (size_t i = first; i < end; ++i) sum += row_means[i];
    const double mean = sum / static_cast<double>(end - first);
    // Only full groups are compared here; a shorter last group is left to the return below.
    if (end - first == size && !group_means.empty() && group_means.back() < 1.5 * mean) {
      return false;
    }
    group_means.push_back(mean);
  }
  if (group_means.size() < 2) return false;
  return group_means[group_means.size() - 2] >= 1.5 * group_means.back();
}

// For good, bad, bad, good, bad the index is 4 and the result true, as the earlier run is never
// reached. For good, bad, bad, good, good the index is 1 and the result false.
bool FindFirstBadRun(const std::vector<bool>& good, int32_t* index) {
  if (good.empty()) return true;
  int32_t noted = -1;
  const bool last_bad = !good.back();
  for (size_t i = good.size(); i-- > 0;) {
    if (good[i]) {
      if (noted >= 0) break;
    } else {
      noted = static_cast<int32_t>(i);
    }
  }
  if (noted >= 0) *index = noted;
  return last_bad;
}

// Bad boards up to the end of a chain point to a broken connection at the first of them; other bad
// boards point to the board itself. X emitters good and Y emitters good, bad, bad give
// connection_broken emit y1.
CheckResult CombineBoardVerdicts(const std::vector<bool>& x_emitter,
                                 const std::vector<bool>& y_emitter,
                                 const std::vector<bool>& x_receiver,
                                 const std::vector<bool>& y_receiver) {
  int32_t ex = -1, ey = -1, ix = -1, iy = -1;
  const bool rx = FindFirstBadRun(x_emitter, &ex);
  const bool ry = FindFirstBadRun(y_emitter, &ey);
  if (ry) {
    if (!rx) return {kCheckConnectionBroken, 0, 1, ey};
    // Both emitter chains end badly. With Y bad from its first board the X index is reported,
    // otherwise the Y index, unless X is bad from its first board: then the receivers decide.
    if (ey == 0) return {kCheckConnectionBroken, 0, 0, ex};
    if (ex != 0) return {kCheckConnectionBroken, 0, 1, ey};
  }
  const bool sy = FindFirstBadRun(y_receiver, &iy);
  const bool sx = FindFirstBadRun(x_receiver, &ix);
  if (sx) {
    if (ix != 0 || !sy) return {kCheckConnectionBroken, 1, 0, ix};
    return {kCheckConnectionBroken, 1, 1, iy};
  }
  // No connection verdict was reached, so the first index noted counts, emitters before receivers
  // and Y before X.
  if (ey >= 0) return {kCheckPcbBroken, 0, 1, ey};
  if (ex >= 0) return {kCheckPcbBroken, 0, 0, ex};
  if (iy >= 0) return {kCheckPcbBroken, 1, 1, iy};
  if (ix >= 0) return {kCheckPcbBroken, 1, 0, ix};
  return {kCheckNormal, 2, 2, 0};
}

}  // namespace JY_ANE
