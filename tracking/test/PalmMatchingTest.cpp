// The palm matcher: its building blocks, the frame cycle and a hand resting at the edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tracking/BlobTracker.h"
#include "tracking/PalmMatching.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_palm_matching_test {
namespace {

using touchlib::BlobList;
using touchlib::CBlob;
using touchlib::CBlobTracker;
using touchlib::CFinger;
using touchlib::FingerList;
using touchlib::MatchList;
using touchlib::PalmGroup;
using trackertest::BlobAt;
using trackertest::Ids;
using trackertest::Point;
using trackertest::RecordingListener;
using trackertest::RunFrame;

constexpr double kPi = 3.14159265358979323846;

CFinger FingerAt(float x, float y, float area = 100) {
  CFinger f;
  static_cast<CBlob&>(f) = BlobAt(x, y);
  f.area = area;
  f.predicted_x = x;
  f.predicted_y = y;
  return f;
}

FingerList FingersAt(const std::vector<Point>& points) {
  FingerList fingers;
  for (const Point& p : points) fingers.push_back(FingerAt(p.x, p.y));
  return fingers;
}

// Fingertips on an arc of radius 100 around (cx, cy), above the centre, at the given
// angles in degrees (0 right, 90 up).
std::vector<Point> Arc(float cx, float cy, std::vector<double> degrees) {
  std::vector<Point> points;
  for (double d : degrees) {
    points.push_back({cx + static_cast<float>(100 * std::cos(d * kPi / 180)),
                      cy - static_cast<float>(100 * std::sin(d * kPi / 180))});
  }
  return points;
}

// A palm tracker on a 640 x 480 touch image, the edge band 20% wide.
void MakePalmTracker(CBlobTracker& tracker, TrackerConfig config = {}) {
  config.algorithm = kTrackerPalm;
  config.partial_down_wait_count = 0;
  tracker.ApplyConfig(config);
  tracker.stages().SetAcceptRect({0, 0, 640, 480});
  tracker.stages().SetBoxMode(8, 8, 0, 0);
}

// ---- building blocks -----------------------------------------------------------------

TEST(PalmMatchingTest, ClustersGrowAndScanAgain) {
  // Radius 100, boxes 10 wide. Blob 1 is 190 from blob 0 at first; blob 2 joins and
  // widens the box, and the repeated scan takes blob 1. Blob 3 stays apart; the larger
  // of the two axis gaps decides (blob 4 is 95 off in x but 150 in y).
  const BlobList blobs = {BlobAt(0, 0), BlobAt(200, 0), BlobAt(100, 0), BlobAt(500, 0),
                          BlobAt(-95, 155)};
  std::vector<std::vector<uint32_t>> clusters;
  BlobList cluster_blobs;
  touchlib::ClusterBlobsByGap(blobs, 100.0, clusters, cluster_blobs);
  const std::vector<std::vector<uint32_t>> expected = {{0, 2, 1}, {3}, {4}};
  EXPECT_EQ(clusters, expected);
  ASSERT_EQ(cluster_blobs.size(), 3u);
  EXPECT_FLOAT_EQ(cluster_blobs[0].box_left, -5);
  EXPECT_FLOAT_EQ(cluster_blobs[0].box_right, 205);
  EXPECT_FLOAT_EQ(cluster_blobs[0].x, 100);
  EXPECT_FLOAT_EQ(cluster_blobs[0].area, 0);  // a new blob, not one of the members

  touchlib::ClusterBlobsByGap({}, 100.0, clusters, cluster_blobs);
  EXPECT_TRUE(clusters.empty());
  EXPECT_TRUE(cluster_blobs.empty());

  touchlib::ClusterBlobsByGap({BlobAt(7, 9)}, 100.0, clusters, cluster_blobs);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_FLOAT_EQ(cluster_blobs[0].area, 100);  // the blob itself

  // Lists left by a larger call are refilled, not added to.
  touchlib::ClusterBlobsByGap(blobs, 100.0, clusters, cluster_blobs);
  touchlib::ClusterBlobsByGap({BlobAt(500, 0), BlobAt(0, 0)}, 100.0, clusters, cluster_blobs);
  const std::vector<std::vector<uint32_t>> apart = {{0}, {1}};
  EXPECT_EQ(clusters, apart);
  EXPECT_EQ(cluster_blobs.size(), 2u);

  // A cluster blob that last held a copy of its one blob is made new again.
  touchlib::ClusterBlobsByGap({BlobAt(7, 9)}, 100.0, clusters, cluster_blobs);
  touchlib::ClusterBlobsByGap({BlobAt(500, 0), BlobAt(0, 0)}, 100.0, clusters, cluster_blobs);
  EXPECT_EQ(clusters, apart);
  EXPECT_FLOAT_EQ(cluster_blobs[0].x, 500);
  EXPECT_FLOAT_EQ(cluster_blobs[0].area, 0);
  EXPECT_FLOAT_EQ(cluster_blobs[0].centroid_x, 0);
}

TEST(PalmMatchingTest, QuadAndArcEnds) {
  // The fingers come sorted by x; the last two are swapped when that closes the path.
  EXPECT_TRUE(touchlib::IsRectangularQuad(FingersAt({{0, 0}, {0, 40}, {50, 0}, {50, 40}})));
  EXPECT_TRUE(touchlib::IsRectangularQuad(FingersAt({{0, 40}, {0, 0}, {50, 0}, {50, 40}})));
  EXPECT_TRUE(touchlib::IsRectangularQuad(FingersAt({{0, 0}, {10, 40}, {50, 0}, {60, 40}})));
  EXPECT_FALSE(touchlib::IsRectangularQuad(FingersAt(Arc(0, 0, {30, 60, 90, 120}))));

  // A finger straight below its neighbour at an almost right angle to the arc is
  // dropped from the arc's end, unless the blob stages confirmed it.
  PalmGroup group;
  for (int32_t state : {0, 1, 3}) {
    SCOPED_TRACE(state);
    FingerList w = FingersAt({{40, 10}, {10, 0}, {5, 20}});
    w[1].state = state;
    touchlib::UpdateGroupBox(w, group);
    touchlib::TrimArcEnds(w, group);
    std::vector<float> xs;
    for (const CFinger& f : w) xs.push_back(f.x);
    EXPECT_EQ(xs, state == 0 ? std::vector<float>({5, 40}) : std::vector<float>({5, 10, 40}));
  }
}

// The group box over indices into a finger list equals the box over a list of those
// fingers, for member lists in any order, repeated or single.
TEST(PalmMatchingTest, GroupBoxOverIndicesMatchesTheBoxOverACopiedList) {
  FingerList fingers = FingersAt({{40, 10}, {10, 0}, {5, 20}, {70, 45}, {33, 33}});
  for (size_t i = 0; i < fingers.size(); ++i) {
    fingers[i].box_left = fingers[i].x - 3.0f - static_cast<float>(i);
    fingers[i].box_right = fingers[i].x + 2.0f + static_cast<float>(i);
    fingers[i].box_top = fingers[i].y - 1.5f * static_cast<float>(i);
    fingers[i].box_bottom = fingers[i].y + 4.0f;
  }
  const std::vector<std::vector<uint32_t>> member_lists = {
      {0}, {4}, {1, 3}, {3, 1}, {0, 1, 2, 3, 4}, {4, 2, 0}, {2, 2, 1}, {}};
  for (const std::vector<uint32_t>& members : member_lists) {
    FingerList copied;
    for (uint32_t m : members) copied.push_back(fingers[m]);
    PalmGroup expected;
    expected.box_left = -1;  // an empty list leaves the group as it was
    PalmGroup got = expected;
    touchlib::UpdateGroupBox(copied, expected);
    touchlib::UpdateGroupBox(fingers, members, got);
    EXPECT_EQ(got.box_left, expected.box_left);
    EXPECT_EQ(got.box_top, expected.box_top);
    EXPECT_EQ(got.box_right, expected.box_right);
    EXPECT_EQ(got.box_bottom, expected.box_bottom);
    EXPECT_EQ(got.center_x, expected.center_x);
    EXPECT_EQ(got.center_y, expected.center_y);
  }
}

TEST(PalmMatchingTest, DirectionWalkDropsFingersInsideTheHull) {
  FingerList w = FingersAt({{50, 50}, {0, 0}, {100, 0}, {100, 100}, {0, 100}});
  std::vector<float> cosines;
  touchlib::OrderByDirectionWalk(w, cosines);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(cosines.size(), 4u);
  for (const CFinger& f : w) EXPECT_NE(f.x, 50);
  for (float c : cosines) EXPECT_NEAR(c, 0, 1e-6);  // square corners
}

TEST(PalmMatchingTest, MeanAngleAroundCentre) {
  struct Case {
    std::vector<Point> points;
    float expected;
  };
  const Case cases[] = {
      {{{10, 0}}, 0},   {{{0, -10}}, 90},  {{{-10, 0}}, 180}, {{{0, 10}}, 270},
      {{{10, -10}}, 45}, {{{-10, -10}}, 135}, {{{-10, 10}}, 225}, {{{10, 10}}, 315},
      {{{10, 0}, {0, -10}}, 45},  {{}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(touchlib::MeanAngleAroundCentre(FingersAt(c.points), 0, 0), c.expected, 1e-3);
  }
}

TEST(PalmMatchingTest, CarriedPairTurnsWithTheHand) {
  // A pair around (100, 100) at 0 and 180 degrees; the current pair lies at 30/210
  // degrees, or at 100/280 (a mean change of 100 degrees, wrapped to -80). The copies
  // land on the current fingers either way.
  for (double turn : {30.0, 100.0}) {
    SCOPED_TRACE(turn);
    const FingerList previous = FingersAt({{120, 100}, {80, 100}});
    FingerList current = FingersAt(Arc(100, 100, {turn, turn + 180}));
    for (CFinger& f : current) {  // radius 20 instead of 100
      f.x = 100 + (f.x - 100) / 5;
      f.y = 100 + (f.y - 100) / 5;
    }
    const FingerList expected = current;
    MatchList match;
    int32_t count = 0;
    touchlib::CarryConstellation(previous, current, match, count, 100, 100, 100, 100);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(match, (MatchList{0, 1}));
    EXPECT_EQ(count, 2);
    // Each copy lands on one of the current fingers (the pair is symmetric).
    for (const CFinger& f : current) {
      const float d = std::min(touchlib::FingerDistance(f, expected[0]),
                               touchlib::FingerDistance(f, expected[1]));
      EXPECT_LT(d, 1e-3) << f.x << "," << f.y;
      EXPECT_FLOAT_EQ(f.box_right - f.x, 5);  // the box moves with the centre
      EXPECT_EQ(f.age, 0);
    }
  }
}

TEST(PalmMatchingTest, CarryTakesFiveButReportsAll) {
  FingerList previous = FingersAt({{10, 10}, {20, 10}, {30, 10}, {40, 10}, {50, 10}, {60, 10},
                                   {70, 10}});
  for (CFinger& f : previous) f.predicted_x = f.x + 3;
  FingerList current = FingersAt({{13, 10}});
  MatchList match{-1};
  int32_t count = 0;
  touchlib::CarryConstellation(previous, current, match, count, 40, 10, 43, 10);
  ASSERT_EQ(current.size(), 5u);
  EXPECT_EQ(match, (MatchList{0, 1, 2, 3, 4}));
  EXPECT_EQ(count, 7);
  EXPECT_FLOAT_EQ(current[4].x, 53);

  // A current centre at the image's very edge leaves everything as it was.
  current = FingersAt({{13, 10}});
  match = {-1};
  count = 0;
  touchlib::CarryConstellation(previous, current, match, count, 40, 10, 43, 0);
  EXPECT_EQ(current.size(), 1u);
  EXPECT_EQ(match, (MatchList{-1}));
  EXPECT_EQ(count, 0);
}

// ---- shape test and classification -------------------------------------------------

TEST(PalmMatchingTest, HandShapes) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    bool passes;
    int32_t PalmGroup::*counter;
    size_t kept;
  };
  const Case cases[] = {
      {"arc of 5", Arc(320, 470, {30, 60, 90, 120, 150}), true, &PalmGroup::arc5_count, 5},
      {"arc of 4", Arc(320, 470, {45, 75, 105, 135}), true, &PalmGroup::arc4_count, 4},
      {"arc of 3", Arc(320, 470, {60, 90, 120}), true, &PalmGroup::arc3_count, 3},
      {"close pair", {{300, 440}, {350, 440}}, true, &PalmGroup::pair_count, 2},
      {"far pair", {{300, 440}, {400, 440}}, false, nullptr, 2},
      {"row of four, too wide", {{100, 440}, {200, 440}, {300, 440}, {400, 440}}, false, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBlobTracker tracker;
    MakePalmTracker(tracker);  // max_finger_dis 90
    FingerList fingers = FingersAt(c.points);
    PalmGroup group;
    touchlib::UpdateGroupBox(fingers, group);
    EXPECT_EQ(tracker.TestHandShape(group, fingers), c.passes);
    const int32_t total = group.pair_count + group.arc3_count + group.arc4_count + group.arc5_count;
    EXPECT_EQ(total, c.passes ? 1 : 0);
    if (c.counter != nullptr) {
      EXPECT_EQ(group.*(c.counter), 1);
    }
    EXPECT_EQ(fingers.size(), c.kept);
  }
}

TEST(PalmMatchingTest, EdgeBandDecidesWhetherTheShapeIsTested) {
  // Accept rectangle 0..100 with a 25% band: the inner part is strictly between 25
  // and 75. A close pair passes the shape test wherever it is tested.
  struct Case {
    const char* name;
    FilterRect rect;
    float cx;
    int32_t confirm;
    int32_t pair_count;
    uint8_t palm;
  };
  const Case cases[] = {
      {"on the inner boundary: edge", {0, 0, 100, 100}, 25, 10, 3, 0},
      {"just inside: inner, cleared", {0, 0, 100, 100}, 25.5f, 10, 0, 0},
      {"no accept rectangle: never inner", {0, 0, 0, 0}, 50, 10, 3, 0},
      {"confirmed: palm, counters cleared", {0, 0, 100, 100}, 10, 3, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBlobTracker tracker;
    TrackerConfig config;
    config.algorithm = kTrackerPalm;
    config.screen_edge_ratio = 0.25;
    config.palm_confirm_num = c.confirm;
    tracker.ApplyConfig(config);
    tracker.stages().SetAcceptRect(c.rect);
    PalmGroup group;
    group.cluster_blob.x = c.cx;
    group.cluster_blob.y = 50;
    group.pair_count = 2;
    FingerList pair = FingersAt({{c.cx - 10, 50}, {c.cx + 10, 50}});
    tracker.ClassifyPalmGroup(group, pair);
    EXPECT_EQ(group.pair_count, c.pair_count);
    EXPECT_EQ(group.palm, c.palm);
  }
}

// ---- frame cycle ---------------------------------------------------------------------

TEST(PalmMatchingTest, EmptyAndFirstFrames) {
  CBlobTracker tracker;
  MakePalmTracker(tracker);
  RunFrame(tracker, {});
  EXPECT_TRUE(tracker.current_fingers().empty());
  ASSERT_EQ(tracker.group_history().size(), 1u);
  EXPECT_TRUE(tracker.group_history().back().empty());

  // First frame with blobs: every group is new and every finger waits for an id.
  tracker.ClearFrameBlobs();
  tracker.AddBlobs({BlobAt(100, 100), BlobAt(130, 100), BlobAt(500, 100)});
  tracker.RunMatch(1.0f);
  EXPECT_EQ(Ids(tracker), (std::vector<int32_t>{128, 128, 128}));
  ASSERT_EQ(tracker.group_history().size(), 2u);
  const touchlib::PalmGroupList& groups = tracker.group_history().back();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].members, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(groups[1].members, (std::vector<uint32_t>{2}));
  EXPECT_FLOAT_EQ(groups[0].box_left, 95);
  EXPECT_FLOAT_EQ(groups[0].box_right, 135);
  EXPECT_EQ(groups[0].age, 0);
}

TEST(PalmMatchingTest, TwoGroupsJoiningOneAreMergedAndKeepTheirIds) {
  CBlobTracker tracker;
  MakePalmTracker(tracker);
  RunFrame(tracker, {{100, 240}, {400, 240}});
  EXPECT_EQ(Ids(tracker), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(tracker.group_history().back().size(), 2u);
  RunFrame(tracker, {{100, 240}, {175, 240}, {250, 240}, {325, 240}, {400, 240}});
  const touchlib::PalmGroupList& groups = tracker.group_history().back();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].merged, 1);
  EXPECT_EQ(groups[0].age, 0);
  for (const CFinger& f : tracker.current_fingers()) {
    if (f.x == 100) {
      EXPECT_EQ(f.id, 0);
    } else if (f.x == 400) {
      EXPECT_EQ(f.id, 1);
    }
  }
}

TEST(PalmMatchingTest, ChainedGroupsAreMatchedAsOneComponent) {
  // Radius 100. Previous groups A (100), B (300), C (500); current group X (150, 230)
  // reaches A and B, Y (380, 460) reaches B and C. All five form one component, each
  // previous finger taken once.
  CBlobTracker tracker;
  TrackerConfig config;
  config.palm_group_radius = 100;
  MakePalmTracker(tracker, config);
  RunFrame(tracker, {{100, 240}, {300, 240}, {500, 240}});
  ASSERT_EQ(tracker.group_history().back().size(), 3u);
  RunFrame(tracker, {{150, 240}, {230, 240}, {380, 240}, {460, 240}});
  std::vector<int32_t> ids = Ids(tracker);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3}));
  for (const CFinger& f : tracker.current_fingers()) {
    if (f.x == 150) {
      EXPECT_EQ(f.id, 0);
    } else if (f.x == 460) {
      EXPECT_EQ(f.id, 2);
    }
  }
  const touchlib::PalmGroupList& groups = tracker.group_history().back();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].age, 0);  // not followed one-to-one
  EXPECT_EQ(groups[1].age, 0);
  EXPECT_EQ(groups[0].members.size() + groups[1].members.size(), 4u);
}

TEST(PalmMatchingTest, TrackedFingersGoFirstWhenTooMany) {
  // Frame 1: one finger on the left, 100 on the right. Frame 2: the left group gains 60
  // new fingers, which its component hands out before the right group's tracked ones;
  // 161 fingers are cut to 128 with all 101 tracked fingers kept.
  auto grid = [](float x0, int count) {
    std::vector<Point> points;
    for (int k = 0; k < count; ++k) {
      points.push_back({x0 + 20.0f * static_cast<float>(k % 10), 20.0f + 20.0f * static_cast<float>(k / 10)});
    }
    return points;
  };
  std::vector<Point> frame1 = grid(1000, 100);
  frame1.insert(frame1.begin(), Point{50, 300});
  std::vector<Point> frame2 = grid(20, 60);
  frame2.push_back({50, 300});
  const std::vector<Point> right = grid(1000, 100);
  frame2.insert(frame2.end(), right.begin(), right.end());

  CBlobTracker tracker;
  MakePalmTracker(tracker);
  tracker.stages().SetAcceptRect({0, 0, 0, 0});
  RunFrame(tracker, frame1);
  ASSERT_EQ(tracker.current_fingers().size(), 101u);
  tracker.ClearFrameBlobs();
  touchlib::BlobList blobs;
  for (const Point& p : frame2) blobs.push_back(BlobAt(p.x, p.y));
  tracker.AddBlobs(blobs);
  tracker.RunMatch(1.0f);
  const FingerList& fingers = tracker.current_fingers();
  ASSERT_EQ(fingers.size(), 128u);
  std::vector<int32_t> tracked;
  for (const CFinger& f : fingers) {
    if (f.age > 0) tracked.push_back(f.id);
  }
  std::sort(tracked.begin(), tracked.end());
  std::vector<int32_t> all(101);
  for (int32_t k = 0; k < 101; ++k) all[static_cast<size_t>(k)] = k;
  EXPECT_EQ(tracked, all);
  // Group members follow the cut list.
  size_t members = 0;
  for (const PalmGroup& g : tracker.group_history().back()) members += g.members.size();
  EXPECT_EQ(members, 128u);
}

// The clustering as first written, one pair and one branch at a time.
void ClusterOneByOne(const BlobList& blobs, double radius,
                     std::vector<std::vector<uint32_t>>& clusters, std::vector<float>& boxes) {
  auto gap = [](float lo_a, float hi_a, float lo_b, float hi_b) {
    if (lo_a - hi_b > 0) return lo_a - hi_b;
    if (lo_b - hi_a > 0) return lo_b - hi_a;
    return 0.0f;
  };
  clusters.clear();
  boxes.clear();
  std::vector<uint8_t> visited(blobs.size(), 0);
  for (size_t seed = 0; seed < blobs.size(); ++seed) {
    if (visited[seed]) continue;
    std::vector<uint32_t> members{static_cast<uint32_t>(seed)};
    visited[seed] = 1;
    float l = blobs[seed].box_left, t = blobs[seed].box_top;
    float r = blobs[seed].box_right, b = blobs[seed].box_bottom;
    for (bool joined = true; joined;) {
      joined = false;
      for (size_t k = 0; k < blobs.size(); ++k) {
        const CBlob& o = blobs[k];
        if (visited[k] || !(static_cast<float>(radius) >
                             std::max(gap(o.box_left, o.box_right, l, r),
                                      gap(o.box_top, o.box_bottom, t, b)))) {
          continue;
        }
        l = std::min(l, o.box_left);
        t = std::min(t, o.box_top);
        r = std::max(r, o.box_right);
        b = std::max(b, o.box_bottom);
        visited[k] = 1;
        members.push_back(static_cast<uint32_t>(k));
        joined = true;
      }
    }
    clusters.push_back(members);
    boxes.insert(boxes.end(), {l, t, r, b});
  }
}

TEST(PalmMatchingTest, ClustersMatchThePairByPairScan) {
  // Random boxes on a small grid, so that gaps of 0 and exactly the radius are common,
  // with some turned inside out and some not a number.
  uint32_t state = 12345;
  auto next = [&state](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  std::vector<std::vector<uint32_t>> clusters;
  BlobList cluster_blobs;
  for (int round = 0; round < 400; ++round) {
    BlobList blobs(next(14));
    for (CBlob& blob : blobs) {
      blob.box_left = static_cast<float>(next(40));
      blob.box_top = static_cast<float>(next(40));
      blob.box_right = blob.box_left + static_cast<float>(next(6));
      blob.box_bottom = blob.box_top + static_cast<float>(next(6));
      if (next(10) == 0) std::swap(blob.box_left, blob.box_right);
      if (next(10) == 0) std::swap(blob.box_top, blob.box_bottom);
      if (next(25) == 0) blob.box_right = NAN;
      if (next(25) == 0) blob.box_top = NAN;
    }
    const double radius = static_cast<double>(next(8));
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << blobs.size() << " blobs");
    std::vector<std::vector<uint32_t>> expected;
    std::vector<float> boxes;
    ClusterOneByOne(blobs, radius, expected, boxes);
    touchlib::ClusterBlobsByGap(blobs, radius, clusters, cluster_blobs);
    ASSERT_EQ(clusters, expected);
    ASSERT_EQ(cluster_blobs.size(), expected.size());
    for (size_t k = 0; k < expected.size() && blobs.size() > 1; ++k) {
      EXPECT_EQ(cluster_blobs[k].box_left, boxes[4 * k]);
      EXPECT_EQ(cluster_blobs[k].box_bottom, boxes[4 * k + 3]);
    }
  }
}

TEST(PalmMatchingTest, GroupsStartFreshOnceTheHistoryIsFull) {
  // A moving touch followed for 21 frames, then one far away: its group is new (the
  // group lists of old frames are reused, their groups' state must not carry over).
  CBlobTracker tracker;
  MakePalmTracker(tracker);
  for (int k = 0; k < 21; ++k) RunFrame(tracker, {{100.0f + 3.0f * static_cast<float>(k), 240}});
  ASSERT_EQ(tracker.group_history().back().size(), 1u);
  EXPECT_EQ(tracker.group_history().back()[0].age, 20);
  RunFrame(tracker, {{500, 240}});
  ASSERT_EQ(tracker.group_history().size(), CBlobTracker::kHistoryDepth);
  const touchlib::PalmGroupList& groups = tracker.group_history().back();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].age, 0);
  EXPECT_EQ(groups[0].merged, 0);
  EXPECT_FLOAT_EQ(groups[0].velocity_x, 0);
  EXPECT_FLOAT_EQ(groups[0].up_smooth_weight, -1.0f);
  EXPECT_EQ(groups[0].members, (std::vector<uint32_t>{0}));
  EXPECT_FLOAT_EQ(groups[0].cluster_blob.x, 500);
}

// Touches far apart (each its own group of one) are followed finger by finger: the
// palm matcher must then report exactly what the Kuhn-Munkres matcher reports.
TEST(PalmMatchingTest, LoneTouchesAreFollowedAsTheSolverFollowsThem) {
  struct Case {
    const char* name;
    std::vector<std::vector<Point>> frames;
  };
  auto moving = [](float x, float y, float step, int frames) {
    std::vector<std::vector<Point>> out;
    for (int k = 0; k < frames; ++k) out.push_back({{x + step * static_cast<float>(k), y}});
    return out;
  };
  const Case cases[] = {
      {"three moving",
       {{{30, 40}, {330, 240}, {600, 450}},
        {{34, 42}, {326, 240}, {600, 446}},
        {{38, 44}, {322, 240}, {600, 442}},
        {{42, 46}, {318, 240}, {600, 438}}}},
      {"a jump beyond the limit starts anew", {{{300, 240}}, {{310, 240}}, {{350, 240}}, {{354, 240}}}},
      {"lifted for a frame", {{{30, 40}, {330, 240}}, {{32, 40}}, {{34, 40}, {330, 244}}}},
      {"at the edges", moving(4, 4, 3, 5)},
      {"appearing beside", {{{100, 100}}, {{102, 100}, {500, 400}}, {{104, 100}, {503, 400}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener palm_events;  // outlive the trackers, which end their fingers
    RecordingListener km_events;
    CBlobTracker palm;
    MakePalmTracker(palm);
    CBlobTracker km;
    TrackerConfig config;
    config.algorithm = kTrackerKm;
    config.partial_down_wait_count = 0;
    km.ApplyConfig(config);
    palm.listeners.push_back(&palm_events);
    km.listeners.push_back(&km_events);
    for (CBlobTracker* tracker : {&palm, &km}) tracker->SetDistanceLimits(15.0f, 0, 0, 0, 0);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      SCOPED_TRACE(testing::Message() << "frame " << f);
      RunFrame(palm, c.frames[f]);
      RunFrame(km, c.frames[f]);
      EXPECT_EQ(palm_events.Take(), km_events.Take());
      auto by_id = [](const CBlobTracker& t) {
        std::vector<std::vector<float>> fingers;
        for (const CFinger& g : t.current_fingers()) {
          fingers.push_back({static_cast<float>(g.id), g.x, g.y, g.dx, g.smoothed_dx,
                             g.predicted_x, static_cast<float>(g.age), g.velocity_x});
        }
        std::sort(fingers.begin(), fingers.end());
        return fingers;
      };
      EXPECT_EQ(by_id(palm), by_id(km));
    }
  }
}

TEST(PalmMatchingTest, SetFingersAppendsTheirGroups) {
  CBlobTracker tracker;
  MakePalmTracker(tracker);
  tracker.SetFingers(FingersAt({{100, 100}, {120, 100}, {400, 400}}));
  ASSERT_EQ(tracker.group_history().size(), 1u);
  const touchlib::PalmGroupList& groups = tracker.group_history().back();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_FLOAT_EQ(groups[0].box_right, 125);
  EXPECT_FLOAT_EQ(groups[1].center_x, 400);

  // Under another algorithm the groups are left alone.
  CBlobTracker km;
  km.SetFingers(FingersAt({{100, 100}}));
  EXPECT_TRUE(km.group_history().empty());
}

// ---- a hand resting at the edge ------------------------------------------------------

// Five fingertips in an arc; frames `merge_from` .. `merge_from + 2` show fingers 1 and
// 2 as one wide blob. Each finger jitters by up to 2 pixels.
std::vector<BlobList> HandScene(float cx, float cy, size_t frames, size_t merge_from) {
  const std::vector<Point> tips = Arc(cx, cy, {30, 60, 90, 120, 150});
  std::vector<BlobList> scene;
  uint32_t seed = 12345;
  auto jitter = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 16) % 5) - 2.0f;
  };
  for (size_t f = 0; f < frames; ++f) {
    BlobList blobs;
    for (const Point& p : tips) blobs.push_back(BlobAt(p.x + jitter(), p.y + jitter()));
    if (f >= merge_from && f < merge_from + 3) {
      CBlob joined = BlobAt((blobs[1].x + blobs[2].x) / 2, (blobs[1].y + blobs[2].y) / 2);
      joined.box_left = std::min(blobs[1].box_left, blobs[2].box_left);
      joined.box_right = std::max(blobs[1].box_right, blobs[2].box_right);
      joined.box_top = std::min(blobs[1].box_top, blobs[2].box_top);
      joined.box_bottom = std::max(blobs[1].box_bottom, blobs[2].box_bottom);
      joined.area = 200;
      blobs[1] = joined;
      blobs.erase(blobs.begin() + 2);
    }
    scene.push_back(blobs);
  }
  scene.push_back({});  // the hand lifts
  return scene;
}

std::string Play(CBlobTracker& tracker, const std::vector<BlobList>& scene) {
  RecordingListener listener;
  tracker.listeners.push_back(&listener);
  std::string calls;
  for (const BlobList& blobs : scene) {
    tracker.ClearFrameBlobs();
    tracker.AddBlobs(blobs);
    tracker.RunMatch(1.0f);
    tracker.UpdateFingerIds();
    const std::string frame = listener.Take();
    calls += (calls.empty() ? "" : " | ") + frame;
  }
  tracker.listeners.clear();
  return calls;
}

TEST(PalmMatchingTest, HandRestingAtTheEdgeKeepsItsIdsThroughMergeAndSplit) {
  constexpr size_t kFrames = 30;
  CBlobTracker tracker;
  MakePalmTracker(tracker);
  const std::vector<BlobList> scene = HandScene(320, 470, kFrames, 5);
  const std::vector<Point> tips = Arc(320, 470, {30, 60, 90, 120, 150});
  RecordingListener listener;
  tracker.listeners.push_back(&listener);
  bool palm_seen = false;
  for (size_t f = 0; f < scene.size(); ++f) {
    tracker.ClearFrameBlobs();
    tracker.AddBlobs(scene[f]);
    tracker.RunMatch(1.0f);
    tracker.UpdateFingerIds();
    if (!tracker.group_history().back().empty()) {
      palm_seen = palm_seen || tracker.group_history().back()[0].palm;
      // A palm group from the third frame on (palm_confirm_num 3).
      EXPECT_EQ(tracker.group_history().back()[0].palm != 0, f >= 2) << "frame " << f;
    }
    // Carried fingers stay near their fingertips: the constellation follows the group's
    // box, which jitters with every tip (2 pixels on each axis).
    for (const CFinger& finger : tracker.current_fingers()) {
      float nearest = 1e9f;
      for (const Point& p : tips) {
        nearest = std::min(nearest, std::hypot(finger.x - p.x, finger.y - p.y));
      }
      EXPECT_LT(nearest, 6.0f) << "frame " << f << " id " << finger.id;
    }
  }
  EXPECT_TRUE(palm_seen);
  tracker.listeners.clear();

  std::string downs;
  std::vector<int32_t> down_ids;
  std::vector<int32_t> up_ids;
  for (size_t k = 0; k < listener.kinds.size(); ++k) {
    const int32_t id = listener.records[k].id;
    if (listener.kinds[k] == 'D') down_ids.push_back(id);
    if (listener.kinds[k] == 'U') up_ids.push_back(id);
    if (listener.kinds[k] == 'M') {
      EXPECT_TRUE(id >= 0 && id <= 4) << id;
    }
  }
  std::sort(up_ids.begin(), up_ids.end());
  EXPECT_EQ(down_ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(up_ids, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // Downs first, ups last, updates (5 per frame) in between.
  EXPECT_EQ(listener.kinds.size(), 5u + 5u * (kFrames - 1) + 5u);
  EXPECT_TRUE(std::all_of(listener.kinds.begin(), listener.kinds.begin() + 5,
                          [](char k) { return k == 'D'; }));
  EXPECT_TRUE(std::all_of(listener.kinds.end() - 5, listener.kinds.end(),
                          [](char k) { return k == 'U'; }));
}

TEST(PalmMatchingTest, SameHandInTheInnerAreaMatchesLikeKm) {
  const std::vector<BlobList> scene = HandScene(320, 300, 12, 5);
  CBlobTracker palm;
  MakePalmTracker(palm);
  CBlobTracker km;
  TrackerConfig config;
  config.partial_down_wait_count = 0;
  km.ApplyConfig(config);
  const std::string calls = Play(palm, scene);
  EXPECT_EQ(calls, Play(km, scene));
  // Two fingers whose blobs merge for three frames go on together in the merged blob:
  // each finger goes down and up once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'D'), 5);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 'U'), 5);
}

TEST(PalmMatchingTest, ShrinkingPalmGroupIsPulledTowardsTheCarriedFingers) {
  // A resting hand becomes a palm group; then the outer two fingers lift and the other
  // three jump 10 pixels right. The box shrinks by far more than a third, so the three
  // are matched leave-one-out and pulled back with weight 0.9 to 1 pixel of movement.
  CBlobTracker tracker;
  MakePalmTracker(tracker);
  const std::vector<Point> tips = Arc(320, 470, {30, 60, 90, 120, 150});
  for (int f = 0; f < 4; ++f) RunFrame(tracker, tips);
  ASSERT_TRUE(tracker.group_history().back()[0].palm);
  std::vector<std::pair<int32_t, float>> before;
  for (const CFinger& f : tracker.current_fingers()) before.push_back({f.id, f.x});

  RunFrame(tracker, {{tips[1].x + 10, tips[1].y}, {tips[2].x + 10, tips[2].y},
                     {tips[3].x + 10, tips[3].y}});
  const FingerList& fingers = tracker.current_fingers();
  ASSERT_EQ(fingers.size(), 3u);
  for (const CFinger& f : fingers) {
    const auto it = std::find_if(before.begin(), before.end(),
                                 [&f](const auto& b) { return b.first == f.id; });
    ASSERT_NE(it, before.end()) << f.id;
    EXPECT_NEAR(f.x - it->second, 1.0f, 1e-3) << f.id;
  }
  EXPECT_FLOAT_EQ(tracker.group_history().back()[0].up_smooth_weight, 0.9f);
}

}  // namespace
}  // namespace tracking_palm_matching_test
