// Learns a screen's light table (the maximum light of every beam) from the frames
// themselves: it averages the receiver levels over runs of frames (quick runs of 16
// and main runs of 128) and raises, lowers or resets the table entries from the
// averages; once settled it freezes and tracks slow changes. While a finger is on the
// screen (Hold) the runs are marked so that a touch is not learnt as light.
//
// Used on one thread (the bulk data thread, or the scan-frame path). Hold, Restart and
// Reset may come from another thread: they only set atomic requests that the next
// Update takes.
//
// Samples are read from the frame at the data offset, one byte each or (two-byte
// frames) 16-bit little-endian; table and mask entries have the same width. Frames or
// tables too short for the configured sample count are refused (false, logged).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/light/LightGeometry.h"
#include "device/points/DeviceReportSink.h"

class AutoScaler {
 public:
  static constexpr int kQuickRunLength = 16;
  static constexpr int kQuickShift = 4;
  static constexpr int kMainRunLength = 128;
  static constexpr int kMainShift = 7;
  static constexpr int kDefaultRunLimit = 150;
  static constexpr int kFramesToSkip = 16;
  static constexpr size_t kMaxSamples = 65536;
  // A full main run of 16-bit samples fits the 32-bit sums.
  static_assert(uint64_t{kMainRunLength} * 0xFFFF <= UINT32_MAX);

  // Receives the lines of the device report ("<time> Auto scale Begin:\n", one line
  // per changed entry, "Auto scale End.\n").
  using ReportSink = DeviceReportSink;

  AutoScaler() = default;

  // Copies the arguments and the mask (at least n entries of the sample width; a
  // shorter mask counts as all ones beyond its end), allocates both sums zeroed. A run
  // limit of 0 means 150. The sample count is bounded to kMaxSamples (logged). The
  // counters and flags stay as they were.
  void Configure(const LightGeometry& geometry, bool two_stage, bool two_byte,
                 size_t data_offset, int floor, size_t sample_count, int run_limit,
                 std::span<const uint8_t> mask);
  // The samples a frame of this geometry carries for the scaler: every main and
  // further-group beam, plus 6 for hardware types 0x24, 0x28, 0x31 and 0x35.
  static size_t SampleCount(const LightGeometry& geometry);

  // One frame. True when it changed the table.
  bool Update(const uint8_t* frame, size_t frame_length, uint8_t* table, size_t table_length);
  bool HasResult() const { return two_stage_ ? quick_result_ : main_result_; }
  bool IsStopped() const { return stopped_; }
  bool IsFrozen() const { return frozen_; }
  bool IsPrimed() const { return primed_; }
  int MainRunsDone() const { return main_runs_; }
  int QuickRunsDone() const { return quick_runs_; }

  // Writes the floor into the table (two-byte: the main entries; one-byte: all 65536
  // entries, and-ed with the mask) and unprimes. False when the table is too short.
  bool ApplyTable(uint8_t* table, size_t table_length);
  // Skip the next 16 frames and clear the hold.
  void Restart();
  // A finger is on the screen.
  void Hold() { hold_.store(true); }
  // Both runs start again from empty sums (taken by the next Update).
  void Reset() { reset_request_.store(true); }
  void ReleaseBuffers();

  void SetReportSink(ReportSink sink) { report_ = std::move(sink); }

 private:
  enum class Run { kQuick, kMain };
  void TakeRequests();
  uint32_t Sample(const uint8_t* frame, size_t i) const;
  uint32_t Entry(const uint8_t* table, size_t i) const;
  void SetEntry(uint8_t* table, size_t i, uint32_t v) const;
  uint32_t Mask(size_t i) const;
  void AddFrame(const uint8_t* frame, std::vector<uint32_t>& sums, int& left, bool& hold_seen);
  bool FinishRun(Run run, bool direct, uint8_t* table);
  bool AdjustTable(const std::vector<uint32_t>& sums, int shift, bool hold_seen, uint8_t* table);
  void ReportEntry(size_t i, uint32_t from, uint32_t to);

  LightGeometry geometry_;
  bool two_stage_ = false;
  bool two_byte_ = false;
  size_t data_offset_ = 0;
  uint32_t floor_ = 0;
  std::vector<uint32_t> main_sums_;
  std::vector<uint32_t> quick_sums_;
  int main_left_ = kMainRunLength;
  int quick_left_ = kQuickRunLength;
  // Whether a hold was on while each run was summed (the runs overlap, so each
  // keeps its own).
  bool main_hold_seen_ = false;
  bool quick_hold_seen_ = false;
  int main_runs_ = 0;
  int quick_runs_ = 0;
  bool main_result_ = false;
  bool quick_result_ = false;
  size_t n_ = 0;
  bool stopped_ = false;
  int run_limit_ = kDefaultRunLimit;
  bool primed_ = false;
  bool frozen_ = false;
  std::atomic<bool> hold_{false};
  std::atomic<bool> restart_request_{false};
  std::atomic<bool> reset_request_{false};
  int frames_to_skip_ = 0;
  std::vector<uint8_t> mask_;
  ReportSink report_;
  device::RateLimitedError refused_;
};
