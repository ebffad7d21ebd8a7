// The screen's per-beam light level tables, its weak-LED lists and its board gain
// table, with the operations that keep them:
//   - ApplyMaxLight zeroes the beams of the LEDs the user declared weak;
//   - MergeAxisCounts keeps the levels when the frame changes its number of axes,
//     through a wide table at the full axis count;
//   - DecodeFrame lowers the levels where strong ambient light eats the headroom;
//   - OnGainComplete / RunGainAdjustment / LogGainTable hold the board gains the frame
//     reports and send back the ones GainState chooses.
//
// Tables are 0x20000 bytes, laid out like a frame's beam data (see LightGeometry.h)
// after a header of the size the caller gives; one byte per sample, or two for frames
// with 16-bit samples. Every index from the frame or the settings is bounded: beams
// that fall outside a table or a reference block are skipped.
//
// Locking is the owner's: the tables are read and written under the screen's output
// mutex, on every thread; the gain table is used by the bulk data thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/light/GainAdjustment.h"
#include "device/light/LightGeometry.h"
#include "device/points/DeviceReportSink.h"
#include "device/protocol/DeviceCommands.h"

class LightTables {
 public:
  static constexpr size_t kTableBytes = 0x20000;
  static constexpr size_t kMaxGainPayload = 62;
  enum WeakList { kXEmitters = 0, kXReceivers = 1, kYEmitters = 2, kYReceivers = 3 };

  // Current levels all 254, saved 0, mask all 255, wide 0, auto-scale result 0.
  LightTables();

  std::vector<uint8_t>& Current() { return current_; }
  std::vector<uint8_t>& Saved() { return saved_; }
  std::vector<uint8_t>& Mask() { return mask_; }
  std::vector<uint8_t>& Wide() { return wide_; }
  std::vector<uint8_t>& AutoScaleResult() { return auto_scale_result_; }

  // The weak-LED mode and lists, in the order X emitters, X receivers, Y emitters,
  // Y receivers.
  void SetWeakLedTables(int32_t mode, std::vector<int32_t> x_emitters,
                        std::vector<int32_t> x_receivers, std::vector<int32_t> y_emitters,
                        std::vector<int32_t> y_receivers);
  int32_t WeakLedMode() const { return weak_led_mode_; }
  // The lists as ApplyMaxLight last used them (with the type-0x29 additions, made
  // once per set of settings).
  const std::array<std::vector<int32_t>, 4>& WeakLedLists() const { return weak_lists_; }

  // Zeroes the weak LEDs' beams in `table` (data from `header_bytes`).
  void ApplyMaxLight(std::span<uint8_t> table, const LightGeometry& geometry,
                     size_t header_bytes);

  // The frame went from (old_x, old_y) to (new_x, new_y) axes. `applied` is the
  // geometry of the last-applied properties (X0, Y0 axes over LX0, LY0 LEDs). Only
  // when X0 and Y0 are at least both the old and the new counts: the current table
  // (old counts) is merged into the wide table, the old axes centred, keeping the
  // larger value per sample, and the current table is rebuilt with the new counts
  // from it. False when nothing was done (counts outside the wide table or tables
  // too small, the latter logged).
  bool MergeAxisCounts(const LightGeometry& applied, int old_x, int old_y, int new_x, int new_y,
                       size_t header_bytes);

  // From the saved levels and a frame's reference block (one byte per LED, X then Y):
  // copies the first `copy_bytes` of the saved table into the current one, then lowers
  // every beam whose emitter sees ambient above `threshold` so that level plus ambient
  // stays below 255 - threshold. One-byte tables only (two-byte tables are copied).
  void DecodeFrame(const uint8_t* reference, size_t length, const LightGeometry& geometry,
                   int threshold, size_t copy_bytes);

  // ---- Board gains ----
  // The frame's gain answer: X and Y board counts, then per board (one byte each) X
  // first gains, Y first gains, X second gains, Y second gains, X LED counts, Y LED
  // counts. Held in reverse order; starts GainState on them with the geometry's axis
  // counts and offsets; writes the report lines. False (logged, nothing changed) when
  // the answer is shorter than its counts say.
  bool OnGainComplete(const uint8_t* data, size_t length, const LightGeometry& geometry,
                      const DeviceReportSink& report);
  bool GainReceived() const { return gain_received_; }
  void ClearGainReceived() { gain_received_ = false; }
  // One gain step on a frame's reference levels and beam samples. When a gain changed,
  // returns the 11 E8 command to queue (and writes the gain table to the report).
  std::optional<UsbCommandReport> RunGainAdjustment(std::span<const uint8_t> reference,
                                                    std::span<const uint8_t> samples,
                                                    const DeviceReportSink& report);
  // Starts GainState on the held table (after an axis-count change).
  void RestartGainState(const LightGeometry& geometry);
  // 2 x (X boards + Y boards).
  size_t GainPayloadSize() const;
  // The gain bytes in the frame's order (X first, Y first, X second, Y second gains,
  // each array last entry first), not cut.
  std::vector<uint8_t> GainPayload() const;
  void LogGainTable(const DeviceReportSink& report) const;
  const GainBoardTable& GainX() const { return gain_x_; }
  const GainBoardTable& GainY() const { return gain_y_; }
  GainState& Gains() { return gain_state_; }

 private:
  std::vector<uint8_t> current_, saved_, mask_, wide_, auto_scale_result_;
  int32_t weak_led_mode_ = 0;
  std::array<std::vector<int32_t>, 4> weak_settings_;  // as given
  std::array<std::vector<int32_t>, 4> weak_lists_;     // as used, additions included
  bool weak_extended_ = false;  // the type-0x29 additions have been made
  GainBoardTable gain_x_, gain_y_;
  bool gain_held_ = false;
  bool gain_received_ = false;
  GainState gain_state_;
  device::RateLimitedError refused_;
  // DecodeFrame's main samples, laid out once per geometry: per sample the index of
  // its emitter's cap (X LEDs, then Y LEDs, then a 255 for beams without one), the
  // caps of the frame and the caps in sample order.
  void BuildDecodeIndex(const LightGeometry& geometry);
  LightGeometry decode_layout_;
  bool decode_layout_valid_ = false;
  std::vector<uint32_t> decode_index_;
  std::vector<uint8_t> decode_caps_;
  std::vector<uint8_t> decode_gathered_;
};
