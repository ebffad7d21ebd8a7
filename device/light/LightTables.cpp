#include "device/light/ByteGather.h"
#include "device/light/LightTables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "device/base/ByteReader.h"
#include "foundation/ErrorLogImpl.h"

LightTables::LightTables()
    : current_(kTableBytes, 254),
      saved_(kTableBytes, 0),
      mask_(kTableBytes, 255),
      wide_(kTableBytes, 0),
      auto_scale_result_(kTableBytes, 0) {}

void LightTables::SetWeakLedTables(int32_t mode, std::vector<int32_t> x_emitters,
                                   std::vector<int32_t> x_receivers,
                                   std::vector<int32_t> y_emitters,
                                   std::vector<int32_t> y_receivers) {
  weak_led_mode_ = mode;
  weak_settings_ = {std::move(x_emitters), std::move(x_receivers), std::move(y_emitters),
                    std::move(y_receivers)};
  weak_extended_ = false;
}

void LightTables::ApplyMaxLight(std::span<uint8_t> table, const LightGeometry& geometry,
                                size_t header_bytes) {
  const LightGeometry g = geometry.Bounded();
  const size_t w = static_cast<size_t>(g.sample_width);
  bool outside = false;
  const auto zero = [&](size_t sample) {
    const size_t at = header_bytes + sample * w;
    if (at + w > table.size()) {
      outside = true;
      return;
    }
    std::memset(table.data() + at, 0, w);
  };
  // The lists in use: the settings, plus (type-0x29 class, from the first call on)
  // the Y edge LEDs 0 and 1 as emitters and LY - 1 and LY - 2 as receivers. They are
  // rebuilt in place each call, so they never grow.
  const auto rebuild = [&] {
    for (int i = 0; i < 4; ++i) weak_lists_[i].assign(weak_settings_[i].begin(), weak_settings_[i].end());
    if (weak_extended_) {
      weak_lists_[kYEmitters].insert(weak_lists_[kYEmitters].end(), {0, 1});
      weak_lists_[kYReceivers].insert(weak_lists_[kYReceivers].end(), {g.ly - 1, g.ly - 2});
    }
  };
  rebuild();
  const auto& lists = weak_lists_;

  // Main sides.
  const auto side = [&](int first_axis, int axes, int leds, size_t base,
                        const std::vector<int32_t>& receivers,
                        const std::vector<int32_t>& emitters) {
    for (int32_t k : receivers) {
      if (k < 0 || k >= leds) continue;
      for (int j = 0; j < axes; ++j) zero(base + static_cast<size_t>(k) * axes + j);
    }
    for (int32_t k : emitters) {
      if (k < 0 || k >= leds) continue;  // not an LED of the side
      for (int j = 0; j < axes && first_axis + j < LightGeometry::kMaxAxes; ++j) {
        const int64_t p = int64_t{k} - g.offset[first_axis + j];
        if (p >= 0 && p < leds) zero(base + static_cast<size_t>(p) * axes + j);
      }
    }
  };
  side(0, g.ax, g.lx, 0, lists[kXReceivers], lists[kXEmitters]);
  side(g.ax, g.ay, g.ly, static_cast<size_t>(std::max(0, g.lx)) * std::max(0, g.ax),
       lists[kYReceivers], lists[kYEmitters]);

  if (g.type29_class && !weak_extended_) {
    weak_extended_ = true;
    rebuild();
  }

  // Further groups: whole LEDs of the first list, single beams of the second.
  static constexpr int kGroupLists[6][2] = {{0, 0},
                                            {0, 0},
                                            {kXEmitters, kYEmitters},
                                            {kYEmitters, kXEmitters},
                                            {kXReceivers, kYEmitters},
                                            {kYReceivers, kXEmitters}};
  size_t base = g.MainSamples();
  for (int grp = 2; grp < LightGeometry::kGroups; ++grp) {
    const int a = g.groups[grp].axis_count;
    if (a <= 0) continue;
    const int n = g.groups[grp].along, m = g.groups[grp].across;
    for (int32_t v : lists[kGroupLists[grp][0]]) {
      if (v < 0 || v >= n) continue;
      for (int k = 0; k < a; ++k) zero(base + static_cast<size_t>(v) * a + k);
    }
    const int start = g.GroupAxisStart(grp);
    const int s = start < LightGeometry::kMaxAxes ? g.offset[start] : 0;
    for (int32_t v : lists[kGroupLists[grp][1]]) {
      if (v < 0 || v >= m) continue;
      int64_t r;
      if (grp == 2 || grp == 3) {
        r = s <= 0 ? int64_t{-v} - s : int64_t{v} + n - s;
      } else {
        r = s <= 0 ? int64_t{m} + n + s - v : int64_t{v} + s - m;
      }
      if (r >= 0 && r < n) zero(base + static_cast<size_t>(r) * a);
    }
    base += g.GroupSamples(grp);
  }
  if (outside) refused_.Log("weak LEDs: beams outside the %zu-byte level table skipped", table.size());
}

bool LightTables::MergeAxisCounts(const LightGeometry& applied_geometry, int old_x, int old_y, int new_x,
                                  int new_y, size_t header_bytes) {
  const LightGeometry applied = applied_geometry.Bounded();
  const int x0 = applied.ax, y0 = applied.ay;
  const int lx0 = std::max(0, applied.lx), ly0 = std::max(0, applied.ly);
  if (old_x < 0 || old_y < 0 || new_x < 0 || new_y < 0) return false;
  if (x0 < old_x || x0 < new_x || y0 < old_y || y0 < new_y) return false;
  const size_t w = static_cast<size_t>(applied.sample_width);
  const size_t wide_bytes =
      header_bytes + (static_cast<size_t>(lx0) * x0 + static_cast<size_t>(ly0) * y0) * w;
  if (wide_bytes > wide_.size() || wide_bytes > current_.size()) {
    device::LogDeviceError("level tables: %d/%d axes over %d/%d LEDs exceed the tables\n", x0, y0,
                           lx0, ly0);
    return false;
  }
  const auto get = [&](const std::vector<uint8_t>& t, size_t i) -> uint32_t {
    const uint8_t* p = t.data() + header_bytes + i * w;
    return w == 2 ? device::Le16(p) : p[0];
  };
  const auto put = [&](std::vector<uint8_t>& t, size_t i, uint32_t v) {
    uint8_t* p = t.data() + header_bytes + i * w;
    if (w == 2) {
      device::PutLe16(p, static_cast<uint16_t>(v));
    } else {
      p[0] = static_cast<uint8_t>(v);
    }
  };
  // Sample (LED k of a side, axis i) in a table with `ax` X and `ay` Y axes per LED.
  const auto index = [&](bool x, int k, int i, int ax, int ay) {
    return x ? static_cast<size_t>(k) * ax + i
             : static_cast<size_t>(lx0) * ax + static_cast<size_t>(k) * ay + i;
  };
  for (bool x : {true, false}) {
    const int leds = x ? lx0 : ly0, wide_axes = x ? x0 : y0;
    const int old_axes = x ? old_x : old_y;
    const int shift = (wide_axes - old_axes) / 2;
    for (int k = 0; k < leds; ++k) {
      for (int i = 0; i < old_axes; ++i) {
        const size_t dst = index(x, k, i + shift, x0, y0);
        put(wide_, dst, std::max(get(wide_, dst), get(current_, index(x, k, i, old_x, old_y))));
      }
    }
  }
  for (bool x : {true, false}) {
    const int leds = x ? lx0 : ly0, wide_axes = x ? x0 : y0;
    const int new_axes = x ? new_x : new_y;
    const int shift = (wide_axes - new_axes) / 2;
    for (int k = 0; k < leds; ++k) {
      for (int i = 0; i < new_axes; ++i) {
        put(current_, index(x, k, i, new_x, new_y), get(wide_, index(x, k, i + shift, x0, y0)));
      }
    }
  }
  return true;
}

namespace {

// Whether two geometries lay out the main samples alike.
bool SameMainLayout(const LightGeometry& a, const LightGeometry& b) {
  if (a.lx != b.lx || a.ly != b.ly || a.ax != b.ax || a.ay != b.ay) return false;
  for (int axis = 0; axis < a.ax + a.ay && axis < LightGeometry::kMaxAxes; ++axis) {
    if (a.offset[axis] != b.offset[axis] || a.first[axis] != b.first[axis] ||
        a.end[axis] != b.end[axis]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void LightTables::BuildDecodeIndex(const LightGeometry& g) {
  const int lx = std::max(0, g.lx), ly = std::max(0, g.ly);
  const size_t sentinel = static_cast<size_t>(lx) + static_cast<size_t>(ly);
  const size_t n = std::min(g.MainSamples(), current_.size());
  decode_index_.assign(n, static_cast<uint32_t>(sentinel));
  decode_gathered_.assign(n, 0);
  decode_caps_.assign(sentinel + 1, 255);
  // Per axis, the LEDs whose beam exists and has a receiver there, within the LED
  // range of the side's middle axis; each (LED, axis) pair has a sample of its own.
  const auto side = [&](int first_axis, int axes, int leds, size_t caps, size_t base) {
    if (axes <= 0) return;
    const int h = first_axis + (axes - 1) / 2;
    if (h >= LightGeometry::kMaxAxes) return;
    const int from = std::max(0, g.first[h]), to = std::min(leds, g.end[h]);
    const int count = std::min(axes, LightGeometry::kMaxAxes - first_axis);
    for (int k = 0; k < count; ++k) {
      const int axis = first_axis + k;
      const int64_t offset = g.offset[axis];
      const int64_t lane = axes - 1 - k;
      const int64_t lo = std::max<int64_t>({g.first[axis], -offset, from});
      const int64_t hi = std::min<int64_t>({g.end[axis], int64_t{leds} - offset, to});
      for (int64_t i = lo; i < hi; ++i) {
        const size_t at = base + static_cast<size_t>((i + offset) * axes + lane);
        if (at < n) decode_index_[at] = static_cast<uint32_t>(caps + static_cast<size_t>(i));
      }
    }
  };
  side(0, g.ax, lx, 0, 0);
  side(g.ax, g.ay, ly, static_cast<size_t>(lx), static_cast<size_t>(lx) * std::max(0, g.ax));
  decode_layout_ = g;
  decode_layout_valid_ = true;
}

void LightTables::DecodeFrame(const uint8_t* reference, size_t length,
                              const LightGeometry& geometry, int threshold, size_t copy_bytes) {
  const LightGeometry g = geometry.Bounded();
  std::copy_n(saved_.begin(), std::min(copy_bytes, saved_.size()), current_.begin());
  const int lx = std::max(0, g.lx), ly = std::max(0, g.ly);
  if (reference == nullptr || length < static_cast<size_t>(lx + ly)) {
    refused_.Log("level tables: reference block of %zu bytes for %d LEDs", length, lx + ly);
    return;
  }
  if (g.sample_width != 1) return;
  // Past +-512 a threshold changes nothing more for one-byte levels (a level plus its
  // ambient is at most 510); limiting it keeps 255 - t inside an int.
  const int t = std::clamp(threshold, -512, 512);
  // The table's place and size are held apart: a byte written through it could
  // otherwise be the vector's own members for all the compiler knows.
  uint8_t* const samples = current_.data();
  const size_t sample_count = current_.size();
  const auto lower = [samples, sample_count, t](size_t at, int r) {
    if (at >= sample_count) return;
    const int v = samples[at];
    if (v + r >= 255 - t) samples[at] = static_cast<uint8_t>(std::clamp(255 - r - t, 0, 255));
  };
  // Lowering a level v under ambient r sets it to 255 - r - t when v + r >= 255 - t,
  // which is min(v, max(255 - r - t, 0)) (v >= 255 - r - t there, v < it otherwise);
  // and a beam whose ambient is at most t keeps v = min(v, 255). So each LED gives one
  // cap, taken once, and every beam of it keeps the smaller of its level and the cap:
  // the caps are gathered into sample order through the emitter index of the main
  // samples (beams without one get the 255 after the caps) and applied sixteen
  // samples at a time.
  if (!decode_layout_valid_ || !SameMainLayout(decode_layout_, g)) BuildDecodeIndex(g);
  const size_t n = decode_index_.size();
  if (n > 0) {
    uint8_t* const caps = decode_caps_.data();
    const auto led_range = [&](int first_axis, int axes, int leds) {
      const int h = first_axis + (axes - 1) / 2;
      if (axes <= 0 || h >= LightGeometry::kMaxAxes) return std::pair<int, int>{0, 0};
      return std::pair<int, int>{std::max(0, g.first[h]), std::min(leds, g.end[h])};
    };
    const std::pair<int, int> x_leds = led_range(0, g.ax, lx);
    const std::pair<int, int> y_leds = led_range(g.ax, g.ay, ly);
    const auto cap_of = [t](int r) {
      return r > t ? static_cast<uint8_t>(std::clamp(255 - r - t, 0, 255)) : uint8_t{255};
    };
    // A cap falls as its ambient rises, so the lowest cap is that of the strongest
    // ambient (255 where there is none: cap_of(0) is 255 for every t). Where no level
    // of the table reaches it, every beam keeps its level: the caps, the gather and
    // the minimum are left out.
    uint8_t strongest = 0;
    for (int i = x_leds.first; i < x_leds.second; ++i) {
      strongest = std::max(strongest, reference[i]);
    }
    for (int i = y_leds.first; i < y_leds.second; ++i) {
      strongest = std::max(strongest, reference[lx + i]);
    }
    const uint8_t lowest_cap = cap_of(strongest);
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    Bytes16 highest = {};
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
      Bytes16 v;
      std::memcpy(&v, samples + k, sizeof v);
      highest = highest > v ? highest : v;
    }
    uint8_t highest_level = 0;
    for (int lane = 0; lane < 16; ++lane) highest_level = std::max(highest_level, highest[lane]);
    for (; k < n; ++k) highest_level = std::max(highest_level, samples[k]);
    if (highest_level > lowest_cap) {
      for (int i = x_leds.first; i < x_leds.second; ++i) caps[i] = cap_of(reference[i]);
      for (int i = y_leds.first; i < y_leds.second; ++i) {
        caps[static_cast<size_t>(lx + i)] = cap_of(reference[lx + i]);
      }
      const uint32_t* index = decode_index_.data();
      uint8_t* gathered = decode_gathered_.data();
      GatherBytes(caps, index, n, gathered);
      for (k = 0; k + 16 <= n; k += 16) {
        Bytes16 v, c;
        std::memcpy(&v, samples + k, sizeof v);
        std::memcpy(&c, gathered + k, sizeof c);
        v = v < c ? v : c;
        std::memcpy(samples + k, &v, sizeof v);
      }
      for (; k < n; ++k) samples[k] = std::min(samples[k], gathered[k]);
    }
  }

  size_t base = g.MainSamples();
  for (int grp = 2; grp < LightGeometry::kGroups; ++grp) {
    const int a = g.groups[grp].axis_count;
    if (a <= 0) continue;
    const int n = g.groups[grp].along, m = g.groups[grp].across;
    const bool along_x = grp == 2 || grp == 4;
    const uint8_t* part = along_x ? reference + lx : reference;
    const int part_len = along_x ? ly : lx;
    const int start = g.GroupAxisStart(grp);
    for (int k = 0; k < a && start + k < LightGeometry::kMaxAxes; ++k) {
      const int axis = start + k;
      const int from = std::max(0, g.first[axis]), to = std::min(n, g.end[axis]);
      for (int j = from; j < to; ++j) {
        const int h = GroupCrossPosition(grp, n, m, g.offset[axis], j);
        if (h < 0 || h >= part_len || part[h] <= t) continue;
        lower(base + static_cast<size_t>(j) * a + k, part[h]);
      }
    }
    base += g.GroupSamples(grp);
  }
}

bool LightTables::OnGainComplete(const uint8_t* data, size_t length, const LightGeometry& g,
                                 const DeviceReportSink& report) {
  if (data == nullptr || length < 2) {
    device::LogDeviceError("gain answer of %zu bytes refused\n", length);
    return false;
  }
  const uint8_t x = data[0], y = data[1];
  const size_t needed = 2 + 3 * (size_t{x} + y);
  if (length < needed) {
    device::LogDeviceError("gain answer for %u/%u boards has %zu of %zu bytes\n", x, y, length,
                           needed);
    return false;
  }
  // The boards of a side hold its LEDs: more LEDs than the side has would size the
  // gain state's sample tables beyond the frame.
  const uint8_t* leds = data + 2 + 2 * (size_t{x} + y);
  int x_leds = 0, y_leds = 0;
  for (uint8_t i = 0; i < x; ++i) x_leds += leds[i];
  for (uint8_t i = 0; i < y; ++i) y_leds += leds[x + i];
  const LightGeometry bounded = g.Bounded();
  if (x_leds > bounded.lx || y_leds > bounded.ly) {
    device::LogDeviceError("gain answer with %d/%d board LEDs on a frame of %d/%d LEDs refused\n",
                           x_leds, y_leds, bounded.lx, bounded.ly);
    return false;
  }
  if (gain_held_ && (gain_x_.board_count != x || gain_y_.board_count != y)) {
    gain_x_.Release();
    gain_y_.Release();
    gain_held_ = false;
  }
  if (!gain_held_) {
    gain_x_.Create(x);
    gain_y_.Create(y);
    gain_held_ = true;
  }
  const uint8_t* p = data + 2;
  const auto fill = [&p](std::vector<uint8_t>& out, uint8_t count) {
    for (uint8_t i = 0; i < count; ++i) out[count - 1 - i] = p[i];
    p += count;
  };
  fill(gain_x_.first_gains, x);
  fill(gain_y_.first_gains, y);
  fill(gain_x_.second_gains, x);
  fill(gain_y_.second_gains, y);
  fill(gain_x_.led_counts, x);
  fill(gain_y_.led_counts, y);
  gain_received_ = true;
  if (report) report(GetTimeStampString() + " GetGainComplete\n");
  LogGainTable(report);
  RestartGainState(g);
  return true;
}

void LightTables::RestartGainState(const LightGeometry& geometry) {
  if (!gain_held_) return;
  const LightGeometry g = geometry.Bounded();
  const int ax = std::clamp(g.ax, 0, LightGeometry::kMaxAxes);
  const int ay = std::clamp(g.ay, 0, LightGeometry::kMaxAxes - ax);
  gain_state_.SetBoards(gain_x_, ax, std::span<const int32_t>(g.offset.data(), ax), gain_y_, ay,
                        std::span<const int32_t>(g.offset.data() + ax, ay));
}

std::optional<UsbCommandReport> LightTables::RunGainAdjustment(
    std::span<const uint8_t> reference, std::span<const uint8_t> samples,
    const DeviceReportSink& report) {
  if (gain_state_.IsIdle()) return std::nullopt;
  if (!gain_state_.Update(reference, samples, gain_x_, gain_y_)) return std::nullopt;
  const std::vector<uint8_t> payload = GainPayload();
  UsbCommandReport command = device::MakeGainTableWrite(payload);
  LogGainTable(report);
  return command;
}

size_t LightTables::GainPayloadSize() const {
  return 2 * (size_t{gain_x_.board_count} + gain_y_.board_count);
}

std::vector<uint8_t> LightTables::GainPayload() const {
  std::vector<uint8_t> out;
  out.reserve(GainPayloadSize());
  for (const std::vector<uint8_t>* a : {&gain_x_.first_gains, &gain_y_.first_gains,
                                        &gain_x_.second_gains, &gain_y_.second_gains}) {
    out.insert(out.end(), a->rbegin(), a->rend());
  }
  return out;
}

void LightTables::LogGainTable(const DeviceReportSink& report) const {
  if (!report) return;
  const size_t size = GainPayloadSize();
  char text[128];
  if (size > kMaxGainPayload) {
    std::snprintf(text, sizeof(text), "***** count of board gain too large:%zu, limit to max:%zu\n",
                  size, kMaxGainPayload);
    report(text);
  }
  std::snprintf(text, sizeof(text), "board gain, X:%d,Y:%d\n", gain_x_.board_count,
                gain_y_.board_count);
  std::string line = text;
  const std::vector<uint8_t> payload = GainPayload();
  for (size_t i = 0; i < payload.size() && i < kMaxGainPayload; ++i) {
    std::snprintf(text, sizeof(text), " %02X", payload[i]);
    line += text;
  }
  report(line + "\n");
}
