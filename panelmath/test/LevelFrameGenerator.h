// Synthetic level frames for the panel-math library (header only; used by its tests,
// by bench/ and by the device layer's binding tests).
//
// From a panel description (receiver and channel counts, partner step, margins), a
// base level, a sequence step and a set of discs it writes two-axis level frames
// (first word 0x11223344) and the matching PanelMathInitRecord. Coordinates are the
// library's units: one receiver pitch is 54, X along the edge y = 0 where the X
// receivers sit, Y along the edge x = X length where the Y receivers sit.
//
// A reading (axis, receiver r, channel offset o) is blocked (level kBlockedLevel) when
// its beam meets a disc. The beam is the band from [c(r), c(r) + 54) on the receiver
// edge to the same span shifted by o * step * 54 on the far edge, c(r) = low margin
// + 54 r. On a panel without slanted Y readings (kY = 0) only the straight Y channel
// carries levels; the other Y bytes keep the base level.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device/points/PanelMathApi.h"

namespace panelmath::test {

struct Disc {
  double x = 0;         // centre, library units
  double y = 0;
  double diameter = 0;  // library units
};

struct PanelLayout {
  int nx = 40;
  int ny = 24;
  int kX = 9;
  int kY = 9;
  int step = 1;
  int marginXLow = 0;   // units, multiples of 10 (the record keeps them / 10)
  int marginXHigh = 0;
  int marginYLow = 0;
  int marginYHigh = 0;
  bool modelFlag = false;
  bool windowed = false;
  std::string serial = "SIM0000000000";
};

class LevelFrameGenerator {
 public:
  static constexpr int kPitch = 54;
  static constexpr uint8_t kBlockedLevel = 10;
  static constexpr int kWarmUpFrames = 147;

  explicit LevelFrameGenerator(PanelLayout layout, uint8_t base_level = 200, int sequence_step = 1000)
      : layout_(std::move(layout)), base_(base_level), sequence_step_(sequence_step) {}

  const PanelLayout& Layout() const { return layout_; }
  int FrameLength() const { return (layout_.nx + layout_.ny) * (layout_.kX + 1) + 14; }
  double LengthX() const { return layout_.nx * kPitch + layout_.marginXLow + layout_.marginXHigh; }
  double LengthY() const { return layout_.ny * kPitch + layout_.marginYLow + layout_.marginYHigh; }
  // Offset of channel i in a row of k.
  static int Offset(int i, int k) { return i - k / 2; }
  // Offsets of the level byte of (axis, r, channel i) in a frame.
  int LevelOffset(bool y_axis, int r, int i) const {
    const int block = 12 + layout_.nx + layout_.ny + (y_axis ? layout_.nx * layout_.kX : 0);
    return block + r * layout_.kX + i;
  }

  PanelMathInitRecord InitRecord() const {
    PanelMathInitRecord record;
    std::memset(&record, 0, sizeof record);
    record.receiversX = layout_.nx;
    record.receiversY = layout_.ny;
    record.channelsX = layout_.kX;
    record.channelsY = layout_.kY;
    record.partnerStep = layout_.step;
    record.marginXLow = static_cast<uint8_t>(layout_.marginXLow / 10);
    record.marginXHigh = static_cast<uint8_t>(layout_.marginXHigh / 10);
    record.marginYLow = static_cast<uint8_t>(layout_.marginYLow / 10);
    record.marginYHigh = static_cast<uint8_t>(layout_.marginYHigh / 10);
    record.modelFlag = layout_.modelFlag ? 1 : 0;
    record.windowedFlag = layout_.windowed ? 1 : 0;
    std::memcpy(record.serial, layout_.serial.data(), std::min(layout_.serial.size(), sizeof record.serial));
    return record;
  }

  // True when the beam of (axis, receiver r, channel offset o) meets `disc`.
  bool Blocked(bool y_axis, int r, int o, const Disc& disc) const {
    const double shift = static_cast<double>(o) * layout_.step * kPitch;
    const double c = (y_axis ? layout_.marginYLow : layout_.marginXLow) + static_cast<double>(r) * kPitch;
    // Distance along the axis from the band's centre line, at the disc's depth.
    const double across = y_axis ? LengthX() : LengthY();
    const double depth = y_axis ? (LengthX() - disc.x) / LengthX() : disc.y / LengthY();
    const double along = y_axis ? disc.y : disc.x;
    const double offset = along - (c + kPitch / 2.0 + shift * depth);
    // The band is 54 wide along the axis; the disc's radius measured along the axis
    // grows with the slant.
    const double reach = kPitch / 2.0 + disc.diameter / 2.0 * std::hypot(shift, across) / across;
    return std::fabs(offset) < reach;
  }

  // Writes one frame into `frame` (FrameLength() bytes) with the sequence word
  // `sequence`. No allocation.
  void WriteFrame(uint8_t* frame, uint16_t sequence, const Disc* discs, size_t disc_count) const {
    const int length = FrameLength();
    std::memset(frame, 0, static_cast<size_t>(length));
    frame[0] = 0x44, frame[1] = 0x33, frame[2] = 0x22, frame[3] = 0x11;
    for (int axis = 0; axis < 2; ++axis) {
      const bool y_axis = axis == 1;
      const int n = y_axis ? layout_.ny : layout_.nx;
      for (int r = 0; r < n; ++r) {
        for (int i = 0; i < layout_.kX; ++i) {
          const int o = Offset(i, layout_.kX);
          uint8_t level = base_;
          if (!y_axis || layout_.kY != 0 || o == 0) {
            for (size_t d = 0; d < disc_count; ++d)
              if (Blocked(y_axis, r, o, discs[d])) level = kBlockedLevel;
          }
          frame[LevelOffset(y_axis, r, i)] = level;
        }
      }
    }
    frame[length - 2] = static_cast<uint8_t>(sequence);
    frame[length - 1] = static_cast<uint8_t>(sequence >> 8);
  }

  // The next frame in sequence: the sequence word advances by the sequence step.
  std::vector<uint8_t> Next(const std::vector<Disc>& discs = {}) {
    std::vector<uint8_t> frame(static_cast<size_t>(FrameLength()));
    sequence_ = static_cast<uint16_t>(sequence_ + sequence_step_);
    WriteFrame(frame.data(), sequence_, discs.data(), discs.size());
    return frame;
  }

  // The warm-up that takes a freshly initialised library through learning: 147
  // frames of level 200 without touches, the sequence word +1000 per frame.
  std::vector<std::vector<uint8_t>> WarmUp() const {
    LevelFrameGenerator warm(layout_, 200, 1000);
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kWarmUpFrames; ++f) frames.push_back(warm.Next());
    return frames;
  }

  uint16_t Sequence() const { return sequence_; }

 private:
  PanelLayout layout_;
  uint8_t base_;
  int sequence_step_;
  uint16_t sequence_ = 0;
};

}  // namespace panelmath::test
