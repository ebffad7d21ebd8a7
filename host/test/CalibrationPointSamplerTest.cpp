#include "host/CalibrationPointSampler.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace host_calibration_point_sampler_test {
namespace {

using host::CalibrationPointSampler;

struct Feed {
  std::vector<int32_t> xs;  // one sample per entry, 10 ms apart; y = x + 1000
  uint32_t step_ms = 10;
};

// Feeds the samples with a fake clock starting at `start`.
void FeedSamples(CalibrationPointSampler& sampler, platform::FakeClock& clock, const Feed& feed) {
  for (size_t i = 0; i < feed.xs.size(); ++i) {
    if (i > 0) clock.Advance(feed.step_ms);
    sampler.AddSample(feed.xs[i], feed.xs[i] + 1000);
  }
}

std::vector<int32_t> Repeat(int32_t value, size_t count) { return std::vector<int32_t>(count, value); }

std::vector<int32_t> Concat(std::initializer_list<std::vector<int32_t>> parts) {
  std::vector<int32_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

double Mean(const std::vector<int32_t>& xs) {
  return std::accumulate(xs.begin(), xs.end(), 0.0) / static_cast<double>(xs.size());
}

TEST(CalibrationPointSamplerTest, EdgeCases) {
  struct Case {
    std::string name;
    int32_t window, settle, extra;
    double tolerance;
    Feed feed;
    bool ready;
    size_t queued;
    double expected_x;
  };
  // Seven samples before the first queued one; with settle 0 the eighth is queued.
  const std::vector<int32_t> warm = Repeat(100, 7);
  const std::vector<int32_t> newest = Repeat(9000, 8);  // always dropped by the cluster mean
  const std::vector<int32_t> long_touch = Concat({Repeat(16000, 290), Repeat(30000, 10)});
  const std::vector<int32_t> short_touch = {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1090, 1100};
  const std::vector<int32_t> few = {10, 20, 30, 40, 50, 60, 70};
  const std::vector<Case> cases = {
      // A touch no longer than settle queues nothing: the plain mean.
      {"short touch", 2000, 100, 64, 0.0, {short_touch, 10}, false, 0, Mean(short_touch)},
      // Fewer than 8 samples queue nothing, however long the touch.
      {"seven samples", 2000, 100, 64, 0.0, {few, 1000}, false, 0, Mean(few)},
      // 300 samples 10 ms apart: ready; the newest 10 jump away, and the newest 8 plus
      // the two within 100 ms of the newest are dropped. The queue keeps the samples of
      // the last 2100 ms and one older: 212.
      {"lift-off jump", 2000, 100, 64, 0.0, {long_touch, 10}, true, 212, 16000},
      // Remaining values 5, 5, 7, 7 with tolerance 0: the smaller of the tied values.
      {"tie", 20, 0, 4, 0.0, {Concat({warm, {5, 7, 5, 7}, newest}), 10}, true, 12, 5},
      // Remaining 1, 2, 3, 10, 11 with tolerance 2: the run 1, 2, 3.
      {"run", 20, 0, 5, 2.0, {Concat({warm, {10, 1, 11, 3, 2}, newest}), 10}, true, 13, 2},
      // Not yet spanning window + settle: still the plain mean.
      {"not long enough", 2000, 100, 64, 0.0, {Repeat(500, 150), 10}, false, 139, 500},
  };
  for (const Case& c : cases) {
    for (uint32_t start : {1000u, 0xFFFFFF00u}) {  // also across the clock's wrap
      SCOPED_TRACE(c.name + " from " + std::to_string(start));
      platform::FakeClock clock(start);
      CalibrationPointSampler sampler(clock, c.window, c.settle, c.extra, c.tolerance, c.tolerance);
      FeedSamples(sampler, clock, c.feed);
      EXPECT_EQ(sampler.IsReady(), c.ready);
      EXPECT_EQ(sampler.QueuedCount(), c.queued);
      EXPECT_DOUBLE_EQ(sampler.ResultX(), c.expected_x);
      EXPECT_DOUBLE_EQ(sampler.ResultY(), c.ready ? c.expected_x + 1000 : Mean(c.feed.xs) + 1000);
    }
  }
}

TEST(CalibrationPointSamplerTest, NoSampleGivesZeroAndAxesKeepTheirOwnTolerance) {
  platform::FakeClock clock;
  CalibrationPointSampler empty(clock);
  EXPECT_FALSE(empty.IsReady());
  EXPECT_EQ(empty.ResultX(), 0);
  EXPECT_EQ(empty.ResultY(), 0);

  // The kept samples are 100 and 101: tolerance 1 on x joins them into one run,
  // tolerance 0 on y leaves the most frequent value.
  CalibrationPointSampler sampler(clock, 20, 0, 4, 1.0, 0.0);
  const int32_t xs[] = {0, 0, 0, 0, 0, 0, 0, 100, 101, 101, 100, 101, 9, 9, 9, 9, 9, 9, 9, 9};
  for (int32_t x : xs) {
    clock.Advance(10);
    sampler.AddSample(x, x);
  }
  ASSERT_TRUE(sampler.IsReady());
  EXPECT_DOUBLE_EQ(sampler.ResultX(), (100 + 101 + 101 + 100 + 101) / 5.0);
  EXPECT_DOUBLE_EQ(sampler.ResultY(), 101);
}

}  // namespace
}  // namespace host_calibration_point_sampler_test
