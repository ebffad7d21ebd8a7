/*
 * Takes ambient light out of a measurement frame in place, using the reference block that the
 * frame itself carries. Configure must run first: it sizes the history and works out once which
 * reference belongs to which main sample. AverageReference smooths the block inside the frame, and
 * the subtracting methods read it from the same place, so they use the average when it is called
 * before them. The averaging state is history_, sums_ and position_, and a sum must stay equal to
 * the total of its LED's history values.
 */
#include "device/light/AmbientCorrection.h"

#include <algorithm>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/light/ByteGather.h"
#include "foundation/WideVectors.h"

namespace {

// Taking off the smaller of the two stops at 0: 10 less 12 becomes 10 - 10 = 0, where a plain byte
// subtraction would wrap to 254.
inline uint8_t SubByte(uint8_t v, uint8_t r) { return static_cast<uint8_t>(v - std::min(v, r)); }

// Sum of 128 16-bit history values.
static_assert(uint64_t{AmbientCorrection::kHistoryEntries} * 0xFFFF <= UINT32_MAX);

// samples[k] -= min(samples[k], from[index[k]]) for k < n, through `gathered`.
void SubtractGatheredBytes(uint8_t* samples, const uint8_t* from, const uint32_t* index, size_t n,
                           uint8_t* gathered) {
  GatherBytes(from, index, n, gathered);
  using Bytes16 = uint8_t __attribute__((vector_size(16)));
  size_t k = 0;
  // The memcpy calls allow samples at any address. With n = 37 this loop covers 0 to 31 and the
  // scalar loop below does 32 to 36.
  for (; k + 16 <= n; k += 16) {
    Bytes16 v, r;
    std::memcpy(&v, samples + k, sizeof v);
    std::memcpy(&r, gathered + k, sizeof r);
    // The comparison picks the smaller value lane by lane, the vector form of SubByte, so no lane
    // wraps.
    v -= v < r ? v : r;
    std::memcpy(samples + k, &v, sizeof v);
  }
  for (; k < n; ++k) samples[k] = SubByte(samples[k], gathered[k]);
}

}  // namespace

// History and sums are zeroed together to stay in step. Without a restart request the averages
// climb from 0: a steady reference of 128 reads 1 after the first frame and 128 only after 128
// frames. The index is built last because it needs the bounded geometry and entry_size_.
void AmbientCorrection::Configure(const LightGeometry& geometry) {
  geometry_ = geometry.Bounded();
  entry_size_ = static_cast<size_t>(geometry_.lx + geometry_.ly);
  history_.assign(entry_size_ * kHistoryEntries, 0);
  sums_.assign(entry_size_, 0);
  position_ = 0;
  restart_ = false;
  BuildMainReferenceIndex();
}

void AmbientCorrection::BuildMainReferenceIndex() {
  const LightGeometry& g = geometry_;
  // Every main sample starts on the zero after the reference block: it stays.
  const size_t zero = entry_size_;
  main_index_.assign(g.MainSamples(), static_cast<uint32_t>(zero));
  main_layout_fault_ = false;
  // `part` is where the side's references start in the block, `data` where its samples start.
  // Samples run LED by LED with the side's axes next to each other, so with 5 axes LED 2 on axis 3
  // is sample 2 * 5 + 3 = 13.
  const auto side = [&](int first_axis, int count, int leds, size_t part, size_t data) {
    for (int i = 0; i < count; ++i) {
      const int axis = first_axis + i;
      const int b = g.offset[axis];
      const int from = std::max(0, g.first[axis]);
      const int to = std::min(leds, g.end[axis]);
      // The beams whose receiver b + j lies on the side; any other is a layout fault.
      const int lo = std::max(from, -b), hi = std::min(to, leds - b);
      // With 10 LEDs, offset 3 and a range of 0 to 10, hi becomes 7: beams 7 to 9 would need
      // receivers 10 to 12, so they keep the zero index and the fault is remembered. An empty
      // range is no fault.
      if (from < to && (lo > from || hi < to)) main_layout_fault_ = true;
      for (int j = lo; j < hi; ++j) {
        main_index_[data + static_cast<size_t>(j) * count + i] = static_cast<uint32_t>(part + b + j);
      }
    }
  };
  side(0, g.ax, g.lx, 0, 0);
  side(g.ax, g.ay, g.ly, static_cast<size_t>(g.lx), static_cast<size_t>(g.lx) * g.ax);
  // The block, its 0, and room for a 16-byte window from any of them.
  main_reference_.assign(entry_size_ + 1 + 15, 0);
  main_gathered_.assign(g.MainSamples(), 0);
  main_blocks_ = PlanGatherBlocks(main_index_.data(), main_index_.size(), entry_size_ + 1);
}

size_t AmbientCorrection::HeaderBytes() const {
  return entry_size_ * static_cast<size_t>(geometry_.sample_width) + 12;
}

size_t AmbientCorrection::FullFrameBytes() const {
  return HeaderBytes() + (geometry_.MainSamples() + geometry_.FurtherSamples()) *
                             static_cast<size_t>(geometry_.sample_width);
}

// The history itself changes in the next AverageReference. Position 0 makes that call refill all
// 128 entries; otherwise the entries before position_ survive and still weigh on the average.
void AmbientCorrection::RequestRestart(bool after_max_light) {
  restart_ = true;
  if (after_max_light) position_ = 0;
}

bool AmbientCorrection::AverageReference(uint8_t* frame, size_t length) {
  if (frame == nullptr || length < HeaderBytes()) {
    short_frame_.Log("ambient averaging: frame of %zu bytes shorter than its %zu-byte header",
                     length, HeaderBytes());
    return false;
  }
  if (entry_size_ == 0) return true;
  const bool wide = geometry_.sample_width == 2;
  uint8_t* ref = frame + kReferenceOffset;
  const auto value = [&](size_t i) -> uint16_t { return wide ? device::Le16(ref + 2 * i) : ref[i]; };

  // Each sum is rebuilt from its whole column during the refill. At position 100, entries 100 to
  // 127 take the new value and 0 to 99 keep theirs; position_ does not move, so the next frame
  // replaces entry 100.
  if (restart_) {
    for (size_t i = 0; i < entry_size_; ++i) {
      const uint16_t v = value(i);
      uint32_t sum = 0;
      for (int e = 0; e < kHistoryEntries; ++e) {
        uint16_t& h = history_[static_cast<size_t>(e) * entry_size_ + i];
        if (e >= position_) h = v;
        sum += h;
      }
      sums_[i] = sum;
    }
    restart_ = false;
    return true;
  }
  // The sums follow the entry being replaced, so each frame costs one pass over the
  // LEDs rather than 128.
  uint16_t* entry = history_.data() + static_cast<size_t>(position_) * entry_size_;
  // `entry` already points at the slot to replace, so the position can move on here; 127 wraps to
  // 0.
  position_ = (position_ + 1) % kHistoryEntries;
  for (size_t i = 0; i < entry_size_; ++i) {
    const uint16_t v = value(i);
    // The old value must leave the sum before it is overwritten. With 128 entries of 40 the sum is
    // 5120; a new 168 makes it 5120 - 40 + 168 = 5248, and 5248 >> 7 gives 41.
    sums_[i] = sums_[i] - entry[i] + v;
    entry[i] = v;
    const uint32_t avg = sums_[i] >> 7;
    if (wide) {
      device::PutLe16(ref + 2 * i, static_cast<uint16_t>(avg));
    } else {
      ref[i] = static_cast<uint8_t>(avg);
    }
  }
  return true;
}

// Only the main samples are checked before writing starts; further groups are checked one by one
// later, so true can also mean that the last groups were left uncorrected.
bool AmbientCorrection::SubtractAmbient(uint8_t* frame, size_t length) {
  const LightGeometry& g = geometry_;
  const size_t header = HeaderBytes();
  if (frame == nullptr || length < header + g.MainSamples()) {
    short_frame_.Log("ambient correction: frame of %zu bytes too short", length);
    return false;
  }
  const uint8_t* ref = frame + kReferenceOffset;
  uint8_t* samples = frame + header;
  bool bad = main_layout_fault_;

  // The main sides: each beam loses the reference of its receiver. The references are
  // gathered into sample order first (beams without a receiver on their side get the
  // 0 after the block), then taken off sixteen samples at a time; where AVX2 runs and
  // the layout allows, sixteen references are gathered by two shuffles of the block.
  if (!main_index_.empty()) {
    const size_t n = main_index_.size();
    // Copies exactly entry_size_ bytes, so the 0 behind them survives for the beams without a
    // receiver.
    std::memcpy(main_reference_.data(), ref, entry_size_);
    const uint8_t* from = main_reference_.data();
    const uint32_t* index = main_index_.data();
    if (foundation::ProcessorRunsAvx2() && !main_blocks_.empty()) {
      SubtractGathered(samples, from, main_blocks_);
      // Samples beyond the planned blocks of sixteen are done singly through the same index.
      for (size_t k = 16 * main_blocks_.size(); k < n; ++k) {
        samples[k] = SubByte(samples[k], from[index[k]]);
      }
    } else {
      SubtractGatheredBytes(samples, from, index, n, main_gathered_.data());
    }
  }

  // Further groups, after the main samples, group after group.
  size_t base = header + g.MainSamples();
  for (int grp = 2; grp < LightGeometry::kGroups; ++grp) {
    const int a = g.groups[grp].axis_count;
    if (a <= 0) continue;
    const int n = g.groups[grp].along, m = g.groups[grp].across;
    const size_t bytes = g.GroupSamples(grp);
    // Groups lie back to back, so when one does not fit, those after it lie beyond the frame too
    // and the loop ends.
    if (base + bytes > length) {
      short_frame_.Log("ambient correction: frame of %zu bytes lacks layout group %d", length, grp);
      break;
    }
    // Groups along X (2, 4) see the Y LEDs' ambient, groups along Y (3, 5) the X LEDs'.
    const bool along_x = grp == 2 || grp == 4;
    const uint8_t* part = along_x ? ref + g.lx : ref;
    const int part_len = along_x ? g.ly : g.lx;
    uint8_t* data = frame + base;
    const int start_axis = g.GroupAxisStart(grp);
    for (int k = 0; k < a && start_axis + k < LightGeometry::kMaxAxes; ++k) {
      const int axis = start_axis + k;
      const int b = g.offset[axis];
      const int from = std::max(0, g.first[axis]);
      const int to = std::min(n, g.end[axis]);
      for (int j = from; j < to; ++j) {
        // The position counts within the other side's part of the block, hence the test against
        // part_len and not against the whole block.
        const int e = GroupCrossPosition(grp, n, m, b, j);
        if (e < 0 || e >= part_len) {
          bad = true;
          continue;
        }
        uint8_t& s = data[static_cast<size_t>(j) * a + k];
        s = SubByte(s, part[e]);
      }
    }
    base += bytes;
  }
  if (bad) bad_index_.Log("ambient correction: reference index outside the reference block");
  return true;
}

bool AmbientCorrection::SubtractAmbient16(uint8_t* frame, size_t length) {
  const LightGeometry& g = geometry_;
  const size_t header = HeaderBytes();
  if (frame == nullptr || g.sample_width != 2 || length < header + g.MainSamples() * 2) {
    short_frame_.Log("ambient correction: 16-bit frame of %zu bytes too short", length);
    return false;
  }
  const uint8_t* ref = frame + kReferenceOffset;
  const auto side = [&](int leds, int axes, int slope, const uint8_t* part, uint8_t* data) {
    const size_t count = static_cast<size_t>(leds) * static_cast<size_t>(axes);
    for (size_t k = 0; k < count; ++k) {
      const int led = static_cast<int>(k / axes);
      const int axis = static_cast<int>(k % axes);
      // The receiver comes from the slope here, not from main_index_. With 5 axes and slope 3, LED
      // 10 uses reference 10 + (0 - 2) * 3 = 4 on axis 0 and 16 on axis 4. The product is formed
      // in 64 bits so that it cannot overflow an int.
      const int64_t r = led + int64_t{axis - axes / 2} * slope;
      if (r < 0 || r >= leds) continue;  // beams without a receiver on the side stay
      const uint16_t v = device::Le16(data + 2 * k), a = device::Le16(part + 2 * r);
      device::PutLe16(data + 2 * k, v > a ? static_cast<uint16_t>(v - a) : 0);
    }
  };
  uint8_t* samples = frame + header;
  if (g.ax > 0) side(g.lx, g.ax, g.slope_x, ref, samples);
  if (g.ay > 0) {
    side(g.ly, g.ay, g.slope_y, ref + 2 * static_cast<size_t>(g.lx),
         samples + 2 * static_cast<size_t>(g.lx) * g.ax);
  }
  return true;
}

bool AmbientCorrection::SubtractAmbientRing(uint8_t* frame, size_t length) {
  const LightGeometry& g = geometry_;
  const size_t header = HeaderBytes();
  const int lx = g.lx, ly = g.ly, ax = g.ax, ay = g.ay;
  const size_t q_y = static_cast<size_t>(ly / 2) * ay;  // samples of quarters 1 and 3
  const size_t q_x = static_cast<size_t>(lx / 2) * ax;  // samples of quarters 2 and 4
  if (frame == nullptr || g.sample_width != 1 || length < header + 2 * (q_x + q_y)) {
    short_frame_.Log("ring correction: frame of %zu bytes too short", length);
    return false;
  }
  const int ring = lx + ly;
  if (ring <= 0) return true;
  const uint8_t* ref = frame + kReferenceOffset;
  uint8_t* data = frame + header;
  const int sx = g.slope_x, sy = g.slope_y;
  bool bad = false;
  // Index on the ring; `wrap` applies the modulo. A negative index (the slope term
  // outweighing the rest) has no receiver: the sample stays.
  const auto subtract = [&](uint8_t& s, int64_t index, bool wrap) {
    if (index < 0) {
      bad = true;
      return;
    }
    // The sign is tested before this because % keeps the sign of a negative index. Unwrapped
    // quarters rely on the range test that follows.
    if (wrap) index %= ring;
    if (index >= ring) {
      bad = true;
      return;
    }
    s = SubByte(s, ref[index]);
  };
  // On the middle axis, k = ay / 2, the slope term is 0. With lx = 8 and ly = 6 the ring has 14
  // references, and rows 0 to 2 of this quarter read 9, 8 and 7.
  uint8_t* q = data;
  for (int r = 0; r < ly / 2; ++r) {
    for (int k = 0; k < ay; ++k) {
      subtract(q[static_cast<size_t>(r) * ay + k],
               int64_t{ly} + lx / 2 - 1 - r + int64_t{sy} * (ay / 2 - k), false);
    }
  }
  q += q_y;
  // Rows of the X quarters step two references at a time: in the same example rows 0 to 3 read 13,
  // 11, 9 and 7.
  for (int r = 0; r < lx / 2; ++r) {
    for (int k = 0; k < ax; ++k) {
      subtract(q[static_cast<size_t>(r) * ax + k],
               int64_t{ly} + lx - 1 - 2 * r + int64_t{sx} * (ax / 2 - k), true);
    }
  }
  q += q_x;
  // Here the sum passes the end of the ring: 16, 15 and 14 wrap to 2, 1 and 0.
  for (int r = 0; r < ly / 2; ++r) {
    for (int k = 0; k < ay; ++k) {
      subtract(q[static_cast<size_t>(r) * ay + k],
               int64_t{lx} + ly + ly / 2 - 1 - r + int64_t{sy} * (ay / 2 - k), true);
    }
  }
  q += q_y;
  // Without wrapping, the example's rows read 6, 4, 2 and 0.
  for (int r = 0; r < lx / 2; ++r) {
    for (int k = 0; k < ax; ++k) {
      subtract(q[static_cast<size_t>(r) * ax + k],
               int64_t{ly / 2} + lx / 2 - 1 - 2 * r + int64_t{sx} * (ax / 2 - k), false);
    }
  }
  if (bad) bad_index_.Log("ring correction: reference index outside the ring");
  return true;
}
