// The library's calculation engine for two-axis level frames: reference learning and
// the axis scan that turns one frame's receiver levels into shadow and lit runs.
//
// Frame layout (frame buffer of the assembler; the reference buffer holds reference
// levels at the same offsets): 12-byte header, nx + ny per-receiver bytes, the X block
// (nx rows of kX level bytes, one per channel), the Y block (ny rows of kX bytes: the
// Y rows keep the X width also where kY is 0), the 16-bit little-endian sequence word.
//
// Channel i of a row of k has offset o = i - k / 2; its partner of receiver r is
// j = r + o * step on the far side and a reading is used only when 0 <= j < n. Where
// kY is 0 only the straight Y channel (offset 0) is scanned.
//
// Timeline after Reset: frames 1..128 scan only; 129..147 also learn the references
// before scanning; from frame 149 on blocked readings are counted. Once in 60 frames
// (process-wide countdown) the scan adapts references by one step.
//
// Everything lives in preallocated lists; nothing is allocated per frame.
#pragma once

#include <cstdint>

#include "panelmath/PanelParams.h"
#include "panelmath/RunLists.h"

namespace panelmath {

struct DarkRun {
  int32_t first;  // receiver positions: X r, Y nx + r
  int32_t last;
};

class PanelEngine {
 public:
  static constexpr int kShadowCapacity = 4000;
  static constexpr int kStraightCapacity = 2000;
  static constexpr int kGroupCapacity = 2000;
  static constexpr int kLitCapacity = 80000;
  static constexpr int kMaxDarkRuns = 10;
  static constexpr int kLearnFirst = 129;
  static constexpr int kLearnLast = 147;
  static constexpr int kCountBlockedAfter = 148;
  static constexpr int kAdaptEvery = 60;

  PanelEngine();

  // Per-panel reset (InitADPDDevice): frame and blocked counters, dark runs. The
  // previous sequence word and the adaptation countdown stay.
  void Reset();
  // Back to the state at load, for tests.
  void ResetToLoadState();

  // One frame: sequence word and interval, learning, both scans, countdown. Returns
  // the frame interval dt in milliseconds (never <= 0).
  double ProcessLevelFrame(const uint8_t* frame, uint8_t* reference, const PanelParams& params,
                           OffsetRange x_range, OffsetRange y_range);

  // Blends every valid reading of both blocks into its reference (rows of kX bytes).
  void LearnReference(const uint8_t* frame, uint8_t* reference);
  // Scans one axis over the channels whose offset lies in `range`; `k` is the row
  // width.
  void ScanAxis(Axis axis, int k, int n, OffsetRange range, const uint8_t* frame, uint8_t* reference);
  // Relearns every reference in one pass (levels below half the reference leave it)
  // and rebuilds the dark-run list from the straight channels. Uses the geometry of
  // the last Configure or frame.
  void RestartScan(const uint8_t* frame, uint8_t* reference);

  // Takes the panel geometry without running a frame (RestartScan, tests).
  void Configure(const PanelParams& params) { params_ = params; }

  // The run lists: emptied at the start of every frame; the scan appends through
  // CloseShadow and CloseLit (tests may too).
  void ClearLists();
  void CloseShadow(Axis axis, int32_t start, int32_t end, int32_t shift, bool straight);
  void CloseLit(Axis axis, int32_t start, int32_t end, int32_t shift);

  int32_t FrameCounter() const { return frame_counter_; }
  int32_t BlockedCounter() const { return blocked_counter_; }
  int32_t PreviousSequence() const { return previous_sequence_; }
  int32_t Countdown() const { return countdown_; }
  void SetFrameCounter(int32_t value) { frame_counter_ = value; }  // tests

  const GroupedRunList<ShadowRun>& Shadows(Axis axis) const { return axis == Axis::kX ? shadows_x_ : shadows_y_; }
  GroupedRunList<ShadowRun>& MutableShadows(Axis axis) { return axis == Axis::kX ? shadows_x_ : shadows_y_; }
  const FixedList<ShadowRun>& StraightShadows(Axis axis) const {
    return axis == Axis::kX ? straight_x_ : straight_y_;
  }
  const GroupedRunList<LitRun>& LitRuns() const { return lit_; }
  const FixedList<DarkRun>& DarkRuns() const { return dark_runs_; }
  const PanelParams& Params() const { return params_; }

 private:
  void NoteDark(int32_t position);
  // Row width, receiver count, block offset and the channel offsets available on the
  // axis (only offset 0 on a Y axis without slanted readings).
  OffsetRange AxisChannels(Axis axis, OffsetRange wanted) const;

  PanelParams params_;
  int32_t frame_counter_ = 0;
  int32_t blocked_counter_ = 0;
  int32_t previous_sequence_ = -1;
  int32_t countdown_ = kAdaptEvery;
  double last_dt_ = 16.0;

  GroupedRunList<ShadowRun> shadows_x_;
  GroupedRunList<ShadowRun> shadows_y_;
  FixedList<ShadowRun> straight_x_;
  FixedList<ShadowRun> straight_y_;
  GroupedRunList<LitRun> lit_;
  FixedList<DarkRun> dark_runs_;
};

}  // namespace panelmath
