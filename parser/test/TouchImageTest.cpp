/*
 * Draws blocked beams as counted bands into a touch image, normalises the counts against a
 * reference image, and checks the pixels directly, as golden text or by the centre of the region
 * left. The small frame's fixture makes a fresh screen per test, and a test that changes settings
 * builds another. Rendering clears the image, builds segments where enabled, draws, then
 * normalises, in that order. Segments limit where bands are drawn; their merging is also checked
 * apart, on plain lists, against a second implementation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"

namespace parser_touch_image_test {
using parser::Disc;
using parser::SlopeTable;
using parser::TouchImage;
}  // namespace parser_touch_image_test

namespace parser_touch_image_test {
namespace {

// Text form of an image: one line per row, two hex digits per pixel.
std::string ImageText(const TouchImage& image) {
  std::ostringstream out;
  static const char* kHex = "0123456789abcdef";
  for (int32_t y = 0; y < image.height(); ++y) {
    // Stops at the width, not the stride, so row padding stays out of the text. A pixel of 0x85 is
    // written as "85".
    for (int32_t x = 0; x < image.width(); ++x) {
      const uint8_t v = image.At(x, y);
      out << kHex[v >> 4] << kHex[v & 15] << (x + 1 < image.width() ? " " : "");
    }
    out << "\n";
  }
  return out.str();
}

// Compares with test/data/<name>.txt; KAVREL_UPDATE_GOLDEN=1 rewrites the file.
void ExpectGolden(const TouchImage& image, const std::string& name) {
  const std::string path = std::string(KAVREL_TEST_DATA) + "/" + name + ".txt";
  const std::string text = ImageText(image);
  // Being set is enough, whatever the value; such a run writes the file and compares nothing.
  if (std::getenv("KAVREL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  // A fatal failure in this helper returns from the helper alone; the calling test goes on.
  ASSERT_TRUE(in.good()) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << name;
}

// A tiny frame: 10 x 8 LEDs, three axes per side (slopes -1, 0, 1), 5.4 mm spacing,
// 2 pixels per LED: a 20 x 16 image.
class TinyFrame : public ::testing::Test {
 protected:
  // A fresh screen with settings `s` and the tiny frame's record.
  void Build(ParserSettings s) {
    // Overrides the caller's value, so the golden files and pixel numbers below hold for every
    // Build: 10 LEDs give 20 columns, 8 give 16 rows.
    s.ratio_to_led_count = 2;
    // Destroys the previous screen and its image, so a reference from Image() must be fetched
    // again after Build.
    holder_ = std::make_unique<CCvScreen>();
    CCvScreen& screen_ = *holder_;
    ASSERT_TRUE(parser::ConfigureTestFrame(screen_, s, 3, 10, 8, 1, "TINY"));
  }
  void SetUp() override { Build(ParserSettings()); }

  // Draws and normalises the axes into the touch image.
  const TouchImage& Render(const std::vector<ImageAxisData>& xs,
                           const std::vector<ImageAxisData>& ys) {
    // The returned reference is the screen's own image: the next Render overwrites it, so check
    // one result before drawing another.
    TouchImage& image = screen().Image();
    parser::ClearTouchImage(image);
    // Segments must exist before the beams are drawn, because drawing in segment mode is limited
    // to them.
    if (screen().Hooks().build_segments) {
      screen().BuildMainAxisSegments(xs, ys, screen().MergeDistance());
    }
    screen().DrawAxisBeams(image, xs, ys, &x_count_, &y_count_);
    screen().FinishTouchImage(image);
    return image;
  }

  std::unique_ptr<CCvScreen> holder_;
  CCvScreen& screen() { return *holder_; }
  // Band counts that DrawAxisBeams reports for the X and Y axes passed to it.
  int32_t x_count_ = 0;
  int32_t y_count_ = 0;
};

// Runs are pixel ranges with an exclusive end: {6, 10} is four pixels wide, {4, 4} is empty.
ImageAxisData Axis(int16_t kind, int32_t slope, std::vector<std::pair<int16_t, int16_t>> runs) {
  ImageAxisData a;
  a.kind = kind;
  a.slope = slope;
  for (auto [s, e] : runs) {
    AxisRun r;
    r.start = s;
    r.end = e;
    a.runs.push_back(r);
  }
  return a;
}

}  // namespace
}  // namespace parser_touch_image_test

namespace parser_touch_image_test {
TEST_F(TinyFrame, ReferenceImage) {
  ExpectGolden(screen().ReferenceImage(), "tiny_reference");
  // The middle is covered by all six slopes: (6 - 1) | 0x80.
  EXPECT_EQ(screen().ReferenceImage().At(10, 8), 0x85);
}

TEST_F(TinyFrame, OneBandAndSegmentDrawing) {
  TouchImage& image = screen().Image();
  image.Clear();
  // X slope 1, LEDs 3 and 4 (pixels 6 to 10).
  screen().DrawAxisBeams(image, {Axis(2, 1, {{6, 10}})}, {}, &x_count_, &y_count_);
  EXPECT_EQ(x_count_, 1);
  EXPECT_EQ(y_count_, 0);
  ExpectGolden(image, "tiny_band_x_slope1");

  // The same band limited to Y segment rows 4 to 7.
  ParserSettings s;
  s.parse_with_main_axis = true;
  Build(s);
  ASSERT_TRUE(screen().Hooks().segments);
  // Put in by hand, since this test calls DrawAxisBeams without BuildMainAxisSegments.
  screen().YSegments().push_back({4, 3, 0});
  TouchImage& limited = screen().Image();
  screen().DrawAxisBeams(limited, {Axis(2, 1, {{6, 10}})}, {}, nullptr, nullptr);
  ExpectGolden(limited, "tiny_band_x_slope1_rows4to7");
}

// The X run {4, 4} is empty and the Y run {3, 2} ends before it starts, so {6, 8} alone is
// counted.
TEST_F(TinyFrame, ZeroWidthRunsAreNotCounted) {
  screen().DrawAxisBeams(screen().Image(), {Axis(0, 0, {{4, 4}, {6, 8}})}, {Axis(1, 0, {{3, 2}})},
                        &x_count_, &y_count_);
  EXPECT_EQ(x_count_, 1);
  EXPECT_EQ(y_count_, 0);
}

// A pixel survives if bit 0x40 is set in reference minus count. At (10, 8) the reference is 0x85:
// six bands give 0x7F, which has the bit, while five give 0x80, which does not.
TEST_F(TinyFrame, NormalisationNeedsEveryCoveringSlope) {
  std::vector<ImageAxisData> xs;
  std::vector<ImageAxisData> ys;
  parser::DiscsToAxes(screen(), {Disc{10, 8, 1.5}}, &xs, &ys);
  ASSERT_EQ(xs.size(), 3u);
  ASSERT_EQ(ys.size(), 3u);
  const TouchImage& all = Render(xs, ys);
  EXPECT_EQ(all.At(10, 8), 0x40);
  ExpectGolden(all, "tiny_normalised_disc");
  // One slope fewer blocked: nothing survives.
  std::vector<ImageAxisData> fewer = xs;
  // The axis stays in the list without runs, so at most five bands cross the disc.
  fewer[2].runs.clear();
  const TouchImage& some = Render(fewer, ys);
  for (uint8_t v : some.pixels()) ASSERT_EQ(v, 0);
}

// Uses the disc that leaves 0x40 at (10, 8) under default settings, so the zeros here come from
// the minimum.
TEST_F(TinyFrame, BelowMinimumAxisCountNormalisesToZero) {
  ParserSettings s;
  s.axis_ignorer.min_axis_count = 7;  // more than the six slopes of the frame
  Build(s);
  std::vector<ImageAxisData> xs;
  std::vector<ImageAxisData> ys;
  parser::DiscsToAxes(screen(), {Disc{10, 8, 1.5}}, &xs, &ys);
  for (uint8_t v : Render(xs, ys).pixels()) ASSERT_EQ(v, 0);
}

TEST_F(TinyFrame, MappingRejectsRunsOutsideTheAxis) {
  const SlopeTable* t = screen().XTableForSlope(1);
  ASSERT_NE(t, nullptr);
  cvimage::PixelPoint a;
  cvimage::PixelPoint b;
  int32_t w = 0;
  // Packs a run as the mapping takes it: first LED in the low 16 bits, LED count in the high 16.
  auto word = [](uint32_t start, uint32_t len) { return start | (len << 16); };
  // LEDs 3 and 4 at 2 pixels each start at pixel 6 and are 4 wide. The far end lies on the bottom
  // row, 15, shifted by the slope's own offset.
  EXPECT_TRUE(screen().MapXAxisBeam(1, t->entry, word(3, 2), 0, &a, &b, &w));
  EXPECT_EQ(a.x, 6);
  EXPECT_EQ(b.x, 6 + t->entry.x2 - t->entry.x1);
  EXPECT_EQ(b.y, 15);
  EXPECT_EQ(w, 4);
  // The far end moves by the slope, so this run just fits: 7 + 2 + 1 = 10.
  EXPECT_TRUE(screen().MapXAxisBeam(1, t->entry, word(7, 2), 0, &a, &b, &w));
  EXPECT_FALSE(screen().MapXAxisBeam(1, t->entry, word(8, 2), 0, &a, &b, &w));  // 8+2+1 > 10
  EXPECT_FALSE(screen().MapXAxisBeam(1, t->entry, word(0, 0x8001), 0, &a, &b, &w));  // negated
  const SlopeTable* n = screen().XTableForSlope(-1);
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(screen().MapXAxisBeam(-1, n->entry, word(0, 2), 0, &a, &b, &w));  // before LED 1
  // With slope -1 the far end starts at LED 0 and stops at 9, so nine LEDs from LED 1 fit.
  EXPECT_TRUE(screen().MapXAxisBeam(-1, n->entry, word(1, 9), 0, &a, &b, &w));
}

TEST(Segments, MergeAndBuild) {
  // Ascending: 3 pixels apart with distance 4 merge; 10 apart stay.
  std::deque<CPointData> s = {{10, 5, 1}, {18, 4, 2}, {40, 2, 3}};
  parser::MergeSegments(s, 4);
  ASSERT_EQ(s.size(), 2u);
  // The first two span 10 to 22, hence length 12, and keep the first one's tag. The third starts
  // at 40, beyond 22 + 4.
  EXPECT_EQ(s[0].start, 10);
  EXPECT_EQ(s[0].length, 12);
  EXPECT_EQ(s[0].tag, 1);
  EXPECT_EQ(s[1].start, 40);
  // Descending.
  std::deque<CPointData> d = {{40, 2, 1}, {30, 7, 2}, {5, 2, 3}};
  parser::MergeSegments(d, 4);
  ASSERT_EQ(d.size(), 2u);
  // The merged segment takes the lower start, 30, and reaches to 42, but keeps the tag of the one
  // listed first.
  EXPECT_EQ(d[0].start, 30);
  EXPECT_EQ(d[0].length, 12);
  EXPECT_EQ(d[0].tag, 1);
}

// The merge written out plainly, into a second list: the in-place merge must give
// the same segments (starts, lengths, tags) on random lists of every order.
std::deque<CPointData> MergedPlainly(const std::deque<CPointData>& segments, int32_t distance) {
  // Also keeps front() and back() below from being called on an empty list.
  if (segments.size() < 2) return segments;
  // The two ends alone decide the direction, so an unsorted list is also merged one way
  // throughout.
  const bool descending = segments.back().start < segments.front().start;
  std::deque<CPointData> merged;
  CPointData current = segments.front();
  for (size_t i = 1; i < segments.size(); ++i) {
    const CPointData& t = segments[i];
    const int32_t current_end = current.start + current.length;
    const int32_t t_end = t.start + t.length;
    // The comparison is strict: a gap equal to the distance still merges.
    const bool apart = descending ? t_end + distance < current.start
                                  : current_end + distance < t.start;
    if (apart) {
      merged.push_back(current);
      current = t;
    } else if (!descending) {
      // The larger end is kept so that a segment lying inside the current one cannot shorten it:
      // 10 to 19 followed by 11 to 12 stays 10 to 19.
      current.length = static_cast<uint16_t>(std::max(current_end, t_end) - current.start);
    } else {
      current.length = static_cast<uint16_t>(std::max(current_end, t_end) - t.start);
      current.start = t.start;
    }
  }
  // The last group is still open when the loop ends.
  merged.push_back(current);
  return merged;
}

TEST(Segments, MergeInPlaceMatchesThePlainMerge) {
  // A fixed seed gives the same lists on every run, so a reported trial number can be reproduced.
  std::mt19937 random(11);
  for (int trial = 0; trial < 3000; ++trial) {
    const int order = trial % 3;  // ascending, descending, as drawn
    // Counts from 0 to 89 include the empty and the single-segment list.
    const size_t count = static_cast<size_t>(random() % 90);  // past one deque block too
    const int32_t distance = static_cast<int32_t>(random() % 7);
    std::deque<CPointData> segments;
    int32_t at = static_cast<int32_t>(random() % 20);
    for (size_t i = 0; i < count; ++i) {
      // Steps of 0 to 11 against lengths of 1 to 9 give equal starts, overlaps and gaps on both
      // sides of the distance.
      at += static_cast<int32_t>(random() % 12);
      segments.push_back({static_cast<uint16_t>(order == 2 ? random() % 800 : at),
                          static_cast<uint16_t>(1 + random() % 9), static_cast<int32_t>(i)});
    }
    if (order == 1) std::reverse(segments.begin(), segments.end());
    const std::deque<CPointData> expected = MergedPlainly(segments, distance);
    parser::MergeSegments(segments, distance);
    // Fatal, so that the loop below cannot index past the shorter list.
    ASSERT_EQ(segments.size(), expected.size()) << "trial " << trial;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(segments[i].start, expected[i].start) << "trial " << trial << " at " << i;
      EXPECT_EQ(segments[i].length, expected[i].length) << "trial " << trial << " at " << i;
      EXPECT_EQ(segments[i].tag, expected[i].tag) << "trial " << trial << " at " << i;
    }
  }
}

TEST_F(TinyFrame, MainAxisSegmentsAtTheBorders) {
  // Runs at 1..3 and 16..20 of the 20-pixel width.
  screen().BuildMainAxisSegments({Axis(0, 0, {{1, 3}, {16, 20}})}, {}, 4);
  ASSERT_EQ(screen().XSegments().size(), 2u);
  // Each run is widened by one pixel on both sides but kept inside the image: 1..3 becomes 0..4,
  // and 16..20 becomes 15..19, as 19 is the last column. The gap of 11 exceeds the distance 4, so
  // they stay apart.
  EXPECT_EQ(screen().XSegments()[0].start, 0);
  EXPECT_EQ(screen().XSegments()[0].length, 4);
  EXPECT_EQ(screen().XSegments()[1].start, 15);
  EXPECT_EQ(screen().XSegments()[1].start + screen().XSegments()[1].length, 19);
  EXPECT_TRUE(screen().YSegments().empty());
  // x_all: a whole-width X segment when no main-axis run is blocked.
  ParserSettings s;
  s.axis_ignorer.x_all = true;
  Build(s);
  screen().BuildMainAxisSegments({}, {}, 4);
  ASSERT_EQ(screen().XSegments().size(), 1u);
  EXPECT_EQ(screen().XSegments()[0].length, 20);
}

// In segment mode an empty Y segment list means no rows, not the full height, so this vertical run
// leaves every pixel at 0.
TEST_F(TinyFrame, VerticalBeamInSegmentModeWithNoSegmentsDrawsNothingOutsideRanges) {
  ParserSettings s;
  s.parse_with_main_axis = true;
  Build(s);
  TouchImage& image = screen().Image();
  image.Clear();
  screen().DrawAxisBeams(image, {Axis(0, 0, {{4, 6}})}, {}, nullptr, nullptr);
  for (uint8_t v : image.pixels()) ASSERT_EQ(v, 0);
}

// A finger disc on a larger frame leaves exactly one 0x40 region near its centre.
TEST(DiscOnFrame, OneRegionAtTheDisc) {
  CCvScreen screen;
  ParserSettings s;
  s.ratio_to_led_count = 4;
  ASSERT_TRUE(parser::ConfigureTestFrame(screen, s, 5, 160, 90, 4, "SIM"));
  // Half an LED pitch at 4 pixels per LED, 2 pixels; with the extra pixel below, the centre may be
  // off by 3 on each axis.
  const double half_spacing_px = 0.5 * 4;
  for (const Disc disc : {Disc{321.3, 180.7, 6}, Disc{40.2, 30.9, 5}, Disc{600.5, 300.1, 8}}) {
    std::vector<ImageAxisData> xs;
    std::vector<ImageAxisData> ys;
    parser::DiscsToAxes(screen, {disc}, &xs, &ys);
    TouchImage& image = screen.Image();
    // The three discs share one image, so the previous disc's pixels must go before new bands are
    // counted.
    image.Clear();
    screen.DrawAxisBeams(image, xs, ys, nullptr, nullptr);
    screen.FinishTouchImage(image);
    // Flood-fill the regions of 0x40.
    std::vector<uint8_t> seen(image.pixels().size(), 0);
    int regions = 0;
    double sx = 0;
    double sy = 0;
    int n = 0;
    for (int32_t y = 0; y < image.height(); ++y) {
      for (int32_t x = 0; x < image.width(); ++x) {
        const size_t i = static_cast<size_t>(y) * image.stride() + x;
        if (image.pixels()[i] != 0x40 || seen[i]) continue;
        ++regions;
        std::vector<std::pair<int32_t, int32_t>> stack = {{x, y}};
        // Marked when pushed, not when popped, so a pixel reached from several neighbours enters
        // the sums once.
        seen[i] = 1;
        while (!stack.empty()) {
          auto [cx, cy] = stack.back();
          stack.pop_back();
          // Adds the pixel's centre, since the disc position is a continuous coordinate.
          sx += cx + 0.5;
          sy += cy + 0.5;
          ++n;
          // Diagonal neighbours count too, so parts touching at a corner are one region.
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              const int32_t nx = cx + dx;
              const int32_t ny = cy + dy;
              // Checked before the index is formed: column -1 would otherwise land at the end of
              // the previous row.
              if (nx < 0 || ny < 0 || nx >= image.width() || ny >= image.height()) continue;
              const size_t j = static_cast<size_t>(ny) * image.stride() + nx;
              if (image.pixels()[j] == 0x40 && !seen[j]) {
                seen[j] = 1;
                stack.push_back({nx, ny});
              }
            }
          }
        }
      }
    }
    EXPECT_EQ(regions, 1) << disc.x << "," << disc.y;
    // Fatal, because the means below divide by n.
    ASSERT_GT(n, 0);
    EXPECT_LE(std::abs(sx / n - disc.x), half_spacing_px + 1) << disc.x;
    EXPECT_LE(std::abs(sy / n - disc.y), half_spacing_px + 1) << disc.y;
  }
}
}  // namespace parser_touch_image_test
