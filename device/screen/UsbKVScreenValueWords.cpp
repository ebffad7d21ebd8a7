// Value words (the shadow segment words of the bulk path) into axis scan blocks.
//
// A word: bits 0-5 axis index, 6-7 the run's flag, 8-19 first LED, 20-31 end LED
// (one past the last).
#include <algorithm>

#include "device/screen/UsbKVScreen.h"

namespace {

// The bulk channel's double-resolution flag: no frame sets it.
constexpr bool kDoubleResolution = false;

// The run's first position on its side: s as it is, or counted from the other end
// (reverse 1), less the slope (2), or both (3); n LEDs, resolution r, slope k.
inline int RunStartOf(int reverse, int n, int r, int k, int s, int e, bool newer) {
  const bool d = kDoubleResolution;
  switch (reverse) {
    case 1:
      return newer ? (d ? 2 * n : n) - e : r - e - 1;
    case 2: {
      const int v = newer ? s - (d ? 2 * k : k) : s - (n != 0 ? k * r / n : 0);
      return std::max(v, 0);
    }
    case 3: {
      const int v =
          newer ? (d ? 2 * (n - k) : n - k) - e : r - (n != 0 ? k * r / n : 0) - e - 1;
      return std::max(v, 0);
    }
    default:
      return s;
  }
}

}  // namespace

void CUsbKVScreen::InitAxisBlocks() {
  const int ax = main_x_, total_main = main_x_ + main_y_;
  const unsigned type = M();
  const bool mode_a = IsModeAHwGroup() != 0;
  const bool mode_b = IsModeBHwGroup() != 0 && IsHwType31Build154() != 0;
  for (int i = 0; i < total_main && i < kMaxAxes; ++i) {
    AxisScanBlock& block = blocks_[i];
    const bool x_side = i < ax;
    block.block_index = static_cast<uint8_t>(i);
    block.run_count = 0;
    block.second_count = 0;
    block.kind = i < static_cast<int>(axis_kind_.size()) ? axis_kind_[i] : 0;
    int slope = i < static_cast<int>(axis_slope_.size()) ? axis_slope_[i] : 0;
    if (mode_a) {
      if (type == 0x19) {
        slope = x_side ? led_offset_[i] : -led_offset_[i];
      } else {
        const int from = x_side ? ax - 1 - i : i;
        slope = from >= 0 && from < kMaxAxes ? led_offset_[from] : 0;
      }
    } else if (mode_b) {
      const int from = x_side ? i : ax + total_main - 1 - i;
      slope = from >= 0 && from < kMaxAxes ? led_offset_[from] : 0;
    }
    block.slope = static_cast<int16_t>(slope);
  }
  for (int g = 2; g <= 5; ++g) {
    const int start = GroupAxisStart(g);
    for (int k = 0; k < groups_[g].axis_count && start + k < kMaxAxes; ++k) {
      AxisScanBlock& block = blocks_[start + k];
      block.block_index = static_cast<uint8_t>(start + k);
      block.run_count = 0;
      block.second_count = 0;
      block.slope = static_cast<int16_t>(led_offset_[start + k]);
      block.kind = g + 2;
    }
  }
  // Blocks past the layout only collect words of unknown axes; they start empty too.
  for (int i = std::min(GroupAxisStart(kLayoutGroups), static_cast<int>(kMaxAxes)); i < kMaxAxes;
       ++i) {
    blocks_[i].run_count = 0;
    blocks_[i].second_count = 0;
  }
}

void CUsbKVScreen::AddExtraAxisWord(int a, int f, int s, int e) {
  int j = -1;
  for (int g = 2; g <= 5; ++g) {
    const int start = GroupAxisStart(g);
    if (groups_[g].axis_count > 0 && a >= start && a < start + groups_[g].axis_count) {
      j = g;
      break;
    }
  }
  if (j < 0) return;
  AxisScanBlock& block = blocks_[a];
  if (block.second_count >= kAxisScanMaxSecondRecords) return;
  const bool x_group = j == 2 || j == 4;
  if ((x_group && properties_.x_reverse == 3) || (!x_group && properties_.y_reverse == 3)) {
    const int n = x_group ? properties_.x_led_count : properties_.y_led_count;
    const int ms = n - e, me = n - s;
    s = ms;
    e = me;
  }
  int r1 = 0, o1 = 0, r2 = 0, o2 = 0;
  MapGroupPosition(j, led_offset_[a], s, &r1, &o1);
  MapGroupPosition(j, led_offset_[a], e, &r2, &o2);
  const int edge = (j == 2 || j == 3) ? -1 : groups_[j].across + 1;
  AxisSecondRecord& rec = block.second[block.second_count++];
  rec.flag = static_cast<uint8_t>(f);
  rec.zero = 0;
  const auto set = [](int16_t* seg, int v0, int v1, int v2, int v3) {
    seg[0] = static_cast<int16_t>(v0);
    seg[1] = static_cast<int16_t>(v1);
    seg[2] = static_cast<int16_t>(v2);
    seg[3] = static_cast<int16_t>(v3);
  };
  if (x_group) {
    set(rec.segments[0], s, edge, o1, r1);
    set(rec.segments[1], e, edge, o2, r2);
  } else {
    set(rec.segments[0], edge, s, r1, o1);
    set(rec.segments[1], edge, e, r2, o2);
  }
  if (s > e) std::swap(rec.segments[0], rec.segments[1]);
}

void CUsbKVScreen::OnValueWords(const uint32_t* words, int byte_count) {
  if (words == nullptr || byte_count < 0) return;
  if (M() == 0x07) {
    // Type 0x07 frames hand over axis scan blocks, and `byte_count` counts them.
    const auto* blocks = reinterpret_cast<const AxisScanBlock*>(words);
    LogSegmentRecords(blocks, byte_count);
    ProcessAxisValues(blocks, byte_count);
    return;
  }
  LogUsbData(4, reinterpret_cast<const uint8_t*>(words), static_cast<size_t>(byte_count));
  InitAxisBlocks();
  const DeviceProperties& p = properties_;
  const int ax = main_x_, main = main_x_ + main_y_;
  const int total = std::min(GroupAxisStart(kLayoutGroups), static_cast<int>(kMaxAxes));
  const bool newer = IsNewerThanHw03Fw17() != 0;
  const bool add_offset = IsFirmwareModeCapable() && FlagMode() == 4 && newer &&
                          IsHwType31Build154();
  const int count = byte_count / 4;
  // Per side, what placing a run needs, taken once per frame.
  struct Side {
    int reverse, leds, resolution;
  };
  const Side x_side_of = {p.x_reverse, p.x_led_count, p.x_resolution};
  const Side y_side_of = {p.y_reverse, p.y_led_count, p.y_resolution};
  const int32_t* max_runs = axis_max_run_.data();
  const int max_runs_known = static_cast<int>(axis_max_run_.size());
  for (int w = 0; w < count; ++w) {
    const uint32_t word = words[w];
    const int a = static_cast<int>(word & 0x3F);
    const int f = static_cast<int>((word >> 6) & 3);
    int s = static_cast<int>((word >> 8) & 0xFFF);
    int e = static_cast<int>(word >> 20);
    if (add_offset && a < main) {
      s = (s + led_offset_[a]) & 0xFFF;
      e += led_offset_[a];
    }
    AxisScanBlock& block = blocks_[a];
    if (a < main) {
      const bool x_side = a < ax;
      if (x_side && s > e) continue;
      if (block.run_count >= kAxisScanMaxRuns) continue;
      const int max_run = a < max_runs_known ? max_runs[a] : 0;
      const bool exchange = x_side ? e - s > max_run : e > s + max_run;
      // A run longer than the axis allows keeps its negated length and is placed from
      // the exchanged word.
      const int length = exchange ? s - e : e - s;
      if (exchange) std::swap(s, e);
      const Side& side = x_side ? x_side_of : y_side_of;
      const int start =
          RunStartOf(side.reverse, side.leds, side.resolution, block.slope, s, e, newer);
      AxisScanRun& run = block.runs[block.run_count++];
      run.flag = f;
      run.length = static_cast<int16_t>(length);
      run.start = static_cast<uint16_t>(start);
    } else if (a < total) {
      AddExtraAxisWord(a, f, s, e);
    } else {
      if (block.run_count >= kAxisScanMaxRuns) continue;
      AxisScanRun& run = block.runs[block.run_count++];
      run.flag = f;
      run.start = static_cast<uint16_t>(s);
      run.length = static_cast<int16_t>(e - s);
    }
  }
  ProcessAxisValues(blocks_.data(), total);
}
