// The calibration procedure as scripted runs: signals, fingers and the clock in,
// phases, the result table, the target walk and the owner's effects out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "forcebench/CalibrationGrid.h"
#include "forcebench/CalibrationProcedure.h"
#include "forcebench/SectionStats.h"
#include "platform/Clock.h"

namespace forcebench_calibration_procedure_test {
namespace {

using forcebench::AddSample;
using forcebench::CalibrationEffects;
using forcebench::CalibrationProcedure;
using forcebench::ForceSectionStatistics;
using forcebench::SectionStats;

TEST(SectionStats, WindowOf32KeepsSumMaxAndMin) {
  SectionStats stats;
  stats.Reset();
  for (int i = 1; i <= 32; ++i) ASSERT_TRUE(AddSample(stats, static_cast<float>(i)));
  EXPECT_TRUE(stats.WindowFull());
  // 1 + 2 + ... + 32 = 32 x 33 / 2 = 528. Whole numbers this small are exact in a float, so
  // equality can be tested.
  EXPECT_EQ(528.0f, stats.sample_sum);
  EXPECT_EQ(32.0f, stats.sample_max);
  EXPECT_EQ(1.0f, stats.sample_min);
  // The oldest (1, the minimum) leaves: both are recomputed over the window.
  ASSERT_TRUE(AddSample(stats, 10.0f));
  EXPECT_EQ(32, stats.count);
  EXPECT_EQ(528.0f - 1.0f + 10.0f, stats.sample_sum);
  EXPECT_EQ(2.0f, stats.sample_min);
  EXPECT_EQ(32.0f, stats.sample_max);
  // Negative signals: the maximum is the real one (it starts below every value).
  SectionStats negative;
  negative.Reset();
  ASSERT_TRUE(AddSample(negative, -5.0f));
  EXPECT_EQ(-5.0f, negative.sample_max);
  // Values that are not finite are refused and change nothing.
  EXPECT_FALSE(AddSample(negative, NAN));
  // An accepted infinity or NaN would never leave the running sum, because subtracting it again
  // later yields NaN.
  EXPECT_FALSE(AddSample(negative, INFINITY));
  EXPECT_EQ(1, negative.count);
  EXPECT_EQ(-5.0f, negative.sample_sum);
}

TEST(CalibrationGrid, TargetsAreCellCentresOfEachSectionStrip) {
  // Two sections of 2 rows by 3 columns on 1001 x 600. The odd width shows where the spare pixel
  // goes: to the last strip.
  const auto grid = forcebench::BuildTargetGrid(2, 2, 3, 1001, 600);
  ASSERT_EQ(2u, grid.size());
  ASSERT_EQ(6u, grid[1].targets.size());
  // Section 0: x 0..500 (w 500); section 1: x 500..1001 (w 501).
  EXPECT_EQ(std::make_pair(83, 150), grid[0].targets[0]);   // int(0.5*500/3), int(0.5*600/2)
  // int(2.5 * 500 / 3) = 416 and int(1.5 * 600 / 2) = 450; fractions are cut, not rounded.
  EXPECT_EQ(std::make_pair(416, 450), grid[0].targets[5]);  // row 1, column 2
  EXPECT_EQ(std::make_pair(500 + 250, 150), grid[1].targets[1]);
  // The same cell in the wider strip: int(2.5 * 501 / 3) = 417, plus the strip's left edge at 500.
  EXPECT_EQ(std::make_pair(500 + 417, 450), grid[1].targets[5]);
  const auto table = forcebench::MakeForceTable(2, 4, 5);
  ASSERT_EQ(2, table.section_count);
  EXPECT_EQ(20u, table.sections[1].values.size());
  EXPECT_EQ(4, table.sections[1].rows);
  EXPECT_EQ(5, table.sections[1].cols);
  // A count that cannot be used yields a table without sections; 256 is one more than a byte can
  // hold.
  EXPECT_TRUE(forcebench::MakeForceTable(1, 256, 1).sections.empty());
}

class ScriptSignals : public forcebench::ICalibrationSignals {
 public:
  // Called once per section and step, so `calls` rises by 2 for each sampling step of a
  // two-section grid. Only `drop_measure` is written.
  void GetSectionStatistics(int section, ForceSectionStatistics* out) override {
    ++calls;
    out->drop_measure = signal(section);
  }
  std::function<float(int)> signal = [](int) { return 10.0f; };
  int calls = 0;
};

// A run: one procedure, its clock and everything the owner was asked to do.
struct CalibrationRun {
  // Must be declared before `procedure`, whose constructor takes it: members are initialised in
  // declaration order.
  platform::FakeClock clock{5000};
  CalibrationProcedure procedure{clock, 1000, 600};
  ScriptSignals signals;
  bool pressure = true;
  int paints = 0, repaints = 0, stores = 0, closes = 0, counts = 0;
  bool store_succeeds = true;

  // Plays the owner's part. Each result of a procedure call has to pass through here, or its
  // effects go uncounted and a requested store gets no answer.
  void Take(const CalibrationEffects& fx) {
    paints += fx.post_paint;
    repaints += fx.repaint;
    closes += fx.post_close;
    counts += fx.post_counts;
    if (fx.store) {
      ++stores;
      // The answer is given at once, within the same step. With false the procedure stays unstored
      // and may ask again.
      procedure.StoreResult(store_succeeds);
    }
  }
  void Grid(int s, int r, int c) {
    procedure.SetRequestedCounts(s, r, c);
    // No file is offered, so the grid comes from the requested counts alone. The first paint is
    // still outstanding afterwards.
    Take(procedure.SetUp(nullptr));
  }
  void Steps(int n, float value) {
    // The signal stays in force after the loop, until another call replaces it.
    signals.signal = [value](int) { return value; };
    for (int i = 0; i < n; ++i) Take(procedure.Step(signals, pressure));
  }
  // Paints, lets 7000 ms pass and runs the baseline to its end at `value`.
  void Baseline(float value) {
    // The paint has to be marked before the clock moves, as the 7000 ms run from it.
    procedure.MarkPainted();
    clock.Advance(7001);
    // The 32nd sample fills the window and gives the first average, and each further sample gives
    // one more: 1 + 63 = 64.
    Steps(32 + 63, value);
  }
  // Presses finger 1, waits the 32 settling frames and measures 64 averages.
  void Press(float value) {
    Take(procedure.FingerDown(1));
    // These frames only let the finger settle and add no samples. The 64 averages need the next 95
    // steps, and the finger stays down at the end so that a script can look at the cell before
    // Lift moves on.
    Steps(32, value);
    Steps(32 + 63, value);
  }
  void Lift() { Take(procedure.FingerUp(1)); }
};

// `run` drives the procedure and `check` sees the outcome as const. Whatever must be verified
// midway is therefore checked inside `run`.
struct Script {
  const char* what;
  std::function<void(CalibrationRun&)> run;
  std::function<void(const CalibrationRun&)> check;
};

TEST(CalibrationProcedure, ScriptedRuns) {
  const Script scripts[] = {
      {"nothing before the first paint",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         r.clock.Advance(10000);
         // 300 frames and 10000 ms exceed both start conditions of the baseline, so only the
         // absent MarkPainted can hold it back.
         r.Steps(300, 10);
       },
       [](const CalibrationRun& r) {
         EXPECT_EQ(0, r.paints);
         EXPECT_EQ(0, r.procedure.FrameCounter());
         EXPECT_EQ(0, r.signals.calls);
       }},
      {"the baseline waits for frame 129 and then takes 64 averages",
       [](CalibrationRun& r) {
         r.Grid(2, 1, 1);
         r.procedure.MarkPainted();
         r.Steps(129, 10);      // frame counters 0..128 sample nothing
         r.Steps(32 + 62, 10);  // 63 averages
       },
       [](const CalibrationRun& r) {
         // Two sections times 94 sampling steps make 188 calls; the 129 waiting steps read no
         // signal at all.
         EXPECT_EQ(0, r.signals.calls - 2 * 94);
         EXPECT_TRUE(r.procedure.Initializing());
         EXPECT_EQ(63, r.procedure.Statistics()[1].average_count);
         // Each step asks for a paint, the waiting ones included.
         EXPECT_EQ(129 + 94, r.paints);
       }},
      {"the baseline ends with 64 averages per section",
       [](CalibrationRun& r) {
         r.Grid(2, 1, 1);
         r.procedure.MarkPainted();
         // One step more than in the script before, which brings the 64th average and ends the
         // phase.
         r.Steps(129 + 32 + 63, 10);
       },
       [](const CalibrationRun& r) {
         EXPECT_FALSE(r.procedure.Initializing());
         EXPECT_EQ(10.0f, r.procedure.ResultTable().sections[0].basic);
         EXPECT_EQ(10.0f, r.procedure.ResultTable().sections[1].basic);
         EXPECT_EQ(0, r.procedure.Statistics()[0].count);  // reset
         // One repaint comes from the set-up, the other from the end of the baseline.
         EXPECT_GE(r.repaints, 2);
       }},
      {"7000 ms after the paint the baseline starts before frame 129",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         // This takes 95 steps, fewer than the 129 frames, so it is the elapsed time that lets
         // sampling begin.
         r.Baseline(12);
       },
       [](const CalibrationRun& r) {
         EXPECT_FALSE(r.procedure.Initializing());
         EXPECT_EQ(12.0f, r.procedure.ResultTable().sections[0].basic);
       }},
      {"without pressure support the baseline phase never ends",
       [](CalibrationRun& r) {
         r.pressure = false;
         r.Grid(1, 1, 1);
         r.Baseline(12);
         // With the 95 steps before, that is far more than a supported frame would need.
         r.Steps(500, 12);
       },
       [](const CalibrationRun& r) { EXPECT_TRUE(r.procedure.Initializing()); }},
      {"a baseline of 0 keeps the baseline phase",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         // A press is measured against 1.1 times the baseline, and 0 would give nothing to measure
         // against.
         r.Baseline(0);
       },
       [](const CalibrationRun& r) { EXPECT_TRUE(r.procedure.Initializing()); }},
      {"a finger during the baseline restarts it",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         r.procedure.MarkPainted();
         r.clock.Advance(7001);
         // Gives 60 - 31 = 29 averages, which the finger must wipe out.
         r.Steps(60, 10);
         r.Take(r.procedure.FingerDown(3));
         r.Steps(1, 10);
         r.Take(r.procedure.FingerUp(3));
         // 94 steps yield 63 averages only from an empty window. Had the earlier 29 survived, the
         // baseline would have ended here.
         r.Steps(94, 10);
       },
       [](const CalibrationRun& r) {
         EXPECT_TRUE(r.procedure.Initializing());
         EXPECT_EQ(63, r.procedure.Statistics()[0].average_count);
       }},
      {"a non-finite signal adds no sample",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         r.procedure.MarkPainted();
         r.clock.Advance(7001);
         r.Steps(10, NAN);
       },
       [](const CalibrationRun& r) { EXPECT_EQ(0, r.procedure.Statistics()[0].count); }},
      {"samples start 32 frames after the first touch",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 2);
         r.Baseline(10);
         r.Take(r.procedure.FingerDown(1));
         r.Steps(32, 20);
         // The 33rd frame after the touch is the first to be sampled.
         r.Steps(1, 20);
       },
       [](const CalibrationRun& r) { EXPECT_EQ(1, r.procedure.Statistics()[0].count); }},
      {"a steady press fills the cell and the lift moves to the next target",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 2);
         r.Baseline(10);
         r.Press(20);
         r.Lift();
       },
       [](const CalibrationRun& r) {
         // The cell takes the plain average, without subtracting the baseline. It is valid because
         // 20 exceeds 1.1 x 10 = 11.
         EXPECT_EQ(20.0f, r.procedure.ResultTable().sections[0].values[0]);
         EXPECT_TRUE(r.procedure.IsCellCalibrated(0, 0, 0));
         // Targets read section, row, column, so this is the second column.
         EXPECT_EQ((CalibrationProcedure::Target{0, 0, 1}), r.procedure.CurrentTarget());
         EXPECT_EQ(0, r.procedure.Statistics()[0].average_count);
         // The second cell is still empty, and a store waits for the full table.
         EXPECT_EQ(0, r.stores);
       }},
      {"a press too light leaves the cell 0 and the target where it was",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 2);
         r.Baseline(10);
         r.Press(10.5f);  // below 1.1 x 10
       },
       [](const CalibrationRun& r) {
         // While the finger is down the cell already shows the measured average and merely does
         // not count as calibrated. Clearing it is left to the lift, as the next script shows.
         EXPECT_EQ(10.5f, r.procedure.ResultTable().sections[0].values[0]);
         EXPECT_FALSE(r.procedure.IsCellCalibrated(0, 0, 0));
       }},
      {"lifting after a light press clears the cell",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 2);
         r.Baseline(10);
         r.Press(10.5f);
         r.Lift();
       },
       [](const CalibrationRun& r) {
         EXPECT_EQ(0.0f, r.procedure.ResultTable().sections[0].values[0]);
         // The target stays, so the user presses the same point again.
         EXPECT_EQ((CalibrationProcedure::Target{0, 0, 0}), r.procedure.CurrentTarget());
       }},
      {"a jitter over 1.5 restarts the averages",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 2);
         r.Baseline(10);
         r.Take(r.procedure.FingerDown(1));
         // 40 samples after settling give 40 - 31 = 9 averages.
         r.Steps(32 + 40, 20);  // 9 averages
         r.Steps(1, 400);       // upper rate (400 - 32.5) / 32.5 > 1.5
       },
       [](const CalibrationRun& r) {
         // One spike throws away all 9 averages, not just the newest.
         EXPECT_EQ(0, r.procedure.Statistics()[0].average_count);
         EXPECT_GT(r.procedure.UpperJitterRate(), 1.5f);
       }},
      {"a valid cell is not replaced by an invalid value",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 2);
         r.Baseline(10);
         r.Press(20);
         // The finger is still down and the signal falls to the baseline, below the limit of 11.
         // The averages that follow must not overwrite the good value.
         r.signals.signal = [](int) { return 10.0f; };
         for (int i = 0; i < 2000; ++i) r.Take(r.procedure.Step(r.signals, true));
       },
       [](const CalibrationRun& r) { EXPECT_TRUE(r.procedure.IsCellCalibrated(0, 0, 0)); }},
      {"the walk crosses sections and a full table is stored",
       [](CalibrationRun& r) {
         r.Grid(2, 1, 1);
         r.Baseline(10);
         r.Press(20);
         r.Lift();
         // No lift follows: the store is requested as soon as the last cell becomes valid.
         r.Press(30);
       },
       [](const CalibrationRun& r) {
         EXPECT_EQ(30.0f, r.procedure.ResultTable().sections[1].values[0]);
         EXPECT_EQ(1, r.stores);
         EXPECT_TRUE(r.procedure.Stored());
       }},
      {"a failed store is tried again at the next average",
       [](CalibrationRun& r) {
         r.store_succeeds = false;
         r.Grid(1, 1, 1);
         r.Baseline(10);
         r.Press(20);
         // Each step adds one average, hence two more attempts after the first: 3 in total.
         r.Steps(2, 20);
       },
       [](const CalibrationRun& r) {
         EXPECT_EQ(3, r.stores);
         EXPECT_FALSE(r.procedure.Stored());
       }},
      {"the frame's confirmation sets done; steps then only paint",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         r.Baseline(10);
         r.Press(20);
         r.Take(r.procedure.DeviceFileRemoved(true));
         // Counting restarts here, so that the check sees the five later steps alone.
         r.paints = 0;
         const int calls = r.signals.calls;
         r.Steps(5, 20);
         // Leaves only the calls made during those five steps, since `check` receives nothing but
         // the run.
         r.signals.calls -= calls;
       },
       [](const CalibrationRun& r) {
         EXPECT_TRUE(r.procedure.Done());
         // The confirmation ends the stored state as it sets done; the two are not true together.
         EXPECT_FALSE(r.procedure.Stored());
         EXPECT_EQ(5, r.paints);
         EXPECT_EQ(0, r.signals.calls);
       }},
      {"a failed upload stores again",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         r.Baseline(10);
         r.Press(20);
         r.Take(r.procedure.DeviceFileRemoved(false));
       },
       [](const CalibrationRun& r) {
         // The second request comes straight from the failure report, without another step.
         EXPECT_EQ(2, r.stores);
         EXPECT_FALSE(r.procedure.Done());
       }},
      {"a confirmation with no store of ours still sets done",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         r.Take(r.procedure.DeviceFileRemoved(true));
       },
       [](const CalibrationRun& r) { EXPECT_TRUE(r.procedure.Done()); }},
      {"four fingers held for 2000 ms close the tool",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         // The clock stands still during the four touches, so the 2000 ms count from this moment.
         for (int id = 1; id <= 4; ++id) r.Take(r.procedure.FingerDown(id));
         r.clock.Advance(1999);
         // An update at 1999 ms does nothing and one at 2000 ms closes: the limit itself is
         // included. Time alone closes nothing here, it takes a finger event to notice it.
         r.Take(r.procedure.FingerUpdate(1));
         EXPECT_EQ(0, r.closes);
         r.clock.Advance(1);
         r.Take(r.procedure.FingerUpdate(1));
         r.Take(r.procedure.FingerUpdate(2));  // the time restarted
       },
       [](const CalibrationRun& r) { EXPECT_EQ(1, r.closes); }},
      {"three fingers never close; an up of an unknown id changes nothing",
       [](CalibrationRun& r) {
         r.Grid(1, 1, 1);
         for (int id = 1; id <= 3; ++id) r.Take(r.procedure.FingerDown(id));
         r.clock.Advance(5000);
         r.Take(r.procedure.FingerUpdate(1));
         r.Take(r.procedure.FingerUp(99));
       },
       [](const CalibrationRun& r) {
         EXPECT_EQ(0, r.closes);
         EXPECT_EQ(0, r.repaints - 1);  // only the set-up's
         // Three fingers are still down, as the unknown id removed none of them.
         EXPECT_TRUE(r.procedure.Snapshot().finger_down);
       }},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    // A new run for each script, so no clock, counter or table carries over.
    CalibrationRun run;
    script.run(run);
    script.check(run);
  }
}

TEST(CalibrationProcedure, SetUpChoosesTheGrid) {
  // The 2 x 4 x 5 sizes differ from the default 1 x 3 x 3, so each result shows where its grid
  // came from.
  ForceTableSet file = forcebench::MakeForceTable(2, 4, 5);
  ForceTableSet empty_file;
  struct Case {
    const char* what;
    int s, r, c;
    const ForceTableSet* file;
    int sections, rows, columns;
    bool posted;
  };
  // Usable requested counts win over the file. Counts are posted only when they were taken from
  // the file, not when the default is used. In the last case each count is small, but 255 x 255 x
  // 255 is over 16 million cells, so the default applies.
  const Case cases[] = {
      {"requested counts", 3, 2, 2, &file, 3, 2, 2, false},
      {"no counts, no file", -1, -1, -1, nullptr, 1, 3, 3, false},
      {"all counts 0, the file's sizes", 0, 0, 0, &file, 2, 4, 5, true},
      {"a file of 0 sections counts as unreadable", 0, 0, 0, &empty_file, 1, 3, 3, false},
      {"a grid too large for the frame's memory", 255, 255, 255, nullptr, 1, 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeClock clock;
    CalibrationProcedure procedure(clock, 1000, 600);
    procedure.SetRequestedCounts(c.s, c.r, c.c);
    const CalibrationEffects fx = procedure.SetUp(c.file);
    EXPECT_EQ(c.posted, fx.post_counts);
    if (c.posted) {
      EXPECT_EQ(2, fx.counts_sections);
      EXPECT_EQ(4, fx.counts_rows);
      EXPECT_EQ(5, fx.counts_columns);
    }
    // Stops the test on a mismatch, because the lines below index section 0.
    ASSERT_EQ(c.sections, procedure.SectionCount());
    EXPECT_EQ(c.rows, procedure.ResultTable().sections[0].rows);
    EXPECT_EQ(c.columns, procedure.ResultTable().sections[0].cols);
    EXPECT_EQ(0.0f, procedure.ResultTable().sections[0].values[0]);  // only sizes are taken
    EXPECT_TRUE(fx.repaint);
  }
}

TEST(CalibrationProcedure, TraceFormatsOnlyWhenSet) {
  CalibrationRun run;
  run.Grid(1, 1, 1);
  std::vector<std::string> lines;
  // Set after the set-up, so the first line collected belongs to the first step.
  run.procedure.SetTrace([&lines](const std::string& line) { lines.push_back(line); });
  run.procedure.MarkPainted();
  run.clock.Advance(7001);
  // Exactly one full window, so the last line written is the one for its first average.
  run.Steps(32, 10);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("XMax: 0 XAvg: 0.00 XRMS: 10.00\nYMax: 0 YAvg: 0.00 YRMS: 0.00\n", lines[0]);
  EXPECT_EQ("total: 10.00 now: 10.00\n", lines[1]);
  // All 32 samples are 10, so maximum, minimum and average agree and both differences are 0.
  EXPECT_EQ("diff: (0.00, 0.00) max: 10.00, min: 10.00, avg: 10.00\n", lines.back());
}

}  // namespace
}  // namespace forcebench_calibration_procedure_test
