/*
 * Checks how the tracker keeps two touches apart when their blobs merge, and how it drops the
 * false blobs that two touches cast at the other crossings of their rows and columns. Tests set up
 * the stages, pass blobs through TrackBlobs or straight to a stage, and look at the count, order
 * and state that result. The ghost vote is also compared with a simple reference on pseudo-random
 * layouts. The retrieval tests share a harness with a fake clock, and as the state carries over
 * from frame to frame, the order of frames and clock steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Clock.h"
#include "tracking/BlobTracker.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_two_finger_rescue_test {
namespace {

using touchlib::BlobStages;
using touchlib::CBlob;
using touchlib::CBlobTracker;

// The integer rect is cut toward zero from the float box, so a width of 15 at x 106 gives a box of
// 98.5 to 113.5 but a rect of 98 to 113.
CBlob Box(float x, float y, float w, float h) {
  CBlob b = trackertest::BlobAt(x, y);
  b.box_left = x - w / 2;
  b.box_right = x + w / 2;
  b.box_top = y - h / 2;
  b.box_bottom = y + h / 2;
  b.rect_left = static_cast<int32_t>(b.box_left);
  b.rect_right = static_cast<int32_t>(b.box_right);
  b.rect_top = static_cast<int32_t>(b.box_top);
  b.rect_bottom = static_cast<int32_t>(b.box_bottom);
  b.area = w * h;
  return b;
}

// Sorted by x, then y, so that a comparison does not depend on the order in which the stages leave
// the blobs.
std::vector<std::pair<float, float>> Centres(const std::vector<CBlob>& blobs) {
  std::vector<std::pair<float, float>> out;
  for (const CBlob& b : blobs) out.emplace_back(b.x, b.y);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TwoFingerRescueTest, MergedPairStaysTwoWhileLargeEnough) {
  struct RescueCase {
    float merged_width;  // x 10 high; the two fingers were 10 x 10 each (sum 200)
    size_t blobs;
  };
  // The last setting below is 0.7, and 0.7 of the earlier sum of 200 is 140: areas of 150 and 220
  // stay two blobs, 130 stays one.
  for (const RescueCase c : {RescueCase{15, 2}, RescueCase{13, 1}, RescueCase{22, 2}}) {
    SCOPED_TRACE(c.merged_width);
    trackertest::RecordingListener listener;
    CBlobTracker tracker;
    TrackerConfig config;
    config.partial_down_wait_count = 0;
    tracker.ApplyConfig(config);
    tracker.listeners.push_back(&listener);
    tracker.stages().SetTwoPointOptimize(true, 1000, 1000, true, 20.0f, 0.7f);
    // The merged blob can only be judged against an earlier pair, so a frame with two separate
    // fingers has to run first.
    trackertest::RunFrame(tracker, {{100, 100}, {112, 100}});
    ASSERT_EQ(tracker.two_finger_blobs().size(), 2u);
    std::vector<CBlob> blobs{Box(106, 100, c.merged_width, 10)};
    blobs = tracker.TrackBlobs(blobs, 0, {}, {}, {});
    ASSERT_EQ(blobs.size(), c.blobs);
    EXPECT_EQ(tracker.rescue_pair().size(), 2u);
    if (c.blobs == 2) {
      EXPECT_LT(blobs[0].x, blobs[1].x);  // laid out like the fingers
    }
  }
}

// The real diagonal weighs 100 + 100, the ghosts 36 + 36. With a limit of 2 the ghosts are cut;
// otherwise all four stay, with the real pair moved to the front.
TEST(TwoFingerRescueTest, GhostVotesKeepTheHeavierDiagonal) {
  for (int32_t limit : {2, 0}) {
    SCOPED_TRACE(limit);
    CBlobTracker tracker;
    tracker.SetCountLimit(limit);  // 0: the default of 64
    tracker.stages().SetTwoPointOptimize(true, 1000, 1000, false, 0, 0);
    // Real touches at (100, 100) and (300, 300); ghosts at the other crossings.
    std::vector<CBlob> blobs{Box(300, 100, 6, 6), Box(100, 100, 10, 10), Box(100, 300, 6, 6),
                             Box(300, 300, 10, 10)};
    blobs = tracker.TrackBlobs(blobs, 0, {}, {}, {});
    const std::vector<std::pair<float, float>> real{{100, 100}, {300, 300}};
    if (limit == 2) {
      EXPECT_EQ(Centres(blobs), real);
    } else {
      ASSERT_EQ(blobs.size(), 4u);
      EXPECT_EQ(Centres({blobs[0], blobs[1]}), real);
    }
  }
}

TEST(TwoFingerRescueTest, GhostsFarApartOnBothAxesAreLeftAlone) {
  CBlobTracker tracker;
  tracker.SetCountLimit(2);
  std::vector<CBlob> blobs{Box(300, 100, 6, 6), Box(100, 100, 10, 10), Box(100, 300, 6, 6),
                           Box(300, 300, 10, 10)};
  tracker.stages().ResolveTwoPointGhosts(blobs, 50, 50);  // gaps of 190 exceed both limits
  EXPECT_EQ(blobs.size(), 4u);
}

// The ghost vote in its plain form: groups that list their blobs, each cell's blobs
// found by searching both lists.
void PlainGhostVote(std::vector<CBlob>& blobs, int32_t gap_x, int32_t gap_y, bool limit_two) {
  struct Group {
    int32_t first, last;
    std::vector<int32_t> blobs;
  };
  // Groups blobs along one axis. A blob joins the first group that overlaps it, holds its centre
  // or has its middle inside the blob, and widens that group. Groups are not merged afterwards, so
  // the result depends on blob order.
  auto build = [&](bool x_axis) {
    std::vector<Group> groups;
    for (size_t i = 0; i < blobs.size(); ++i) {
      const CBlob& b = blobs[i];
      const int32_t lo = x_axis ? b.rect_left : b.rect_top;
      const int32_t hi = x_axis ? b.rect_right : b.rect_bottom;
      const float centre = x_axis ? b.x : b.y;
      Group* home = nullptr;
      for (Group& g : groups) {
        const float mid = (static_cast<float>(g.first) + static_cast<float>(g.last)) / 2;
        if ((lo <= g.last && hi >= g.first) ||
            (centre >= static_cast<float>(g.first) && centre <= static_cast<float>(g.last)) ||
            (mid >= static_cast<float>(lo) && mid <= static_cast<float>(hi))) {
          home = &g;
          break;
        }
      }
      if (home == nullptr) {
        groups.push_back({lo, hi, {static_cast<int32_t>(i)}});
      } else {
        home->first = std::min(home->first, lo);
        home->last = std::max(home->last, hi);
        home->blobs.push_back(static_cast<int32_t>(i));
      }
    }
    // Sorting makes neighbours in the list neighbours on the axis; the stable sort keeps groups
    // with the same start in order of creation.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.first < b.first; });
    return groups;
  };
  const std::vector<Group> gx = build(true);
  const std::vector<Group> gy = build(false);
  // Finds the blob that lies in both x group i and y group j, or -1 for an empty cell. Returns
  // false when several blobs share the cell, as no single one can then stand for that corner.
  auto cell = [&](size_t i, size_t j, int32_t& blob) {
    int32_t found = 0;
    blob = -1;
    for (int32_t k : gx[i].blobs) {
      if (std::find(gy[j].blobs.begin(), gy[j].blobs.end(), k) != gy[j].blobs.end()) {
        ++found;
        blob = k;
      }
    }
    return found <= 1;
  };
  std::vector<int32_t> votes(blobs.size(), 0);
  auto vote = [&](int32_t k, int32_t v) {
    if (k >= 0) votes[static_cast<size_t>(k)] += v;
  };
  // Written as i + 1 < size so that an empty list does not wrap the unsigned bound. With fewer
  // than two groups on either axis nobody votes.
  for (size_t i = 0; i + 1 < gx.size(); ++i) {
    for (size_t j = 0; j + 1 < gy.size(); ++j) {
      // A square is skipped only when both gaps are too large; one close axis is enough to vote.
      if (gx[i + 1].first - gx[i].last > gap_x && gy[j + 1].first - gy[j].last > gap_y) continue;
      int32_t a, b, c, d;
      if (!cell(i, j, a) || !cell(i + 1, j, b) || !cell(i, j + 1, c) || !cell(i + 1, j + 1, d)) {
        continue;
      }
      auto area = [&](int32_t k) { return blobs[static_cast<size_t>(k)].area; };
      // A diagonal with an empty corner weighs 0, so a complete one beats it and any lone blob on
      // the other gets a vote against it. Equal weights cast no votes.
      const float main = (a >= 0 && d >= 0) ? area(a) + area(d) : 0.0f;
      const float cross = (b >= 0 && c >= 0) ? area(b) + area(c) : 0.0f;
      if (main > cross) {
        vote(a, 1), vote(d, 1), vote(b, -1), vote(c, -1);
      } else if (cross > main) {
        vote(b, 1), vote(c, 1), vote(a, -1), vote(d, -1);
      }
    }
  }
  // Moves blobs with positive votes to the front by swapping others to the back, which changes
  // their order. Votes of -1, 1, -1, 1 for blobs 0 to 3 give the order 3, 1, 2, 0.
  size_t lo = 0;
  size_t hi = blobs.size();
  while (lo < hi) {
    if (votes[lo] > 0) {
      ++lo;
    } else {
      --hi;
      std::swap(blobs[lo], blobs[hi]);
      // Votes move with their blobs, because the cut below reads them by the new positions.
      std::swap(votes[lo], votes[hi]);
    }
  }
  // The first two blobs are never cut. From the third on, the first negative vote ends the list,
  // and blobs behind it go too, even those with no votes.
  for (size_t k = 2; limit_two && k < blobs.size(); ++k) {
    if (votes[k] < 0) {
      blobs.resize(k);
      break;
    }
  }
}

// Random layouts on a coarse grid (shared rows and columns, overlapping extents, equal
// areas) give the plain form's order and cut.
TEST(TwoFingerRescueTest, GhostVoteMatchesThePlainFormOnRandomLayouts) {
  // A fixed seed makes failures repeatable. The upper bits are used because the low bits of such a
  // generator repeat quickly.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int32_t limit : {2, 0}) {
    CBlobTracker tracker;
    tracker.SetCountLimit(limit);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(round);
      std::vector<CBlob> blobs;
      const uint32_t n = 1 + next(12);
      for (uint32_t k = 0; k < n; ++k) {
        // Centres in different grid steps are at least 32 apart and half widths are at most 14, so
        // such blobs do not touch. Within one step, offsets up to 8 let narrow blobs overlap or
        // just miss each other.
        const auto x = static_cast<float>(40 * next(6) + next(9));
        const auto y = static_cast<float>(40 * next(5) + next(9));
        const auto w = static_cast<float>(4 + 6 * next(5));
        const auto h = static_cast<float>(4 + 6 * next(5));
        blobs.push_back(Box(x, y, w, h));
        // The original index serves as an identity, so the final order can be compared even when
        // two blobs have the same geometry.
        blobs.back().kind_value = static_cast<int32_t>(k);
      }
      const int32_t gap_x = static_cast<int32_t>(next(50));
      const int32_t gap_y = static_cast<int32_t>(next(50));
      std::vector<CBlob> want = blobs;
      PlainGhostVote(want, gap_x, gap_y, limit == 2);
      tracker.stages().ResolveTwoPointGhosts(blobs, gap_x, gap_y);
      ASSERT_EQ(blobs.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(blobs[k].kind_value, want[k].kind_value);
    }
  }
}

ImageAxisData AxisWithRun(int16_t start, int16_t end) {
  ImageAxisData a;
  a.runs.push_back({start, end, 0, {}});
  return a;
}

struct RetrievalHarness {
  RetrievalHarness() : override_(clock) {
    touchlib::SpanTables tables;
    tables.x.assign(2, std::vector<touchlib::LineSpan>(400));
    tracker.stages().SetSpanTables(std::move(tables));
    touchlib::RetrieveTwoFingersSettings settings;
    settings.use = true;  // m 30, M 60, t 5, 200 ms
    tracker.stages().SetRetrieveTwoFingers(settings);
  }
  // One frame: a single blob at (100, 100) whose two X shadows are `w1` and `w2` wide.
  size_t Frame(int16_t w1, int16_t w2) {
    std::vector<ImageAxisData> xs{AxisWithRun(90, 90 + w1), AxisWithRun(85, 85 + w2)};
    xs[1].slope_index = 1;
    tracker.ClearFrameBlobs();
    std::vector<CBlob> blobs{Box(100, 100, 40, 20)};
    blobs = tracker.TrackBlobs(blobs, 0, xs, {}, {});
    tracker.AddBlobs(blobs);
    return blobs.size();
  }
  // Members are built in this order: the clock must exist before the override takes it, and the
  // override is in place before the tracker is built. Destruction runs the other way round.
  platform::FakeClock clock;
  platform::ScopedClockOverride override_;
  CBlobTracker tracker;
};

TEST(TwoFingerRescueTest, WideShadowsSplitAtOnce) {
  RetrievalHarness h;
  EXPECT_EQ(h.Frame(25, 35), 2u);
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kTwoFingers);
  const auto& blobs = h.tracker.current_blobs();
  EXPECT_LT(blobs[0].x, 100.0f);  // halves across the longer (x) side
  EXPECT_GT(blobs[1].x, 100.0f);
}

TEST(TwoFingerRescueTest, NarrowShadowsBecomeASingleFingerAfterTheWait) {
  RetrievalHarness h;
  EXPECT_EQ(h.Frame(20, 22), 1u);
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kUndecided);
  // The limit is exclusive: at exactly 200 ms the state is still undecided, and one more
  // millisecond settles it.
  h.clock.Advance(200);
  EXPECT_EQ(h.Frame(20, 22), 1u);
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kUndecided);
  h.clock.Advance(1);
  EXPECT_EQ(h.Frame(20, 22), 1u);
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kSingleFinger);
  EXPECT_EQ(h.Frame(25, 35), 1u);  // decided: one finger, even with wide shadows now
}

TEST(TwoFingerRescueTest, StateResetsOnAnEmptyFrameAndBothAxesBlockRetrieval) {
  RetrievalHarness h;
  EXPECT_EQ(h.Frame(70, 70), 1u);  // wider than M: one finger
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kSingleFinger);
  std::vector<CBlob> none;
  h.tracker.TrackBlobs(none, 0, {}, {}, {});
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kUndecided);
  // With both axis lists present nothing is retrieved.
  std::vector<ImageAxisData> xs{AxisWithRun(90, 115)};
  std::vector<ImageAxisData> ys{AxisWithRun(90, 120)};
  ys[0].kind = 1;
  std::vector<CBlob> blobs{Box(100, 100, 40, 20)};
  EXPECT_EQ(h.tracker.TrackBlobs(blobs, 0, xs, ys, {}).size(), 1u);
  // The wrap of the millisecond clock does not end the wait early.
  h.clock.Set(0xFFFFFFF0u);
  h.tracker.ClearFrameBlobs();
  h.tracker.ClearFrameBlobs();
  EXPECT_EQ(h.Frame(20, 22), 1u);
  // The clock passes its 32-bit wrap after 16 ms and reads 84, yet only 100 of the 200 ms have
  // gone by.
  h.clock.Advance(100);
  EXPECT_EQ(h.Frame(20, 22), 1u);
  EXPECT_EQ(h.tracker.stages().retrieval_state(), BlobStages::kUndecided);
}

// Blob 0 owns the runs 0 to 10 and 50 to 58 alone, giving a smallest width of 8 and a largest of
// 10; the shared run of 25 does not count. Blob 1 has only the shared run, so the pair keeps its
// starting extremes, with the minimum above the maximum.
TEST(TwoFingerRescueTest, SingleShadowWidthsIgnoreSharedRuns) {
  std::vector<ImageAxisData> records{AxisWithRun(0, 10), AxisWithRun(20, 45)};
  records[0].runs[0].blob_hits = {0};
  records[1].runs[0].blob_hits = {0, 1};
  records[1].runs.push_back({50, 58, 0, {0}});
  EXPECT_EQ(BlobStages::GetSingleShadowWidths(0, records), std::make_pair(8, 10));
  EXPECT_EQ(BlobStages::GetSingleShadowWidths(1, records), std::make_pair(INT32_MAX, INT32_MIN));
}

}  // namespace
}  // namespace tracking_two_finger_rescue_test
