#include "tracking/ForceEstimator.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <filesystem>

namespace tracking_force_estimator_test {
namespace {

constexpr uint8_t kLevel = 200;  // scale level of every receiver
constexpr uint16_t kSamples = 3;  // samples per receiver; the middle one is read

ForceTableSet Table(std::vector<std::pair<float, std::vector<float>>> sections, int rows, int cols) {
  ForceTableSet set;
  set.section_count = static_cast<uint8_t>(sections.size());
  for (auto& [basic, values] : sections) {
    ForceTableSection section;
    section.basic = basic;
    section.values = values;
    section.rows = static_cast<uint8_t>(rows);
    section.cols = static_cast<uint8_t>(cols);
    set.sections.push_back(section);
  }
  return set;
}

FramePoint Touch(int32_t id, float x, float y, float width = 1, float height = 1) {
  FramePoint p;
  p.id = id;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  return p;
}

// A frame in which receiver i of X and j of Y read `x[i]` and `y[j]` in their
// middle sample; the other samples hold a level that would mark them all invalid.
std::vector<uint8_t> Frame(const std::vector<int>& x, const std::vector<int>& y) {
  std::vector<uint8_t> bytes;
  for (const auto* axis : {&x, &y})
    for (int level : *axis)
      for (int s = 0; s < kSamples; ++s) bytes.push_back(static_cast<uint8_t>(s == kSamples / 2 ? level : 3));
  return bytes;
}

class ForceEstimatorTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavrel-force-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("KAVREL_HOME", home_.c_str(), 1);
    settings_.use = true;
  }
  void TearDown() override {
    unsetenv("KAVREL_HOME");
    std::filesystem::remove_all(home_);
  }

  void Configure(uint16_t nx, uint16_t ny, int32_t sx = 1, int32_t sy = 1, const std::string& serial = "SN1") {
    nx_ = nx;
    ny_ = ny;
    estimator_.Configure({kSamples, kSamples, nx, ny, serial}, settings_, 0, 0, sx, sy);
  }
  void Feed(const std::vector<int>& x, const std::vector<int>& y) {
    const std::vector<uint8_t> frame = Frame(x, y);
    const std::vector<uint8_t> scale = Frame(std::vector<int>(nx_, kLevel), std::vector<int>(ny_, kLevel));
    estimator_.AccumulateFrame(frame.data(), frame.size(), scale.data(), scale.size(), 1, 20);
  }
  std::vector<int> Flat(uint16_t n) const { return std::vector<int>(n, kLevel); }
  float Force(float multiplier = 1.0f) {
    float force = -1.0f;
    EXPECT_TRUE(estimator_.ComputeForce(multiplier, &force));
    return force;
  }

  std::string home_;
  ForceConfig settings_;
  ForceEstimator estimator_;
  uint16_t nx_ = 0, ny_ = 0;
};

TEST_F(ForceEstimatorTest, ProfileMarksInvalidReceiversWithNeighboursAndAveragesFourFrames) {
  Configure(16, 8);
  std::vector<int> x = Flat(16), y = Flat(8);
  x[4] = 180;  // drop 20
  x[5] = 170;  // drop 30: the largest, so set to 0
  x[10] = 99;  // below half its level: invalid with 9 and 11
  x[9] = x[11] = 150;
  y[2] = 170;
  y[3] = 185;
  Feed(x, y);
  const auto& profile = estimator_.Profile();
  EXPECT_EQ(profile[4], 20);
  EXPECT_EQ(profile[5], 0);
  EXPECT_EQ(profile[9], 0);
  EXPECT_EQ(profile[11], 0);
  EXPECT_EQ(profile[16 + 2], 0);
  EXPECT_EQ(profile[16 + 3], 15);
  std::vector<uint8_t> expected_flags(24, 0);
  expected_flags[9] = expected_flags[10] = expected_flags[11] = 1;
  EXPECT_EQ(estimator_.InvalidFlags(), expected_flags);

  // The profile is the truncated mean of the last four drops.
  for (int level : {190, 190, 190, 189}) {
    x[4] = level;
    Feed(x, y);
  }
  EXPECT_EQ(profile[4], 10);  // (-10 - 10 - 10 - 11) / 4 = -10
  EXPECT_EQ(estimator_.InvalidFlags()[10], 1);

  // A buffer shorter than the layout changes nothing.
  const std::vector<uint8_t> small(10, 0);
  estimator_.AccumulateFrame(small.data(), small.size(), small.data(), small.size(), 1, 20);
  EXPECT_EQ(profile[4], 10);
}

TEST_F(ForceEstimatorTest, PressureFollowsTheDropMeasureOverTheTable) {
  settings_.min_force = 0.001;
  Configure(16, 8);
  estimator_.LoadForceTable(Table({{0.5f, {10, 10, 10, 10}}}, 2, 2));
  ASSERT_EQ(estimator_.SectionCaches().size(), 1u);
  for (float value : estimator_.SectionCaches()[0].dense) ASSERT_FLOAT_EQ(value, 10.0f);

  std::vector<int> x = Flat(16), y = Flat(8);
  x[4] = 180, x[5] = 170, x[6] = 180;  // profile 20, 0, 20
  y[2] = 170, y[3] = 170;              // profile 0, 30
  Feed(x, y);
  const ForceSectionCache& cache = estimator_.SectionCaches()[0];
  EXPECT_EQ(cache.max_drop_long, 20);
  EXPECT_EQ(cache.max_drop_short, 30);
  EXPECT_FLOAT_EQ(cache.mean_drop_long, 40.0f / 16);
  EXPECT_FLOAT_EQ(cache.mean_drop_short, 30.0f / 8);
  const double change_long = std::sqrt((14 * 200.0 * 200 + 2 * 220.0 * 220) / 16) - 200;
  const double change_short = std::sqrt((7 * 200.0 * 200 + 230.0 * 230) / 8) - 200;
  const double measure = std::sqrt(0.33 * change_short * change_short + 0.67 * change_long * change_long);
  EXPECT_NEAR(cache.level_change_short, change_short, 1e-4);
  EXPECT_NEAR(cache.drop_measure, measure, 1e-4);

  EXPECT_FLOAT_EQ(Force(), 0.0f);  // no touch
  estimator_.TrackPoint(Touch(1, 5, 3), kTouchDown);
  EXPECT_NEAR(Force(), (measure - 0.5) / 10, 1e-5);
  EXPECT_FLOAT_EQ(Force(100.0f), 1.0f);   // capped at 1
  EXPECT_FLOAT_EQ(Force(0.0f), 0.001f);   // raised to min_force

  settings_.use = false;
  Configure(16, 8);
  float untouched = -1.0f;
  EXPECT_FALSE(estimator_.ComputeForce(1.0f, &untouched));
  EXPECT_EQ(untouched, -1.0f);
}

TEST_F(ForceEstimatorTest, TouchesUseSectionsUpToFiveCellsBeyondTheirEnds) {
  // Two sections over 20 X receivers: [0, 10) and [10, 20). The section with the
  // small table gives the larger pressure, so a case shows whether it was used.
  struct Case {
    float table0, table1, x;
    float force;
  } cases[] = {
      {4, 0.5f, 5, 0.5f},      // t = start1 - 5: section 1's first column
      {4, 0.5f, 4, 0.0625f},   // t = start1 - 6: not section 1
      {0.5f, 4, 14, 0.5f},     // t = end0 + 4: section 0's last column
      {0.5f, 4, 15, 0.0625f},  // t = end0 + 5: not section 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x);
    ForceEstimator estimator;
    estimator.Configure({kSamples, kSamples, 20, 4, "SN1"}, settings_, 0, 0, 1, 1);
    estimator.LoadForceTable(Table({{0, {c.table0, c.table0}}, {0, {c.table1, c.table1}}}, 1, 2));
    ASSERT_EQ(estimator.SectionCaches().size(), 2u);
    EXPECT_EQ(estimator.SectionCaches()[1].start, 10);
    estimator.SetSectionValue(0.25f);
    estimator.TrackPoint(Touch(1, c.x, 1), kTouchDown);
    float force = -1;
    ASSERT_TRUE(estimator.ComputeForce(1.0f, &force));
    EXPECT_FLOAT_EQ(force, c.force);
  }
}

TEST_F(ForceEstimatorTest, DenseTableInterpolatesBetweenNodesAndExtrapolatesBorders) {
  Configure(10, 4);
  estimator_.LoadForceTable(Table({{0, {1, 2}}}, 1, 2));
  const ForceSectionCache& cache = estimator_.SectionCaches()[0];
  // Interior nodes at x 2 and 7; borders at 0 (raised to the floor 1) and 10 (2.5).
  EXPECT_EQ(cache.node_x, (std::vector<int32_t>{0, 2, 7, 10, 0, 2, 7, 10, 0, 2, 7, 10}));
  EXPECT_EQ(cache.node_y, (std::vector<int32_t>{0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4}));
  const float row[10] = {1, 1, 1, 1.2f, 1.4f, 1.6f, 1.8f, 2, 2 + 0.5f / 3, 2 + 1.0f / 3};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_FLOAT_EQ(cache.dense[static_cast<size_t>(x + 10 * y)], row[x]) << x << "," << y;
}

TEST_F(ForceEstimatorTest, EdgeTouchesBlendInTheirAreaGrowth) {
  settings_.use_area_on_edge = true;
  settings_.weight_on_corner = 0.5;
  settings_.weight_near_edge = 0.25;
  settings_.pos_of_near_edge = 0.125;
  Configure(16, 8);
  const auto& weights = estimator_.WeightMap();
  EXPECT_FLOAT_EQ(weights[0], 0.5f);           // corner
  EXPECT_FLOAT_EQ(weights[2], 0.25f);          // (2, 0): near-edge point
  EXPECT_FLOAT_EQ(weights[1], 0.375f);         // halfway between them
  EXPECT_FLOAT_EQ(weights[8 + 16 * 4], 0.0f);  // centre

  // Baseline from the first five areas without the largest and smallest: 30.
  const float areas[] = {10, 20, 30, 40, 100};
  estimator_.TrackPoint(Touch(1, 0, 0, areas[0]), kTouchDown);
  EXPECT_FLOAT_EQ(Force(), 0.0f);
  for (int i = 1; i < 5; ++i) {
    estimator_.TrackPoint(Touch(1, 0, 0, areas[i]), kTouchMove);
    EXPECT_FLOAT_EQ(Force(), 0.0f);  // no blending before the sixth sample
  }
  estimator_.TrackPoint(Touch(1, 0, 0, 45), kTouchMove);
  EXPECT_FLOAT_EQ(Force(), 0.5f * 0.5f);  // growth 0.5 at corner weight 0.5
  estimator_.TrackPoint(Touch(1, 0, 0, 90), kTouchMove);
  EXPECT_FLOAT_EQ(Force(), 0.5f);  // growth above 1 counts as 1
  estimator_.TrackPoint(Touch(1, 0, 0, 20), kTouchMove);
  EXPECT_FLOAT_EQ(Force(), 0.0f);  // shrinking counts as 0
}

// A near-edge position the reader would refuse, given straight to the estimator: huge
// values convert without overflow and never make the weight grid leave the frame.
TEST_F(ForceEstimatorTest, NearEdgePositionIsLimitedToTheFrame) {
  settings_.use_area_on_edge = true;
  settings_.weight_on_corner = 0.5;
  settings_.weight_near_edge = 0.25;
  for (double p : {3000.0, 1e300, 0.5}) {
    // p = 0.5: grid x 0, 8, 8, 8, 16 and y 0, 4, 4, 4, 8; only the corner cells fill.
    settings_.pos_of_near_edge = p;
    Configure(16, 8);
    const auto& w = estimator_.WeightMap();
    ASSERT_EQ(w.size(), 16u * 8u) << p;
    EXPECT_FLOAT_EQ(w[0], 0.5f) << p;                 // corner
    EXPECT_FLOAT_EQ(w[4], 0.375f) << p;               // halfway to the near point at x 8
    EXPECT_FLOAT_EQ(w[8], 0.25f) << p;                // the near point starts the right cell
    EXPECT_FLOAT_EQ(w[0 + 16 * 2], 0.375f) << p;      // halfway down to (0, 4)
    EXPECT_FLOAT_EQ(w[0 + 16 * 6], 0.375f) << p;      // halfway from (0, 4) to the bottom corner
  }
  for (double p : {-5.0, -1e300}) {
    // p = 0: the near points fall on the corners' lines, every filled cell lies
    // between inner points of weight 0.
    settings_.pos_of_near_edge = p;
    Configure(16, 8);
    const auto& w = estimator_.WeightMap();
    EXPECT_EQ(std::count(w.begin(), w.end(), 0.0f), 16 * 8) << p;
  }
}

TEST_F(ForceEstimatorTest, HistorySmoothingTurnsIntoAPlainMeanOnceFull) {
  settings_.use_average = true;
  settings_.average_algorithm = 1;
  settings_.history_count = 10;
  Configure(16, 8);
  estimator_.LoadForceTable(Table({{0, {1}}}, 1, 1));
  estimator_.SetSectionValue(0.8f);
  for (int round = 0; round < 2; ++round) {
    // A down with no other touch starts the smoothing afresh.
    estimator_.TrackPoint(Touch(1, 3, 3), kTouchDown);
    std::vector<float> stored;
    for (int frame = 1; frame <= 10; ++frame) {
      const float expected = 0.8f * (1.0f - std::pow(0.5f, static_cast<float>(frame)));
      EXPECT_NEAR(Force(), expected, 1e-6) << frame;
      stored.push_back(expected);
    }
    for (int frame = 11; frame <= 12; ++frame) {
      stored.erase(stored.begin());
      stored.push_back(0.8f);
      float mean = 0;
      for (float v : stored) mean += v;
      EXPECT_NEAR(Force(), mean / 10, 1e-6) << frame;
    }
    estimator_.TrackPoint(Touch(1, 3, 3), kTouchUp);
    EXPECT_FLOAT_EQ(Force(), 0.0f);
  }
}

TEST_F(ForceEstimatorTest, DegenerateGeometryAndTablesNeverDivideByZero) {
  struct Case {
    const char* name;
    uint16_t nx, ny;
    int32_t sx;
    ForceTableSet table;
    int init_count;  // -1: no edge blending
    float force;
  } cases[] = {
      {"zero cell span", 16, 8, 0, Table({{0, {1}}}, 1, 1), -1, 0.0f},
      {"1x1 table", 16, 8, 1, Table({{0, {2}}}, 1, 1), -1, 0.125f},
      {"table without rows", 16, 8, 1, Table({{0, {}}}, 0, 3), -1, 0.0f},
      {"more sections than receivers", 2, 8, 1, Table({{0, {1}}, {0, {1}}, {0, {1}}, {0, {1}}}, 1, 1), -1, 0.25f},
      {"zero baseline", 16, 8, 1, ForceTableSet{}, 0, 0.0f},
      {"zero cell span at the edge", 16, 8, 0, ForceTableSet{}, 5, 0.0f},
      {"no receivers", 0, 0, 1, Table({{0, {1}}}, 1, 1), 5, 0.0f},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForceConfig settings = settings_;
    settings.use_area_on_edge = c.init_count >= 0;
    settings.init_count = c.init_count;
    ForceEstimator estimator;
    estimator.Configure({kSamples, kSamples, c.nx, c.ny, "SN1"}, settings, 0, 0, c.sx, 1);
    if (c.table.section_count) estimator.LoadForceTable(c.table);
    estimator.SetSectionValue(0.25f);
    const std::vector<uint8_t> frame = Frame(std::vector<int>(c.nx, 150), std::vector<int>(c.ny, 150));
    estimator.AccumulateFrame(frame.data(), frame.size(), frame.data(), frame.size(), 1, 20);
    estimator.SetSectionValue(0.25f);
    for (int i = 0; i < 8; ++i) estimator.TrackPoint(Touch(1, 1, 0, 5.0f + i), i == 0 ? kTouchDown : kTouchMove);
    float force = -1;
    ASSERT_TRUE(estimator.ComputeForce(1.0f, &force));
    EXPECT_FLOAT_EQ(force, c.force);
  }
}

TEST_F(ForceEstimatorTest, TablesComeFromTheSerialsFileElseTheDeviceCopy) {
  std::filesystem::create_directories(home_ + "/Reserved");
  std::filesystem::copy_file(std::string(KAVREL_TEST_DATA) + "/ftd/v5_one_section.ftd",
                             home_ + "/Reserved/SN-7.ftd");
  // Configured from the property record: LED counts are the receivers, axis
  // counts the samples per receiver.
  DeviceProperties properties;
  properties.x_axis_count = properties.y_axis_count = kSamples;
  properties.x_led_count = nx_ = 16;
  properties.y_led_count = ny_ = 8;
  properties.SetSerialText("SN-7");
  estimator_.Configure(properties, settings_, 0, 0, 1, 1);
  EXPECT_EQ(estimator_.Profile().size(), 24u);
  std::vector<int> x = Flat(16);
  x[3] = 190, x[4] = 180;
  Feed(x, Flat(8));
  EXPECT_EQ(estimator_.Profile()[3], 10);
  ASSERT_TRUE(estimator_.ActiveSet());
  EXPECT_FLOAT_EQ(estimator_.ActiveSet()->sections[0].basic, 0.75f);
  // A device copy handed over later does not replace the file's tables.
  estimator_.LoadForceTable(Table({{0.1f, {1}}}, 1, 1));
  EXPECT_FLOAT_EQ(estimator_.ActiveSet()->sections[0].basic, 0.75f);

  // A serial that is not a safe file name reads no file; the device copy is used.
  std::filesystem::create_directories(home_ + "/x");
  std::filesystem::copy_file(home_ + "/Reserved/SN-7.ftd", home_ + "/x/y.ftd");
  ForceEstimator other;
  other.LoadForceTable(Table({{0.1f, {1}}}, 1, 1));
  other.Configure({kSamples, kSamples, 16, 8, "../x/y"}, settings_, 0, 0, 1, 1);
  ASSERT_TRUE(other.ActiveSet());
  EXPECT_FLOAT_EQ(other.ActiveSet()->sections[0].basic, 0.1f);
  EXPECT_FALSE(other.LoadTableFile());
}

}  // namespace
}  // namespace tracking_force_estimator_test
