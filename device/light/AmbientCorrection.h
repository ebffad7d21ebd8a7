// Correction of a measurement frame for ambient light, on the bulk data thread before
// the frame is queued.
//
// A measurement frame (kind word, 16-bit header word, reference block of one sample
// per LED measured with all LEDs off, six header bytes, then the beam samples; see
// LightGeometry.h for their order) is corrected in place:
//   - AverageReference replaces the reference block by the running average of the
//     last 128 reference blocks (restarted on request);
//   - SubtractAmbient / SubtractAmbient16 / SubtractAmbientRing take each beam's
//     ambient level (the reference of its receiver) off its sample, stopping at 0.
//
// Every function checks the frame against the geometry first: a frame too short for
// the part it works on is left unchanged and false is returned. A reference index
// that falls outside the reference block leaves that sample as it is; such faults are
// logged as rate-limited errors. Nothing is allocated per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/light/ByteGather.h"
#include "device/light/LightGeometry.h"

class AmbientCorrection {
 public:
  static constexpr int kHistoryEntries = 128;
  static constexpr size_t kReferenceOffset = 6;

  // Takes the geometry and allocates the reference history for it (all zero,
  // position 0, no restart pending). Called whenever the properties change.
  void Configure(const LightGeometry& geometry);
  const LightGeometry& Geometry() const { return geometry_; }

  // Bytes of a frame's header (kind, header word, reference block, continuation):
  // (LX + LY) x w + 12; the beam samples start there.
  size_t HeaderBytes() const;
  // The shortest frame that carries every main and further-group sample.
  size_t FullFrameBytes() const;

  // Asks the next AverageReference to restart the history. After a maximum-light
  // answer the history position goes back to 0; otherwise it stays.
  void RequestRestart(bool after_max_light);
  bool RestartPending() const { return restart_; }
  int HistoryPosition() const { return position_; }

  // The running average of the reference block (16-bit values for two-byte frames,
  // else bytes). While a restart is pending the frame's block fills the history from
  // the current position to the end and the frame keeps its own block. False when the
  // frame is shorter than its header.
  bool AverageReference(uint8_t* frame, size_t length);

  // One-byte frames: main X and Y axes, then the further groups' axes. False when the
  // main samples do not fit (nothing changed); further groups that do not fit are
  // skipped with a logged error.
  bool SubtractAmbient(uint8_t* frame, size_t length);
  // Two-byte frames (main axes): sample of LED j on axis i loses
  // reference[j + (i - A / 2) x slope] of its side when that lies on the side.
  bool SubtractAmbient16(uint8_t* frame, size_t length);
  // Hardware type 0x07: four quarters of rows around the frame, each beam losing the
  // reference of its receiver on the ring of LX + LY LEDs.
  bool SubtractAmbientRing(uint8_t* frame, size_t length);

 private:
  LightGeometry geometry_;
  std::vector<uint16_t> history_;  // kHistoryEntries x (LX + LY) values
  std::vector<uint32_t> sums_;     // per LED, the sum of its history values
  size_t entry_size_ = 0;
  int position_ = 0;
  bool restart_ = false;
  device::RateLimitedError short_frame_;
  device::RateLimitedError bad_index_;

  // SubtractAmbient's main sides, laid out once per geometry: per main sample the
  // index of its receiver's reference (the block's size, pointing at a 0, for beams
  // without one), whether some beam has none, and the frame's block with that 0
  // after it and its references in sample order.
  void BuildMainReferenceIndex();
  std::vector<uint32_t> main_index_;
  bool main_layout_fault_ = false;
  std::vector<uint8_t> main_reference_;
  std::vector<uint8_t> main_gathered_;
  // The index as shuffle blocks (empty where some block needs more than two windows).
  std::vector<GatherBlock> main_blocks_;
};
