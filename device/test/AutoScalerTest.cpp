/*
 * Tests of a scaler that averages the samples of successive frames and adjusts one table entry per
 * sample from the averages. A small rig holds the frame, the table and the report lines; a test
 * sets samples and table values, feeds the same frame repeatedly and reads the entries back. A
 * main run ends after 128 summed frames, a quick run of the two-stage mode after 16, so several
 * tests count frames to stop just before a run ends. The caller owns the table, so a test can
 * overwrite it between feeds to choose where the next adjustment starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/light/AutoScaler.h"

namespace device_auto_scaler_test {
namespace {

// A scaler over n one-byte samples (or two-byte) at data offset 2, floor 8.
struct Rig {
  AutoScaler scaler;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> table;
  std::vector<uint8_t> mask;
  std::vector<std::string> report;
  int width;

  explicit Rig(std::vector<int> samples, bool two_stage = false, int run_limit = 0,
               bool two_byte = false)
      : width(two_byte ? 2 : 1) {
    LightGeometry g;
    g.lx = static_cast<int>(samples.size());
    g.ax = 1;
    // 0x20000 bytes hold 65536 two-byte entries, so one buffer size serves both sample widths.
    mask.assign(0x20000, 0xFF);
    scaler.Configure(g, two_stage, two_byte, 2, 8, samples.size(), run_limit, mask);
    // The sink captures this rig's address, so a Rig has to stay where it was constructed.
    scaler.SetReportSink([this](const std::string& t) { report.push_back(t); });
    frame.assign(2 + samples.size() * width, 0);
    table.assign(0x20000, 0);
    SetSamples(samples);
  }
  // Values are stored low byte first; with one-byte samples the high byte is dropped, so they must
  // stay below 256.
  void SetSamples(const std::vector<int>& s) {
    for (size_t i = 0; i < s.size(); ++i) {
      frame[2 + i * width] = static_cast<uint8_t>(s[i]);
      if (width == 2) frame[3 + i * width] = static_cast<uint8_t>(s[i] >> 8);
    }
  }
  void SetTable(const std::vector<int>& t) {
    for (size_t i = 0; i < t.size(); ++i) {
      table[i * width] = static_cast<uint8_t>(t[i]);
      if (width == 2) table[i * width + 1] = static_cast<uint8_t>(t[i] >> 8);
    }
  }
  int Entry(size_t i) const {
    return width == 2 ? table[2 * i] | (table[2 * i + 1] << 8) : table[i];
  }
  bool Feed() { return scaler.Update(frame.data(), frame.size(), table.data(), table.size()); }
  // Feeds frames until the scaler has completed `runs` main runs.
  void MainRuns(int runs) {
    while (scaler.MainRunsDone() < runs) Feed();
  }
};

}  // namespace
}  // namespace device_auto_scaler_test

namespace device_auto_scaler_test {
TEST(AutoScaler, FirstResultAfterStatedFrameCounts) {
  // Two-stage: the first quick result after 16 summed frames.
  Rig quick({100, 100}, true);
  for (int f = 1; f < 16; ++f) {
    EXPECT_FALSE(quick.Feed()) << f;
    EXPECT_FALSE(quick.scaler.HasResult()) << f;
  }
  EXPECT_TRUE(quick.Feed());
  EXPECT_TRUE(quick.scaler.HasResult());
  EXPECT_EQ(quick.Entry(0), 100);

  // One-stage: the first main result after 128; priming counts as a change.
  Rig main({100, 100});
  EXPECT_TRUE(main.Feed());
  for (int f = 2; f < 128; ++f) EXPECT_FALSE(main.Feed()) << f;
  EXPECT_FALSE(main.scaler.HasResult());
  // A sample of 100 is not below the floor, so priming left the initial 0 in place.
  EXPECT_EQ(main.Entry(0), 0);
  EXPECT_TRUE(main.Feed());
  EXPECT_TRUE(main.scaler.HasResult());
  EXPECT_EQ(main.Entry(1), 100);

  // A restart skips 16 frames before summing again.
  Rig restarted({100});
  restarted.Feed();
  restarted.scaler.Restart();
  // The frame summed before the restart still counts: 16 skipped frames, then 1 + 126 = 127
  // summed, one short of a main run.
  for (int f = 0; f < 16 + 126; ++f) restarted.Feed();
  EXPECT_FALSE(restarted.scaler.HasResult());
  restarted.Feed();
  EXPECT_TRUE(restarted.scaler.HasResult());
}

TEST(AutoScaler, PrimingTakesDarkSamplesAndApplyTableUnprimes) {
  Rig rig({3, 100});
  rig.SetTable({50, 50});
  rig.Feed();
  EXPECT_EQ(rig.Entry(0), 3);   // sample below the floor
  EXPECT_EQ(rig.Entry(1), 50);  // others untouched
  EXPECT_TRUE(rig.scaler.IsPrimed());
  rig.mask[0] = 0;
  ASSERT_TRUE(rig.scaler.ApplyTable(rig.table.data(), rig.table.size()));
  EXPECT_FALSE(rig.scaler.IsPrimed());
  EXPECT_EQ(rig.Entry(0), 8);  // the mask was copied at Configure
  // The table is filled far past the rig's two samples, so it needs 65536 bytes and the next call
  // refuses 65535.
  EXPECT_EQ(rig.Entry(65535), 8);
  EXPECT_FALSE(rig.scaler.ApplyTable(rig.table.data(), 65535));
}

TEST(AutoScaler, AdjustsTable) {
  struct Case {
    const char* what;
    bool frozen;  // adjust after 8 main runs
    bool hold;    // hold seen during the adjusting run
    std::vector<int> table, samples, expected;
  };
  // Learning with a hold aims at half the average: 30 rises to 120 / 2 = 60, 100 stays, 5 gets the
  // floor 8 because 12 / 2 is only 6, and an average of 8 leaves 3 alone. Frozen, 50 moves to 50 +
  // 150 / 2 = 125 and 200 to 200 - 150 / 4 = 163. A difference of one still lowers 100 to 99 but
  // does not raise 120. Frozen with a hold, entries at or below the floor take the average and 100
  // stays.
  const Case cases[] = {
      {"learning raises to the average", false, false, {8, 5, 150}, {100, 100, 100},
       {100, 100, 150}},
      {"learning with a hold halves", false, true, {100, 30, 5, 3}, {120, 120, 12, 8},
       {100, 60, 8, 3}},
      {"frozen tracks halfway up, a quarter down", true, false, {50, 200, 100, 8, 120},
       {200, 50, 99, 8, 121}, {125, 163, 99, 8, 120}},
      {"frozen with a hold fills dark entries", true, true, {8, 3, 100}, {90, 90, 50},
       {90, 90, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(c.samples);
    rig.MainRuns(c.frozen ? 8 : 1);
    EXPECT_EQ(rig.scaler.IsFrozen(), c.frozen);
    // Overwrites what the earlier runs learned, so the next run alone explains the expected
    // values.
    rig.SetTable(c.table);
    if (c.hold) rig.scaler.Hold();
    rig.MainRuns(rig.scaler.MainRunsDone() + 1);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(rig.Entry(i), c.expected[i]) << i;
  }
}

TEST(AutoScaler, ReportsChangedEntriesExceptFromTheFloor) {
  Rig rig({100, 100, 100, 100});
  rig.scaler.Configure(LightGeometry{.lx = 1, .ly = 1, .ax = 2, .ay = 2}, false, false, 2, 8, 4,
                       0, rig.mask);
  rig.SetTable({8, 5, 8, 100});
  rig.Feed();  // priming
  rig.report.clear();
  rig.MainRuns(1);
  ASSERT_EQ(rig.report.size(), 3u);
  EXPECT_NE(rig.report[0].find(" Auto scale Begin:\n"), std::string::npos);
  // Entry 1 is LED 0, axis 1, as the X side has two axes per LED. Entries 0 and 2 also rise to
  // 100, but silently, since they started at the floor 8.
  EXPECT_EQ(rig.report[1], "X Led[0] Axis[1]: 5 -> 100\n");
  EXPECT_EQ(rig.report[2], "Auto scale End.\n");
  EXPECT_EQ(rig.Entry(0), 100);
  EXPECT_EQ(rig.Entry(2), 100);
}

TEST(AutoScaler, StopsAfterRunLimit) {
  struct Case {
    int limit, stops_after;
  };
  // The scaler stops one run past a given limit, and a limit of 0 still ends, after 151 runs.
  for (const Case& c : {Case{0, 151}, Case{2, 3}}) {
    Rig rig({100}, false, c.limit);
    rig.MainRuns(c.stops_after - 1);
    EXPECT_FALSE(rig.scaler.IsStopped()) << c.limit;
    // Asking for more runs than this would loop forever, because a stopped scaler's count no
    // longer rises.
    rig.MainRuns(c.stops_after);
    EXPECT_TRUE(rig.scaler.IsStopped()) << c.limit;
    for (int f = 0; f < 200; ++f) rig.Feed();
    EXPECT_EQ(rig.scaler.MainRunsDone(), c.stops_after);
  }
}

// In two-stage mode the first main run copies its averages when a hold was seen during
// it, even though the quick run that ends on the same frame clears its own mark.
TEST(AutoScaler, TwoStageCopiesFirstMainRunSeenWithHold) {
  for (bool hold : {true, false}) {
    SCOPED_TRACE(hold);
    Rig rig({200, 40}, true);
    if (hold) rig.scaler.Hold();
    // 120 frames complete 7 quick runs (112 frames) and leave the main run 8 frames short, so the
    // table set next meets just the final results.
    for (int f = 0; f < 120; ++f) rig.Feed();
    EXPECT_EQ(rig.scaler.QuickRunsDone(), 7);
    rig.SetTable({250, 250});
    rig.MainRuns(1);
    EXPECT_EQ(rig.scaler.QuickRunsDone(), 8);
    EXPECT_EQ(rig.Entry(0), hold ? 200 : 250);
    EXPECT_EQ(rig.Entry(1), hold ? 40 : 250);
  }
}

TEST(AutoScaler, ResetEmptiesTheRuns) {
  Rig rig({100});
  for (int f = 0; f < 100; ++f) rig.Feed();
  rig.SetSamples({60});
  // Without the reset the run would end after 28 more frames, averaging (100 x 100 + 28 x 60) /
  // 128 = 91.
  rig.scaler.Reset();
  rig.MainRuns(1);  // 128 frames of 60 after the reset: the old 100s are gone
  EXPECT_EQ(rig.Entry(0), 60);
}

TEST(AutoScaler, TwoByteSamplesAndRefusals) {
  // 40000 does not fit a signed 16-bit value, so it also checks that samples are read as unsigned.
  Rig rig({1000, 40000}, false, 0, true);
  rig.MainRuns(1);
  EXPECT_EQ(rig.Entry(0), 1000);
  EXPECT_EQ(rig.Entry(1), 40000);
  ASSERT_TRUE(rig.scaler.ApplyTable(rig.table.data(), rig.table.size()));
  EXPECT_EQ(rig.Entry(1), 8);
  EXPECT_EQ(rig.Entry(2), 0);  // only the main entries
  // A frame one byte short of its last sample is refused.
  EXPECT_FALSE(rig.scaler.Update(rig.frame.data(), rig.frame.size() - 1, rig.table.data(),
                                 rig.table.size()));
  rig.scaler.ReleaseBuffers();
  EXPECT_FALSE(rig.Feed());
}
}  // namespace device_auto_scaler_test
