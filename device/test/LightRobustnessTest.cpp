// Malformed geometries, frames and settings through every light-path function: the
// code must stay inside its buffers (the sanitizer build checks every access) and
// keep its outputs within their limits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "device/light/AmbientCorrection.h"
#include "device/light/AutoScaler.h"
#include "device/light/GainAdjustment.h"
#include "device/light/LightTables.h"
#include "device/light/ShadowExtraction.h"

namespace device_light_robustness_test {
namespace {

// Draws each field on its own, so a geometry may contradict itself: negative LED or axis counts, a
// first index past its end, offsets longer than the side. The axis entries are filled up to
// kMaxAxes whatever ax and ay say.
LightGeometry RandomGeometry(std::mt19937& rng) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  LightGeometry g;
  g.lx = pick(-2, 60);
  g.ly = pick(-2, 40);
  g.ax = pick(-1, 12);
  g.ay = pick(-1, 12);
  g.slope_x = pick(-40, 40);
  g.slope_y = pick(-40, 40);
  g.sample_width = pick(0, 3);
  g.hardware_type = static_cast<uint8_t>(pick(0, 0x40));
  g.weak_neighbour_test = pick(0, 1) != 0;
  g.further_edge_margin = pick(0, 1) != 0;
  g.type29_class = pick(0, 1) != 0;
  for (int i = 0; i < LightGeometry::kMaxAxes; ++i) {
    g.offset[i] = pick(-100, 100);
    g.first[i] = pick(-100, 100);
    g.end[i] = pick(-100, 200);
  }
  // Groups 0 and 1 keep their default values, since the loop starts at 2. The braces fix the order
  // of the three draws, left to right.
  for (int grp = 2; grp < LightGeometry::kGroups; ++grp) {
    g.groups[grp] = {pick(-5, 60), pick(-5, 60), pick(-1, 30)};
  }
  return g;
}

}  // namespace
}  // namespace device_light_robustness_test

namespace device_light_robustness_test {
TEST(LightRobustness, MalformedInputStaysInBounds) {
  // The seed is fixed, so a failing round comes back on the next run of the same build, and the
  // trace gives its number. One draw more or less shifts all the later ones.
  std::mt19937 rng(20240611);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const LightGeometry g = RandomGeometry(rng);
    // The lengths are drawn without regard to the geometry: a frame may be empty or shorter than
    // its LEDs and axes call for, and so may the table.
    std::vector<uint8_t> frame(static_cast<size_t>(pick(0, 3000)));
    for (auto& b : frame) b = static_cast<uint8_t>(pick(0, 255));
    std::vector<uint8_t> other(frame.size() + static_cast<size_t>(pick(0, 200)));
    for (auto& b : other) b = static_cast<uint8_t>(pick(0, 255));
    std::vector<uint8_t> table(static_cast<size_t>(pick(0, 3000)), 200);

    AmbientCorrection ambient;
    ambient.Configure(g);
    if (pick(0, 3) == 0) ambient.RequestRestart(pick(0, 1) != 0);
    // These calls share one buffer, so whatever one leaves in it is the input of the next. The
    // 16-bit form runs whatever sample width was drawn.
    ambient.AverageReference(frame.data(), frame.size());
    ambient.SubtractAmbient(frame.data(), frame.size());
    ambient.SubtractAmbient16(frame.data(), frame.size());
    ambient.SubtractAmbientRing(frame.data(), frame.size());

    LightThresholds t;
    t.error_threshold = pick(0, 40);
    t.offset = pick(0, 40);
    t.percentage = pick(0, 100);
    t.edge_flag = pick(0, 1) != 0;
    t.edge_margin = pick(0, 30);
    ShadowExtractor x;
    x.Configure(g, t);
    const ShadowExtractor::Frame f{frame.data(), frame.size(), other.data(), other.size(),
                                   table.data(), table.size()};
    const int words = x.ExtractSegments(f, pick(-5, 100), pick(-5, 2000));
    EXPECT_GE(words, 0);
    EXPECT_LE(words, ShadowExtractor::kMaxWords);
    const int blocks = x.ExtractBlocks(f);
    EXPECT_GE(blocks, 0);
    EXPECT_LE(blocks, ShadowExtractor::kMaxBlocks);
    for (int b = 0; b < blocks; ++b) {
      EXPECT_LE(x.Blocks()[b].run_count, kAxisScanMaxRuns);
      EXPECT_LE(RingListCount(x.Blocks()[b], 0), kRingListEntries);
    }

    AutoScaler scaler;
    std::vector<uint8_t> mask(static_cast<size_t>(pick(0, 400)), 0xF0);
    scaler.Configure(g, pick(0, 1) != 0, pick(0, 1) != 0, static_cast<size_t>(pick(0, 50)),
                     pick(-5, 30), static_cast<size_t>(pick(0, 4000)), pick(-1, 3), mask);
    for (int i = 0; i < 20; ++i) scaler.Update(frame.data(), frame.size(), table.data(), table.size());
    scaler.ApplyTable(table.data(), table.size());

    LightTables tables;
    std::vector<int32_t> lists[4];
    for (auto& l : lists) {
      // pick runs once, as the loop starts, so a list gets zero to four entries; they may be
      // negative, repeated or beyond the side.
      for (int i = pick(0, 4); i > 0; --i) l.push_back(pick(-200, 200));
    }
    tables.SetWeakLedTables(1, lists[0], lists[1], lists[2], lists[3]);
    tables.ApplyMaxLight(table, g, static_cast<size_t>(pick(0, 100)));
    // The table handed in is the object's own mask, so the call has to cope with an argument that
    // is part of itself.
    tables.ApplyMaxLight(tables.Mask(), g, 0);
    tables.MergeAxisCounts(g, pick(-1, 12), pick(-1, 12), pick(-1, 12), pick(-1, 12),
                           static_cast<size_t>(pick(0, 100)));
    tables.DecodeFrame(frame.data(), frame.size(), g, pick(0, 30),
                       static_cast<size_t>(pick(0, 0x30000)));
    std::vector<uint8_t> answer(static_cast<size_t>(pick(0, 40)));
    // Small values, because the answer starts with its board counts: bytes over the whole range
    // would mostly call for far more than 40 bytes and hardly ever be accepted.
    for (auto& b : answer) b = static_cast<uint8_t>(pick(0, 12));
    if (tables.OnGainComplete(answer.data(), answer.size(), g, {})) {
      // Several steps, because one that sends a command leaves the next waiting.
      for (int i = 0; i < 10; ++i) tables.RunGainAdjustment(frame, frame, {});
    }
  }
}
}  // namespace device_light_robustness_test
