// CountBeamsPerBlob by contour points against the plain rule: each blob's span from
// GetBlobAxisSpan on the record's table, and every run that overlaps it, whatever the
// order of the runs, and however the blobs and their points change between counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tracking/BlobTracker.h"

namespace tracking_beam_count_test {
namespace {

using touchlib::BlobStages;
using touchlib::CBlob;
using touchlib::CBlobTracker;
using touchlib::IntPoint;
using touchlib::LineSpan;
using touchlib::SpanTables;

constexpr int32_t kSize = 200;

// Straight tables, and tables whose offsets change from row to row.
SpanTables Tables(int shift) {
  SpanTables t;
  t.x.assign(1, std::vector<LineSpan>(kSize));
  t.y.assign(1, std::vector<LineSpan>(kSize));
  std::vector<LineSpan> slanted(kSize);
  for (int32_t r = 0; r < kSize; ++r) {
    slanted[static_cast<size_t>(r)] = {static_cast<int16_t>(r / 8 + shift),
                                       static_cast<int16_t>(r / 8 + shift + 2)};
  }
  t.x.push_back(slanted);
  t.y.push_back(slanted);
  return t;
}

ImageAxisData Record(int16_t kind, int32_t slope_index,
                     std::vector<std::pair<int16_t, int16_t>> runs) {
  ImageAxisData a;
  a.kind = kind;
  a.slope_index = slope_index;
  int16_t flag = 0;
  for (const auto& [start, end] : runs) {
    AxisRun r;
    r.start = start;
    r.end = end;
    r.flag = flag;
    flag = static_cast<int16_t>((flag + 1) % 3);
    a.runs.push_back(r);
  }
  return a;
}

// The records of every run order: ascending, descending, unordered, equal starts,
// none and one run; spans that touch a run's ends exactly.
std::vector<ImageAxisData> Records(int16_t kind) {
  const int16_t y = static_cast<int16_t>(kind == 1 ? 1 : 0);
  return {Record(kind, 0, {{10, 30}, {40, 41}, {55, 90}, {100, 140}, {150, 199}}),
          Record(kind, 1, {{150, 199}, {100, 140}, {55, 90}, {40, 41}, {10, 30}}),
          Record(kind, 0, {{100, 140}, {10, 30}, {150, 199}, {40, 41}, {55, 90}}),
          Record(kind, 1, {{60, 62}, {60, 120}, {60, 60}}),
          Record(kind, 0, {}),
          Record(kind, 1, {{static_cast<int16_t>(70 + y), 71}}),
          Record(kind, 7, {{0, 199}})};
}

// A closed outline of the rectangle [x0, x1] x [y0, y1], corners and some edge points.
std::vector<IntPoint> Outline(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::vector<IntPoint> p;
  for (int32_t x = x0; x <= x1; x += 3) p.push_back({x, y0});
  for (int32_t y = y0; y <= y1; y += 2) p.push_back({x1, y});
  for (int32_t x = x1; x >= x0; x -= 4) p.push_back({x, y1});
  for (int32_t y = y1; y >= y0; y -= 5) p.push_back({x0, y});
  return p;
}

CBlob BlobOf(CBlobTracker& tracker, std::vector<std::vector<IntPoint>> lists, float cx,
             float cy) {
  CBlob b;
  b.centroid_x = cx;
  b.centroid_y = cy;
  for (auto& list : lists) {
    tracker.contour_points().push_back(std::move(list));
    b.contour_indices.push_back(static_cast<int32_t>(tracker.contour_points().size() - 1));
  }
  return b;
}

// Counts `blobs` over the given records (those of Records() when empty) and compares
// the runs' lists and the counts with the plain rule, spans by contour points or, with
// `by_centre`, by centre.
void ExpectPlainCounts(CBlobTracker& tracker, const SpanTables& tables,
                       const std::vector<CBlob>& blobs, const char* what,
                       std::vector<ImageAxisData> records_x = {},
                       std::vector<ImageAxisData> records_y = {}, bool by_centre = false) {
  SCOPED_TRACE(what);
  BlobStages& s = tracker.stages();
  if (records_x.empty()) records_x = Records(0);
  if (records_y.empty()) records_y = Records(1);
  // Records that still hold the lists of an earlier count.
  std::vector<ImageAxisData> xs = records_x;
  std::vector<ImageAxisData> ys = records_y;
  for (auto* list : {&xs, &ys}) {
    for (ImageAxisData& record : *list) {
      for (AxisRun& run : record.runs) run.blob_hits = {0, 5};
    }
  }
  std::vector<touchlib::XYBeam> beams;
  std::vector<int32_t> a, b;
  bool any = false;
  s.CountBeamsPerBlob(blobs, a, b, any, xs, ys, beams);
  std::vector<int32_t> want_a(blobs.size(), 0), want_b(blobs.size(), 0);
  for (int32_t axis = 0; axis < 2; ++axis) {
    const std::vector<ImageAxisData>& got = axis == 0 ? xs : ys;
    const std::vector<ImageAxisData>& plain = axis == 0 ? records_x : records_y;
    for (size_t r = 0; r < plain.size(); ++r) {
      const auto& list = axis == 0 ? tables.x : tables.y;
      const size_t slope = static_cast<size_t>(plain[r].slope_index);
      for (size_t k = 0; k < plain[r].runs.size(); ++k) {
        const AxisRun& run = plain[r].runs[k];
        std::vector<int32_t> hits;
        for (size_t i = 0; i < blobs.size() && slope < list.size(); ++i) {
          int16_t span[2] = {0, 0};
          const bool has_span =
              by_centre ? BlobStages::GetBlobAxisSpanByCenter(axis, blobs[i], list[slope], span)
                        : s.GetBlobAxisSpan(axis, blobs[i], list[slope], span);
          if (!has_span) continue;
          const int32_t lo = std::min(span[0], span[1]);
          const int32_t hi = std::max(span[0], span[1]);
          if (run.start > hi || run.end < lo) continue;
          hits.push_back(static_cast<int32_t>(i));
          ++(run.flag == 2 ? want_b : want_a)[i];
        }
        EXPECT_EQ(got[r].runs[k].blob_hits, hits) << "axis " << axis << " record " << r
                                                  << " run " << k;
      }
    }
  }
  EXPECT_EQ(a, want_a);
  EXPECT_EQ(b, want_b);
}

TEST(BeamCountTest, CountsByContourFollowThePlainRuleOverEveryChange) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetMatchAlgorithm(BlobStages::kHittestEx, 2, 0, 0);
  SpanTables tables = Tables(0);
  s.SetSpanTables(tables);
  std::vector<CBlob> blobs{
      BlobOf(tracker, {Outline(20, 20, 28, 34)}, 24, 27),
      BlobOf(tracker, {Outline(60, 100, 61, 101)}, 60, 100),  // a few pixels
      BlobOf(tracker, {Outline(0, 0, 3, 5)}, 1, 2),            // on the image's corner
      BlobOf(tracker, {Outline(120, 150, 160, 199)}, 140, 175),
      BlobOf(tracker, {Outline(90, 40, 96, 48), Outline(97, 44, 110, 60)}, 100, 50),  // two lists
      BlobOf(tracker, {{{70, 70}}}, 70, 70),                   // one point
      BlobOf(tracker, {Outline(190, -6, 230, 8)}, 199, 1),     // partly off the tables
      BlobOf(tracker, {}, 45, 140),                             // no points: by centre
      BlobOf(tracker, {Outline(20, 20, 28, 34)}, 24, 27),     // the same points as blob 0
  };
  ExpectPlainCounts(tracker, tables, blobs, "first count");
  ExpectPlainCounts(tracker, tables, blobs, "the same blobs again");

  // The frame's second count: the blobs in another order, with blobs added.
  std::vector<CBlob> second{blobs[3], blobs[0], blobs[4], blobs[7]};
  second.push_back(BlobOf(tracker, {Outline(140, 60, 150, 90)}, 145, 75));
  second.push_back(blobs[1]);
  ExpectPlainCounts(tracker, tables, second, "second count");

  // Points moved in place, under the same list numbers.
  for (IntPoint& p : tracker.contour_points()[static_cast<size_t>(blobs[3].contour_indices[0])]) {
    p.x -= 30;
  }
  tracker.contour_points()[static_cast<size_t>(blobs[0].contour_indices[0])].pop_back();
  ExpectPlainCounts(tracker, tables, blobs, "points changed");

  // New tables.
  tables = Tables(5);
  s.SetSpanTables(tables);
  ExpectPlainCounts(tracker, tables, blobs, "new tables");
  tables.x.pop_back();
  s.SetSpanTables(tables);
  ExpectPlainCounts(tracker, tables, second, "fewer tables");

  // A new frame: the lists start again.
  tracker.contour_points().clear();
  std::vector<CBlob> next{BlobOf(tracker, {Outline(120, 150, 160, 199)}, 140, 175),
                          BlobOf(tracker, {Outline(30, 30, 50, 45)}, 40, 37)};
  ExpectPlainCounts(tracker, tables, next, "next frame");
}

// Scattered points (rows left out, several lists) on either side of the size up to
// which a blob's extents are gathered by row, partly off the tables.
TEST(BeamCountTest, ScatteredBlobsOfEverySizeFollowThePlainRule) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetMatchAlgorithm(BlobStages::kHittestEx, 2, 0, 0);
  const SpanTables tables = Tables(3);
  s.SetSpanTables(tables);
  std::mt19937 random(7);
  auto pick = [&random](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
  };
  for (int32_t round = 0; round < 20; ++round) {
    std::vector<CBlob> blobs;
    for (int32_t n = 0; n < 8; ++n) {
      const int32_t width = pick(1, 40);
      const int32_t height = pick(1, 40);
      const int32_t x0 = pick(-20, kSize);
      const int32_t y0 = pick(-20, kSize);
      std::vector<std::vector<IntPoint>> lists(static_cast<size_t>(pick(1, 2)));
      for (auto& list : lists) {
        for (int32_t k = pick(1, 24); k > 0; --k) {
          list.push_back({x0 + pick(0, width - 1), y0 + pick(0, height - 1)});
        }
      }
      blobs.push_back(BlobOf(tracker, std::move(lists), static_cast<float>(x0),
                             static_cast<float>(y0)));
    }
    ExpectPlainCounts(tracker, tables, blobs, "scattered blobs");
  }
}

// Spans on every table of an axis are taken together, 16 bits per table, only where
// that is exact: each case's tables or blobs stop it somewhere (offsets or positions
// past the 16-bit range, a short table, more tables than it takes) and the counts must
// follow the plain rule on both sides of the limit.
TEST(BeamCountTest, SpansOfAllTablesAtOnceFollowThePlainRuleAtEveryLimit) {
  auto table = [](size_t rows, int32_t shift, int32_t step) {
    std::vector<LineSpan> t(rows);
    for (size_t r = 0; r < rows; ++r) {
      const auto low = static_cast<int16_t>(shift + static_cast<int32_t>(r) / step);
      t[r] = {low, static_cast<int16_t>(low + 1)};
    }
    return t;
  };
  struct Case {
    const char* what;
    SpanTables tables;
  };
  std::vector<Case> cases;
  {
    SpanTables t;  // nine tables a side: the second group of eight holds one
    for (int32_t k = 0; k < 9; ++k) {
      t.x.push_back(table(kSize, k - 4, 4 + k));
      t.y.push_back(table(kSize, 4 - k, 5 + k));
    }
    cases.push_back({"nine tables", t});
  }
  {
    SpanTables t;  // twenty: two groups of eight taken together, then one more
    for (int32_t k = 0; k < 20; ++k) t.x.push_back(table(kSize, k % 7 - 3, 2 + k % 5));
    t.y = {table(kSize, 0, 8)};
    cases.push_back({"twenty tables", t});
  }
  {
    SpanTables t;  // offsets at the edge of the range and past it
    t.x = {table(kSize, 16383 - kSize, 1), table(kSize, -17000, 50)};
    t.y = {table(kSize, -16384, 1), table(kSize, 0, 3)};
    cases.push_back({"wide offsets", t});
  }
  {
    SpanTables t;  // one X table shorter than the others
    t.x = {table(kSize, 0, 8), table(90, 2, 8)};
    t.y = {table(kSize, 0, 8), table(kSize, 1, 6)};
    cases.push_back({"a short table", t});
  }
  {
    SpanTables t;  // more tables than are taken together
    for (int32_t k = 0; k < 70; ++k) t.x.push_back(table(kSize, k % 5, 3 + k % 4));
    t.y = {table(kSize, 0, 8), table(kSize, 3, 2)};
    cases.push_back({"seventy tables", t});
  }
  for (const Case& c : cases) {
    CBlobTracker tracker;
    BlobStages& s = tracker.stages();
    s.SetMatchAlgorithm(BlobStages::kHittestEx, 2, 0, 0);
    s.SetSpanTables(c.tables);
    std::vector<CBlob> blobs{
        BlobOf(tracker, {Outline(20, 20, 28, 34)}, 24, 27),
        BlobOf(tracker, {Outline(80, 85, 95, 99)}, 88, 92),             // on the short table's end
        BlobOf(tracker, {{{16380, 10}, {16383, 12}}}, 16381, 11),       // at the range's end
        BlobOf(tracker, {{{16383, 10}, {16384, 12}}}, 16383, 11),       // past it
        BlobOf(tracker, {{{32000, 14}, {32005, 16}}}, 32002, 15),       // far past it
        BlobOf(tracker, {{{70000, 6}, {70001, 7}}}, 70000, 6),          // past 16 bits
        BlobOf(tracker, {{{-16384, 3}, {-16380, 5}}}, -16382, 4),       // at its start
        BlobOf(tracker, {Outline(150, 170, 160, 199)}, 155, 185),
    };
    std::vector<ImageAxisData> xs, ys;
    const int32_t step = c.tables.x.size() > 9 ? 3 : 1;
    for (int32_t k = 0; k < static_cast<int32_t>(c.tables.x.size()); k += step) {
      xs.push_back(Record(0, k, {{-16384, -16370}, {0, 40}, {60, 110}, {150, 199},
                                 {16000, 16390}, {16395, 32767}}));
    }
    for (int32_t k = 0; k < static_cast<int32_t>(c.tables.y.size()); ++k) {
      ys.push_back(Record(1, k, {{-20, 15}, {20, 80}, {90, 199}}));
    }
    ExpectPlainCounts(tracker, c.tables, blobs, c.what, xs, ys);
  }
}

// A count that repeats the last one is given its kept result; a count that differs
// from it in any run, record, centre or span kind is counted afresh.
TEST(BeamCountTest, RepeatedCountsFollowEveryChangeOfRunsAndCentres) {
  CBlobTracker tracker;
  BlobStages& s = tracker.stages();
  s.SetMatchAlgorithm(BlobStages::kHittestEx, 2, 0, 0);
  const SpanTables tables = Tables(0);
  s.SetSpanTables(tables);
  std::vector<CBlob> blobs{
      BlobOf(tracker, {Outline(20, 20, 28, 34)}, 24, 27),
      BlobOf(tracker, {Outline(120, 150, 160, 199)}, 140, 175),
      BlobOf(tracker, {}, 45, 140),  // no points: by centre
  };
  struct Change {
    const char* what;
    int32_t axis;
    size_t record;
    void (*apply)(ImageAxisData&);
  };
  const Change changes[] = {
      {"a run moved", 0, 0, [](ImageAxisData& r) { r.runs[0].start = 35; }},
      {"a run widened", 1, 2, [](ImageAxisData& r) { r.runs[1].end = 50; }},
      {"a run's flag", 0, 2, [](ImageAxisData& r) { r.runs[2].flag = 0; }},
      {"a run dropped", 1, 0, [](ImageAxisData& r) { r.runs.pop_back(); }},
      {"another table", 0, 1, [](ImageAxisData& r) { r.slope_index = 0; }},
      {"a slanted record", 1, 0, [](ImageAxisData& r) { r.kind = 3; }},
  };
  for (const Change& c : changes) {
    ExpectPlainCounts(tracker, tables, blobs, "before the change");
    std::vector<ImageAxisData> xs = Records(0);
    std::vector<ImageAxisData> ys = Records(1);
    c.apply((c.axis == 0 ? xs : ys)[c.record]);
    ExpectPlainCounts(tracker, tables, blobs, c.what, xs, ys);
    ExpectPlainCounts(tracker, tables, blobs, c.what, xs, ys);
  }
  ExpectPlainCounts(tracker, tables, blobs, "before the centre moves");
  blobs[2].centroid_x = 46.5f;
  ExpectPlainCounts(tracker, tables, blobs, "centre moved");
  blobs.pop_back();
  ExpectPlainCounts(tracker, tables, blobs, "a blob fewer");

  s.SetMatchAlgorithm(BlobStages::kHittest, 1, 0, 0);
  ExpectPlainCounts(tracker, tables, blobs, "by centre", {}, {}, true);
  ExpectPlainCounts(tracker, tables, blobs, "by centre again", {}, {}, true);
  blobs[0].centroid_y = 150.0f;
  ExpectPlainCounts(tracker, tables, blobs, "by centre, centre moved", {}, {}, true);
}

}  // namespace
}  // namespace tracking_beam_count_test
