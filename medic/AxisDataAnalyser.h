// The light-path verdict of a frame sampling: frames are added up per board in both
// views (emitter and receiver), then judged: normal, too much ambient light, a broken
// connection between boards, a broken board, or some weak LEDs (see CheckResult.h).
//
// The analyser keeps sums, not frames: a sampling of any length needs constant
// memory, and each frame costs two passes per side. It has no lock of its own: its
// owner uses it under its request mutex (or on one thread).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "medic/CheckResult.h"
#include "medic/DeviceProperties.h"
#include "medic/LedLevelTable.h"
#include "medic/UsbKVPropHelper.h"

namespace JY_ANE {

class AxisDataAnalyser {
 public:
  // Copies the record (brought within bounds, BoundDeviceProperties), builds one
  // zero table per board in each view, and takes the receiver offsets (computed when
  // the record has none).
  explicit AxisDataAnalyser(const DeviceProperties& properties);

  // Adds one frame: `leds` must hold exactly X + Y values and `levels` exactly
  // X * XAxis + Y * YAxis; a frame of any other size is left out (false).
  bool AddFrame(std::span<const int32_t> leds, std::span<const int32_t> levels);
  // Back to no frames: every sum 0.
  void Reset();
  // The verdict on the frames added since the last reset, then a reset. Without any
  // frame the verdict is (5, 2, 2, 0).
  CheckResult Judge();

  int32_t Frames() const { return frames_; }
  int32_t WeakThreshold() const { return weak_threshold_; }
  const DeviceProperties& Properties() const { return properties_; }
  const std::vector<LedLevelTable>& XEmitterTables() const { return x_emitter_; }
  const std::vector<LedLevelTable>& YEmitterTables() const { return y_emitter_; }
  const std::vector<LedLevelTable>& XReceiverTables() const { return x_receiver_; }
  const std::vector<LedLevelTable>& YReceiverTables() const { return y_receiver_; }

 private:
  std::vector<LedLevelTable> x_emitter_, y_emitter_, x_receiver_, y_receiver_;
  int32_t frames_ = 0;
  int32_t ambient_number_ = 0;
  int32_t weak_threshold_ = 0;
  DeviceProperties properties_;
  std::unique_ptr<UsbKVPropHelper> helper_;
  std::vector<int32_t> x_board_ends_, y_board_ends_;
  std::vector<int32_t> x_offsets_, y_offsets_;
};

// Whether the row means fall by at least a factor of 1.5 from every group of `g` rows
// to the next along the whole board (the last group may be shorter). False for g <= 0,
// fewer means than g, or a single group.
bool HasGroupDecay(const std::vector<double>& row_means, int32_t g);

// Scans the boards' good (true) / bad (false) bits from the last to the first: a run
// of bad boards at the end notes its lowest index in `index`, as does the first bad
// run met after good boards. True when the last board is bad or the list is empty
// (`index` then keeps its value).
bool FindFirstBadRun(const std::vector<bool>& good, int32_t* index);

// The verdict of the four lists of board bits.
CheckResult CombineBoardVerdicts(const std::vector<bool>& x_emitter,
                                 const std::vector<bool>& y_emitter,
                                 const std::vector<bool>& x_receiver,
                                 const std::vector<bool>& y_receiver);

}  // namespace JY_ANE
