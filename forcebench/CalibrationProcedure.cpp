/*
 * Runs the pressure calibration as a state machine fed by frames and finger events. SetUp fixes
 * the grid, and MarkPainted lets Step begin its work. Step first measures a baseline for each
 * section with the screen untouched, then the value of the target cell while a finger presses on
 * it. Lifting the last finger moves on to the next cell once the value is valid. Nothing is stored
 * or drawn here: the methods return CalibrationEffects for the caller to carry out, and
 * StoreResult and DeviceFileRemoved bring the outcomes back.
 */
#include "forcebench/CalibrationProcedure.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "device/base/ByteReader.h"
#include "device/screen/UsbKVScreen.h"
#include "forcebench/CalibrationGrid.h"

namespace forcebench {
namespace {

// Formats one trace line; called only when a trace is set.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off.
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The range test comes first, so the size is computed only from counts of 1 to 255. The stored
// table and 29 further bytes must fit the device data buffer.
bool GridFits(int sections, int rows, int columns) {
  if (sections < 1 || sections > 255 || rows < 1 || rows > 255 || columns < 1 || columns > 255) return false;
  return ForceTableBlobSize(sections, rows, columns) + 4 + 20 + 5 <= CUsbKVScreen::kDeviceDataBufferSize;
}

}  // namespace

CalibrationProcedure::CalibrationProcedure(const platform::Clock& clock, int screen_width, int screen_height)
    : clock_(clock), screen_width_(screen_width), screen_height_(screen_height) {}

void CalibrationProcedure::SetRequestedCounts(int sections, int rows, int columns) {
  requested_sections_ = sections;
  requested_rows_ = rows;
  requested_columns_ = columns;
}

// Takes the first usable grid: the requested counts, then those of the file's table, then 1 x 3 x
// 3. The sizes of the file's first section stand for the whole table. Counts are posted back only
// when they came from the file.
CalibrationEffects CalibrationProcedure::SetUp(const ForceTableSet* file_table) {
  CalibrationEffects fx;
  int s = 1, r = 3, c = 3;
  if (requested_sections_ >= 1 && requested_rows_ >= 1 && requested_columns_ >= 1 &&
      GridFits(requested_sections_, requested_rows_, requested_columns_)) {
    s = requested_sections_;
    r = requested_rows_;
    c = requested_columns_;
  } else {
    if (requested_sections_ >= 1 && requested_rows_ >= 1 && requested_columns_ >= 1) {
      device::LogDeviceError("pressure calibration grid %d x %d x %d does not fit the frame's memory; not used\n",
                             requested_sections_, requested_rows_, requested_columns_);
    }
    if (file_table != nullptr && file_table->section_count > 0 && !file_table->sections.empty() &&
        GridFits(file_table->section_count, file_table->sections[0].rows, file_table->sections[0].cols)) {
      s = file_table->section_count;
      r = file_table->sections[0].rows;
      c = file_table->sections[0].cols;
      fx.post_counts = true;
      fx.counts_sections = s;
      fx.counts_rows = r;
      fx.counts_columns = c;
    }
  }
  // Both are built from the same counts, since later code uses one section, row and column to
  // index stats_ and result_ alike.
  stats_ = BuildTargetGrid(s, r, c, screen_width_, screen_height_);
  result_ = MakeForceTable(s, r, c);
  initializing_ = true;
  target_ = Target{};
  fx.repaint = true;
  return fx;
}

// The time taken here starts the baseline delay, and until this call Step does nothing and counts
// no frames.
void CalibrationProcedure::MarkPainted() {
  painted_ = true;
  paint_time_ = clock_.NowMs();
}

bool CalibrationProcedure::ValidValue(int section, float value) const {
  const float basic = result_.sections[static_cast<size_t>(section)].basic;
  // Without the test for a positive basic, a cell of 0 in a section not yet measured would pass as
  // 0 >= 0. The section must be a valid index.
  return basic > 0 && value >= kValidFactor * basic;
}

// Returns null for a position outside the table. Values lie row by row, so row 1, column 2 of a 3
// x 3 section is index 5.
float* CalibrationProcedure::Cell(int section, int row, int column) {
  if (section < 0 || static_cast<size_t>(section) >= result_.sections.size()) return nullptr;
  ForceTableSection& table = result_.sections[static_cast<size_t>(section)];
  if (row < 0 || row >= table.rows || column < 0 || column >= table.cols) return nullptr;
  const size_t at = static_cast<size_t>(row) * table.cols + static_cast<size_t>(column);
  return at < table.values.size() ? &table.values[at] : nullptr;
}

bool CalibrationProcedure::IsCellCalibrated(int section, int row, int column) const {
  float* cell = const_cast<CalibrationProcedure*>(this)->Cell(section, row, column);
  return cell != nullptr && ValidValue(section, *cell);
}

// Zero cells are invalid, so this stays false until each cell of the table has been measured.
bool CalibrationProcedure::AllCellsValid() const {
  for (size_t s = 0; s < result_.sections.size(); ++s) {
    for (float v : result_.sections[s].values) {
      if (!ValidValue(static_cast<int>(s), v)) return false;
    }
  }
  return true;
}

// Drops the running statistics only; baselines and cell values in result_ remain.
void CalibrationProcedure::ResetAll() {
  for (SectionStats& stats : stats_) stats.Reset();
  jitter_lower_ = 0;
  jitter_upper_ = 0;
}

// Adds one frame's drop_measure to the section's statistics. False means the sample was refused
// and the caller must skip its evaluation; the error is logged just once, as a bad signal could
// repeat with every frame.
bool CalibrationProcedure::Sample(ICalibrationSignals& source, int section) {
  ForceSectionStatistics st;
  source.GetSectionStatistics(section, &st);
  if (trace_) {
    trace_(Format("XMax: %d XAvg: %.2f XRMS: %.2f\nYMax: %d YAvg: %.2f YRMS: %.2f\n", st.max_drop_long,
                  static_cast<double>(st.mean_drop_long), static_cast<double>(st.drop_measure),
                  st.max_drop_short, static_cast<double>(st.mean_drop_short),
                  static_cast<double>(st.level_change_short)));
  }
  SectionStats& stats = stats_[static_cast<size_t>(section)];
  if (!AddSample(stats, st.drop_measure)) {
    if (!bad_signal_logged_) {
      bad_signal_logged_ = true;
      device::LogDeviceError("pressure signal that is not a number; no sample taken\n");
    }
    return false;
  }
  if (trace_) {
    trace_(Format("total: %.02f now: %.02f\n", static_cast<double>(stats.sample_sum),
                  static_cast<double>(st.drop_measure)));
  }
  return true;
}

void CalibrationProcedure::BaselineStep(ICalibrationSignals& source, bool pressure_support,
                                        CalibrationEffects& fx) {
  // Waits until enough frames have been counted or enough time has passed since painting,
  // whichever comes first.
  if (!(frame_counter_ > kBaselineFrames ||
        platform::DiffMs(clock_.NowMs(), paint_time_) > static_cast<int32_t>(kBaselineDelayMs))) {
    return;
  }
  // The baseline describes the untouched screen, so a finger throws away what was collected and
  // the measurement starts over.
  if (!touches_.empty()) {
    ResetAll();
    return;
  }
  for (size_t i = 0; i < stats_.size(); ++i) {
    if (!Sample(source, static_cast<int>(i))) continue;
    SectionStats& stats = stats_[i];
    if (stats.WindowFull()) {
      const float average = stats.sample_sum / SectionStats::kWindow;
      if (trace_) {
        trace_(Format("diff: (%.2f, %.2f) max: %.2f, min: %.2f, avg: %.2f\n",
                      static_cast<double>((stats.sample_max - average) / average),
                      static_cast<double>((average - stats.sample_min) / average),
                      static_cast<double>(stats.sample_max), static_cast<double>(stats.sample_min),
                      static_cast<double>(average)));
      }
      stats.AddAverage(average);
    }
    if (stats.average_count == kAverages) {
      // The absolute value keeps the baseline from being negative, so the next test for <= 0
      // catches a baseline of exactly 0.
      const float baseline = std::fabs(stats.average_sum) / kAverages;
      result_.sections[i].basic = baseline;
      // Without pressure support, or with a baseline of 0, the phase does not end here; the reset
      // below begins a new collection.
      initializing_ = !pressure_support || baseline <= 0;
      stats.Reset();
      jitter_lower_ = 0;
      jitter_upper_ = 0;
      fx.repaint = true;
    }
  }
}

void CalibrationProcedure::MeasuringStep(ICalibrationSignals& source, CalibrationEffects& fx) {
  // The first kSettleFrames frames after the first finger lands are skipped, so the pressure can
  // settle before it is sampled.
  if (stored_ || touches_.empty() || frame_counter_ < first_touch_frame_ + kSettleFrames) return;
  const int s = target_.section;
  if (s >= SectionCount()) return;
  if (!Sample(source, s)) return;
  SectionStats& stats = stats_[static_cast<size_t>(s)];
  if (!stats.WindowFull()) return;
  const float average = stats.sample_sum / SectionStats::kWindow;
  // Jitter is the distance of the extremes from the average, as a share of it: a minimum of 90 and
  // a maximum of 105 around 100 give -0.10 and 0.05.
  jitter_lower_ = (stats.sample_min - average) / average;
  jitter_upper_ = (stats.sample_max - average) / average;
  if (trace_) {
    trace_(Format("m_jitterRateLower: %.02f m_jitterRateUpper: %.02f  DELTA_THRESHOLD: %.02f\n",
                  static_cast<double>(jitter_lower_), static_cast<double>(jitter_upper_),
                  static_cast<double>(kDeltaThreshold)));
  }
  // One unsteady average discards those before it, so a value comes from an unbroken steady run.
  if (std::fabs(jitter_lower_) > kDeltaThreshold || std::fabs(jitter_upper_) > kDeltaThreshold) {
    stats.ClearAverages();
    return;
  }
  stats.AddAverage(average);
  if (stats.average_count < kAverages) return;
  const float value = stats.average_sum / static_cast<float>(stats.average_count);
  float* cell = Cell(s, target_.row, target_.column);
  // A cell that is already valid is not overwritten by a value that is too low; an invalid cell
  // takes either.
  if (cell != nullptr && (!ValidValue(s, *cell) || ValidValue(s, value))) *cell = value;
  // The effect carries a copy of the whole table once the last cell is valid. Measuring goes on
  // until StoreResult reports success.
  if (AllCellsValid()) fx.store = result_;
  fx.repaint = true;
  jitter_lower_ = 0;
  jitter_upper_ = 0;
}

CalibrationEffects CalibrationProcedure::Step(ICalibrationSignals& source, bool pressure_support) {
  CalibrationEffects fx;
  if (!painted_) return fx;
  if (!done_) {
    if (initializing_) {
      BaselineStep(source, pressure_support, fx);
    } else {
      MeasuringStep(source, fx);
    }
  }
  // Requested even after done_, because the finish screen's countdown advances only when it is
  // painted.
  fx.post_paint = true;
  ++frame_counter_;
  return fx;
}

CalibrationEffects CalibrationProcedure::FingerDown(int32_t id) {
  // The settle time runs from the first finger; further fingers do not restart it.
  if (touches_.empty()) first_touch_frame_ = frame_counter_;
  touches_.insert(id);
  // The time is taken when the count reaches four, and fifth or later fingers leave it alone. A
  // touch that finds fewer than four fingers down clears the flag, so the next group of four is
  // timed afresh.
  if (four_finger_set_ && touches_.size() < 4) {
    four_finger_set_ = false;
  } else if (!four_finger_set_ && touches_.size() > 3) {
    four_finger_set_ = true;
    four_finger_time_ = clock_.NowMs();
  }
  return {};
}

CalibrationEffects CalibrationProcedure::FingerUpdate(int32_t) {
  CalibrationEffects fx;
  const uint32_t now = clock_.NowMs();
  if (four_finger_set_ && touches_.size() >= 4 && platform::ElapsedMs(now, four_finger_time_) >= kFourFingerMs) {
    fx.post_close = true;
    // Restarting the time means a held gesture repeats the close request after another
    // kFourFingerMs, not with each update.
    four_finger_time_ = now;
  }
  return fx;
}

CalibrationEffects CalibrationProcedure::FingerUp(int32_t id) {
  CalibrationEffects fx;
  // An id that is not down (a record of any id may come) changes nothing.
  if (touches_.erase(id) == 0 || !touches_.empty()) return fx;
  // The next press must not inherit samples from this one.
  ResetAll();
  float* cell = Cell(target_.section, target_.row, target_.column);
  if (cell != nullptr) {
    if (ValidValue(target_.section, *cell)) {
      const ForceTableSection& table = result_.sections[static_cast<size_t>(target_.section)];
      // Advances by column, then row, then section: in a 3 x 3 section (0, 2) leads to (1, 0), and
      // (2, 2) to (0, 0) of the next section, or of section 0 after the last.
      if (++target_.column >= table.cols) {
        target_.column = 0;
        if (++target_.row >= table.rows) {
          target_.row = 0;
          if (++target_.section >= SectionCount()) target_.section = 0;
        }
      }
    } else {
      *cell = 0;
    }
  }
  fx.repaint = true;
  return fx;
}

// Success ends the procedure and starts the delay before the finish screen. Failure hands the
// table out to be stored once more.
CalibrationEffects CalibrationProcedure::DeviceFileRemoved(bool result) {
  CalibrationEffects fx;
  if (result) {
    done_ = true;
    stored_ = false;
    done_time_ = clock_.NowMs();
  } else {
    fx.store = result_;
  }
  return fx;
}

// A failure leaves stored_ as it was, so measuring continues and the next completed value offers
// the table again.
void CalibrationProcedure::StoreResult(bool ok) {
  if (ok) stored_ = true;
}

// Copies what painting needs, so the painter holds no reference into the procedure. If the target
// lies outside the grid, has_target is not set and the target screen draws nothing.
CalibrationSnapshot CalibrationProcedure::Snapshot() const {
  CalibrationSnapshot snap;
  snap.painted = painted_;
  snap.initializing = initializing_;
  snap.stored = stored_;
  snap.done = done_;
  snap.done_time = done_time_;
  snap.finger_down = !touches_.empty();
  const int s = target_.section;
  if (s >= 0 && s < SectionCount()) {
    const SectionStats& stats = stats_[static_cast<size_t>(s)];
    // This is the order in which BuildTargetGrid appended the targets.
    const size_t at = static_cast<size_t>(target_.row) * static_cast<size_t>(stats.columns) +
                      static_cast<size_t>(target_.column);
    if (at < stats.targets.size()) {
      snap.has_target = true;
      snap.target_x = stats.targets[at].first;
      snap.target_y = stats.targets[at].second;
    }
    snap.section_averages = stats.average_count;
    const float* cell = const_cast<CalibrationProcedure*>(this)->Cell(s, target_.row, target_.column);
    if (cell != nullptr) {
      snap.cell_value = *cell;
      snap.cell_valid = ValidValue(s, *cell);
    }
  }
  return snap;
}

}  // namespace forcebench
