// The large-frame path behind AD4KCalculate: frames of chosen receiver windows.
//
// Data layout (packets with the first word 0x80808080, as the host hands them over;
// the assembler copies every packet from byte 8 on into its frame buffer):
//   - whole-axis frames (asked for with status value 1) come in blocks, one packet
//     each: packet byte 8 is the block number (the frame tag), and from byte 10 each
//     LED L of the block (500 LEDs per block, X LEDs 0..nx-1 then Y LEDs nx..nx+ny-1)
//     has a row of 57 samples, one per receiver L-28 .. L+28. A frame is P - 1 packets,
//     P = trunc((nx + ny) / 500) + 2; the rows of a frame are joined in order.
//   - window frames (status values 2 and 3) are one packet: byte 8 the frame tag, and
//     from byte 9 the samples, for each X range of the request each LED first..end-1
//     with c samples (receivers L - c/2 .. L + c/2, c the request's channels per
//     receiver), then each Y range likewise.
// Samples are levels (the host has taken its own ambient reference off). The path
// learns one reference per (LED, offset) in a 360,000-byte table (57 per LED).
//
// Nine-axis decisions after every frame: the switch test (at least 4 dark runs of the
// two-axis scan, or one at least 3 receivers wide, and blocked readings lopsided: more
// than 3 on one axis and fewer than 2 on the other) and the window test (dark runs
// inside the current windows sum above 4, a run counting its positions inside, plus
// 10 when more than 2) set the nine-axis flag and answer status 0. The touch of a
// frame that switches is passed through the two-axis tracker (margins 60, dt 30) so
// that its track goes on in the two-axis frames; the tracker's records of that pass
// (lifted, down and moving reports of its slots) follow this path's own record in the
// same packet, the count byte covering both, 19 records at most: reports that do not
// fit wait for the next packet as in the two-axis path. The sequence bytes follow the
// last record.
//
// A reading is blocked when level <= 0.6 x reference; a reference below 30 is dark.
// The touch rectangle is where the most (X run, Y run) band intersections overlap.
// A touch within 5 pitches of an axis end, or with more than 4 extra runs on both
// axes, is unstable (state 0 in its record, else 1); narrower than a pitch is small.
// The good-window counter counts the detection frames since learning ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/points/PanelMathApi.h"
#include "panelmath/PanelEngine.h"
#include "panelmath/PanelParams.h"
#include "panelmath/ShadowGeometry.h"
#include "panelmath/TouchTracker.h"

namespace panelmath {

struct WindowRequest {
  int ranges_x = 0, ranges_y = 0;
  int x[2][2] = {};  // first, end (exclusive)
  int y[2][2] = {};
  int channels = 5;
  int status = 3;
};

struct TouchRect {
  float x = -1, y = -1, half_w = -1, half_h = -1;
  bool Valid() const { return half_w >= 0; }
};

struct Box {
  float x0, y0, x1, y1;
  int support;
};

class LargeFramePath {
 public:
  static constexpr int kMaxRectangles = 4000;
  static constexpr int kRowSamples = 57;  // h = 28
  static constexpr int kHalfSpan = 28;
  static constexpr int kReferenceBytes = 360000;
  static constexpr int kLearnFrames = 6;
  static constexpr int kWindowStep = 20;

  LargeFramePath();
  // InitADPDDevice: reference table, part counter, first-call flag, window state 2
  // with an empty window, counters.
  void Reset();

  // One packet; see AD4KCalculate. `frame` is the assembler's frame buffer (bytes from
  // packet offset 8), `frame_bytes` how many of them this packet filled.
  struct NineAxisFlags {
    bool* nine_axis;
    bool* companion;
    const FixedList<DarkRun>* dark_runs;
    TouchTracker* tracker;  // takes the touch of a frame that switches
  };
  int Calculate(const PanelParams& params, const uint8_t* packet, int len, const uint8_t* frame, int frame_bytes,
                NineAxisFlags flags, int* frame_tag, uint8_t* out, int* status, int* status_record, int* extra_count,
                uint8_t* extra);

  static bool SwitchTest(const FixedList<DarkRun>& dark_runs, int blocked_x, int blocked_y);
  static bool WindowTest(const FixedList<DarkRun>& dark_runs, const WindowRequest& request, int nx);

  // Moves the fallback window and writes its 11-int request; returns its status value
  // (-1: state 1 leaves the status word alone).
  int StepWindowState(int nx, int ny, int frame_tag, int* status_record);
  // Writes the fallback request of the current window state without moving it.
  int WindowStateRecord(int frame_tag, int* status_record) const;

  int GoodWindows() const { return good_windows_; }
  int RelearnCounter() const { return relearn_counter_; }
  void SetRelearnCounter(int value) { relearn_counter_ = value; }
  int PartCounter() const { return part_counter_; }
  int PacketsPerFrame() const { return packets_per_frame_; }
  int LearnedFrames() const { return learned_; }
  int WindowState() const { return window_state_; }
  const WindowRequest& Request() const { return request_; }
  const TouchRect& Touch() const { return touch_; }
  bool Stable() const { return stable_; }
  int SideReadings() const { return side_count_; }

 private:
  bool LearnWindows(const uint8_t* data, int size);
  void ScanWindows(const uint8_t* data, int size);
  bool SolveRectangle();
  void NextWindows();
  void FillRecord(int frame_tag, int* status_record) const;
  void RelearnFallbackWindow(const uint8_t* data, int size);
  // Passes the touch through the tracker; its records (at most `max_records`) go
  // after the 6-byte head of `packet`. Returns their count.
  int FeedTracker(TouchTracker& tracker, uint8_t* packet, int max_records) const;
  uint8_t* Reference(int axis, int led, int offset) {
    const int at = ((axis ? params_.nx : 0) + led) * kRowSamples + offset + kHalfSpan;
    return at >= 0 && at < kReferenceBytes ? &reference_[at] : nullptr;
  }

  PanelParams params_;
  std::unique_ptr<uint8_t[]> reference_;
  std::unique_ptr<uint8_t[]> accumulation_;
  int accumulated_ = 0;
  bool accumulation_overflow_ = false;
  int packets_per_frame_ = 2;
  int part_counter_ = 0;
  bool first_call_ = true;
  bool initialised_ = false;
  int learned_ = 0;
  int relearn_counter_ = 0;
  int good_windows_ = 0;

  int window_state_ = 2;
  int window_first_ = 0, window_end_ = 0;

  WindowRequest request_;
  // Per axis and channel offset (-28..28): the blocked run of partners.
  int run_start_[2][kRowSamples + 1];
  int run_end_[2][kRowSamples + 1];
  int blocked_[2] = {};
  int extra_runs_[2] = {};
  int central_[2] = {-1, -1};
  TouchRect touch_, previous_;
  bool stable_ = false;
  bool small_ = false;

  std::vector<Box> boxes_, merged_;
  mutable FixedList<PointCandidate> one_touch_{1};
  PanelSideReading side_[PANELMATH_MAX_SIDE_READINGS];
  int side_count_ = 0;
};

}  // namespace panelmath
