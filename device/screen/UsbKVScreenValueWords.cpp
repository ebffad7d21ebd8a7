// Value words (the shadow segment words of the bulk path) into axis scan blocks.
//
// A word: bits 0-5 axis index, 6-7 the run's flag, 8-19 first LED, 20-31 end LED
// (one past the last).
#include <algorithm>
#include <array>

#include "device/screen/RunPlacement.h"
#include "device/screen/UsbKVScreen.h"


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
  // Blocks past the layout only collect the runs of words on unknown axes, and no frame
  // hands them on (OnValueWords passes the layout's blocks): they are left as they are,
  // at most full, which drops further such runs as before.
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
  // Per main axis, what placing its runs needs, worked out once per frame: the LED
  // offset added to the word (0 when none is), the longest run it keeps as it is, and
  // where a run starts (see RunPlacement); and its run count, kept here while the words
  // are read and stored in the block after them.
  struct MainAxis {
    device::RunPlacement place;
    int32_t offset;
    int32_t max_run;
    int32_t runs;
    bool x_side;
  };
  std::array<MainAxis, kMaxAxes> axes;
  const int mains = std::min(main, static_cast<int>(kMaxAxes));
  for (int a = 0; a < mains; ++a) {
    MainAxis& m = axes[a];
    m.x_side = a < ax;
    m.offset = add_offset ? led_offset_[a] : 0;
    m.max_run = a < static_cast<int>(axis_max_run_.size()) ? axis_max_run_[a] : 0;
    m.runs = 0;
    m.place = m.x_side ? device::RunPlacement::Make(p.x_reverse, p.x_led_count, p.x_resolution,
                                                     blocks_[a].slope, newer)
                       : device::RunPlacement::Make(p.y_reverse, p.y_led_count, p.y_resolution,
                                                     blocks_[a].slope, newer);
  }
  for (int w = 0; w < count; ++w) {
    const uint32_t word = words[w];
    const int a = static_cast<int>(word & 0x3F);
    const int f = static_cast<int>((word >> 6) & 3);
    if (a < main) {
      MainAxis& m = axes[a];
      // The offset keeps the start at 12 bits; with none, s is left as it is.
      int s = static_cast<int>(((word >> 8) + static_cast<uint32_t>(m.offset)) & 0xFFF);
      int e = static_cast<int>(word >> 20) + m.offset;
      if (m.x_side && s > e) continue;
      if (m.runs >= kAxisScanMaxRuns) continue;
      // A run longer than the axis allows keeps its negated length and is placed from
      // the exchanged word.
      const bool exchange = e - s > m.max_run;
      const int length = exchange ? s - e : e - s;
      if (exchange) std::swap(s, e);
      AxisScanRun& run = blocks_[a].runs[m.runs++];
      run.flag = f;
      run.length = static_cast<int16_t>(length);
      run.start = static_cast<uint16_t>(m.place.Start(s, e));
      continue;
    }
    const int s = static_cast<int>((word >> 8) & 0xFFF);
    const int e = static_cast<int>(word >> 20);
    if (a < total) {
      AddExtraAxisWord(a, f, s, e);
    } else {
      AxisScanBlock& block = blocks_[a];
      if (block.run_count >= kAxisScanMaxRuns) continue;
      AxisScanRun& run = block.runs[block.run_count++];
      run.flag = f;
      run.start = static_cast<uint16_t>(s);
      run.length = static_cast<int16_t>(e - s);
    }
  }
  for (int a = 0; a < mains; ++a) blocks_[a].run_count = static_cast<uint16_t>(axes[a].runs);
  ProcessAxisValues(blocks_.data(), total);
}
