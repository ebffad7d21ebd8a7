#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"
#include "parser/SinglePointGeometry.h"

namespace parser_cv_screen_single_point_test {
using parser::Disc;
using parser::TouchImage;
using touchlib::CBlob;
}  // namespace parser_cv_screen_single_point_test

namespace parser_cv_screen_single_point_test {
namespace {

// 160 x 90 LEDs, five axes a side (slopes -8, -4, 0, 4, 8), 4 pixels per LED: a
// 640 x 360 image over 864 x 486 mm.
std::unique_ptr<CCvScreen> MakeScreen(bool main_axis, bool by_cross) {
  auto screen = std::make_unique<CCvScreen>();
  ParserSettings s;
  s.ratio_to_led_count = 4;
  s.parse_with_main_axis = main_axis;
  s.single_point_optimize.use = true;
  s.single_point_optimize.draw_by_cross = by_cross;
  if (!parser::ConfigureTestFrame(*screen, s, 5, 160, 90, 4, "SPO")) return nullptr;
  SinglePointOptimizeConfig& sp = screen->MutableSinglePoint();
  sp.threshold_axis_count = 8;
  sp.min_x_axis_count = 3;
  sp.min_y_axis_count = 3;
  sp.min_total_axis_count = 0;
  sp.max_iteration_count = 2;
  sp.max_blobs_per_iteration = 2;
  sp.blob_cluster_radius = 12;
  return screen;
}

CBlob BlobAt(float x, float y) {
  CBlob b;
  b.x = b.centroid_x = x;
  b.y = b.centroid_y = y;
  b.box_left = x - 4;
  b.box_right = x + 4;
  b.box_top = y - 4;
  b.box_bottom = y + 4;
  b.area = 64;
  return b;
}

constexpr Disc kFound{200.3, 120.6, 8};
constexpr Disc kHidden{450.2, 250.7, 8};

}  // namespace
}  // namespace parser_cv_screen_single_point_test

namespace parser_cv_screen_single_point_test {
// Two fingers, the first already found by the ordinary search: its runs are released
// (main axes flagged weak, slanted runs removed) and the search finds the second.
TEST(SinglePoint, SecondFingerFoundInWhatTheFirstLeaves) {
  struct Row {
    const char* name;
    bool main_axis, by_cross;
    int32_t depth, max_iterations, min_x, threshold, min_total;
    size_t expected;
  };
  const Row rows[] = {
      {"whole image", false, false, 2, 2, 3, 8, 0, 1},
      {"best-axis segments", true, false, 2, 2, 3, 8, 0, 1},
      {"crossing boxes", true, true, 2, 2, 3, 8, 0, 1},
      {"one level deep", false, false, 1, 1, 3, 8, 0, 1},
      {"no iteration", false, false, 0, 0, 3, 8, 0, 0},
      {"too few X runs left", false, false, 2, 2, 6, 8, 0, 0},
      {"peak below the threshold", false, false, 2, 2, 3, 11, 4, 0},
      {"segments: peak below the threshold", true, false, 2, 2, 3, 11, 4, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto screen = MakeScreen(row.main_axis, row.by_cross);
    ASSERT_NE(screen, nullptr);
    screen->MutableSinglePoint().max_iteration_count = row.max_iterations;
    screen->MutableSinglePoint().min_x_axis_count = row.min_x;
    screen->MutableSinglePoint().threshold_axis_count = row.threshold;
    screen->MutableSinglePoint().min_total_axis_count = row.min_total;
    std::vector<ImageAxisData> xs;
    std::vector<ImageAxisData> ys;
    std::vector<touchlib::XYBeam> beams;
    parser::DiscsToAxes(*screen, {kFound, kHidden}, &xs, &ys);

    std::vector<CBlob> found = {BlobAt(200, 120)};
    screen->Tracker()->stages().VerifyBlobsWithAxes(xs, ys, beams, found);
    screen->ReleaseCoveredRuns(xs, ys, beams);
    for (const auto* list : {&xs, &ys}) {
      ASSERT_EQ(list->size(), 5u);
      for (const ImageAxisData& axis : *list) {
        SCOPED_TRACE(axis.slope);
        for (const AxisRun& run : axis.runs) EXPECT_TRUE(run.blob_hits.empty());
        if (axis.slope == 0) {
          ASSERT_EQ(axis.runs.size(), 2u);
          EXPECT_EQ(axis.runs[0].flag, 2);  // the found finger's, first in LED order
          EXPECT_EQ(axis.runs[1].flag, 0);
        } else {
          ASSERT_EQ(axis.runs.size(), 1u);
          EXPECT_EQ(axis.runs[0].flag, 0);
        }
      }
    }

    const std::vector<CBlob> blobs = screen->FindSinglePoints(xs, ys, beams, row.depth);
    ASSERT_EQ(blobs.size(), row.expected);
    if (row.expected == 0) continue;
    const CBlob& b = blobs[0];
    EXPECT_NEAR(b.x, kHidden.x, 3.0);
    EXPECT_NEAR(b.y, kHidden.y, 3.0);
    EXPECT_EQ(b.retrieved, 1);
    EXPECT_EQ(b.threshold_level, 10);  // all ten axes cross it
    EXPECT_EQ(b.state, 0);             // hits reset at full depth
    // Everything the search explained is released: no run is active any more.
    EXPECT_EQ(parser::CountActiveRuns(xs), 0);
    EXPECT_EQ(parser::CountActiveRuns(ys), 0);
  }
}

// The peeling search takes the highest peak first, clears it and then finds the next
// one at its own lower level.
TEST(SinglePoint, IterativeSearchPeelsPeaksByLevel) {
  for (int32_t most : {1, 2}) {
    SCOPED_TRACE(most);
    auto screen = MakeScreen(false, false);
    ASSERT_NE(screen, nullptr);
    screen->MutableSinglePoint().max_blobs_per_iteration = most;
    std::vector<ImageAxisData> xs;
    std::vector<ImageAxisData> ys;
    std::vector<touchlib::XYBeam> beams;
    parser::DiscsToAxes(*screen, {kFound, kHidden}, &xs, &ys);
    // One slanted axis does not see the first finger: it peaks at 9, the other at 10.
    for (ImageAxisData& axis : xs) {
      if (axis.slope == 8) axis.runs.erase(axis.runs.begin());
    }
    const std::vector<CBlob> blobs = screen->FindCandidateBlobsIterative(xs, ys, beams);
    ASSERT_EQ(blobs.size(), static_cast<size_t>(most));
    EXPECT_NEAR(blobs[0].x, kHidden.x, 3.0);
    EXPECT_EQ(blobs[0].threshold_level, 10);
    if (most == 2) {
      EXPECT_NEAR(blobs[1].x, kFound.x, 3.0);
      EXPECT_EQ(blobs[1].threshold_level, 9);
    }
    for (const CBlob& b : blobs) EXPECT_EQ(b.retrieved, 1);
  }
}

TEST(SinglePoint, PeakLevel) {
  struct Row {
    const char* name;
    int32_t peak_pixels;  // pixels holding 9
    uint8_t second;       // value of 10 other pixels
    int32_t threshold;
    int32_t expected;
  };
  const Row rows[] = {
      {"3 at the top, second below threshold", 3, 3, 4, 9},
      {"3 at the top, second at threshold", 3, 4, 4, 4},
      {"4 at the top", 4, 6, 4, 9},
      {"one pixel", 1, 0, 1, 9},
      {"empty image", 0, 0, 4, 0},
      {"high bytes read as negative", 0, 200, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TouchImage image;
    image.Create(8, 4);
    for (int32_t i = 0; i < row.peak_pixels; ++i) image.Row(0)[i] = 9;
    for (int32_t i = 0; i < 8; ++i) image.Row(2)[i] = row.second;
    image.Row(3)[0] = image.Row(3)[1] = row.second;
    EXPECT_EQ(parser::PeakLevel(image, row.threshold), row.expected);
  }
  // Only the rectangles X segment x Y segment count.
  TouchImage image;
  image.Create(8, 4);
  image.Row(0)[0] = 9;
  image.Row(2)[5] = 5;
  EXPECT_EQ(parser::PeakLevelInSegments(image, {{4, 3, 0}}, {{1, 2, 0}}, 4), 5);
  EXPECT_EQ(parser::PeakLevelInSegments(image, {}, {{1, 2, 0}}, 4), 0);
}

TEST(SinglePoint, IntersectionBoxes) {
  using parser::AxisStrip;
  using parser::IntersectionBox;
  auto same = [](const IntersectionBox& a, const IntersectionBox& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
  };
  // A vertical X band [10, 14] crossing a horizontal Y band [20, 23]: the corner box
  // grown by a pixel.
  auto boxes = parser::CollectIntersectionBoxes({{10, 10, 4}}, {{20, 20, 3}}, 100, 50);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(same(boxes[0], {9, 19, 15, 24}));
  // Two X bands crossing each other in the middle of the image (x 20 at y 24.5).
  boxes = parser::CollectIntersectionBoxes({{10, 30, 2}, {30, 10, 2}}, {}, 100, 50);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_LE(boxes[0].x1, 19);
  EXPECT_GE(boxes[0].x2, 21);
  EXPECT_LE(boxes[0].y1, 22);
  EXPECT_GE(boxes[0].y2, 26);
  EXPECT_LT(boxes[0].y2 - boxes[0].y1, 12);
  // Bands apart at both ends, and parallel bands, give no box.
  EXPECT_TRUE(parser::CollectIntersectionBoxes({{10, 20, 2}, {40, 50, 2}}, {}, 100, 50).empty());
  EXPECT_TRUE(parser::CollectIntersectionBoxes({}, {{5, 5, 2}, {7, 7, 2}}, 100, 50).empty());
}

// With a = 3 a column (or row) needs 3 covering boxes to join a segment.
TEST(SinglePoint, BoxProjectionNeedsAChooseTwoBoxes) {
  const std::vector<parser::IntersectionBox> boxes = {
      {10, 5, 30, 8}, {10, 5, 30, 9}, {-4, 6, 20, 40}, {25, 100, 28, 110}};
  std::deque<CPointData> xs;
  std::deque<CPointData> ys;
  parser::ProjectBoxes(boxes, 3, 50, 20, xs, ys);
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_EQ(xs[0].start, 10);
  EXPECT_EQ(xs[0].length, 11);  // columns 10..20
  ASSERT_EQ(ys.size(), 1u);
  EXPECT_EQ(ys[0].start, 6);
  EXPECT_EQ(ys[0].length, 3);  // rows 6..8
  // a = 2 needs one box; the box below the image counts nowhere.
  xs.clear();
  ys.clear();
  parser::ProjectBoxes(boxes, 2, 50, 20, xs, ys);
  ASSERT_EQ(xs.size(), 1u);
  EXPECT_EQ(xs[0].start, 0);
  EXPECT_EQ(xs[0].length, 31);
}

// Runs crossed by two or more blobs are cut at the blobs' spans into pieces whose
// lengths are multiples of the split distance; a run crossed by one blob never is.
TEST(SinglePoint, SplitAxesAtBlobs) {
  auto screen = MakeScreen(false, false);
  ASSERT_NE(screen, nullptr);
  // 13.5 mm is 10 pixels both ways (640 / 864 and 360 / 486 pixels per mm).
  const double split = 13.5;
  const std::vector<CBlob> blobs = {BlobAt(112.5, 100), BlobAt(125, 100)};
  auto run = [](int16_t start, int16_t end, std::vector<int32_t> hits, int16_t flag = 0) {
    AxisRun r;
    r.start = start;
    r.end = end;
    r.flag = flag;
    r.blob_hits = std::move(hits);
    return r;
  };
  ImageAxisData x_main;
  x_main.slope_index = 2;  // slope 0
  x_main.runs = {run(100, 140, {0, 1}, 1), run(200, 240, {0}), run(300, 325, {0, 1}),
                 run(400, 406, {1, 0}), run(500, 510, {})};
  ImageAxisData y_main;
  y_main.kind = 1;
  y_main.slope_index = 2;
  y_main.runs = {run(90, 125, {0, 1})};  // both centres at y 100
  std::vector<ImageAxisData> out_x;
  std::vector<ImageAxisData> out_y;
  screen->SplitAxesAtBlobs(blobs, {x_main}, {y_main}, split, out_x, out_y);
  ASSERT_EQ(out_x.size(), 1u);
  struct Piece {
    int16_t start, end, flag;
  };
  const Piece expected_x[] = {
      // Cut points 112, 112, 125, 125 (both ends of each centre span): every point
      // starts a piece of at least one split distance.
      {100, 110, 1}, {110, 120, 1}, {120, 130, 1}, {130, 140, 1},
      {200, 240, 0},                                // one blob: kept whole
      {300, 320, 0},                                // remainder of 5 dropped
      {400, 406, 0},                                // shorter than the split: whole
      {500, 510, 0}};
  ASSERT_EQ(out_x[0].runs.size(), std::size(expected_x));
  for (size_t i = 0; i < std::size(expected_x); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out_x[0].runs[i].start, expected_x[i].start);
    EXPECT_EQ(out_x[0].runs[i].end, expected_x[i].end);
    EXPECT_EQ(out_x[0].runs[i].flag, expected_x[i].flag);
    EXPECT_TRUE(out_x[0].runs[i].blob_hits.empty());
  }
  ASSERT_EQ(out_y.size(), 1u);
  // 90..100 up to the first cut, then one split distance per remaining point; the
  // last 5 pixels are dropped.
  ASSERT_EQ(out_y[0].runs.size(), 3u);
  EXPECT_EQ(out_y[0].runs[0].start, 90);
  EXPECT_EQ(out_y[0].runs[0].end, 100);
  EXPECT_EQ(out_y[0].runs[2].start, 110);
  EXPECT_EQ(out_y[0].runs[2].end, 120);
  // No split distance: nothing is cut.
  screen->SplitAxesAtBlobs(blobs, {x_main}, {y_main}, 0.0, out_x, out_y);
  EXPECT_EQ(out_x[0].runs.size(), x_main.runs.size());
  EXPECT_EQ(out_y[0].runs[0].end, 125);
}

TEST(SinglePoint, FilterAndResetBlobHits) {
  auto screen = MakeScreen(false, false);
  ASSERT_NE(screen, nullptr);
  std::vector<CBlob> blobs(4);
  blobs[0].state = 1;  // confirmed alone: kept without hits
  blobs[1].state = 2;  // X hits but no Y hit: removed
  blobs[2].state = 0;  // one of each: kept
  blobs[3].state = 0;  // nothing: removed
  for (size_t i = 0; i < blobs.size(); ++i) blobs[i].x = static_cast<float>(i);
  ImageAxisData x;
  x.runs.resize(2);
  x.runs[0].blob_hits = {1, 2};
  x.runs[1].blob_hits = {1, 7};  // an index past the list is ignored
  ImageAxisData y;
  y.kind = 1;
  y.runs.resize(1);
  y.runs[0].blob_hits = {2};
  std::vector<ImageAxisData> xs = {x};
  std::vector<ImageAxisData> ys = {y};
  screen->FilterBlobsByRunHits(xs, ys, 1, 1, blobs);
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_EQ(blobs[0].x, 0);
  EXPECT_EQ(blobs[1].x, 2);

  std::vector<touchlib::XYBeam> beams(1);
  beams[0].blob_hits = {0};
  blobs[0].single_segment_count = 3;
  blobs[0].segment_widths = {4, 5};
  blobs[0].class_byte = 7;
  screen->ResetBlobHits(xs, ys, beams, blobs);
  EXPECT_TRUE(xs[0].runs[0].blob_hits.empty());
  EXPECT_TRUE(ys[0].runs[0].blob_hits.empty());
  EXPECT_TRUE(beams[0].blob_hits.empty());
  EXPECT_EQ(blobs[0].state, 0);
  EXPECT_EQ(blobs[0].single_segment_count, 0);
  EXPECT_TRUE(blobs[0].segment_widths.empty());
  EXPECT_EQ(blobs[0].class_byte, 7);
}

// The best axis is the one with the smallest |slope| among those with runs (more runs
// on a tie); all axes join every record's segments; near-main takes |slope| <= 5 / 4.
TEST(SinglePoint, SegmentBuildsChooseTheirAxes) {
  auto screen = MakeScreen(true, false);
  ASSERT_NE(screen, nullptr);
  auto axis = [](int16_t kind, int32_t slope, std::vector<std::pair<int16_t, int16_t>> runs) {
    ImageAxisData a;
    a.kind = kind;
    a.slope = slope;
    a.slope_index = slope / 4 + 2;
    for (auto [start, end] : runs) {
      AxisRun r;
      r.start = start;
      r.end = end;
      a.runs.push_back(r);
    }
    return a;
  };
  const std::vector<ImageAxisData> xs = {axis(0, 0, {}), axis(2, 4, {{100, 110}}),
                                         axis(2, -4, {{300, 310}, {400, 410}})};
  const std::vector<ImageAxisData> ys = {axis(3, 8, {{50, 60}})};
  const int32_t d = screen->KeptMergeDistance();
  auto segments_of = [&](const ImageAxisData& a, bool x_axis) {
    std::deque<CPointData> out;
    screen->BuildAxisSegments(a, out, x_axis ? 640 : 360, x_axis);
    return out;
  };
  auto starts = [](const std::deque<CPointData>& list) {
    std::vector<int32_t> v;
    for (const CPointData& p : list) v.push_back(p.start);
    return v;
  };
  screen->BuildBestAxisSegments(xs, ys);
  std::deque<CPointData> best_x = segments_of(xs[2], true);
  parser::MergeSegments(best_x, d);
  EXPECT_EQ(starts(screen->XSegments()), starts(best_x));
  EXPECT_EQ(starts(screen->YSegments()), starts(segments_of(ys[0], false)));

  screen->BuildAllAxesSegments(xs, ys);
  std::deque<CPointData> all_x = segments_of(xs[1], true);
  for (const CPointData& p : best_x) all_x.push_back(p);
  std::sort(all_x.begin(), all_x.end(),
            [](const CPointData& a, const CPointData& b) { return a.start < b.start; });
  parser::MergeSegments(all_x, d);
  EXPECT_EQ(starts(screen->XSegments()), starts(all_x));
  EXPECT_EQ(screen->XSegments().size(), 3u);

  screen->BuildNearMainSegments(xs, ys);
  EXPECT_TRUE(screen->XSegments().empty());
  EXPECT_TRUE(screen->YSegments().empty());
}

// The copies the frame path makes instead of copying whole records: without blob lists
// (plain copy, lists emptied) and of what releasing the covered runs leaves (copy, then
// release), into lists that already hold other records, with more or fewer runs; and
// the active runs that release leaves, counted without it.
TEST(SinglePoint, RunCopiesMatchCopyingAndReleasing) {
  auto screen = MakeScreen(false, false);
  ASSERT_NE(screen, nullptr);
  auto record = [](int32_t slope, std::vector<std::vector<int32_t>> hits) {
    ImageAxisData a;
    a.kind = slope < 0 ? 2 : 0;
    a.slope = slope;
    a.slope_index = slope + 8;
    a.tangent = slope * 0.25;
    a.axis_tag = static_cast<uint8_t>(slope + 9);
    for (size_t k = 0; k < hits.size(); ++k) {
      AxisRun r;
      r.start = static_cast<int16_t>(10 * k);
      r.end = static_cast<int16_t>(10 * k + 4);
      r.flag = static_cast<int16_t>(k % 3);
      r.blob_hits = hits[k];
      a.runs.push_back(r);
    }
    return a;
  };
  const std::vector<ImageAxisData> from = {
      record(-8, {{0}, {}, {1, 2}, {}}), record(-4, {{}, {}}), record(0, {{3}, {}, {0}}),
      record(4, {{1}, {2}}), record(8, {}), record(0, {{}, {5}, {}, {}, {6}})};
  const std::vector<ImageAxisData> earlier = {record(2, {{7}, {}, {8}, {9}, {}, {1}}),
                                              record(-2, {{3}})};
  auto expect_same = [](const std::vector<ImageAxisData>& got,
                        const std::vector<ImageAxisData>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t a = 0; a < want.size(); ++a) {
      SCOPED_TRACE(a);
      EXPECT_EQ(got[a].kind, want[a].kind);
      EXPECT_EQ(got[a].slope, want[a].slope);
      EXPECT_EQ(got[a].slope_index, want[a].slope_index);
      EXPECT_EQ(got[a].tangent, want[a].tangent);
      EXPECT_EQ(got[a].axis_tag, want[a].axis_tag);
      ASSERT_EQ(got[a].runs.size(), want[a].runs.size());
      for (size_t k = 0; k < want[a].runs.size(); ++k) {
        EXPECT_EQ(got[a].runs[k].start, want[a].runs[k].start);
        EXPECT_EQ(got[a].runs[k].end, want[a].runs[k].end);
        EXPECT_EQ(got[a].runs[k].flag, want[a].runs[k].flag);
        EXPECT_EQ(got[a].runs[k].blob_hits, want[a].runs[k].blob_hits);
      }
    }
  };
  for (const auto& start : {std::vector<ImageAxisData>{}, earlier, from, from}) {
    std::vector<ImageAxisData> plain = from;
    for (ImageAxisData& a : plain) {
      for (AxisRun& r : a.runs) r.blob_hits.clear();
    }
    std::vector<ImageAxisData> copied = start;
    CopyRunsWithoutHits(from, copied);
    expect_same(copied, plain);

    // Against the screen's own release, then for wider kept slopes against the rule.
    std::vector<ImageAxisData> released = from;
    std::vector<ImageAxisData> no_ys;
    std::vector<touchlib::XYBeam> no_beams;
    screen->ReleaseCoveredRuns(released, no_ys, no_beams);
    std::vector<ImageAxisData> uncovered = start;
    parser::CopyUncoveredRuns(from, screen->KeptCoveredSlope(true), uncovered);
    expect_same(uncovered, released);
    EXPECT_EQ(parser::CountUncoveredActiveRuns(from), parser::CountActiveRuns(released));
    for (int32_t keep : {4, 8}) {
      SCOPED_TRACE(keep);
      released = from;
      for (ImageAxisData& a : released) {
        if (std::abs(a.slope) <= keep) {
          parser::TakeCoveredRuns(a);
        } else {
          std::erase_if(a.runs, [](const AxisRun& r) { return !r.blob_hits.empty(); });
        }
      }
      uncovered = start;
      parser::CopyUncoveredRuns(from, keep, uncovered);
      expect_same(uncovered, released);
      EXPECT_EQ(parser::CountUncoveredActiveRuns(from), parser::CountActiveRuns(released));
    }
  }
}
}  // namespace parser_cv_screen_single_point_test
