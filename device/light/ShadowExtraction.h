// Shadow extraction: from a corrected measurement frame, its previous (held) frame and
// the light table, the blocked beams of each axis as shadow segment words (or, for
// hardware type 0x07, as AxisScanBlock records), on the processing thread.
//
// Segment word (32 bits): bits 0-5 axis number modulo 64 (X axes, Y axes, then the
// further groups' axes), bit 6 some beam of the run was blocked (class 1), bit 7 some
// beam was weak (class 2), bits 8-19 first LED, bits 20-31 end LED (one past the last).
//
// Status bits: bits 0-15 tell, newest in bit 0, which of the last 16 frames were
// falling (most beams well below their maximum light), bits 16-31 which were rising.
//
// The frame, the previous frame and the light table are indexed alike from their
// axis data start. Each is checked against the geometry before it is read: a frame
// whose buffers are too short gives no segments (logged). Limits of the output
// buffers (8192 words; 64 blocks of 64 runs and two lists of 256 entries) drop what
// does not fit, with a rate-limited logged error. Buffers are allocated once, by the
// constructor; nothing is allocated per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/light/AxisScanBlock.h"
#include "device/light/LightGeometry.h"

// A beam as the classification sees it.
struct BeamContext {
  int max_light = 0;  // M
  int current = 0;    // C
  int led = 0;        // j
  int first = 0;      // the axis' LED range [first, end)
  int end = 0;
  bool weak_test = false;  // judge against the neighbours' maxima first
  int left_max = 0;        // maximum of LED j - 1 (C where the axis has none)
  int right_max = 0;       // maximum of LED j + 1 (C where the axis has none)
  int edge_margin = 0;     // E for this axis (0: no edge zone)
};

// Type-0x07 blocks hold, in the room of the second-section records, two lists of
// edge entries (four signed 16-bit numbers each), each list followed by its 16-bit
// count: list 0 at bytes 0-2047, its count at 2048, list 1 at 2050-4097, its count at
// 4098 (all little-endian).
inline constexpr int kRingListEntries = 256;
int RingListCount(const AxisScanBlock& block, int list);
std::array<int16_t, 4> RingListEntry(const AxisScanBlock& block, int list, int index);

class ShadowExtractor {
 public:
  static constexpr int kMaxWords = 0x8000 / 4;
  static constexpr int kMaxBlocks = 64;
  static constexpr uint32_t kReleaseWord = 0xFFFFFFFFu;
  static constexpr int kNotBlocked = -1;

  ShadowExtractor();

  // The thresholds are kept limited to +-2^20 (far past any level), so no value a
  // setting may hold makes the extraction's arithmetic overflow.
  void Configure(const LightGeometry& geometry, const LightThresholds& thresholds);
  void SetThresholds(const LightThresholds& thresholds);
  const LightGeometry& Geometry() const { return geometry_; }

  // Buffers of one frame, each from its axis data start.
  struct Frame {
    uint8_t* current = nullptr;
    size_t current_length = 0;
    const uint8_t* previous = nullptr;
    size_t previous_length = 0;
    const uint8_t* table = nullptr;
    size_t table_length = 0;
  };

  // Steps 1 to 4 for all types but 0x07: main samples at `header_size` bytes from the
  // axis data start, further groups at `data_size` bytes. Holds small changes in
  // place, updates the status bits, and returns the number of segment words (0 when
  // the buffers are too short; the status bits then stay).
  int ExtractSegments(const Frame& frame, int header_size, int data_size);
  // The type-0x07 form: one byte per sample in four quarters from the axis data
  // start. Returns the number of blocks written.
  int ExtractBlocks(const Frame& frame);

  const uint32_t* Words() const { return words_.data(); }
  const AxisScanBlock* Blocks() const { return blocks_.data(); }
  uint32_t StatusBits() const { return status_; }
  void SetStatusBits(uint32_t bits) { status_ = bits; }

  // The beam's class: kNotBlocked, or blocked with class 0, 1 (blocked) or 2 (weak).
  static int ClassifyBeam(const BeamContext& beam, const LightThresholds& thresholds);
  // v(M): a fifth of M below 50, else 10; at least 3.
  static int Tolerance(int max_light);
  // Shifts both halves of the status bits up and records the frame.
  static uint32_t NextStatus(uint32_t status, bool rising, bool falling);

 private:
  struct AxisWalk {
    int axis = 0;        // axis number
    bool main = false;   // main X/Y axis (data at the header size)
    size_t base = 0;     // first sample of the axis' side or group, in samples
    int stride = 1;      // axes of the side or group
    int column = 0;      // the axis within its side or group
    int first = 0, end = 0;
    int edge_margin = 0;
  };
  template <int W>
  int Extract(const Frame& frame, size_t main_offset, size_t further_offset, bool further);
  // The main axes of one-byte frames under ordinary thresholds (T and O in 0 to 255,
  // the percentage in 0 to 100): one pass over all main samples holds them, counts the
  // beams well above and well below their light and marks the beams that may be
  // blocked; only those are then classified, from their per-sample step function, and
  // joined to runs. Gives the words and counts the beam-by-beam walk gives. Returns the
  // number of words written.
  int ExtractMainBytes(const Frame& frame, size_t main_offset, bool* overflow, size_t* above,
                       size_t* below);
  // Makes the per-sample limits and step functions for this light table, unless they
  // are already made for it and for the current thresholds.
  void PrepareMainLimits(const uint8_t* max);
  bool OrdinaryThresholds() const;
  void BuildWalks();

  LightGeometry geometry_;
  LightThresholds thresholds_;
  std::vector<AxisWalk> walks_;
  // Per main sample: 1 when the beam exists (its LED lies in its axis' range). Empty
  // when the main axes are not walks 0 to AX + AY - 1 in order (the one-pass form then
  // stays off).
  std::vector<uint8_t> main_exists_;
  // Per main sample, from the light table, the thresholds and the beam's place (see
  // PrepareMainLimits): the hold tolerance (0 where the beam does not exist), 0xFF
  // where a rise past T is not held, and the highest level at which the beam may be
  // blocked.
  std::vector<uint8_t> main_tolerance_;
  std::vector<uint8_t> main_rise_;
  std::vector<uint8_t> main_limit_;
  // Per main sample, the beam's class as a step function of its held level C (the
  // classification with everything but C worked out once per light table):
  //   C >= weak_from: 2; else C < low_end: 1 when C < low_blocked, else 2;
  //   else C > judged_to: not blocked; else 1 when C <= blocked_to, else 0.
  // And the beam's LED and walk, and the segment word of a run of this beam alone
  // before its class bits.
  struct MainBeam {
    int16_t weak_from = 0;
    int16_t low_end = 0;
    int16_t low_blocked = 0;
    int16_t judged_to = 0;
    int16_t blocked_to = 0;
    uint16_t led = 0;
    uint8_t walk = 0;
    uint32_t fresh_word = 0;
  };
  std::vector<MainBeam> main_beams_;
  // The light table and thresholds the per-sample values were made for.
  std::vector<uint8_t> main_limits_table_;
  bool main_limits_valid_ = false;
  int main_limits_t_ = 0, main_limits_o_ = 0, main_limits_p_ = 0;
  bool main_limits_edge_ = false;
  int main_limits_margin_ = 0;
  // Per sixteen main samples, one bit per beam that may be blocked (this frame); padded
  // to whole groups of four with masks that stay 0.
  std::vector<uint16_t> main_masks_;
  // The runs of each main walk are staged apart (the beams come LED by LED, the words
  // go out axis by axis): walk w's words from main_stage_base_[w], room for every run
  // its LED range can hold.
  std::vector<uint32_t> main_stage_;
  std::vector<uint32_t> main_stage_base_;
  std::vector<uint32_t> words_;
  std::vector<AxisScanBlock> blocks_;
  uint32_t status_ = 0;
  device::RateLimitedError short_frame_;
  device::RateLimitedError word_overflow_;
  device::RateLimitedError block_overflow_;
};
