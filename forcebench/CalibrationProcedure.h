// The pressure calibration procedure, apart from any screen or window.
//
// It first measures each section's resting pressure signal while nobody touches the
// frame (the baseline phase), then leads the user from target to target (section,
// row, column order), averages the signal while a finger presses steadily on the
// target and keeps one value per target in the result table. When every cell holds
// a valid value (baseline above 0 and value at least 1.1 x baseline) it asks for
// the table to be stored in the frame, waits for the frame's confirmation and then
// is done.
//
// States by event (a step is one frame of the frame, see Step):
//   state          | Step                          | last finger up        | stored result
//   waiting paint  | nothing                       | target walk           | -
//   baseline       | sample all sections; after    | target walk           | -
//                  | 64 averages each -> measuring |                       |
//                  | (pressure and baseline > 0)   |                       |
//   measuring      | sample the target's section;  | valid cell: next      | -
//                  | all valid -> store            | target, else cell 0   |
//   stored         | paint only                    | target walk           | true -> done,
//                  |                               |                       | false -> store again
//   done           | paint only                    | target walk           | true -> done again
//
// The procedure has no lock and no thread of its own: its owner calls it under one
// mutex (CalibrationScreen does). It never calls out except for the section
// statistics (ICalibrationSignals); what the owner must do afterwards (post a paint,
// repaint, post the counts or the close request, store the table) comes back as
// CalibrationEffects. Time is read from the injected clock (the "process clock" and
// the "tick count" of the procedure are the same monotonic clock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/protocol/ForceTableSet.h"
#include "forcebench/SectionStats.h"
#include "platform/Clock.h"

namespace forcebench {

// The six statistics of the force estimator's cache of one section, in cache order
// (printed as XMax, YMax, XAvg, YAvg, XRMS, YRMS); the fifth is the pressure signal.
struct ForceSectionStatistics {
  int32_t max_drop_long = 0;
  int32_t max_drop_short = 0;
  float mean_drop_long = 0;
  float mean_drop_short = 0;
  float drop_measure = 0;
  float level_change_short = 0;
};

class ICalibrationSignals {
 public:
  virtual ~ICalibrationSignals() = default;
  // Copies the statistics of `section`; leaves `*out` as it is when there are none.
  virtual void GetSectionStatistics(int section, ForceSectionStatistics* out) = 0;
};

// What the owner does after a call, in this order: store (then StoreResult), post
// the counts, post the close request, repaint the whole window, post a paint.
struct CalibrationEffects {
  std::optional<ForceTableSet> store;  // StoreForceTableToDevice with this table
  bool post_counts = false;            // WM_USER+1 with counts_*
  int counts_sections = 0;
  int counts_rows = 0;
  int counts_columns = 0;
  bool post_close = false;  // WM_USER+2: the tool closes
  bool repaint = false;     // the whole window
  bool post_paint = false;  // a paint message
};

// What Paint needs, copied under the owner's mutex.
struct CalibrationSnapshot {
  bool painted = false;
  bool initializing = true;
  bool stored = false;
  bool done = false;
  uint32_t done_time = 0;
  bool has_target = false;
  int target_x = 0;
  int target_y = 0;
  bool cell_valid = false;
  float cell_value = 0;
  bool finger_down = false;
  int section_averages = 0;  // of the current target's section
};

class CalibrationProcedure {
 public:
  static constexpr int kBaselineFrames = 128;
  static constexpr uint32_t kBaselineDelayMs = 7000;
  static constexpr int kAverages = 64;
  static constexpr int kSettleFrames = 32;
  static constexpr float kDeltaThreshold = 1.5f;
  static constexpr float kValidFactor = 1.1f;
  static constexpr uint32_t kFourFingerMs = 2000;

  // `trace` receives the debugger-output lines; empty (the default) formats nothing.
  using Trace = std::function<void(const std::string& line)>;

  CalibrationProcedure(const platform::Clock& clock, int screen_width, int screen_height);

  void SetTrace(Trace trace) { trace_ = std::move(trace); }

  // Counts set by the tool before the frame's properties arrive (-1 each at first).
  void SetRequestedCounts(int sections, int rows, int columns);

  // Chooses the grid: the requested counts when all are at least 1, else the table
  // file's sizes when `file_table` has sections (the counts are posted), else 1 x 3
  // x 3. A grid whose stored form would not fit the frame's device data block, or a
  // count above 255, is refused (logged) in favour of the next choice. Builds the
  // targets, starts from an all-zero result table and the baseline phase at target
  // (0, 0, 0), and repaints.
  CalibrationEffects SetUp(const ForceTableSet* file_table);

  // The window painted the screen (painted flag and paint time).
  void MarkPainted();

  // One calibration step after a frame's data reached the estimator.
  // `pressure_support`: bit 0 of the frame's feature word.
  CalibrationEffects Step(ICalibrationSignals& source, bool pressure_support);

  CalibrationEffects FingerDown(int32_t id);
  CalibrationEffects FingerUpdate(int32_t id);
  CalibrationEffects FingerUp(int32_t id);

  // The device data transfer ended: true -> done; false -> store again.
  CalibrationEffects DeviceFileRemoved(bool result);
  // The result of a store the effects asked for: true sets stored.
  void StoreResult(bool ok);

  CalibrationSnapshot Snapshot() const;
  bool IsCellCalibrated(int section, int row, int column) const;
  const ForceTableSet& ResultTable() const { return result_; }
  const std::vector<SectionStats>& Statistics() const { return stats_; }
  int SectionCount() const { return static_cast<int>(stats_.size()); }
  bool Initializing() const { return initializing_; }
  bool Stored() const { return stored_; }
  bool Done() const { return done_; }
  int FrameCounter() const { return frame_counter_; }
  struct Target {
    int section = 0, row = 0, column = 0;
    bool operator==(const Target&) const = default;
  };
  Target CurrentTarget() const { return target_; }
  float LowerJitterRate() const { return jitter_lower_; }
  float UpperJitterRate() const { return jitter_upper_; }

 private:
  bool ValidValue(int section, float value) const;
  float* Cell(int section, int row, int column);
  bool AllCellsValid() const;
  void ResetAll();
  void BaselineStep(ICalibrationSignals& source, bool pressure_support, CalibrationEffects& fx);
  void MeasuringStep(ICalibrationSignals& source, CalibrationEffects& fx);
  bool Sample(ICalibrationSignals& source, int section);

  const platform::Clock& clock_;
  int screen_width_;
  int screen_height_;
  Trace trace_;

  bool painted_ = false;
  bool initializing_ = true;
  uint32_t paint_time_ = 0;
  std::vector<SectionStats> stats_;
  ForceTableSet result_;
  int requested_sections_ = -1, requested_rows_ = -1, requested_columns_ = -1;
  std::set<int32_t> touches_;
  int frame_counter_ = 0;
  int first_touch_frame_ = 0;
  bool done_ = false;
  bool stored_ = false;
  uint32_t done_time_ = 0;
  float jitter_lower_ = 0, jitter_upper_ = 0;
  bool four_finger_set_ = false;
  uint32_t four_finger_time_ = 0;
  Target target_;
  bool bad_signal_logged_ = false;
};

}  // namespace forcebench
