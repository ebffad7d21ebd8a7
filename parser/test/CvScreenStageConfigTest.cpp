#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parser/CvScreen.h"
#include "platform/Clock.h"

namespace parser_cv_screen_stage_config_test {
namespace {

// One fixed geometry for every case: an older frame of 500 x 250 mm with a 100 mm left
// and a 50 mm top margin, drawn into a 1200 x 300 image. So k = 1500 / 750 = 2, the
// image has 2 pixels per mm across and 1 down (W / totalX, H / totalY), x0 = 200,
// y0 = 50, W / physX = 2.4 and H / physY = 1.2.
DeviceProperties FixedRecord(const char* serial = "FIX0001") {
  DeviceProperties p;
  p.x_axis_count = 3;
  p.y_axis_count = 3;
  p.x_length = 500;
  p.y_length = 250;
  p.x_led_count = 100;
  p.y_led_count = 50;
  p.x_offset = 3;
  p.y_offset = 2;
  p.x_resolution = 4096;
  p.y_resolution = 4096;
  p.SetSerialText(serial);
  return p;
}

ParserSettings FixedSettings() {
  ParserSettings s;
  s.resolution_x = 1200;
  s.resolution_y = 300;
  s.assembly_margin_left = 100;
  s.assembly_margin_top = 50;
  return s;
}

// A screen whose settings and blob-check choices come from the test.
struct Fixture {
  explicit Fixture(const ParserSettings& s = FixedSettings()) : settings(s) {
    screen.SetConfigLoader([this](const std::string&, ParserSettings& out, ParserScreenChoices& c) {
      out = settings;
      c = choices;
      return true;
    });
    screen.InitParser();
  }
  void Apply(uint16_t firmware, const DeviceProperties& p = FixedRecord()) {
    screen.SetIdentity(0x0100, firmware, 0x0010);
    screen.OnHardwareProperties(p);
    ASSERT_TRUE(screen.IsGeometryReady());
    ASSERT_FLOAT_EQ(static_cast<float>(screen.Geometry().k), 2.0f);
  }
  ParserSettings settings;
  ParserScreenChoices choices;
  CCvScreen screen;
};

StageScales FixedScales() {
  StageScales s;
  s.k = 2;
  s.k_out = 65536.0 / 750;
  s.width = 1200;
  s.height = 300;
  s.phys_x = 500;
  s.phys_y = 250;
  s.total_x = 600;
  s.total_y = 300;
  s.x0 = 200;
  s.y0 = 50;
  return s;
}

}  // namespace
}  // namespace parser_cv_screen_stage_config_test

namespace parser_cv_screen_stage_config_test {
TEST(CvScreenStageConfig, HandOverAtAFixedGeometry) {
  ParserSettings s = FixedSettings();
  s.frog_blob_class_radius = 20;
  s.threshold_distance_of_merging_axis = 1.0;
  s.anti_jitter = true;
  s.interval_of_speed = 0.5;
  s.filter_regions.distance_to_left = 10;
  s.filter_regions.distance_to_right = 20;
  s.filter_regions.distance_to_bottom = 5;
  s.fast_single = true;
  s.palm_rejector = true;
  s.palm_rest_area = 100;
  s.palm_width = 7;
  s.stylus.pressure_factors = {{0.1, 0.5}};
  s.force.use = true;
  Fixture f(s);
  f.screen.StageOptions().frame_period_ms = 12.5f;
  f.Apply(0x0306);
  CCvScreen& screen = f.screen;
  touchlib::CBlobTracker& tracker = *screen.Tracker();

  EXPECT_EQ(tracker.count_limit(), 6);
  EXPECT_EQ(screen.FrogRadiusSquared(), 1600);  // trunc((20 * 2)^2)
  EXPECT_EQ(screen.KeptMergeDistance(), 4);     // trunc(1.0 * 2) raised to 4

  // The square-root scales: sqrt(2.4 * 1.2), the gap and distance in single precision.
  EXPECT_NEAR(tracker.config().palm_group_radius, 339.41125, 1e-4);
  EXPECT_DOUBLE_EQ(tracker.config().min_blob_gap, 50.91168975830078);
  EXPECT_DOUBLE_EQ(tracker.config().max_finger_dis, 152.7350616455078);

  // Anti-jitter: 0.5 ms is below 1, so the frame period is taken, then / 100.
  const AntiJitterSettings& aj = screen.AntiJitter().Settings();
  EXPECT_FLOAT_EQ(static_cast<float>(aj.interval_of_speed), 0.125f);
  EXPECT_DOUBLE_EQ(aj.speed_of_move, 0.02 / static_cast<double>(0.01f));
  EXPECT_DOUBLE_EQ(aj.distance_to_move, 10.0);
  EXPECT_DOUBLE_EQ(aj.interval_of_immove, 300.0);

  // The accept rectangle moves by x0/y0 and 2 (across) or 1 (down) pixels per mm.
  const FilterRect accept = tracker.stages().accept_rect();
  EXPECT_EQ(accept.left, 220);    // 10 * 2 + 200
  EXPECT_EQ(accept.top, 0);       // no distance: unchanged
  EXPECT_EQ(accept.right, 1160);  // (500 - 20) * 2 + 200
  EXPECT_EQ(accept.bottom, 295);  // (250 - 5) * 1 + 50

  // Single-point working copy x k.
  EXPECT_DOUBLE_EQ(screen.SinglePoint().blob_cluster_radius, 12.0);
  EXPECT_DOUBLE_EQ(screen.SinglePoint().min_certain_finger_axis_width, 24.0);

  // Fast single: (0.05 * 65536 / 750 / 0.01f)^2.
  EXPECT_TRUE(screen.FastSingleOn());
  EXPECT_NEAR(screen.FastSingleSpeedSquared(), 190887.4439, 1e-3);

  // Palm rejection: the area by k^2, the width by k.
  const touchlib::PalmRejectorSettings& palm = tracker.stages().palm_rejector().settings();
  EXPECT_EQ(palm.palm_rest_area, 400);
  EXPECT_EQ(palm.palm_width, 14);

  // The kept stylus block: widths in X pixels, working copies in Y pixels.
  const StylusConfig& pen = screen.StylusSettings();
  EXPECT_DOUBLE_EQ(pen.max_pen_width, 12.0);         // 5 mm * 2.4
  EXPECT_DOUBLE_EQ(pen.current_max_pen_width, 6.0);  // 5 mm * 1.2
  EXPECT_DOUBLE_EQ(pen.min_eraser_area, 9216.0);     // 3200 * 2.88
  EXPECT_DOUBLE_EQ(pen.wait_distance, 60.0);
  EXPECT_EQ(pen.max_wait_time, 100);
  ASSERT_EQ(pen.pressure_factors.size(), 1u);
  EXPECT_DOUBLE_EQ(pen.pressure_factors.begin()->first, 0.2 / static_cast<double>(0.01f));
  EXPECT_EQ(screen.Stylus().Config().max_pen_width, pen.max_pen_width);

  // The strategy default entry follows the converted settings.
  EXPECT_EQ(screen.StrategySelector().current().click_optimize, 0);
  EXPECT_EQ(screen.StrategySelector().current().enter_hftable_mode, 0);
}

TEST(CvScreenStageConfig, CountLimitFromTheFirmwareWord) {
  const struct {
    uint16_t firmware;
    const char* serial;
    int32_t limit;
  } rows[] = {{0x0306, "FIX0001", 6}, {0x0380, "FIX0001", 128}, {0x0306, "vQ77", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.firmware);
    Fixture f;
    f.Apply(row.firmware, FixedRecord(row.serial));
    EXPECT_EQ(f.screen.Tracker()->count_limit(), row.limit);
  }
}

TEST(CvScreenStageConfig, ClickOptimiserKeepsItsSettingsWhileOff) {
  platform::FakeClock clock(1000);
  platform::ScopedClockOverride use_clock(clock);
  ParserSettings on = FixedSettings();
  on.click_optimize = true;
  on.click_max_distance = 5.0;  // 10 pixels
  Fixture f(on);
  f.Apply(0x0306);
  EXPECT_TRUE(f.screen.ClickOptimizeOn());
  // Another frame whose settings switch the block off with a far smaller distance.
  f.settings.click_optimize = false;
  f.settings.click_max_distance = 0.5;
  f.Apply(0x0306, FixedRecord("FIX0002"));
  EXPECT_FALSE(f.screen.ClickOptimizeOn());
  // A 5-pixel move stays within the first distance, so the tap is still held.
  ClickOptimizer& click = f.screen.Clicks();
  FramePoint p;
  p.id = 3;
  p.x = 100;
  p.y = 100;
  p.time = 1000;
  p.kind = kTouchDown;
  click.Process(p);
  p.x = 105;
  p.kind = kTouchMove;
  click.Process(p);
  EXPECT_TRUE(click.holding(3));
}

TEST(CvScreenStageConfig, BoxHookAndRatioFromTheBlobCheck) {
  // A skewed triangle: its minimum-area, barycentre and bounding boxes have different
  // centres.
  const cvimage::Contour triangle = {{0, 0}, {60, 10}, {10, 40}};
  using Hook = cvimage::Box2D (*)(const cvimage::Contour&);
  const struct {
    int32_t algorithm;
    Hook hook;
  } rows[] = {{kBlobBoxMinRect, &touchlib::BlobStages::BoxByMinAreaRect},
              {kBlobBoxBarycenter, &touchlib::BlobStages::BoxByBarycenter},
              {kBlobBoxBoundingRect, &touchlib::BlobStages::BoxByBoundingRect}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.algorithm);
    for (const auto& other : rows) {
      if (other.hook != row.hook) {
        const cvimage::Box2D a = row.hook(triangle), b = other.hook(triangle);
        ASSERT_FALSE(a.center_x == b.center_x && a.center_y == b.center_y);
      }
    }
    Fixture f;
    f.choices.blob_box_algorithm = row.algorithm;
    f.choices.max_blob_length_width_ratio = 6.0;
    f.Apply(0x0306);
    const touchlib::BlobStages& stages = f.screen.Tracker()->stages();
    const touchlib::CBlob blob = stages.ContourToBlob(triangle);
    const cvimage::Box2D expected = row.hook(triangle);
    EXPECT_FLOAT_EQ(blob.x, expected.center_x);
    EXPECT_FLOAT_EQ(blob.y, expected.center_y);
    EXPECT_DOUBLE_EQ(stages.max_ratio(), 6.0);
    EXPECT_FLOAT_EQ(static_cast<float>(stages.finger_width()), 14.4f);  // 6 mm * 2.4
  }
}

TEST(CvScreenStageConfig, SmoothBlockConversion) {
  const struct {
    const char* name;
    int32_t sawtooth, upper, lower;
    float k;
    int32_t want_sawtooth, want_upper, want_lower;
    double want_ignored_up;
  } rows[] = {
      {"converted", 3, 8, 4, 2.0f, 6, 16, 8, 40.0},
      // No sawtooth: the fitting distances stay as they are.
      {"sawtooth 0", 0, 8, 4, 2.0f, 0, 8, 4, 20.0},
      // trunc(3 * 0.2) = 0 becomes 1 with an upper distance of 10.
      {"sawtooth to 0", 3, 8, 4, 0.2f, 1, 10, 0, 20.0 * 0.2f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SmoothConfig in;
    in.distance_of_sawtooth = row.sawtooth;
    in.distance_for_fitting_upper = row.upper;
    in.distance_for_fitting_lower = row.lower;
    const SmoothConfig out = ConvertSmoothConfig(in, row.k, false);
    EXPECT_EQ(out.distance_of_sawtooth, row.want_sawtooth);
    EXPECT_EQ(out.distance_for_fitting_upper, row.want_upper);
    EXPECT_EQ(out.distance_for_fitting_lower, row.want_lower);
    EXPECT_DOUBLE_EQ(out.max_distance_of_ignored_up, row.want_ignored_up);
    EXPECT_DOUBLE_EQ(out.wait_distance, 3.0 * row.k);
  }
  SmoothConfig in;
  in.angle_of_turn = 90.0;
  in.algorithm = kSmoothingBalanced;
  EXPECT_DOUBLE_EQ(ConvertSmoothConfig(in, 1.0f, false).angle_of_turn, 1.5707963267948966);
  // Level-1 firmware: the 4K algorithm wins when given, else it follows the other.
  EXPECT_EQ(ConvertSmoothConfig(in, 1.0f, true).algorithm_for_4K, kSmoothingBalanced);
  in.algorithm_for_4K = kSmoothingNone;
  EXPECT_EQ(ConvertSmoothConfig(in, 1.0f, true).algorithm, kSmoothingNone);
}

TEST(CvScreenStageConfig, Level1StylusAndRegionConversions) {
  StylusConfig pen;
  const StylusConfig out = ConvertStylusConfig(pen, FixedScales(), true);
  EXPECT_EQ(out.max_wait_time, 60);
  EXPECT_DOUBLE_EQ(out.wait_distance, 40.0);  // wait_distance_4K 20 * 2

  FilterRegionConfig regions;
  regions.rects = {{10, 20, 30, 40}, {30, 0, 10, 10}};
  regions.circles = {{50, 25, 0, 3}, {1, 1, 0, 0}};
  std::vector<FilterRect> rects;
  std::vector<touchlib::CircleRegion> circles;
  ConvertExcludedRegions(regions, FixedScales(), &rects, &circles);
  ASSERT_EQ(rects.size(), 1u);  // the empty one is dropped
  EXPECT_EQ(rects[0].left, 220);
  EXPECT_EQ(rects[0].top, 70);
  EXPECT_EQ(rects[0].right, 260);
  EXPECT_EQ(rects[0].bottom, 90);
  ASSERT_EQ(circles.size(), 1u);  // no radius: dropped
  EXPECT_EQ(circles[0].center_x, 300);
  EXPECT_EQ(circles[0].center_y, 75);
  EXPECT_EQ(circles[0].inner_squared, 0);
  EXPECT_EQ(circles[0].outer_squared, 36);
}

TEST(CvScreenStageConfig, PluginDeviceBlockBytes) {
  Fixture f;
  const DeviceProperties p = FixedRecord();
  f.Apply(0x0306, p);
  const FilterDeviceBlock& block = f.screen.PluginDeviceBlock();
  uint8_t bytes[sizeof(FilterDeviceBlock)];
  std::memcpy(bytes, &block, sizeof(bytes));
  std::vector<uint8_t> expected(64, 0);
  WriteDeviceProperties(p, expected.data());
  const uint8_t tail[] = {0x00, 0x00,              // two zero bytes
                          0x00, 0x01, 0x00, 0x00,  // hardware word 0x0100
                          0x06, 0x03, 0x00, 0x00,  // firmware word 0x0306
                          0x00, 0x80, 0x00, 0x00,  // 32768
                          0x00, 0x80, 0x00, 0x00};
  std::memcpy(expected.data() + 46, tail, sizeof(tail));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof(bytes)), expected);
}
}  // namespace parser_cv_screen_stage_config_test
