// The point smoothing stage of a screen: smooths the path of every touch.
//
// The screen feeds each frame's point records (AddPoint), then takes the frame's output
// rows (TakeFrame), each row one output frame. A frame may give more rows than it had:
// the extra rows carry points that let a touch catch up with its raw position (at a
// lift, after a jump, along a curve step) and leave the screen in one burst.
//
// Modes (the `smooth` setting `algorithm`):
//   1 none            pass-through fitter
//   2 more_smooth     sawtooth fitter, history lead 1
//   3 less_latency    low-latency fitter
//   4 most_smooth     sawtooth fitter, history lead 0, fitting distances x ratio
//   5 balanced        BCPointSmoother2
//   6 balanced_simple BCPointSmootherImpl
//
// The sawtooth fitters take out the back-and-forth jitter an infrared frame puts on a
// slowly moving touch. Modes 2 and 4 show the midpoint of the last two raw positions
// (half a frame behind) and pass real moves (above the upper fitting distance, or
// above the lower one and straight) unchanged; mode 3 walks control points of a
// smooth path drawn through the raw history. With device-computed points (the
// device-point flag) modes 2 and 4 draw quadratic curves through the midpoints of
// consecutive points instead.
//
// Per-touch state is kept for ids 0..127; points with other ids are logged and dropped.
// Single-threaded: the screen's processing thread only; no locks.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "records/ParserConfigBlocks.h"
#include "records/TouchIdFilterTable.h"
#include "tracking/BCPointSmoother2.h"
#include "tracking/BCPointSmootherImpl.h"
#include "tracking/IBCPointSmoother.h"
#include "tracking/PointQueue.h"
#include "tracking/SmoothingErrorLog.h"

// The two external smoothers and which one is active ("balanced" after construction).
class SmootherSet {
 public:
  SmootherSet();
  IBCPointSmoother& active() { return *active_; }
  BCPointSmootherImpl& impl() { return *impl_; }
  BCPointSmoother2& smoother2() { return *smoother2_; }
  void Activate(IBCPointSmoother& smoother) { active_ = &smoother; }

 private:
  std::unique_ptr<BCPointSmootherImpl> impl_;
  std::unique_ptr<BCPointSmoother2> smoother2_;
  IBCPointSmoother* active_;
};

class PointSmoothingStage {
 public:
  static constexpr int32_t kIdCount = 128;
  // Upper bound of `distance_of_sawtooth` (device units): the length of every touch's
  // sample path.
  static constexpr int32_t kMaxSawtoothDistance = 32768;

  // Mode 2 with a sawtooth of 160 and an upper fitting distance of 3200 until the
  // screen configures the stage.
  PointSmoothingStage();

  // Takes the converted `smooth` settings (device units, radians). The fitting settings
  // and sample paths change only when `distance_of_sawtooth` and
  // `distance_for_fitting_upper` are both non-zero; the smoothers and the alternate-tap
  // check always take the new values, and a non-zero `algorithm` is applied as the mode.
  // Clears the device-point flag.
  void Configure(const SmoothConfig& config);

  // Selects a mode 1..6; any other value changes nothing.
  void SetMode(int32_t mode);

  // History lead and the fitting-distance multiplier of the sawtooth fitters.
  void ResetFactors(int32_t lead, int32_t multiplier);

  // Feeds one point of the current frame (at most one per touch id and frame).
  void AddPoint(const FramePoint& point);

  // The frame's output: in the external modes the active smoother's rows; otherwise a
  // first row with the current record of every touch fed this frame, then the extra
  // rows (CollectOutput), after which the frame's bookkeeping is cleared. Appends to
  // `rows`; nothing is appended when no touch was fed.
  void TakeFrame(FramePointRows& rows);
  // The same rows written over rows[0..n), reusing the storage of the lists there, so a
  // screen that takes every frame into the same rows allocates nothing once warm.
  // Returns n; the lists from n on are left as they were (spare storage, not output).
  size_t TakeFrameInto(FramePointRows& rows);

  // The extra rows of the internal modes (appended to `rows`); false, with nothing
  // appended, when no touch queued points this frame. Leaves the bookkeeping as it is.
  bool CollectOutput(FramePointRows& rows);
  // Empties the frame's bookkeeping (rows, buffered and direct lists, frame ids).
  void ClearFrame();

  // Sets the device-point flag; while an external smoother is active both smoothers
  // are told as well.
  void SetDevicePointFlag(bool device_points);
  // Hands the frame-rate feedback value to both smoothers while an external smoother is
  // active.
  void SetRateValue(int32_t value);

  bool external() const { return external_; }
  int32_t mode() const { return mode_; }
  bool device_points() const { return device_points_; }
  int32_t history_lead() const { return history_lead_; }
  int32_t effective_upper() const { return effective_upper_; }
  int32_t effective_lower() const { return effective_lower_; }
  int32_t samples_per_segment() const { return samples_per_segment_; }
  const SmoothConfig& config() const { return config_; }
  SmootherSet& smoothers() { return smoothers_; }
  // What the stage last produced for a touch id (0..127).
  const FramePoint& current(int32_t id) const { return tracks_[static_cast<size_t>(id)].current; }

 private:
  struct Vec2 {
    float x = 0;
    float y = 0;
  };
  enum class Fitter { kPassThrough, kSawtooth, kLowLatency };

  // Per-touch fitter state.
  struct Track {
    FramePoint current;
    std::array<Vec2, 3> history{};
    int32_t n = 0;  // history points held
    int32_t k = 0;  // history point the output has reached
    std::vector<Vec2> path;
    int32_t path_index = -1;
    std::array<Vec2, 5> control{};
    int32_t still = 0;
    bool catch_up = false;
    bool pen_path = false;
    bool curve_started = false;
    bool sharp_turn = false;
    FramePoint curve_older;
    FramePoint curve_newer;
  };

  // Per-point entry of the internal modes, with its down and up handling.
  void FitPoint(const FramePoint& point);
  void RunFitter(const FramePoint& point);
  void PassThroughFit(const FramePoint& point);
  void SawtoothFit(const FramePoint& point);
  void LowLatencyFit(const FramePoint& point);
  void SawtoothMove(const FramePoint& point);
  void SmoothStep(int32_t id, Vec2 position);
  Vec2 MidpointWalk(const FramePoint& point);
  void AlternateTapFix(const FramePoint& point);
  void CurveFit(const FramePoint& point, bool queue_all, Vec2 position);

  void ResetHistory(int32_t id, Vec2 position, int32_t lead);
  void AppendHistory(int32_t id, Vec2 position);
  void AdvanceHistory(int32_t id, Vec2 position);
  void BuildSamplePath(int32_t id, const Vec2* previous);
  static void RelaxControlPoints(std::array<Vec2, 5>& c, int32_t a, int32_t lo, int32_t hi);

  // TakeFrame writing from rows[at] on; returns the index past the last row written.
  size_t TakeFrameAt(FramePointRows& rows, size_t at);
  // CollectOutput writing from rows[at] on, as TakeFrameAt.
  size_t CollectOutputAt(FramePointRows& rows, size_t at);

  // Output bookkeeping.
  void EmitPoint(const FramePoint& point);
  void KeepDirect(int32_t id);

  Track& track(int32_t id) { return tracks_[static_cast<size_t>(id)]; }

  SmoothConfig config_;
  int32_t effective_upper_ = 0;
  int32_t effective_lower_ = 0;
  int32_t samples_per_segment_ = 0;
  int32_t history_lead_ = 1;
  Fitter fitter_ = Fitter::kSawtooth;
  int32_t mode_ = 0;
  bool external_ = false;
  bool device_points_ = false;

  std::array<Track, kIdCount> tracks_{};

  // The frame's output bookkeeping.
  std::vector<int32_t> frame_ids_;
  std::bitset<kIdCount> in_frame_;
  std::array<FramePointList, kIdCount> lists_{};  // buffered lists 1..list_count_ at [0..)
  std::array<int32_t, kIdCount> list_owner_{};
  int32_t list_count_ = 0;
  std::array<int32_t, kIdCount> direct_{};
  int32_t direct_count_ = 0;
  std::array<int32_t, kIdCount> slot_{};  // 0 none, p > 0 list p, -q direct entry q
  int32_t row_count_ = 0;

  SmootherSet smoothers_;
  TouchIdFilterTable alternate_tap_;
  SmoothingErrorLog bad_id_log_;
};
