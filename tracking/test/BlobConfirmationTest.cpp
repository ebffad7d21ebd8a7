#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tracking/BlobTracker.h"
#include "tracking/test/BlobImageSupport.h"
#include "tracking/test/TrackerTestSupport.h"

namespace tracking_blob_confirmation_test {
namespace {

using touchlib::BlobStages;
using touchlib::CBlob;
using touchlib::CBlobTracker;
using touchlib::LineSpan;

constexpr int32_t kWidth = 600;
constexpr int32_t kHeight = 360;

// Main axes only: every beam is a straight line, so each table entry is (0, 0).
touchlib::SpanTables MainAxisTables() {
  touchlib::SpanTables t;
  t.x.assign(1, std::vector<LineSpan>(kHeight));
  t.y.assign(1, std::vector<LineSpan>(kWidth));
  return t;
}

// Sets a tracker's stages to main axes and fingers 6 pixels wide, blobs confirmed by
// `confirm` against the beams of both axes.
void FingerStages(CBlobTracker& tracker, int32_t confirm) {
  BlobStages& s = tracker.stages();
  s.SetSpanTables(MainAxisTables());
  s.SetBoxMode(6, -1, 0, 0);  // a finger is 6 pixels wide
  s.SetMatchAlgorithm(confirm, 1, 0, 0);
}

ImageAxisData Axis(int16_t kind, std::vector<std::pair<int16_t, int16_t>> runs, int16_t flag = 0) {
  ImageAxisData a;
  a.kind = kind;
  for (const auto& [start, end] : runs) {
    AxisRun r;
    r.start = start;
    r.end = end;
    r.flag = flag;
    a.runs.push_back(r);
  }
  return a;
}

CBlob Blob(float x, float y, float area, uint8_t level = 0) {
  CBlob b = trackertest::BlobAt(x, y);
  b.area = area;
  b.threshold_level = level;
  return b;
}

// Tracks `blobs` over the lists. With `counted`, first counts them over the lists as the
// parser's frame path does, so the confirmation finds the lists holding its count; the
// result must be the same either way, and the lists are only read.
void Track(CBlobTracker& tracker, bool counted, std::vector<CBlob>& blobs,
           std::vector<ImageAxisData>& xs, std::vector<ImageAxisData>& ys) {
  if (counted) {
    std::vector<int32_t> a, b;
    bool any = false;
    std::vector<touchlib::XYBeam> beams;
    tracker.stages().CountBeamsPerBlob(blobs, a, b, any, xs, ys, beams);
  }
  std::vector<std::vector<int32_t>> before;
  for (const auto* list : {&xs, &ys}) {
    for (const ImageAxisData& a : *list) {
      for (const AxisRun& r : a.runs) before.push_back(r.blob_hits);
    }
  }
  tracker.TrackBlobs(blobs, 0, xs, ys, {});
  size_t k = 0;
  for (const auto* list : {&xs, &ys}) {
    for (const ImageAxisData& a : *list) {
      for (const AxisRun& r : a.runs) EXPECT_EQ(r.blob_hits, before[k++]);
    }
  }
}

// A tracked touch `id` whose last blob (of `area`) lay at (x, y), expected at
// (x, predicted_y).
touchlib::CFinger Tracked(int32_t id, float x, float y, float predicted_y, float area = 100) {
  touchlib::CFinger f;
  static_cast<CBlob&>(f) = Blob(x, y, area);
  f.id = id;
  f.predicted_x = x;
  f.predicted_y = predicted_y;
  return f;
}

TEST(BlobConfirmationTest, CountBeamsPerBlobFillsTheRunsBlobLists) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetSpanTables(MainAxisTables());
  std::vector<CBlob> blobs{Blob(100, 100, 50), Blob(300, 100, 50), Blob(300, 400, 50)};
  std::vector<ImageAxisData> xs{Axis(0, {{90, 110}, {250, 350}})};
  std::vector<ImageAxisData> ys{Axis(1, {{95, 105}}, 2)};
  std::vector<touchlib::XYBeam> beams;
  std::vector<int32_t> a, b;
  bool any = false;
  s.CountBeamsPerBlob(blobs, a, b, any, xs, ys, beams);
  EXPECT_TRUE(any);
  EXPECT_EQ(xs[0].runs[0].blob_hits, (std::vector<int32_t>{0}));
  EXPECT_EQ(xs[0].runs[1].blob_hits, (std::vector<int32_t>{1}));  // blob 2 is below the table
  EXPECT_EQ(ys[0].runs[0].blob_hits, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(a, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(b, (std::vector<int32_t>{1, 1, 0}));  // the weak Y run counts apart

  // A second count of the same records (another list of the frame's blobs) lists the
  // blobs of that count only, each once.
  const std::vector<CBlob> second{Blob(300, 100, 50), Blob(100, 100, 50)};
  s.CountBeamsPerBlob(second, a, b, any, xs, ys, beams);
  EXPECT_EQ(xs[0].runs[0].blob_hits, (std::vector<int32_t>{1}));
  EXPECT_EQ(xs[0].runs[1].blob_hits, (std::vector<int32_t>{0}));
  EXPECT_EQ(ys[0].runs[0].blob_hits, (std::vector<int32_t>{0, 1}));

  // A slope index outside the tables gives no span either.
  std::vector<ImageAxisData> stray{Axis(0, {{0, 600}})};
  stray[0].slope_index = 5;
  std::vector<ImageAxisData> none;
  s.CountBeamsPerBlob(blobs, a, b, any, stray, none, beams);
  EXPECT_EQ(a, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_TRUE(stray[0].runs[0].blob_hits.empty());
}

TEST(BlobConfirmationTest, HittestKeepsConfirmedBlobsFirstAndDropsUnsupported) {
  for (bool counted : {false, true}) {
    SCOPED_TRACE(counted);
    CBlobTracker tracker;
    BlobStages& s = tracker.stages();
    s.SetSpanTables(MainAxisTables());
    s.SetMatchAlgorithm(BlobStages::kHittest, 1, 0, 0);
    // Blob 0 alone on an X run; blob 1 shares every run with blob 2; blob 3 has no run.
    std::vector<CBlob> blobs{Blob(100, 100, 20), Blob(300, 100, 30), Blob(320, 120, 90),
                             Blob(500, 300, 200)};
    std::vector<ImageAxisData> xs{Axis(0, {{95, 105}, {290, 330}})};
    std::vector<ImageAxisData> ys{Axis(1, {{90, 130}})};
    Track(tracker, counted, blobs, xs, ys);
    // Confirmed (blob 2 as the shared runs' real blob, blob 0 alone) in BlobOrder, then
    // the unconfirmed rest that the size filter keeps (blob 1); blob 3 is dropped.
    ASSERT_EQ(blobs.size(), 3u);
    EXPECT_EQ(blobs[0].x, 320);
    EXPECT_EQ(blobs[0].state, 3);
    EXPECT_EQ(blobs[1].x, 100);
    EXPECT_EQ(blobs[1].state, 1);
    EXPECT_EQ(blobs[2].x, 300);
  }
}

// Two touches far apart on both axes: each X run and each Y run crosses one touch and
// one point where the touches' shadows cross (a larger blob, as happens in the image).
// Where touches are tracked, a run's real blob is the one where a tracked touch is
// expected, and a crossing point whose every run chose a tracked touch is not kept;
// with nothing tracked the four blobs read as two fingers two ways, and the reading
// whose blobs are larger (here the pair at 100, 200 and 300, 100) is kept.
TEST(BlobConfirmationTest, TrackedTouchesExplainTheCrossingPointsOfTheirShadows) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> tracked;
    std::vector<std::pair<float, float>> kept;  // in result order
  };
  const Case cases[] = {
      {"nothing tracked: the reading of the larger blobs", {}, {{100, 200}, {300, 100}}},
      {"both touches tracked", {{101, 99}, {299, 201}}, {{100, 100}, {300, 200}}},
      {"one touch tracked: where its shadows cross the new touch's is no touch, though larger",
       {{101, 99}},
       {{100, 100}, {300, 200}}},
      {"a held touch expected at a crossing point stays", {{101, 99}, {299, 201}, {100, 199}},
       {{100, 200}, {100, 100}, {300, 200}}},
      {"farther than a finger width is not expected", {{108, 100}, {300, 208}},
       {{100, 200}, {300, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool counted : {false, true}) {
      SCOPED_TRACE(counted);
      CBlobTracker tracker;
      FingerStages(tracker, BlobStages::kHittest);
      int32_t id = 0;
      for (const auto& [x, y] : c.tracked) {
        tracker.current_fingers().push_back(Tracked(id++, x, y, y, 20));
      }
      std::vector<CBlob> blobs{Blob(100, 100, 20), Blob(300, 200, 20), Blob(100, 200, 50),
                               Blob(300, 100, 50)};
      std::vector<ImageAxisData> xs{Axis(0, {{90, 110}, {290, 310}})};
      std::vector<ImageAxisData> ys{Axis(1, {{90, 110}, {190, 210}})};
      Track(tracker, counted, blobs, xs, ys);
      std::vector<std::pair<float, float>> kept;
      for (const CBlob& b : blobs) kept.emplace_back(b.x, b.y);
      EXPECT_EQ(kept, c.kept);
    }
  }
}

// Two fingers put down together on a diagonal, nothing tracked: the four blobs where
// their shadows cross read as two fingers two ways, each explaining every run. Only
// the reading whose blobs are larger in all is kept; where the two are as large, or a
// blob beside them shares a run (a third finger: the four are no longer two readings),
// the runs choose as before and nothing is refused.
TEST(BlobConfirmationTest, FingersPutDownTogetherKeepOneReadingOfTheirShadows) {
  struct Case {
    const char* name;
    std::vector<CBlob> blobs;
    std::vector<std::pair<int16_t, int16_t>> x_runs;
    std::vector<std::pair<float, float>> kept;  // in result order
  };
  const std::vector<std::pair<int16_t, int16_t>> two_columns{{90, 110}, {290, 310}};
  const Case cases[] = {
      {"the fingers' blobs larger",
       {Blob(100, 100, 40), Blob(300, 200, 38), Blob(100, 200, 30), Blob(300, 100, 34)},
       two_columns, {{100, 100}, {300, 200}}},
      {"the crossings' blobs larger",
       {Blob(100, 100, 20), Blob(300, 200, 26), Blob(100, 200, 30), Blob(300, 100, 34)},
       two_columns, {{300, 100}, {100, 200}}},
      {"as large: each run chooses, all stay",
       {Blob(100, 100, 40), Blob(300, 200, 39), Blob(100, 200, 40), Blob(300, 100, 40)},
       two_columns, {{100, 100}, {100, 200}, {300, 100}, {300, 200}}},
      {"a third finger on a row of them",
       {Blob(100, 100, 40), Blob(300, 200, 38), Blob(100, 200, 30), Blob(300, 100, 34),
        Blob(200, 100, 36)},
       {{90, 110}, {190, 210}, {290, 310}},
       {{100, 100}, {300, 200}, {200, 100}, {300, 100}, {100, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool counted : {false, true}) {
      SCOPED_TRACE(counted);
      CBlobTracker tracker;
      FingerStages(tracker, BlobStages::kHittest);
      std::vector<CBlob> blobs = c.blobs;
      std::vector<ImageAxisData> xs{Axis(0, c.x_runs)};
      std::vector<ImageAxisData> ys{Axis(1, {{90, 110}, {190, 210}})};
      Track(tracker, counted, blobs, xs, ys);
      std::vector<std::pair<float, float>> kept;
      for (const CBlob& b : blobs) kept.emplace_back(b.x, b.y);
      EXPECT_EQ(kept, c.kept);
    }
  }
}

// Two fingers close on a diagonal, tracked while their X shadows were one: each touch's
// blob spanned both columns and it stands midway between them. When the shadows come
// apart (one X run still covers all four blobs, as the straight axis does while the
// slanted ones split), both readings are as near the touches: the larger is kept. A
// touch on its own place chooses as before, whatever the sizes.
TEST(BlobConfirmationTest, TouchesMidwayOnAMergedShadowKeepTheLargerReading) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> tracked;
    std::array<float, 4> areas;  // fingers at (100, 100), (130, 130); crossings
    std::vector<std::pair<float, float>> kept;  // sorted
  };
  const Case cases[] = {
      {"the fingers' blobs larger", {{115, 100}, {115, 130}}, {40, 38, 30, 34},
       {{100, 100}, {130, 130}}},
      {"the crossings' blobs larger", {{115, 100}, {115, 130}}, {30, 34, 40, 38},
       {{100, 130}, {130, 100}}},
      {"touches on the fingers: theirs, though smaller", {{100, 100}, {130, 130}},
       {30, 34, 40, 38}, {{100, 100}, {130, 130}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool counted : {false, true}) {
      SCOPED_TRACE(counted);
      CBlobTracker tracker;
      FingerStages(tracker, BlobStages::kHittest);
      int32_t id = 0;
      for (const auto& [x, y] : c.tracked) {
        touchlib::CFinger f = Tracked(id++, x, y, y, 20);
        if (x == 115) {  // its last blob spanned both columns
          f.rect_left = 90;
          f.rect_right = 140;
        }
        tracker.current_fingers().push_back(f);
      }
      std::vector<CBlob> blobs{Blob(100, 100, c.areas[0]), Blob(130, 130, c.areas[1]),
                               Blob(100, 130, c.areas[2]), Blob(130, 100, c.areas[3])};
      std::vector<ImageAxisData> xs{Axis(0, {{90, 140}})};
      std::vector<ImageAxisData> ys{Axis(1, {{90, 110}, {120, 140}})};
      Track(tracker, counted, blobs, xs, ys);
      std::vector<std::pair<float, float>> kept;
      for (const CBlob& b : blobs) kept.emplace_back(b.x, b.y);
      std::sort(kept.begin(), kept.end());
      EXPECT_EQ(kept, c.kept);
    }
  }
}

// A crowd of nine fingers in three columns and three rows: every run lists three blobs
// and none has a run of its own, and the blobs are narrower than the size test's
// finger. Put down together, all nine are kept (the choice of one blob per run says
// nothing of the rest). Tracked, each touch keeps its blob though no run chose it, and
// the middle touch keeps its blob 8 pixels off (beyond its reach, where the ghost rule
// takes it for a crossing of the other touches' shadows); a speck there is no finger.
TEST(BlobConfirmationTest, EveryFingerOfACrowdKeepsItsBlob) {
  struct Case {
    const char* name;
    bool tracked;
    float middle_x;     // the middle blob's place along x
    float middle_area;  // and its area
    size_t kept;
    float middle_ahead = 0;  // how far along x beyond its last place the middle touch is expected
  };
  const Case cases[] = {{"put down together", false, 200, 30, 9},
                        {"tracked", true, 200, 30, 9},
                        {"tracked, the middle blob beyond its touch's reach", true, 208, 30, 9},
                        {"tracked, a speck beyond the middle touch's reach", true, 208, 4, 8},
                        {"tracked, the middle touch expected far past its blob after a jump",
                         true, 200, 30, 9, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool counted : {false, true}) {
      SCOPED_TRACE(counted);
      CBlobTracker tracker;
      FingerStages(tracker, BlobStages::kHittest);
      std::vector<CBlob> blobs;
      int32_t id = 0;
      for (float y : {100.0f, 200.0f, 300.0f}) {
        for (float x : {100.0f, 200.0f, 300.0f}) {
          const bool middle = x == 200 && y == 200;
          CBlob b = Blob(middle ? c.middle_x : x, y, middle ? c.middle_area : 30);
          b.box_left = b.x - 2.5f;  // 5 pixels wide: below the size test
          b.box_right = b.x + 2.5f;
          blobs.push_back(b);
          if (!c.tracked) continue;
          tracker.current_fingers().push_back(Tracked(id++, x, y, y, 30));
          if (middle) tracker.current_fingers().back().predicted_x += c.middle_ahead;
        }
      }
      std::vector<ImageAxisData> xs{Axis(0, {{90, 110}, {190, 215}, {290, 310}})};
      std::vector<ImageAxisData> ys{Axis(1, {{90, 110}, {190, 210}, {290, 310}})};
      Track(tracker, counted, blobs, xs, ys);
      EXPECT_EQ(blobs.size(), c.kept);
    }
  }
}

// A finger put down on a diagonal beside a tracked one, the crossings of their shadows
// larger than it: with only the chosen blobs kept as well, the new finger keeps the
// runs the crossings took, and the crossings go.
TEST(BlobConfirmationTest, ANewFingerKeepsTheRunsOfTheCrossingsBesideATrackedOne) {
  for (bool counted : {false, true}) {
    SCOPED_TRACE(counted);
    CBlobTracker tracker;
    FingerStages(tracker, BlobStages::kHittestEx);
    tracker.current_fingers().push_back(Tracked(0, 101, 99, 99, 20));
    std::vector<CBlob> blobs{Blob(100, 100, 20), Blob(300, 200, 20), Blob(100, 200, 50), Blob(300, 100, 50)};
    std::vector<ImageAxisData> xs{Axis(0, {{90, 110}, {290, 310}})};
    std::vector<ImageAxisData> ys{Axis(1, {{90, 110}, {190, 210}})};
    Track(tracker, counted, blobs, xs, ys);
    std::vector<std::pair<float, float>> kept;
    for (const CBlob& b : blobs) kept.emplace_back(b.x, b.y);
    EXPECT_EQ(kept, (std::vector<std::pair<float, float>>{{100, 100}, {300, 200}}));
  }
}

// A still touch (A) and a touch leaving its row upwards, once their shadows part: the
// moving touch's blob (R, with a Y run of its own) and the point where its column
// crosses A's row (G, every run it crosses explained by A or R) both lie within a
// finger width of where the moving touch is expected. The touch stands for one blob,
// the one with beams of its own: G is not kept.
TEST(BlobConfirmationTest, ATrackedTouchBesideItsOwnBlobKeepsNoCrossingPoint) {
  CBlobTracker tracker;
  FingerStages(tracker, BlobStages::kHittest);
  tracker.current_fingers().push_back(Tracked(0, 100, 100, 100));
  tracker.current_fingers().push_back(Tracked(1, 300, 98, 96));
  std::vector<CBlob> blobs{Blob(100, 100, 20), Blob(300, 100, 20), Blob(300, 92, 20)};
  std::vector<ImageAxisData> xs{Axis(0, {{95, 105}, {295, 305}})};
  std::vector<ImageAxisData> ys{Axis(1, {{88, 94}, {95, 105}})};
  tracker.TrackBlobs(blobs, 0, xs, ys, {});
  std::vector<std::pair<float, float>> kept;
  for (const CBlob& b : blobs) kept.emplace_back(b.x, b.y);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::pair<float, float>>{{100, 100}, {300, 92}}));
}

// Two tracked touches whose Y shadows are one run (each has an X run of its own). The
// blob of the touch at 100, 100 (box 95..105) grows on that axis: held where it was,
// placed with its own extent at the edge away from the other, or as the blob shows.
TEST(BlobConfirmationTest, AStillTouchSharingAShadowKeepsItsPlace) {
  struct Case {
    const char* name;
    float other_y;             // where the other touch was (its box 10 high)
    float top, bottom;         // the still touch's new blob, vertically
    float y;                   // where the still touch comes out
    bool own_extent;           // with its own extent (10)
  };
  const Case cases[] = {
      {"grown towards a touch ahead of it: held", 96, 91, 105, 100, true},
      {"the other touch level with it: as the blob shows", 99.5f, 91, 105, 98, false},
      {"both edges moved, stretched into the other above: at the far edge", 96, 91, 103, 98, true},
      {"stretched into the other touch below: at the top edge", 104, 93, 108, 98, true},
      {"both edges moved, its own extent: as the blob shows", 96, 93, 103, 98, true},
      {"both edges moved, the other level with it: as the blob shows", 99.5f, 91, 103, 97, false},
      {"stretched, not into the other touch below: as the blob shows", 110, 92, 104, 98, false},
  };
  // Blobs far from both touches, with no runs, put before the two: the sharing of runs
  // is worked out for up to 64 blobs as masks of blob indices (62: the two are blobs 62
  // and 63), and for more in another form (70).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [counted, padding] :
         {std::pair{false, 0}, {true, 0}, {false, 62}, {true, 62}, {false, 70}, {true, 70}}) {
      SCOPED_TRACE(testing::Message() << "counted " << counted << ", padding " << padding);
      CBlobTracker tracker;
      FingerStages(tracker, BlobStages::kHittest);
      tracker.current_fingers().push_back(Tracked(0, 100, 100, 100));
      tracker.current_fingers().push_back(Tracked(1, 300, c.other_y, c.other_y));
      CBlob still = Blob(100, (c.top + c.bottom) / 2, 20);
      still.box_top = c.top;
      still.box_bottom = c.bottom;
      std::vector<CBlob> blobs;
      for (int k = 0; k < padding; ++k) blobs.push_back(Blob(static_cast<float>(5 * k), 300, 20));
      blobs.push_back(still);
      blobs.push_back(Blob(300, c.other_y, 20));
      std::vector<ImageAxisData> xs{Axis(0, {{95, 105}, {295, 305}})};
      std::vector<ImageAxisData> ys{Axis(1, {{90, 106}})};
      Track(tracker, counted, blobs, xs, ys);
      if (padding == 0) {
        ASSERT_EQ(blobs.size(), 2u);
      }
      const auto it =
          std::find_if(blobs.begin(), blobs.end(), [](const CBlob& b) { return b.x == 100; });
      ASSERT_NE(it, blobs.end());
      EXPECT_EQ(it->y, c.y);
      if (c.y == 100) {
        EXPECT_EQ(it->box_top, 95);
        EXPECT_EQ(it->box_bottom, 105);
      }
      if (c.own_extent) {
        EXPECT_EQ(it->box_bottom - it->box_top, 10);
      } else {
        EXPECT_EQ(it->box_bottom - it->box_top, c.bottom - c.top);
      }
    }
  }
}

// The confirmation marks the blobs of runs listing one blob on its own walk: on random
// layouts (runs listing no blob, one or several, weak runs, runs of flag 1) the marks are
// those of the judge without the confirmation, and a marked blob keeps its state 1.
TEST(BlobConfirmationTest, ConfirmationMarksTheRunsOfOneBlobAsThePlainJudge) {
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 16) % n);
  };
  auto random_axis = [&](int16_t kind) {
    ImageAxisData a;
    a.kind = kind;
    const int32_t runs = next(6);
    for (int32_t r = 0; r < runs; ++r) {
      AxisRun run;
      run.start = static_cast<int16_t>(next(70));
      run.end = static_cast<int16_t>(run.start + next(12));
      run.flag = static_cast<int16_t>(std::array<int, 4>{0, 0, 1, 2}[next(4)]);
      a.runs.push_back(run);
    }
    return a;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<CBlob> blobs;
    const int32_t n = 1 + next(8);
    for (int32_t k = 0; k < n; ++k) {
      blobs.push_back(Blob(static_cast<float>(10 + 7 * next(8)),
                           static_cast<float>(10 + 7 * next(8)), static_cast<float>(10 + k)));
    }
    std::vector<ImageAxisData> xs{random_axis(0), random_axis(0)};
    std::vector<ImageAxisData> ys{random_axis(1)};
    struct Marks {
      bool state_1;
      int count;
      std::vector<int32_t> widths;
      bool operator==(const Marks&) const = default;
    };
    std::vector<Marks> marks[2];
    for (bool confirm : {false, true}) {
      CBlobTracker tracker;
      BlobStages& s = tracker.stages();
      s.SetSpanTables(MainAxisTables());
      s.SetBoxMode(6, -1, 0, 0);
      if (confirm) s.SetMatchAlgorithm(BlobStages::kHittest, 1, 0, 0);
      tracker.current_fingers().push_back(Tracked(0, 31, 31, 31));
      std::vector<CBlob> judged = blobs;
      std::vector<ImageAxisData> x = xs;
      std::vector<ImageAxisData> y = ys;
      std::vector<touchlib::XYBeam> beams;
      s.VerifyBlobsWithAxes(x, y, beams, judged);
      for (const CBlob& b : judged) {
        marks[confirm].push_back({b.state == 1, b.single_segment_count, b.segment_widths});
      }
    }
    for (size_t k = 0; k < blobs.size(); ++k) {
      EXPECT_EQ(marks[0][k].state_1, marks[1][k].state_1) << k;
      EXPECT_EQ(marks[0][k].count, marks[1][k].count) << k;
      EXPECT_EQ(marks[0][k].widths, marks[1][k].widths) << k;
    }
  }
}

TEST(BlobConfirmationTest, HittestExChoosesTheRealBlobOfASharedSegment) {
  struct ExCase {
    const char* name;
    uint8_t small_level, large_level;
    bool small_first;
    float kept_x;
  };
  const ExCase cases[] = {
      {"larger area wins", 0, 0, false, 100},
      {"larger area wins, listed second", 0, 0, true, 100},
      {"equal levels fall back to the area", 2, 2, true, 100},
      {"a higher level wins however small", 3, 1, false, 110},
      {"a higher level wins, listed first", 3, 1, true, 110},
  };
  for (const ExCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBlobTracker tracker;
    BlobStages& s = tracker.stages();
    s.SetSpanTables(MainAxisTables());
    s.SetMatchAlgorithm(BlobStages::kHittestEx, 1, 0, 0);
    const CBlob large = Blob(100, 100, 400, c.large_level);
    const CBlob small = Blob(110, 110, 20, c.small_level);
    std::vector<CBlob> blobs = c.small_first ? std::vector<CBlob>{small, large}
                                             : std::vector<CBlob>{large, small};
    std::vector<ImageAxisData> xs{Axis(0, {{90, 120}})};
    std::vector<ImageAxisData> ys{Axis(1, {{90, 120}})};
    tracker.TrackBlobs(blobs, 0, xs, ys, {});
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].x, c.kept_x);
    EXPECT_EQ(blobs[0].state, 3);
  }
}

TEST(BlobConfirmationTest, ContourSpanUsesTheBlobsContourPoints) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetMatchAlgorithm(BlobStages::kHittestEx, 2, 0, 0);
  blobtest::TestImage image(kWidth, kHeight);
  image.FillRect(100, 50, 141, 61);  // x 100..140
  int32_t count = 0;
  auto blobs = s.FindBlobs(image.View(), count);
  ASSERT_EQ(blobs.size(), 1u);
  ASSERT_EQ(blobs[0].contour_indices.size(), 1u);
  const auto table = MainAxisTables().x[0];
  int16_t span[2] = {0, 0};
  ASSERT_TRUE(s.GetBlobAxisSpan(0, blobs[0], table, span));
  EXPECT_EQ(span[0], 100);
  EXPECT_EQ(span[1], 140);
  // By centre: a single position.
  ASSERT_TRUE(BlobStages::GetBlobAxisSpanByCenter(0, blobs[0], table, span));
  EXPECT_EQ(span[0], 120);
  EXPECT_EQ(span[1], 120);
  // A slanted line: offsets 2..4 on every row move the span by them.
  std::vector<LineSpan> slanted(kHeight, LineSpan{2, 4});
  ASSERT_TRUE(s.GetBlobAxisSpan(0, blobs[0], slanted, span));
  EXPECT_EQ(span[0], 98);
  EXPECT_EQ(span[1], 136);
  // Rows outside the table give no span; entries with high < low neither.
  EXPECT_FALSE(s.GetBlobAxisSpan(0, blobs[0], std::vector<LineSpan>(10), span));
  EXPECT_FALSE(BlobStages::GetBlobAxisSpanByCenter(0, blobs[0],
                                                   std::vector<LineSpan>(kHeight, {4, 2}), span));
}

TEST(BlobConfirmationTest, MergeNearbyBlobsKeepsConfirmedSmallestFirst) {
  CBlobTracker tracker;
  std::vector<CBlob> blobs{Blob(100, 100, 50), Blob(104, 100, 80), Blob(300, 100, 60),
                           Blob(500, 100, 70), Blob(700, 100, 0)};
  blobs[0].state = 1;
  blobs[1].state = 3;
  blobs[2].state = 1;
  blobs[3].state = 2;  // unconfirmed: removed
  blobs[4].state = 1;
  blobs[4].box_left = blobs[4].box_right = 700;  // degenerate: widened to 1 x 10
  tracker.stages().MergeNearbyBlobs(10.0, blobs, 8);
  ASSERT_EQ(blobs.size(), 3u);
  EXPECT_FLOAT_EQ(blobs[0].area, 10.0f);
  EXPECT_EQ(blobs[0].x, 700);
  EXPECT_EQ(blobs[1].x, 100);  // the pair 4 apart became one
  EXPECT_EQ(blobs[2].x, 300);
  std::vector<CBlob> capped{Blob(100, 100, 50), Blob(300, 100, 60)};
  capped[0].state = capped[1].state = 1;
  tracker.stages().MergeNearbyBlobs(10.0, capped, 1);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].area, 50);
}

TEST(BlobConfirmationTest, BrokenBlobMergeAndItsSizeCheck) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetBoxMode(8, 12, 0, 0);
  std::vector<CBlob> pieces{trackertest::BlobAt(100, 100), trackertest::BlobAt(100, 112),
                            trackertest::BlobAt(300, 100)};
  s.SetMergeBrokenBlobs(6.0f, true, false);
  auto merged = tracker.TrackBlobs(pieces, 0, {}, {}, {});
  ASSERT_EQ(merged.size(), 2u);  // the two pieces 2 apart join
  s.SetMergeBrokenBlobs(6.0f, true, true);
  pieces = {trackertest::BlobAt(100, 100), trackertest::BlobAt(100, 112),
            trackertest::BlobAt(300, 100)};
  merged = tracker.TrackBlobs(pieces, 0, {}, {}, {});
  ASSERT_EQ(merged.size(), 1u);  // the lone 10 x 10 blob is not 12 high
  EXPECT_NEAR(merged[0].y, 106, 0.5);
  s.SetMergeBrokenBlobs(6.0f, false, true);
  pieces = {trackertest::BlobAt(100, 100), trackertest::BlobAt(100, 112)};
  EXPECT_EQ(tracker.TrackBlobs(pieces, 0, {}, {}, {}).size(), 2u);
}

// Two drawn discs go through the finder, the per-frame steps under the shipped
// confirmation and the km match, and come out as two fingers on the discs.
TEST(BlobConfirmationTest, TwoDiscsBecomeTwoFingers) {
  trackertest::RecordingListener listener;  // outlives the tracker
  CBlobTracker tracker;
  TrackerConfig config;
  config.algorithm = kTrackerKm;
  config.partial_down_wait_count = 0;
  tracker.ApplyConfig(config);
  tracker.listeners.push_back(&listener);
  BlobStages& s = tracker.stages();
  s.SetSpanTables(MainAxisTables());
  s.SetMatchAlgorithm(BlobStages::kHittest, 1, 0, 0);
  s.SetMarginArea(30, {75, 45, 525, 315}, 2);

  const std::pair<float, float> discs[2][2] = {{{150, 100}, {400, 250}},
                                               {{153, 101}, {396, 252}}};
  for (int frame = 0; frame < 2; ++frame) {
    blobtest::TestImage image(kWidth, kHeight);
    std::vector<ImageAxisData> xs{Axis(0, {})};
    std::vector<ImageAxisData> ys{Axis(1, {})};
    for (const auto& [x, y] : discs[frame]) {
      image.FillDisc(x, y, 10);
      xs[0].runs.push_back({static_cast<int16_t>(x - 10), static_cast<int16_t>(x + 10), 0, {}});
      ys[0].runs.push_back({static_cast<int16_t>(y - 10), static_cast<int16_t>(y + 10), 0, {}});
    }
    tracker.ClearFrameBlobs();
    int32_t count = 0;
    auto blobs = s.FindBlobs(image.View(), count);
    ASSERT_EQ(count, 2);
    blobs = tracker.TrackBlobs(blobs, 0, xs, ys, {});
    tracker.AddBlobs(blobs);
    tracker.RunMatch(1.0f);
    tracker.UpdateFingerIds();
    const auto& fingers = tracker.current_fingers();
    ASSERT_EQ(fingers.size(), 2u);
    for (const auto& [x, y] : discs[frame]) {
      const auto it = std::find_if(fingers.begin(), fingers.end(), [x = x, y = y](const touchlib::CFinger& f) {
        return std::abs(f.x - x) <= 1.0f && std::abs(f.y - y) <= 1.0f;
      });
      EXPECT_NE(it, fingers.end()) << x << "," << y;
    }
  }
  // Two downs, then two moves that keep their ids.
  const std::string calls = listener.Take();
  EXPECT_TRUE(calls == "D0 D1 M0 M1" || calls == "D1 D0 M1 M0" || calls == "D0 D1 M1 M0" ||
              calls == "D1 D0 M0 M1")
      << calls;
  ASSERT_EQ(listener.records.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    const auto& r = listener.records[i];
    const auto& start = r.x < 275 ? discs[1][0] : discs[1][1];
    EXPECT_NEAR(r.x, start.first, 1.0f);
    EXPECT_NEAR(r.y, start.second, 1.0f);
    const auto& down = listener.records[r.id == listener.records[0].id ? 0 : 1];
    EXPECT_EQ(down.x < 275, r.x < 275);  // same id stays on the same disc
  }
}

}  // namespace
}  // namespace tracking_blob_confirmation_test
