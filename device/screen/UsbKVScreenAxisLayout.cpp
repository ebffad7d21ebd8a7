// The axis layout tables: per axis its LED offset, the range of LEDs whose beams
// exist and, for the main axes, slope, kind and longest sensible run.
//
// Axis numbering: the X axes, then the Y axes, then the axes of layout groups 2 to 5
// in group order. The frame's axis counts are bounded so that all axes fit the
// kMaxAxes entries of the tables.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "device/base/ByteReader.h"
#include "device/protocol/FrameModel.h"
#include "device/screen/UsbKVScreen.h"

// The third flag is true whenever either of the others is. GeometryFault, BoundMainAxes and
// BuildLedLayout all take the further axes from here, so the count they allow for matches the
// entries that get written.
CUsbKVScreen::FurtherAxes CUsbKVScreen::FurtherAxesOf(uint16_t firmware_word,
                                                      uint16_t build_word) {
  const unsigned m = firmware_word >> 8u;
  const bool type29 = Type29ClassOf(firmware_word, build_word);
  const bool group4 = m == 0x24 || m == 0x28 || m == 0x31 || m == 0x35;
  return {type29, group4, type29 || group4};
}

// Returns an empty string for a usable geometry, otherwise the reason for refusing it. The LED
// limits are tested first, then the axis counts, so the sample total at the end is computed from
// bounded values.
std::string CUsbKVScreen::GeometryFault(int x_leds, int y_leds, int x_axes, int y_axes,
                                        uint16_t firmware_word, uint16_t build_word) {
  char why[160];
  if (x_leds < 0 || x_leds > kMaxLedCount || y_leds < 0 || y_leds > kMaxLedCount) {
    std::snprintf(why, sizeof why, "LED counts %d/%d (at most %d a side)", x_leds, y_leds,
                  kMaxLedCount);
    return why;
  }
  const bool type29 = Type29ClassOf(firmware_word, build_word);
  // Type29 frames may report no Y axes at all; every other frame needs one on each side.
  if (x_axes < 1 || y_axes < (type29 ? 0 : 1)) {
    std::snprintf(why, sizeof why, "axis counts %d/%d (at least one a side)", x_axes, y_axes);
    return why;
  }
  const FurtherAxes further = FurtherAxesOf(firmware_word, build_word);
  // Only the lower bounds of the axis counts are known here, so the sum is widened to 64 bits to
  // keep huge counts from overflowing past the limit.
  if (int64_t{x_axes} + y_axes + further.Count() > kMaxAxes) {
    std::snprintf(why, sizeof why, "axis counts %d/%d and %d further (at most %d in all)",
                  x_axes, y_axes, further.Count(), kMaxAxes);
    return why;
  }
  // Groups 2 and 4 run along the X side, group 5 along the Y side, one axis each.
  const int64_t samples = int64_t{x_axes} * x_leds + int64_t{y_axes} * y_leds +
                          (int64_t{further.group2} + further.group4) * x_leds +
                          int64_t{further.group5} * y_leds;
  const int64_t bytes = samples * SampleWidthOf(firmware_word);
  if (bytes > static_cast<int64_t>(kMaxSampleBytes)) {
    std::snprintf(why, sizeof why, "%lld bytes of light samples a frame (at most %zu)",
                  static_cast<long long>(bytes), kMaxSampleBytes);
    return why;
  }
  return {};
}

// Sets main_x_ and main_y_, leaving properties_ unchanged. X axes take precedence when the total
// is too large: with a limit of 10, counts 8 and 5 become 8 and 2. The rest of the layout must use
// the bounded members, since the reported counts could index past the tables.
void CUsbKVScreen::BoundMainAxes() {
  int x = properties_.x_axis_count;
  int y = properties_.y_axis_count;
  const int limit = kMaxAxes - FurtherAxesOf(firmware_word_, build_word_).Count();
  if (x + y > limit) {
    device::LogDeviceError("axis counts %d/%d exceed the %d axes a frame can have\n", x, y, limit);
    x = std::min(x, limit);
    y = std::min(y, limit - x);
  }
  main_x_ = x;
  main_y_ = y;
}

bool CUsbKVScreen::ModeLayout() const {
  const device::FrameModel model = Model();
  return model.IsModeAHwGroup() || model.IsModeBHwGroup();
}

// Fills groups_, led_offset_, first_led_ and end_led_. Axis counts and offsets are settled first,
// because the range loop finds its table entries through GroupAxisStart, which sums those counts.
void CUsbKVScreen::BuildLedLayout() {
  BoundMainAxes();
  const DeviceProperties& p = properties_;
  const int xl = p.x_led_count, yl = p.y_led_count;
  groups_[0] = {0, xl, xl, main_x_};
  groups_[1] = {1, yl, yl, main_y_};
  groups_[2] = {2, xl, yl, 0};
  groups_[3] = {3, yl, xl, 0};
  groups_[4] = {4, xl, yl, 0};
  groups_[5] = {5, yl, xl, 0};
  led_offset_.fill(0);
  first_led_.fill(0);
  end_led_.fill(0);

  // Main axes.
  const int x = main_x_, y = main_y_;
  Model().MainAxisOffsets(x, y, p.x_offset, p.y_offset, led_offset_);

  // Extra axes between adjacent sides.
  const FurtherAxes further = FurtherAxesOf(firmware_word_, build_word_);
  // The further axes must be appended in ascending group order, because GroupAxisStart assumes
  // that order when it turns a group into a table index.
  int next = x + y;
  if (further.group2) {
    groups_[2].axis_count = 1;
    led_offset_[next++] = xl;
  }
  if (further.group4) {
    groups_[4].axis_count = 1;
    led_offset_[next++] = -xl;
  }
  if (further.group5) {
    groups_[5].axis_count = 1;
    led_offset_[next++] = -yl;
  }

  // LED ranges.
  for (int g = 0; g < kLayoutGroups; ++g) {
    const int n = groups_[g].along, mm = groups_[g].across;
    const int start_axis = GroupAxisStart(g);
    for (int k = 0; k < groups_[g].axis_count; ++k) {
      // The range is half open: first_led_ is the first LED with a beam, end_led_ is one past the
      // last. s and e are where the beams of LED 0 and LED n land on the opposite side.
      const int axis = start_axis + k;
      const int l = led_offset_[axis];
      const bool f = l < 1;
      int s, e;
      if (g == 2 || g == 3) {
        s = f ? -l : l - n;
        e = f ? -(l + n) : l;
      } else if (g == 4 || g == 5) {
        s = f ? n + mm + l : mm - l;
        e = f ? mm + l : n + mm - l;
      } else {
        s = l;
        e = l + n;
      }
      // Landing points outside 0 to mm are cut off. On a main axis with 100 LEDs, offset 5 gives s
      // = 5 and e = 105, so LEDs 0 to 94 remain; offset -5 leaves 5 to 99. For group 2 with 100 X
      // and 60 Y LEDs, e = 100 exceeds 60 and the range ends at 60.
      first_led_[axis] = s < 0 ? -s : (s > mm ? s - mm : 0);
      end_led_[axis] = e < 0 ? e + n : (e > mm ? mm + n - e : n);
    }
  }

  // Mirrored extra axes of frames whose sides are reversed.
  if (further.group5) {
    for (int g = 2; g < kLayoutGroups; ++g) {
      const int reverse = (g == 2 || g == 4) ? p.x_reverse : p.y_reverse;
      if (reverse != 3) continue;
      const int n = groups_[g].along;
      const int start_axis = GroupAxisStart(g);
      for (int k = 0; k < groups_[g].axis_count; ++k) {
        const int axis = start_axis + k;
        // Mirroring a half-open range swaps its ends: with n = 100, 0 to 60 becomes 40 to 100.
        int first = n - end_led_[axis], end = n - first_led_[axis];
        if (first > end) std::swap(first, end);
        first_led_[axis] = first;
        end_led_[axis] = end;
      }
    }
  }
}

// Covers the main axes only, X before Y. For mode layouts it reads led_offset_, so BuildLedLayout
// has to run first with the same properties.
void CUsbKVScreen::BuildAxisTables() {
  BoundMainAxes();
  const DeviceProperties& p = properties_;
  const int total = main_x_ + main_y_;
  axis_slope_.assign(total, 0);
  axis_kind_.assign(total, 0);
  axis_max_run_.assign(total, 0);

  struct Side {
    int first, count, leds, offset, resolution, reverse, middle_kind, other_kind;
  };
  const Side sides[2] = {
      {0, main_x_, p.x_led_count, p.x_offset, p.x_resolution, p.x_reverse, 0, 2},
      {main_x_, main_y_, p.y_led_count, p.y_offset, p.y_resolution, p.y_reverse, 1, 3}};
  for (const Side& s : sides) {
    // Index of the middle axis, whose slope is zero: 2 of 5 axes, 1 of 4. Axes before it get
    // slopes of the opposite sign to those after it.
    const int h = (s.count - 1) / 2;
    const bool negate = s.reverse == 1 || s.reverse == 2;
    for (int i = 0; i < s.count; ++i) {
      const int axis = s.first + i;
      axis_kind_[axis] = i == h ? s.middle_kind : s.other_kind;
      const int slope = (i - h) * s.offset;
      axis_slope_[axis] = negate ? -slope : slope;
      int64_t max_run = s.resolution - 1;
      if (i >= h && s.leds != 0) {
        // A slanted axis loses the beams that miss the far side, so its longest run shrinks in
        // proportion. With 100 LEDs, offset 5 and resolution 1000, the axis after the middle gets
        // 95 * 1000 / 100 - 1 = 949, while axes before the middle keep 999.
        max_run = (int64_t{s.leds} - int64_t{i - h} * s.offset) * s.resolution / s.leds - 1;
      }
      axis_max_run_[axis] = static_cast<int32_t>(max_run);
    }
  }

  // Replaces the evenly spaced slopes and runs with ones taken from led_offset_; the kinds stay as
  // set above. Both LED counts must be nonzero because the run is divided by them.
  if (p.x_led_count != 0 && p.y_led_count != 0 && ModeLayout()) {
    for (const Side& s : sides) {
      const bool negate = s.reverse == 1 || s.reverse == 2;
      for (int i = 0; i < s.count; ++i) {
        const int axis = s.first + i;
        const int offset = led_offset_[axis];
        axis_slope_[axis] = negate ? -offset : offset;
        axis_max_run_[axis] =
            i < s.count / 2
                ? s.resolution - 1
                : static_cast<int32_t>(int64_t{s.resolution} * (s.leds - offset) / s.leds - 1);
      }
    }
  }

  // Cancels the -1 in the runs above, so 949 becomes 950.
  if (IsNewerThanHw03Fw17()) {
    for (auto& run : axis_max_run_) ++run;
  }
}

// Index of the group's first axis in the tables, being the sum of the axis counts of all lower
// groups. It is only right once those counts are set.
int CUsbKVScreen::GroupAxisStart(int group) const {
  int start = 0;
  for (int g = 0; g < std::min(group, kLayoutGroups); ++g) start += groups_[g].axis_count;
  return start;
}

// Groups 0 and 1 map to 0 and 1, or to 2 and 3 with the flag. Groups 2 to 5 map to 4 to 7 whatever
// the flag, and anything else gives -1.
int CUsbKVScreen::AxisOrderIndex(int group, bool flag) const {
  if (group == 0 || group == 1) return group + (flag ? 2 : 0);
  if (group >= 2 && group <= 5) return group + 2;
  return -1;
}

// axis counts from the start of its group. On false, neither output has been written, so callers
// must check the result before using them.
bool CUsbKVScreen::GetAxisRange(int group, int axis, int* first, int* end) const {
  if (group < 0 || group >= kLayoutGroups || axis < 0 || axis >= groups_[group].axis_count) {
    return false;
  }
  const int index = GroupAxisStart(group) + axis;
  int f = first_led_[index], e = end_led_[index];
  if (group >= 2) {
    const int reverse =
        (group == 2 || group == 4) ? properties_.x_reverse : properties_.y_reverse;
    if (reverse == 3) {
      const int n = groups_[group].along;
      f = n - end_led_[index];
      e = n - first_led_[index];
      if (f > e) std::swap(f, e);
    }
  }
  *first = f;
  *end = e;
  return true;
}

// Finds where the beam from a position on the group's own side meets the adjacent side: r is the
// place along that side, o the coordinate just beyond one of its own side's ends, -1 or n + 1. The
// sign of the offset picks the end. In group 4 with 100 X and 60 Y LEDs and offset -100, position
// 30 gives r = 30 and o = -1.
void CUsbKVScreen::MapGroupPosition(int group, int offset, int position, int* r, int* o) const {
  const int a = offset, b = position;
  if (group < 0 || group >= kLayoutGroups) {
    *r = b;
    *o = 0;
    return;
  }
  const int n = groups_[group].along, g = groups_[group].across;
  switch (group) {
    case 0:
    case 1:
      *r = *o = a + b;
      break;
    case 2:
    case 3:
      if (a > 0) {
        *r = b + a - n;
        *o = -1;
      } else {
        *r = -(b + a);
        *o = n + 1;
      }
      break;
    default:  // 4 and 5
      if (a > 0) {
        *r = b + g - a;
        *o = n + 1;
      } else {
        *r = a + g - b + n;
        *o = -1;
      }
      break;
  }
}

// Turns the two bounding positions of a run into two beam segments. Groups outside 2 to 5 leave
// the record zeroed.
void CUsbKVScreen::GetLedSpan(int a, int b, int group, int offset, AxisSecondRecord* out) const {
  *out = AxisSecondRecord{};
  if (group < 2 || group > 5) return;
  int r1, o1, r2, o2;
  MapGroupPosition(group, offset, a, &r1, &o1);
  MapGroupPosition(group, offset, b, &r2, &o2);
  // The starting side lies just outside the LED area, at -1 for groups 2 and 3 and past the far
  // edge for 4 and 5.
  const int edge = (group == 2 || group == 3) ? -1 : groups_[group].across + 1;
  const auto put = [](int16_t* seg, int x1, int y1, int x2, int y2) {
    seg[0] = static_cast<int16_t>(x1);
    seg[1] = static_cast<int16_t>(y1);
    seg[2] = static_cast<int16_t>(x2);
    seg[3] = static_cast<int16_t>(y2);
  };
  // The smaller position always goes into segments[0], whichever order the caller passes.
  int lo = 0, hi = 1;
  if (a > b) std::swap(lo, hi);
  // Each segment is stored as x, y, x, y. Groups 3 and 5 start on the Y side, so their coordinate
  // pairs are swapped.
  if (group == 2 || group == 4) {
    put(out->segments[lo], a, edge, o1, r1);
    put(out->segments[hi], b, edge, o2, r2);
  } else {
    put(out->segments[lo], edge, a, r1, o1);
    put(out->segments[hi], edge, b, r2, o2);
  }
}
