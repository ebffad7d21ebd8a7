/*
 * Tests a filter that thins the scan runs near the ends of a touch axis, and a selector that
 * switches strategy with the application under a touch. The filter tests follow one order:
 * Configure lays out a zone at each end of both axes, RecordZoneHits marks the zones holding a
 * blob of the current frame, and ApplyToAxis then removes runs from a scan block inside the marked
 * zones. The selector tests drive SelectForPoint through a harness with a small table of windows
 * and count the strategies that its callback receives.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "tracking/AppStrategySelector.h"
#include "tracking/EdgeReflectionFilter.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_edge_reflection_test {
namespace {

using touchlib::EdgeReflectionFilter;
using touchlib::EdgeReflectionSettings;
using touchlib::EdgeZone;

// 100 LEDs on each axis over a 1000 x 600 image with origin (0, 0).
EdgeReflectionFilter Configured(int32_t leds = 10, double ratio = 0.5) {
  EdgeReflectionFilter f;
  // With the defaults a zone is 10 of 100 LEDs deep, which is 100 of the 1000 pixels in x and 60
  // of the 600 in y. The ratio 0.5 keeps the middle half of the other axis: 150 to 450 in y, 250
  // to 750 in x.
  f.Configure({1, 1, leds, ratio}, 100, 100, 0, 0, 1000, 600, 1000, 600);
  return f;
}

TEST(EdgeReflectionTest, ZonesCoverTheAxisEnds) {
  const EdgeReflectionFilter f = Configured();
  ASSERT_TRUE(f.enabled());
  ASSERT_EQ(f.zones_x().size(), 2u);
  const EdgeZone& low = f.zones_x()[0];
  EXPECT_EQ((std::vector<int32_t>{low.left, low.top, low.right, low.bottom, low.first_led, low.end_led}),
            (std::vector<int32_t>{0, 150, 100, 450, 0, 10}));  // middle half of the height
  // The LEDs of the high zone start at 100 - 10 = 90, but its left edge is 899, one pixel before
  // 90 * 10 = 900. The high Y zone does the same, with 539 against 540. Right, bottom and end_led
  // are exclusive.
  const EdgeZone& high = f.zones_x()[1];
  EXPECT_EQ((std::vector<int32_t>{high.left, high.right, high.first_led, high.end_led}),
            (std::vector<int32_t>{899, 1000, 90, 100}));
  const EdgeZone& y_low = f.zones_y()[0];
  EXPECT_EQ((std::vector<int32_t>{y_low.left, y_low.top, y_low.right, y_low.bottom}),
            (std::vector<int32_t>{250, 0, 750, 60}));
  EXPECT_EQ(f.zones_y()[1].top, 539);
}

TEST(EdgeReflectionTest, SettingsThatDisableTheFilter) {
  struct DisableCase {
    const char* name;
    EdgeReflectionSettings settings;
  };
  // Each case takes the accepted settings {1, 1, 10, 0.5} and changes one field, so that field
  // alone turns the filter off. The last case sits on the limit: 50 is not less than 100 / 2 on
  // either axis.
  const DisableCase cases[] = {
      {"use off", {0, 1, 10, 0.5}},
      {"blocked optimisation off", {1, 0, 10, 0.5}},
      {"centre ratio above 1", {1, 1, 10, 1.01}},
      {"led count of half the axis", {1, 1, 50, 0.5}},
  };
  for (const DisableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeReflectionFilter f;
    f.Configure(c.settings, 100, 100, 0, 0, 1000, 600, 1000, 600);
    EXPECT_FALSE(f.enabled());
  }
  // X still fails the LED count test with 100 LEDs, so one axis that passes is enough to enable
  // the filter.
  EdgeReflectionFilter one_axis;
  one_axis.Configure({1, 1, 50, 0.5}, 100, 102, 0, 0, 1000, 600, 1000, 600);
  EXPECT_TRUE(one_axis.enabled());  // 50 < 102 / 2
}

TEST(EdgeReflectionTest, ZoneHitsTakeEachBlobsRoundedCentre) {
  // Zones of Configured(): X [0, 100) and [899, 1000) over y [150, 450); Y [250, 750)
  // over y [0, 60) and [539, 600). Hits in the order X low, X high, Y low, Y high.
  struct HitCase {
    const char* name;
    std::vector<std::pair<float, float>> centres;
    std::vector<int> hits;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Halves round upwards on both sides of zero: 99.5 becomes 100, the excluded end of the low
  // zone, and -0.5 becomes 0, where rounding away from zero would give -1. 449.4 becomes 449, the
  // last row of the X zones. NaN and 3e9 have no int32_t value, and converting such a float is
  // undefined, so they must count as misses.
  const HitCase cases[] = {
      {"99.4 rounds into the low zone", {{99.4f, 300}}, {1, 0, 0, 0}},
      {"99.5 rounds out of it", {{99.5f, 300}}, {0, 0, 0, 0}},
      {"-0.5 rounds to 0, inside", {{-0.5f, 300}}, {1, 0, 0, 0}},
      {"-0.6 rounds to -1, outside", {{-0.6f, 300}}, {0, 0, 0, 0}},
      {"a later blob hits after one that misses", {{500, 300}, {950, 300}}, {0, 1, 0, 0}},
      {"blobs at both Y ends", {{500, 30}, {500, 580}, {500, 300}}, {0, 0, 1, 1}},
      {"a blob in the corner of two zones", {{50, 449.4f}, {260, 20}}, {1, 0, 1, 0}},
      {"no number or far away: no hit", {{nan, 300}, {50, nan}, {-3e9f, 300}, {50, 3e9f}},
       {0, 0, 0, 0}},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeReflectionFilter f = Configured();
    // This earlier frame marks X high and Y low, so a case that expects 0 in either of them fails
    // if old marks survive the next call.
    f.RecordZoneHits({trackertest::BlobAt(950, 300), trackertest::BlobAt(500, 30)});
    std::vector<touchlib::CBlob> blobs;
    for (const auto& [x, y] : c.centres) blobs.push_back(trackertest::BlobAt(x, y));
    f.RecordZoneHits(blobs);  // the hits of the earlier frame are gone
    EXPECT_EQ((std::vector<int>{f.zones_x()[0].hit, f.zones_x()[1].hit, f.zones_y()[0].hit,
                                f.zones_y()[1].hit}),
              c.hits);
  }
}

// Builds a scan block from (start, flag) pairs in the order given, which need not be ascending.
// The length is fixed at 2 because the cases differ in start and flag alone. The list must fit
// into the block's runs.
AxisScanBlock Block(std::vector<std::pair<uint16_t, int32_t>> runs) {
  AxisScanBlock b;
  b.run_count = static_cast<uint16_t>(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    b.runs[i].start = runs[i].first;
    b.runs[i].length = 2;
    b.runs[i].flag = runs[i].second;
  }
  return b;
}

// Stops at run_count, since entries beyond it no longer belong to the block once runs have been
// removed.
std::vector<uint16_t> Starts(const AxisScanBlock& b) {
  std::vector<uint16_t> out;
  for (int i = 0; i < b.run_count; ++i) out.push_back(b.runs[i].start);
  return out;
}

TEST(EdgeReflectionTest, HitZonesThinTheirRuns) {
  struct ThinCase {
    const char* name;
    float blob_x;
    std::vector<std::pair<uint16_t, int32_t>> runs;
    std::vector<uint16_t> kept;
  };
  // The low X zone covers LEDs 0 to 9 and the high one 90 to 99. Among free runs in a hit zone the
  // one nearest the end of the axis survives: 2 rather than 4, 97 rather than 91 or 93. A run with
  // flag 1 takes precedence, so 5 stays although 2 lies further out. Runs outside the zone, such
  // as 20 and 40, are left alone.
  const ThinCase cases[] = {
      {"two free runs at the low end: the outer one stays", 50, {{4, 0}, {2, 0}, {40, 0}}, {2, 40}},
      {"a flagged run stays, the free ones go", 50, {{2, 0}, {5, 1}, {7, 0}, {40, 0}}, {5, 40}},
      {"the high end keeps the run nearest its far end", 950, {{20, 0}, {91, 0}, {97, 0}, {93, 0}},
       {20, 97}},
      {"a zone without a hit changes nothing", 500, {{2, 0}, {4, 0}}, {2, 4}},
      {"one run in the zone stays", 50, {{2, 0}, {40, 0}}, {2, 40}},
  };
  for (const ThinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeReflectionFilter f = Configured();
    f.RecordZoneHits({trackertest::BlobAt(c.blob_x, 300)});
    AxisScanBlock block = Block(c.runs);
    f.ApplyToAxis(f.zones_x(), block);
    EXPECT_EQ(Starts(block), c.kept);  // the order of the rest is kept
  }
  // Hits are taken anew after each frame.
  EdgeReflectionFilter f = Configured();
  f.RecordZoneHits({trackertest::BlobAt(50, 300)});
  // An empty frame clears the mark as well. Had it stayed, the run at 4 would be gone.
  f.RecordZoneHits({});
  AxisScanBlock block = Block({{2, 0}, {4, 0}});
  f.ApplyToAxis(f.zones_x(), block);
  EXPECT_EQ(block.run_count, 2);
}

TEST(EdgeReflectionTest, OverlappingZonesEachKeepARun) {
  // 60 LEDs per zone on a 100-LED X axis (allowed by the 130-LED Y axis): the zones
  // share LEDs 40 to 59, and a blob in the middle hits both.
  struct OverlapCase {
    const char* name;
    std::vector<std::pair<uint16_t, int32_t>> runs;
    std::vector<uint16_t> kept;
  };
  // The low zone, LEDs 0 to 59, is thinned first, and the high zone, 40 to 99, works on what is
  // left. In the second case the low zone keeps 45 and drops 55, then the high zone sees 45 and 90
  // and keeps 90. In the first case 45 is by then the last run, so it stays.
  const OverlapCase cases[] = {
      {"all runs in the shared LEDs: the low zone's pick stays", {{50, 0}, {45, 0}, {55, 0}}, {45}},
      {"the high zone thins what the low zone left", {{45, 0}, {55, 0}, {90, 0}}, {90}},
      {"runs at both ends", {{10, 0}, {30, 0}, {50, 0}, {70, 0}, {90, 0}}, {10, 90}},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeReflectionFilter f;
    f.Configure({1, 1, 60, 0.5}, 100, 130, 0, 0, 1000, 600, 1000, 600);
    ASSERT_TRUE(f.enabled());
    f.RecordZoneHits({trackertest::BlobAt(500, 300)});
    ASSERT_EQ(f.zones_x()[0].hit + f.zones_x()[1].hit, 2);
    AxisScanBlock block = Block(c.runs);
    f.ApplyToAxis(f.zones_x(), block);
    EXPECT_EQ(Starts(block), c.kept);
  }
}

// Both callbacks hold the harness's address, so it must not be copied or moved. The windows and
// the applied list are declared before the selector and therefore outlive it.
struct StrategyHarness {
  StrategyHarness()
      : selector([this](const AppStrategy& s, const AppStrategy&) { applied.push_back(s); }) {
    AppStrategyConfig table;
    table.default_strategy.click_optimize = 1;
    // Keys are lower case while the windows below report mixed case, so the tests depend on names
    // being matched without regard to case.
    table.applications["paint"].smooth_algorithm = 2;
    table.applications["notes"].smooth_algorithm = 2;  // same strategy as paint
    table.applications["viewer"].click_optimize = 0;
    // Each 100 pixels of x is one window: 0 to 99 is Paint, 100 to 199 Viewer. From 400 on, the
    // map's operator[] inserts and returns an empty name.
    selector.Configure(1, [this](uint32_t x, uint32_t, void*) { return windows[x / 100]; },
                       nullptr, table);
  }
  std::map<uint32_t, std::string> windows{{0, "Paint"}, {1, "Viewer"}, {2, "NOTES"}, {3, ""}};
  std::vector<AppStrategy> applied;
  touchlib::AppStrategySelector selector;
};

// The number of applied strategies follows the resolved strategy, not the name: Paint makes 1,
// Viewer 2, Paint again 3, NOTES leaves it at 3, and the empty name makes 4.
TEST(AppStrategySelectorTest, AppliesOncePerApplicationChange) {
  StrategyHarness h;
  h.selector.SelectForPoint(10, 0);  // Paint
  h.selector.SelectForPoint(20, 0);
  ASSERT_EQ(h.applied.size(), 1u);
  EXPECT_EQ(h.applied[0].smooth_algorithm, 2);
  EXPECT_EQ(h.selector.last_application(), "paint");
  h.selector.SelectForPoint(150, 0);  // Viewer
  h.selector.SelectForPoint(50, 0);   // back to Paint
  ASSERT_EQ(h.applied.size(), 3u);
  EXPECT_EQ(h.applied[1].click_optimize, 0);
  EXPECT_EQ(h.applied[2].smooth_algorithm, 2);
  h.selector.SelectForPoint(250, 0);  // NOTES resolves to Paint's strategy: no apply
  EXPECT_EQ(h.applied.size(), 3u);
  EXPECT_EQ(h.selector.last_application(), "notes");
  h.selector.SelectForPoint(350, 0);  // no application: the default strategy
  ASSERT_EQ(h.applied.size(), 4u);
  EXPECT_EQ(h.applied[3].click_optimize, 1);
}

// Configure sets current() without calling the callback, so the first lookup has to apply even a
// strategy equal to current(). Otherwise the receiver would not hear of the default.
TEST(AppStrategySelectorTest, FirstLookupAfterConfigureAlwaysApplies) {
  StrategyHarness h;
  EXPECT_EQ(h.selector.current().click_optimize, 1);  // the default, not applied
  h.windows[0] = "unknown";
  h.selector.SelectForPoint(10, 0);  // the default again, but the first lookup
  EXPECT_EQ(h.applied.size(), 1u);
  h.selector.SelectForPoint(-5, 0);  // negative positions ask for 0
  EXPECT_EQ(h.applied.size(), 1u);

  // The callback fails the test when called. The selector is idle in two ways here: switched off
  // by the first argument, then switched on but without a lookup function, which it must not try
  // to call.
  touchlib::AppStrategySelector disabled([](const AppStrategy&, const AppStrategy&) { FAIL(); });
  disabled.Configure(0, [](uint32_t, uint32_t, void*) { return std::string("paint"); }, nullptr, {});
  disabled.SelectForPoint(1, 1);
  disabled.Configure(1, nullptr, nullptr, {});
  disabled.SelectForPoint(1, 1);
}

}  // namespace
}  // namespace tracking_edge_reflection_test
