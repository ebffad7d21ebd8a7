// The match hooks and the steps they share.
#include <gtest/gtest.h>

#include <cmath>

#include "tracking/BlobTracker.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_finger_matching_test {
namespace {

using touchlib::CBlobTracker;
using touchlib::CFinger;
using touchlib::FingerList;
using touchlib::MatchList;
using trackertest::Ids;
using trackertest::Point;
using trackertest::RunFrame;

CBlobTracker* MakeTracker(CBlobTracker& tracker, int32_t algorithm, int32_t recursive_count = 0) {
  TrackerConfig config;
  config.algorithm = algorithm;
  config.partial_down_wait_count = 0;
  config.max_blob_count_of_recursive = recursive_count;
  tracker.ApplyConfig(config);
  tracker.SetDistanceLimits(15.0f, 0.0f, 0, 0.0f, 0.0f);
  return &tracker;
}

// Previous fingers at x 0, 20, 100; current blobs at x 12, 32, 100 (limit 15). Greedy
// takes the nearest pair first (12 -> 20) and leaves 32 without a partner; searches
// that count pairs first keep all three.
TEST(FingerMatchingTest, HooksPairTheFrameTheirOwnWay) {
  struct Case {
    int32_t algorithm;
    int32_t recursive_count;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {kTrackerGreedy, 0, {1, 3, 2}},
      {kTrackerRecursiveWithGreedy, 0, {1, 3, 2}},  // no refinement: exactly greedy
      {kTrackerRecursiveWithGreedy, 10, {1, 3, 2}},  // refines only within the greedy total
      {kTrackerRecursive, 0, {0, 1, 2}},
      {kTrackerKm, 0, {0, 1, 2}},
      {kTrackerSimple, 0, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " / " << c.recursive_count);
    CBlobTracker tracker;
    MakeTracker(tracker, c.algorithm, c.recursive_count);
    RunFrame(tracker, {{0, 0}, {20, 0}, {100, 0}});
    RunFrame(tracker, {{12, 0}, {32, 0}, {100, 0}});
    EXPECT_EQ(Ids(tracker), c.ids);
  }
}

// Previous fingers at 0 and 10; current at 5.5 and 14.5. Greedy gives the tie at 4.5
// to the lower index and pays 19 in all; the bounded search finds 10.
TEST(FingerMatchingTest, BoundedSearchImprovesOnGreedy) {
  struct Case {
    int32_t algorithm;
    int32_t recursive_count;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {kTrackerGreedy, 0, {1, 0}},
      {kTrackerRecursiveWithGreedy, 0, {1, 0}},
      {kTrackerRecursiveWithGreedy, 3, {0, 1}},
      {kTrackerRecursiveWithGreedy, 2, {1, 0}},  // 2 fingers are not below 2
      {kTrackerKm, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm << " / " << c.recursive_count);
    CBlobTracker tracker;
    MakeTracker(tracker, c.algorithm, c.recursive_count);
    RunFrame(tracker, {{0, 0}, {10, 0}});
    RunFrame(tracker, {{5.5f, 0}, {14.5f, 0}});
    EXPECT_EQ(Ids(tracker), c.ids);
  }
}

TEST(FingerMatchingTest, ApplyConfigChoosesTheHook) {
  CBlobTracker tracker;
  MakeTracker(tracker, kTrackerSimple);
  int palm_calls = 0;
  int group_calls = 0;
  TrackerConfig config;
  config.algorithm = kTrackerPalm;  // the built-in palm matcher replaces simple
  tracker.ApplyConfig(config);
  RunFrame(tracker, {{0, 0}});
  RunFrame(tracker, {{500, 0}});
  EXPECT_EQ(Ids(tracker), (std::vector<int32_t>{1}));  // a far group starts a new finger
  EXPECT_EQ(tracker.group_history().size(), 2u);
  tracker.SetPalmMatcher([&](CBlobTracker& t) {
    ++palm_calls;
    t.CommitFrame();
    t.ApplyMatch(t.finger_history().back(), MatchList(t.current_fingers().size(), -1), 0);
  }, [&](CBlobTracker&) { ++group_calls; });
  tracker.ApplyConfig(config);
  RunFrame(tracker, {{500, 0}});
  EXPECT_EQ(palm_calls, 1);
  tracker.SetFingers(tracker.current_fingers());
  EXPECT_EQ(group_calls, 1);
  config.algorithm = 99;  // unknown: the palm hook stays
  tracker.ApplyConfig(config);
  RunFrame(tracker, {{500, 0}});
  EXPECT_EQ(palm_calls, 2);
}

TEST(FingerMatchingTest, SimplePairsByPositionWhateverTheDistance) {
  CBlobTracker tracker;
  MakeTracker(tracker, kTrackerSimple);
  RunFrame(tracker, {{0, 0}});
  RunFrame(tracker, {{500, 500}, {10, 10}});
  EXPECT_EQ(Ids(tracker), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(tracker.current_fingers()[0].age, 1);
}

TEST(FingerMatchingTest, GreedyTieGoesToTheLowerIndex) {
  CBlobTracker tracker;
  MakeTracker(tracker, kTrackerGreedy);
  RunFrame(tracker, {{0, 0}});
  RunFrame(tracker, {{10, 0}, {-10, 0}});
  EXPECT_EQ(Ids(tracker), (std::vector<int32_t>{0, 1}));
}

// With the acceleration distance, limit 1, near distance 5 and jitter 3 (frame time 1),
// a near pair passes up to the hook value of a jitter move, 12 * sqrt(2).
TEST(FingerMatchingTest, NearPairsPassUpToAJitterMove) {
  CBlobTracker tracker;
  tracker.SetDistanceLimits(0.0f, 1.0f, 1, 5.0f, 3.0f);
  tracker.RunMatch(1.0f);  // no fingers: sets the frame time only
  struct Case {
    float squared;
    float distance;
    bool beyond;
  };
  const Case cases[] = {
      {4, 0.5f, false}, {4, 10, false}, {4, 16.9f, false}, {4, 17.1f, true},
      {26, 1.0f, false}, {26, 1.1f, true}, {4, NAN, true}, {4, INFINITY, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tracker.IsBeyondMatchLimit(c.squared, c.distance), c.beyond)
        << c.squared << " " << c.distance;
  }
  tracker.SetDistanceLimits(0.0f, 0.0f, 0, 0.0f, 0.0f);  // no limit at all
  EXPECT_FALSE(tracker.IsBeyondMatchLimit(1e30f, 1e30f));
}

TEST(FingerMatchingTest, CandidatesAreNearestFirstWithinTheLimit) {
  CBlobTracker tracker;
  tracker.SetDistanceLimits(15.0f, 0, 0, 0, 0);
  FingerList previous(3);
  const float xs[] = {10, 0, 30};
  for (int i = 0; i < 3; ++i) previous[i].predicted_x = previous[i].x = xs[i];
  FingerList current(1);
  current[0].x = 4;
  tracker.PrepareCandidates(previous, current);
  EXPECT_EQ(current[0].candidates, (std::vector<int32_t>{1, 0}));  // 4 before 6; 26 is beyond
  ASSERT_EQ(current[0].distances.size(), 3u);
  EXPECT_FLOAT_EQ(current[0].squared_distances[2], 26.0f * 26.0f);
}

TEST(FingerMatchingTest, DropUnmatchedRemovesFingersWithoutPartner) {
  CBlobTracker tracker;
  tracker.SetDistanceLimits(20.0f, 0, 0, 0, 0);
  FingerList previous(2);
  previous[0].x = previous[0].predicted_x = 0;
  previous[1].x = previous[1].predicted_x = 50;
  FingerList current(2);
  current[0].x = 200;
  current[1].x = 48;
  MatchList match;
  int32_t count = 0;
  tracker.MatchFingersDropUnmatched(previous, current, match, count);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_FLOAT_EQ(current[0].x, 48.0f);
  EXPECT_EQ(match, (MatchList{1}));
  EXPECT_EQ(count, 1);
}

TEST(FingerMatchingTest, WeightsAreNegatedDistancesWithForbiddenPairs) {
  CBlobTracker tracker;
  tracker.SetDistanceLimits(20.0f, 0, 0, 0, 0);
  FingerList previous(1);
  FingerList current(2);
  current[0].x = 3;
  current[1].x = 30;
  touchlib::WeightMatrix weights;
  int32_t rows = 0;
  int32_t columns = 0;
  tracker.BuildMatchWeights(previous, current, weights, rows, columns);
  EXPECT_EQ(rows, 1);  // the shorter list gives the rows
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(weights, (touchlib::WeightMatrix{{-3, touchlib::kForbiddenWeight}}));
}

// Rows are the shorter list; each weight is the pair's own, whichever list the rows
// are and whichever measure is used.
TEST(FingerMatchingTest, WeightsBelongToTheirPairs) {
  for (uint8_t use_acceleration : {0, 1}) {
    for (size_t previous_count : {2u, 3u, 4u}) {
      SCOPED_TRACE(testing::Message() << "acceleration " << int{use_acceleration} << ", "
                                      << previous_count << " previous");
      CBlobTracker tracker;
      tracker.SetDistanceLimits(25.0f, 25.0f, use_acceleration, 4.0f, 1.0f);
      FingerList previous(previous_count);
      for (size_t k = 0; k < previous_count; ++k) {
        previous[k].x = previous[k].predicted_x = 10.0f * static_cast<float>(k);
        previous[k].velocity_x = 1.0f;
      }
      FingerList current(3);
      for (size_t k = 0; k < 3; ++k) current[k].x = 1.5f + 13.0f * static_cast<float>(k);
      touchlib::WeightMatrix weights;
      int32_t rows = 0;
      int32_t columns = 0;
      tracker.BuildMatchWeights(previous, current, weights, rows, columns);
      const bool previous_rows = previous_count < 3;
      ASSERT_EQ(static_cast<size_t>(rows), previous_rows ? previous_count : 3u);
      ASSERT_EQ(static_cast<size_t>(columns), previous_rows ? 3u : previous_count);
      for (size_t ip = 0; ip < previous_count; ++ip) {
        for (size_t ic = 0; ic < 3; ++ic) {
          const CFinger& p = previous[ip];
          const CFinger& c = current[ic];
          const float e = use_acceleration ? touchlib::AccelerationDistance(p, c, 1.0f)
                                           : touchlib::PredictedPositionDistance(p, c, 1.0f);
          const float dx = p.x - c.x;
          const int32_t expected = tracker.IsBeyondMatchLimit(dx * dx, e)
                                       ? touchlib::kForbiddenWeight
                                       : static_cast<int32_t>(-double(e) - 0.5);
          EXPECT_EQ(previous_rows ? weights[ip][ic] : weights[ic][ip], expected)
              << "pair " << ip << ", " << ic;
        }
      }
    }
  }
}

TEST(FingerMatchingTest, EmptyListsMatchNothing) {
  for (int32_t algorithm : {0, 1, 2, 3, 5}) {
    CBlobTracker tracker;
    MakeTracker(tracker, algorithm);
    RunFrame(tracker, {});
    RunFrame(tracker, {{1, 1}});
    EXPECT_EQ(Ids(tracker), (std::vector<int32_t>{0}));
    RunFrame(tracker, {});
    EXPECT_TRUE(tracker.current_fingers().empty());
  }
}

// More than ten fingers: "recursive" runs the bounded search instead of the factorial one.
TEST(FingerMatchingTest, RecursiveWithManyFingersStaysBounded) {
  CBlobTracker tracker;
  MakeTracker(tracker, kTrackerRecursive);
  std::vector<Point> points;
  for (int i = 0; i < 20; ++i) points.push_back(Point{float(i) * 30, 0});
  RunFrame(tracker, points);
  for (Point& p : points) p.x += 2;
  RunFrame(tracker, points);
  std::vector<int32_t> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(Ids(tracker), expected);
}

// A distance hook that prefers far pairs makes the crossing pairing the cheaper one;
// the path check turns it down.
TEST(FingerMatchingTest, CrossingPathsAreRejectedWhenChecked) {
  for (bool check : {false, true}) {
    SCOPED_TRACE(check);
    CBlobTracker tracker;
    TrackerConfig config;
    config.algorithm = kTrackerRecursive;
    config.partial_down_wait_count = 0;
    config.intersect_check = check;
    tracker.ApplyConfig(config);
    tracker.SetDistanceLimits(250.0f, 0, 0, 0, 0);
    tracker.SetFingerDistance([](const CFinger& p, const CFinger& c, float) {
      return 100.0f - std::fabs(p.x - c.x);
    });
    RunFrame(tracker, {{0, 0}, {40, 0}});
    RunFrame(tracker, {{0, 1}, {40, 1}});
    EXPECT_EQ(Ids(tracker), check ? (std::vector<int32_t>{0, 1}) : (std::vector<int32_t>{1, 0}));
  }
}

// A single previous and current finger skip the solver: the pair must come out as the
// solver gives it, at and around the limits of both distance measures.
TEST(FingerMatchingTest, OnePairMatchesAsTheSolverDoes) {
  struct Case {
    float speed_limit;
    float acceleration_limit;
    uint8_t use_acceleration;
    float near_distance;
    float jitter_distance;
    float previous_x;
    float predicted_x;
    float current_x;
  };
  const float inf = INFINITY;
  const Case cases[] = {
      {20, 0, 0, 0, 0, 0, 0, 19.5f},          // within the limit
      {20, 0, 0, 0, 0, 0, 0, 20.0f},          // at it
      {20, 0, 0, 0, 0, 0, 0, 20.5f},          // beyond it
      {20, 0, 0, 0, 0, 0, 30, 45.0f},         // measured from the prediction
      {20, 0, 0, 10, 40, 0, 0, 25.0f},        // beyond the limit, let through as near jitter
      {20, 0, 0, 0, 0, 0, 0, inf},            // a distance that is not finite
      {20, 0, 0, 0, 0, NAN, NAN, 3.0f},       // nor is this one
      {0, 0, 0, 0, 0, 0, 0, 1e30f},           // no limit
      {0, 12, 1, 0, 0, 0, 0, 11.0f},          // the acceleration measure
      {0, 12, 1, 0, 0, 0, 0, 13.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "current x " << c.current_x << ", limit "
                                    << c.speed_limit << "/" << c.acceleration_limit);
    CBlobTracker tracker;
    tracker.SetDistanceLimits(c.speed_limit, c.acceleration_limit, c.use_acceleration,
                              c.near_distance, c.jitter_distance);
    FingerList previous(1);
    previous[0].x = c.previous_x;
    previous[0].predicted_x = c.predicted_x;
    FingerList current(1);
    current[0].x = c.current_x;
    touchlib::WeightMatrix weights;
    int32_t rows = 0;
    int32_t columns = 0;
    tracker.BuildMatchWeights(previous, current, weights, rows, columns);
    std::vector<int32_t> assignment;
    touchlib::KmAssign(rows, columns, weights, assignment);
    MatchList solved;
    int32_t solved_count = -1;
    touchlib::AssignmentToMatch(assignment, 1, 1, solved, solved_count);

    MatchList match;
    int32_t count = -1;
    tracker.MatchFingers(previous, current, match, count);
    EXPECT_EQ(match, solved);
    EXPECT_EQ(count, solved_count);
  }
}

}  // namespace
}  // namespace tracking_finger_matching_test
