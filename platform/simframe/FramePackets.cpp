/*
 * Encodes what the simulated frame sends as little-endian bytes at fixed offsets. For raw levels,
 * FrameSynth draws its levels from the seed once and keeps a clear frame and a table of blocked
 * values; Build copies the first and patches in the second where touches cut beams, and Apply then
 * overwrites parts of that same buffer, so it has to run after Build. The HID model has free
 * functions instead, which keep no state between calls: a scrambled description report, point
 * packets and stored data reports.
 */
#include "platform/simframe/FramePackets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/simframe/ReportScramble.h"

namespace simframe {

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const uint8_t* p) {
  // The casts come before the shifts because a plain p[3] << 24 would be done in signed int, where
  // a byte of 0x80 or more does not fit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::array<uint8_t, kDescriptionPacketSize> EncodeDescriptionPacket(int firmware_major,
                                                                    int firmware_minor, int build) {
  std::array<uint8_t, kDescriptionPacketSize> p{};
  PutLe32(&p[0], kKindConfiguration);
  p[4] = 0x02;
  p[5] = 0x01;
  p[6] = 0x01;
  // Offsets on b count from the block, not the packet: the serial at b[440] is packet byte 448.
  uint8_t* b = &p[8];  // the 540-byte block
  b[4] = 2;            // layout version: serial at 440
  PutLe16(&b[5], kLedsX);
  PutLe16(&b[7], kLedsY);
  b[9] = kAxesX + 1;
  b[10] = kAxesY + 1;
  b[11] = 4;  // X boards
  b[12] = 2;  // Y boards
  b[13] = kOffsetStep;
  b[14] = kOffsetStep;
  // LEDs per board: X 46, 46, 46, 47 and Y 52, 52.
  b[15] = b[16] = b[17] = 46;
  b[18] = 47;
  b[75] = b[76] = 52;
  // The board split above is written by hand, so a change of either LED count stops the build here
  // until the split adds up again.
  static_assert(47 + 3 * 46 == kLedsX && 2 * 52 == kLedsY);
  // 375..378 margins stay 0.
  b[401] = static_cast<uint8_t>(firmware_minor);              // plain numbers
  PutLe16(&b[436], static_cast<uint16_t>(firmware_major));
  PutLe16(&b[438], static_cast<uint16_t>(build));
  static_assert(sizeof(kSerialModelA) - 1 == 13);
  std::memcpy(&b[440], kSerialModelA, 13);  // 12 bytes at 440, the 13th at 452
  return p;
}

FrameSynth::FrameSynth(uint32_t seed, bool noise)
    : clear_frame_(kMeasurementFrameSize, 0),
      mark_(kSampleBytes, 0),
      noise_(noise),
      noise_rng_(seed ^ 0x5A5A5A5Au) {
  // One generator feeds both arrays in storage order, so swapping these loops or adding a draw
  // between them changes every level a given seed produces.
  Xorshift32 rng(seed);
  for (auto& a : ambient_) a = static_cast<uint8_t>(8 + rng.Next() % 9);
  for (auto& l : level_) l = static_cast<uint8_t>(180 + rng.Next() % 41);

  uint8_t* f = clear_frame_.data();
  PutLe32(f, kKindMeasurement);
  std::copy(ambient_.begin(), ambient_.end(), f + 6);
  uint8_t* samples = f + kSampleOffset;
  for (Side side : {Side::kX, Side::kY}) {
    const int leds = side == Side::kX ? kLedsX : kLedsY;
    for (int j = 0; j < leds; ++j)
      for (int i = 0; i < kAxesX; ++i) {
        const size_t k = SampleIndex(side, j, i);
        if (!BeamExists(side, j, AxisOffset(i))) {
          samples[k] = 0;
          // Zero doubles as the mark of a missing beam, which Build's noise step tests. It cannot
          // clash with a real beam, whose blocked value is at least 8 + 180 / 10 = 26.
          blocked_[k] = 0;
          continue;
        }
        samples[k] = ClearSample(side, j, i);
        blocked_[k] = BlockedSample(side, j, i);
      }
  }
}

uint8_t FrameSynth::Ambient(Side side, int led) const {
  return ambient_[side == Side::kX ? led : kLedsX + led];
}

uint8_t FrameSynth::Level(Side side, int led, int axis) const {
  return level_[SampleIndex(side, led, axis)];
}

uint8_t FrameSynth::ClearSample(Side side, int led, int axis) const {
  // The ambient is that of the receiver's position, not the LED's, so the beam must exist: X LED 0
  // on axis 0 would give index -8. The highest sum is 16 + 220 = 236, below the cap of 255.
  const int v = Ambient(side, led + AxisOffset(axis)) + Level(side, led, axis);
  return static_cast<uint8_t>(std::min(255, v));
}

uint8_t FrameSynth::BlockedSample(Side side, int led, int axis) const {
  return static_cast<uint8_t>(Ambient(side, led + AxisOffset(axis)) + Level(side, led, axis) / 10);
}

void FrameSynth::Build(std::span<const ActiveTouch> touches, uint8_t* out) {
  // Starting from a fresh copy keeps touches and noise of one frame out of the next.
  std::memcpy(out, clear_frame_.data(), kMeasurementFrameSize);
  uint8_t* samples = out + kSampleOffset;
  for (const ActiveTouch& t : touches) {
    const PointMm centre{t.x_mm, t.y_mm};
    const double r = t.diameter_mm / 2;
    for (Side side : {Side::kX, Side::kY}) {
      for (int i = 0; i < kAxesX; ++i) {
        const int offset = AxisOffset(i);
        // The range is already cut to beams that exist, so the indices below stay in bounds; it
        // may hold unblocked beams, hence the exact test. A beam under two touches just gets the
        // same value twice.
        const LedRange range = CandidateLeds(side, offset, centre, t.diameter_mm);
        for (int j = range.first; j < range.end; ++j) {
          if (SegmentWithin(LedPosition(side, j), ReceiverPosition(side, j, offset), centre, r)) {
            const size_t k = SampleIndex(side, j, i);
            samples[k] = blocked_[k];
          }
        }
      }
    }
  }
  if (noise_) {
    for (size_t k = 0; k < kSampleBytes; ++k) {
      // The draw comes before the skip, so a missing beam uses up a number too. Each noisy frame
      // thus takes exactly 2601 draws, whatever the touches are.
      const uint32_t n = noise_rng_.Next() % 5;
      if (blocked_[k] == 0) continue;  // a beam that does not exist
      const int v = samples[k] + static_cast<int>(n) - 2;
      samples[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

void FrameSynth::Apply(const FrameConditions& c, uint8_t* out) const {
  PutLe16(out + 4, c.power_word);
  uint8_t* samples = out + kSampleOffset;
  for (Side side : {Side::kX, Side::kY}) {
    const int leds = side == Side::kX ? kLedsX : kLedsY;
    for (int j = 0; j < leds; ++j) {
      // Dark LEDs are handled after noise and touches, so their beams read the bare ambient,
      // without noise.
      if (!(side == Side::kX ? c.dark_x[j] : c.dark_y[j])) continue;
      for (int i = 0; i < kAxesX; ++i) {
        const int offset = AxisOffset(i);
        if (BeamExists(side, j, offset)) samples[SampleIndex(side, j, i)] = Ambient(side, j + offset);
      }
    }
  }
  // The ambient override comes last and wins over touches, noise and dark LEDs; missing beams keep
  // their 0.
  if (c.ambient < 0) return;
  const auto level = static_cast<uint8_t>(c.ambient);
  std::memset(out + 6, level, kReferenceBytes);
  for (Side side : {Side::kX, Side::kY}) {
    const int leds = side == Side::kX ? kLedsX : kLedsY;
    for (int j = 0; j < leds; ++j)
      for (int i = 0; i < kAxesX; ++i)
        if (BeamExists(side, j, AxisOffset(i))) samples[SampleIndex(side, j, i)] = level;
  }
}

std::array<uint8_t, kHidDescriptionRecordSize> EncodeHidDescriptionRecord() {
  std::array<uint8_t, kHidDescriptionRecordSize> r{};
  r[0] = 0xFF;
  r[1] = 0xFF;
  // The length leaves out the two FF bytes and itself: 47 - 4 = 43.
  PutLe16(&r[2], kHidDescriptionRecordSize - 4);
  PutLe16(&r[4], 5400);  // LED spacing in micrometres
  PutLe16(&r[6], 5400);
  static_assert(sizeof(kSerialModelB) - 1 == 12);
  std::memcpy(&r[8], kSerialModelB, 12);
  PutLe16(&r[20], kLedsX);
  PutLe16(&r[22], kLedsY);
  PutLe16(&r[24], kAxesX);
  PutLe16(&r[26], kAxesY);
  PutLe16(&r[28], 20);  // maximum points
  PutLe16(&r[30], 20);
  PutLe16(&r[32], kLedsX);  // resolutions
  PutLe16(&r[34], kLedsY);
  r[36] = 2;  // X reverse code
  r[37] = 3;  // Y reverse code
  // 38..41 margins 0
  PutLe16(&r[42], kOffsetStep);
  PutLe16(&r[44], kOffsetStep);
  r[46] = 0;  // flag byte
  return r;
}

std::array<uint8_t, kHidReportSize> EncodeHidDescriptionReport() {
  std::array<uint8_t, kHidReportSize> rep{};
  rep[0] = 0x03;
  rep[1] = 0xFF;  // sequence: end of frame
  PutLe16(&rep[2], kHidDescriptionRecordSize);
  const auto record = EncodeHidDescriptionRecord();
  std::copy(record.begin(), record.end(), rep.begin() + 4);
  // Scrambling has to follow all other writes. It covers the zero padding after the record as
  // well, while the report number in byte 0 stays plain.
  ScrambleReportBytes(rep.data() + 1, kHidReportSize - 1);
  return rep;
}

void ScrambleReportBytes(uint8_t* bytes, size_t count) {
  const auto& table = ScrambleTable();
  for (size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

namespace {
uint16_t Scaled(double mm, double extent) {
  // Maps 0..extent to 0..32767, so 249.75 mm of 999 gives 8191.75, sent as 8192. Clamping before
  // the cast keeps a position outside the frame at the edge instead of wrapping round.
  const double v = std::round(32767.0 * mm / extent);
  return static_cast<uint16_t>(std::clamp(v, 0.0, 32767.0));
}
}  // namespace

uint16_t PointPacketTimeStamp(uint64_t index, double period_ms) {
  // Working from the index rather than adding up periods keeps rounding errors from piling up. At
  // 10 ms, frame 66 is 66000 hundredths, sent as 66000 - 65536 = 464.
  return static_cast<uint16_t>(static_cast<uint64_t>(std::llround(static_cast<double>(index) * period_ms * 100.0)) & 0xFFFF);
}

std::vector<uint8_t> EncodePointPacket(std::span<const DevicePoint> points, uint16_t time_stamp) {
  // The count travels in one byte, so points past 255 are dropped. Without points the sub-packet
  // is left out and the packet is 12 bytes; two points make 8 + 2 + 32 + 4 = 46.
  const size_t count = std::min<size_t>(points.size(), 255);
  std::vector<uint8_t> p(8 + (count ? 2 + count * kPointRecordSize : 0) + 4, 0);
  PutLe32(&p[0], kKindDevicePoints);
  size_t o = 8;
  if (count) {
    p[o++] = static_cast<uint8_t>(count);
    p[o++] = 0;  // info byte
    for (size_t k = 0; k < count; ++k, o += kPointRecordSize) {
      const DevicePoint& d = points[k];
      uint8_t* r = &p[o];
      r[0] = d.touching ? 1 : 0;  // touch bit; type 0
      r[1] = d.id;
      PutLe16(&r[2], Scaled(d.x_mm, kWidthMm));
      PutLe16(&r[4], Scaled(d.y_mm, kHeightMm));
      PutLe16(&r[6], Scaled(d.diameter_mm, kWidthMm));
      // One diameter gives two numbers because the scales differ: 10 mm is 328 across the width
      // and 583 across the height.
      PutLe16(&r[8], Scaled(d.diameter_mm, kHeightMm));
      // 10: 0, 12: angle 0, 14: 0
    }
  }
  PutLe16(&p[o], time_stamp);
  PutLe16(&p[o + 2], kPointTailValue);
  return p;
}

std::array<uint8_t, kHidReportSize> EncodeStoredDataAnswer(std::span<const uint8_t> data) {
  std::array<uint8_t, kHidReportSize> r{};
  // 60 is what the 64-byte report holds after its 4-byte head; longer data is cut, and byte 3
  // tells how much was sent.
  const size_t n = std::min<size_t>(data.size(), 60);
  r[0] = 0x02;
  r[1] = 0x00;
  r[2] = 0x01;
  r[3] = static_cast<uint8_t>(n);
  std::copy_n(data.begin(), n, r.begin() + 4);
  return r;
}

std::array<uint8_t, kHidReportSize> EncodeStoredDataStatus(uint8_t status) {
  std::array<uint8_t, kHidReportSize> r{};
  r[0] = 0x02;
  r[1] = status;
  return r;
}

std::vector<uint8_t> DefaultStoredBlock() {
  constexpr uint32_t kLength = 100;
  // The length word does not count itself, so the block takes 104 bytes: 4 + 16 header + 5 (type
  // and record length) + 79 data, ending at index 103.
  constexpr uint32_t kRecordData = kLength - 16 - 5;  // 79
  std::vector<uint8_t> b(4 + kLength, 0);
  PutLe32(&b[0], kLength);
  for (int i = 0; i < 16; ++i) b[4 + i] = static_cast<uint8_t>(0x10 + i);
  b[20] = 2;  // record type
  PutLe32(&b[21], kRecordData);
  for (uint32_t i = 0; i < kRecordData; ++i) b[25 + i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

uint32_t ChunkCrc(const uint8_t* data48) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int w = 0; w < 12; ++w) {
    const uint8_t* p = data48 + 4 * w;
    // A whole word goes in at once and its top bit leaves first, so the bytes 01 02 03 04 are fed
    // as 0x04030201, the last byte first. A byte-by-byte CRC in memory order would give another
    // result.
    crc ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    for (int b = 0; b < 32; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace simframe
