/*
 * Counts samples and axes per group and brings a geometry into range. The counts serve as sizes
 * and axis starts, so they should be taken from a Bounded copy.
 */
#include "device/light/LightGeometry.h"

#include <algorithm>

size_t LightGeometry::MainSamples() const {
  return static_cast<size_t>(ax) * static_cast<size_t>(lx) +
         static_cast<size_t>(ay) * static_cast<size_t>(ly);
}

size_t LightGeometry::GroupSamples(int g) const {
  if (g < 2 || g >= kGroups) return 0;
  return static_cast<size_t>(std::max(0, groups[g].along)) *
         static_cast<size_t>(std::max(0, groups[g].axis_count));
}

size_t LightGeometry::FurtherSamples() const {
  size_t total = 0;
  for (int g = 2; g < kGroups; ++g) total += GroupSamples(g);
  return total;
}

int LightGeometry::GroupAxisStart(int g) const {
  int start = 0;
  // Passing kGroups sums all groups, which gives AxisCount its total.
  for (int i = 0; i < std::min(g, kGroups); ++i) start += std::max(0, groups[i].axis_count);
  return std::min(start, kMaxAxes);
}

LightGeometry LightGeometry::Bounded() const {
  LightGeometry g = *this;
  g.lx = std::clamp(g.lx, 0, 0xFFFF);
  g.ly = std::clamp(g.ly, 0, 0xFFFF);
  if (g.sample_width != 2) g.sample_width = 1;
  // The main counts go in first so that they share the axis room with the further groups. 40 X, 30
  // Y and 4 further axes become 40, 24 and 0.
  g.groups[0].axis_count = g.ax;
  g.groups[1].axis_count = g.ay;
  int room = kMaxAxes;
  for (LightGroup& group : g.groups) {
    group.along = std::clamp(group.along, 0, 0xFFFF);
    group.across = std::clamp(group.across, 0, 0xFFFF);
    group.axis_count = std::clamp(group.axis_count, 0, room);
    room -= group.axis_count;
  }
  g.ax = g.groups[0].axis_count;
  g.ay = g.groups[1].axis_count;
  g.groups[0].along = g.lx;
  g.groups[1].along = g.ly;
  return g;
}
