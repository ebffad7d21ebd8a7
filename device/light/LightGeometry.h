// What the raw-level path needs to know about one frame's beams, taken once from the
// screen whenever its properties change and then read without locks per frame.
//
// Sample layout of a measurement frame's beam data: the X samples LED-major (sample
// of LED j on X axis i at j x AX + i), then the Y samples likewise with AY, then the
// samples of each further layout group (2 to 5) that has axes, group after group,
// each LED-major over the group's LED count along. Light tables, the previous frame
// and the per-sample mask use the same indices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct LightGroup {
  int32_t along = 0;   // n: LEDs along the group (its LED count)
  int32_t across = 0;  // m: LEDs of the side across
  int32_t axis_count = 0;
};

struct LightGeometry {
  static constexpr int kMaxAxes = 64;
  static constexpr int kGroups = 6;

  int32_t lx = 0, ly = 0;  // LED counts
  int32_t ax = 0, ay = 0;  // main axis counts
  int32_t slope_x = 0, slope_y = 0;  // the slope words (LED offset step per axis)
  int32_t sample_width = 1;          // 2 for frames with 16-bit samples
  uint8_t hardware_type = 0;
  uint16_t build_word = 0;
  bool weak_neighbour_test = false;  // types whose main beams are judged against neighbours
  bool further_edge_margin = false;  // further groups use the edge margin too
  bool type29_class = false;
  // Per axis (X axes, Y axes, then the further groups' axes): LED offset and the
  // half-open range of LEDs whose beams exist.
  std::array<int32_t, kMaxAxes> offset{};
  std::array<int32_t, kMaxAxes> first{};
  std::array<int32_t, kMaxAxes> end{};
  std::array<LightGroup, kGroups> groups{};  // 0 = X, 1 = Y, 2 to 5 further groups

  // Samples (not bytes) of the main axes: AX x LX + AY x LY.
  size_t MainSamples() const;
  // Samples of further group g (2 to 5): n x its axis count.
  size_t GroupSamples(int g) const;
  // Samples of all further groups together.
  size_t FurtherSamples() const;
  // The first axis number of group g.
  int GroupAxisStart(int g) const;
  // Total number of axes (at most kMaxAxes).
  int AxisCount() const { return GroupAxisStart(kGroups); }
  // A copy whose counts are in range: LED counts 0 to 0xFFFF, sample width 1 or 2,
  // axis counts not negative and, over all groups, at most kMaxAxes (later groups
  // lose axes first). Every user of a geometry works on such a copy.
  LightGeometry Bounded() const;
};

// The receiver (or emitter) position on the other side that position `position` of an
// axis with LED offset `offset` in further group g (2 to 5; n along, m across) meets.
// May lie outside the other side: callers bound it.
inline int GroupCrossPosition(int g, int n, int m, int offset, int position) {
  if (g == 2 || g == 3) return offset > 0 ? position + offset - n : -(position + offset);
  return offset > 0 ? position + m - offset : offset + m - position + n;
}


// Thresholds of the light judgement: the channel's light error threshold T and the
// parser's light offset O, light percentage P, edge flag and edge margin E.
struct LightThresholds {
  int32_t error_threshold = 8;
  int32_t offset = 0;
  int32_t percentage = 50;
  bool edge_flag = false;
  int32_t edge_margin = 10;
};
