// The simulated frame's own encoders for every packet and report it sends.
//
// These are written from the frame's side of the wire and share no code with the
// device layer's decoders. All multi-byte fields are little-endian.
//
// Model A (bulk-only raw levels):
//   description packet  548 bytes: kind 0x434F4E46, 02 01 01 00, then the 540-byte
//                       description block (layout version 2, LED counts 185/104,
//                       axis counts 9/9 sent plus one, board counts 4/2, offset step
//                       2/2, LEDs per board 46, 46, 46, 47 (X) at 15..18 and
//                       52, 52 (Y) at 75..76, margins 0,
//                       firmware 22.20 build 5 unless the scene names another,
//                       serial at 440..452)
//   measurement frame   2904 bytes: kind 0x11223344, header word (the scene's
//                       power word, 0 by default), the reference
//                       block (ambient of each X then Y LED), 6 zero bytes, the
//                       samples LED-major (X LED j axis i at j x 9 + i, then Y), and
//                       a zero status word
// Model B (HID with device-computed points):
//   description report  64 bytes: 03 FF 2F 00 then the 47-byte description record,
//                       bytes 1..63 scrambled for the report's receiver
//   point packet        kind 0x50425942, 4 zero bytes, then when touches are there
//                       one sub-packet [count][info 0][16-byte records], and always
//                       the tail [u16 frame time stamp][u16 value 200]; the
//                       time stamp counts hundredths of a millisecond (the
//                       frame's time, wrapping at 65536)
//   stored data answer  02 00 01 n data(n), zero-padded to 64 bytes
//
// Levels. Every LED has an ambient level 8..16 and every beam a level 180..220,
// drawn from xorshift32 (x ^= x << 13; x ^= x >> 17; x ^= x << 5) seeded with the
// scene seed (0 becomes 1): first the X ambients (LED 0 up), then the Y ambients,
// then the X beam levels (LED-major, axis 0 up), then the Y beam levels; each value
// is base + (next() % span). A clear beam reads min(255, ambient(receiver) + level),
// a blocked beam ambient(receiver) + level / 10; a beam that does not exist reads 0.
// With noise, every existing beam's sample then gets (next() % 5) - 2 from a second
// generator seeded with seed ^ 0x5A5A5A5A, clamped to 0..255.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/simframe/FrameGeometry.h"
#include "platform/simframe/Scene.h"

namespace simframe {

inline constexpr uint32_t kKindConfiguration = 0x434F4E46;
inline constexpr uint32_t kKindMeasurement = 0x11223344;
inline constexpr uint32_t kKindDevicePoints = 0x50425942;

inline constexpr size_t kDescriptionPacketSize = 548;
inline constexpr size_t kReferenceBytes = kLedsX + kLedsY;
inline constexpr size_t kSampleBytes = kLedsX * kAxesX + kLedsY * kAxesY;
inline constexpr size_t kSampleOffset = 4 + 2 + kReferenceBytes + 6;
inline constexpr size_t kMeasurementFrameSize = kSampleOffset + kSampleBytes + 2;
static_assert(kMeasurementFrameSize == 2904);

inline constexpr size_t kHidReportSize = 64;
inline constexpr size_t kHidDescriptionRecordSize = 47;
inline constexpr size_t kPointRecordSize = 16;
inline constexpr uint16_t kPointTailValue = 200;

inline constexpr char kSerialModelA[] = "KSIMB00000001";
inline constexpr char kSerialModelB[] = "KSIMH0000001";

void PutLe16(uint8_t* p, uint16_t v);
void PutLe32(uint8_t* p, uint32_t v);
uint32_t Le32(const uint8_t* p);

class Xorshift32 {
 public:
  explicit Xorshift32(uint32_t seed) : x_(seed ? seed : 1) {}
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }

 private:
  uint32_t x_;
};

// Index of the sample of (side, LED, axis) among the samples.
constexpr size_t SampleIndex(Side side, int led, int axis) {
  return side == Side::kX ? static_cast<size_t>(led) * kAxesX + axis
                          : static_cast<size_t>(kLedsX) * kAxesX + static_cast<size_t>(led) * kAxesY + axis;
}

// The model A description packet, with the firmware fields as plain numbers.
std::array<uint8_t, kDescriptionPacketSize> EncodeDescriptionPacket(int firmware_major = 22,
                                                                    int firmware_minor = 20,
                                                                    int build = 5);

// What the scene's frame events have set for model A's frames now.
struct FrameConditions {
  uint16_t power_word = 0;
  std::array<bool, kLedsX> dark_x{};
  std::array<bool, kLedsY> dark_y{};
  int ambient = -1;  // 0..255: every reference and beam reads it; -1: none
};

// Builds model A measurement frames: the clear frame is made once; each frame copies
// it and darkens the beams the touches block.
class FrameSynth {
 public:
  FrameSynth(uint32_t seed, bool noise);

  // Writes one frame for `touches` into `out` (kMeasurementFrameSize bytes).
  void Build(std::span<const ActiveTouch> touches, uint8_t* out);
  // Applies `c` to a frame Build wrote: the header word, then the dark LEDs (each of
  // their beams reads its receiver's ambient), then the ambient level.
  void Apply(const FrameConditions& c, uint8_t* out) const;

  uint8_t Ambient(Side side, int led) const;
  uint8_t Level(Side side, int led, int axis) const;
  // The sample of a clear and of a blocked beam (without noise).
  uint8_t ClearSample(Side side, int led, int axis) const;
  uint8_t BlockedSample(Side side, int led, int axis) const;

 private:
  std::array<uint8_t, kReferenceBytes> ambient_{};
  std::array<uint8_t, kSampleBytes> level_{};
  std::array<uint8_t, kSampleBytes> blocked_{};
  std::vector<uint8_t> clear_frame_;
  std::vector<uint8_t> mark_;  // per sample: blocked in the frame being built
  bool noise_;
  Xorshift32 noise_rng_;
};

// The model B description record (47 bytes, starting FF FF 2B 00).
std::array<uint8_t, kHidDescriptionRecordSize> EncodeHidDescriptionRecord();

// The model B description report as the frame sends it (scrambled).
std::array<uint8_t, kHidReportSize> EncodeHidDescriptionReport();

// The frame's scrambling of report bytes: the inverse of the receiver's
// substitution table (see ReportScramble.h).
void ScrambleReportBytes(uint8_t* bytes, size_t count);

// One point of a model B packet.
struct DevicePoint {
  uint8_t id;
  bool touching;  // false once, in the frame the touch lifts
  double x_mm;
  double y_mm;
  double diameter_mm;
};

// A whole model B point packet (kind included).
std::vector<uint8_t> EncodePointPacket(std::span<const DevicePoint> points, uint16_t time_stamp);
// The time stamp of frame `index` at `period_ms` per frame.
uint16_t PointPacketTimeStamp(uint64_t index, double period_ms);

// A stored data answer report: 02 00 01 n data.
std::array<uint8_t, kHidReportSize> EncodeStoredDataAnswer(std::span<const uint8_t> data);
// A one-byte status report 02 s (s = 03 chunk taken, 04 failed, 05 completed).
std::array<uint8_t, kHidReportSize> EncodeStoredDataStatus(uint8_t status);

// The frame's stored block as it sits at 0x080A0004: the length word L = 100, a
// 16-byte header and one type-2 record of 79 bytes.
std::vector<uint8_t> DefaultStoredBlock();

// The check value of one 48-byte upload chunk, as the frame's CRC unit computes it:
// polynomial 0x04C11DB7, initial 0xFFFFFFFF, the twelve little-endian words fed most
// significant bit first, no final XOR.
uint32_t ChunkCrc(const uint8_t* data48);

}  // namespace simframe
