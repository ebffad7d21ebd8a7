#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"

namespace parser_windowed_bands_test {
using parser::Disc;
using parser::PixelWindow;
using parser::TouchImage;
}  // namespace parser_windowed_bands_test

namespace parser_windowed_bands_test {
namespace {

// A frame of 37 x 21 LEDs, three axes a side (slopes -offset, 0, offset), 3 pixels
// per LED: an image whose width is not a multiple of 4, so rows end in padding. At
// offset 2 a slanted line moves a column every few rows; at offset 25 its X lines
// (75 columns over 63 rows) move two columns on some rows.
bool Configure(CCvScreen& screen, bool frog_capture, int32_t offset = 2) {
  ParserSettings s;
  s.ratio_to_led_count = 3;
  s.parse_with_main_axis = true;
  s.frog_capture = frog_capture;
  return parser::ConfigureTestFrame(screen, s, 3, 37, 21, offset, "WINDOWS");
}

struct Case {
  std::string name;
  std::vector<Disc> discs;
  // Segments given by hand instead of the main-axis step (both empty: the step).
  std::deque<CPointData> x_segments;
  std::deque<CPointData> y_segments;
};

// Draws `c` into the screen's touch image after clearing it; returns the X and Y
// beam counts. With `normalised`, the drawing may normalise the image as well (the
// frame path's call) and says there whether it did.
std::pair<int32_t, int32_t> Draw(CCvScreen& screen, const Case& c, bool* normalised = nullptr) {
  std::vector<ImageAxisData> xs;
  std::vector<ImageAxisData> ys;
  parser::DiscsToAxes(screen, c.discs, &xs, &ys);
  TouchImage& image = screen.Image();
  parser::ClearTouchImage(image);
  if (c.x_segments.empty() && c.y_segments.empty()) {
    screen.BuildMainAxisSegments(xs, ys, screen.MergeDistance());
  } else {
    screen.XSegments() = c.x_segments;
    screen.YSegments() = c.y_segments;
  }
  int32_t x_count = 0;
  int32_t y_count = 0;
  if (normalised != nullptr) {
    *normalised = screen.DrawAxisBeams(image, xs, ys, {}, &x_count, &y_count, nullptr, true);
  } else {
    screen.DrawAxisBeams(image, xs, ys, &x_count, &y_count);
  }
  return {x_count, y_count};
}

// The cases on an image of w x h pixels.
std::vector<Case> Cases(int32_t w, int32_t h) {
  std::vector<Case> cases = {
      {"one disc", {{50.3, 30.6, 5}}, {}, {}},
      {"one-pixel disc", {{41.5, 22.5, 0.6}}, {}, {}},
      {"two touching discs", {{40, 30, 5}, {49, 33, 5}}, {}, {}},
      {"discs at the borders",
       {{1, 1, 4},
        {static_cast<double>(w) - 2, 2, 4},
        {2, static_cast<double>(h) - 2, 4},
        {static_cast<double>(w) - 1.5, static_cast<double>(h) - 1.5, 4}},
       {},
       {}},
      {"ten discs", {}, {}, {}},
      {"overlapping and edge segments",
       {{30, 20, 6}, {80, 45, 6}},
       {{0, 12, 0}, {8, 30, 0}, {70, 20, 0}, {static_cast<uint16_t>(w - 5), 5, 0}},
       {{0, 4, 0}, {15, 12, 0}, {20, 10, 0}, {40, 0, 0}, {static_cast<uint16_t>(h - 3), 3, 0}}},
      {"one row and one column", {{60, 30, 8}}, {{58, 1, 0}}, {{31, 0, 0}}},
      {"bands across two windows", {{40, 30, 10}}, {{30, 5, 0}, {42, 5, 0}}, {{20, 20, 0}}},
      {"wide windows", {{30, 30, 6}, {70, 34, 6}}, {{20, 70, 0}}, {{5, 50, 0}}},
      {"slanted bands leaving narrow windows over tall segments",
       {{40, 30, 8}, {75, 20, 5}},
       {{38, 3, 0}, {72, 2, 0}, {90, 6, 0}},
       {{2, 40, 0}, {50, 12, 0}}},
      {"segments touching and past the edges",
       {{30, 20, 6}, {80, 45, 6}},
       {{0, 12, 0}, {12, 30, 0}, {static_cast<uint16_t>(w - 5), 9, 0}},
       {{static_cast<uint16_t>(h - 3), 7, 0}, {2, 8, 0}, {10, 4, 0}}},
  };
  for (int k = 0; k < 10; ++k) {
    cases[4].discs.push_back({12.0 + 19.5 * (k % 5), 14.0 + 33.2 * (k / 5), 3.5});
  }
  return cases;
}

}  // namespace
}  // namespace parser_windowed_bands_test

namespace parser_windowed_bands_test {
// Drawn for normalising in the segments, bands are summed only inside the windows
// that later stages read (the segments grown by two pixels). Inside them every pixel
// must hold what band-by-band drawing in the segments gives (the frog-capture screen
// draws that way), outside them nothing. The cases run one after another on the same
// two screens, so each also checks that the previous frame was cleared.
// Each case is drawn twice in a row (the second time from the slope shapes kept for
// its segments), and the screens are then configured with steeper slopes, whose
// shapes must not come from the first tables.
TEST(WindowedBands, MatchBandByBandDrawingInsideTheWindows) {
  CCvScreen windowed;
  CCvScreen plain;
  for (const int32_t offset : {2, 25, 2}) {
    SCOPED_TRACE("slope offset " + std::to_string(offset));
    ASSERT_TRUE(Configure(windowed, false, offset));
    ASSERT_TRUE(Configure(plain, true, offset));
    ASSERT_TRUE(windowed.Hooks().normalise_in_segments);
    ASSERT_FALSE(plain.Hooks().normalise_in_segments);
    const int32_t w = windowed.Image().width();
    const int32_t h = windowed.Image().height();
    ASSERT_NE(w % 4, 0);
    const std::vector<Case> all = Cases(w, h);
    for (const Case& c : all) {
      for (int repeat = 0; repeat < 2; ++repeat) {
        SCOPED_TRACE(c.name + (repeat == 0 ? "" : ", again"));
        const std::pair<int32_t, int32_t> counts = Draw(windowed, c);
        EXPECT_EQ(counts, Draw(plain, c));
        std::vector<PixelWindow> columns;
        std::vector<PixelWindow> rows;
        parser::SegmentWindows(windowed.XSegments(), 2, w, &columns);
        parser::SegmentWindows(windowed.YSegments(), 2, h, &rows);
        ASSERT_FALSE(columns.empty());
        ASSERT_FALSE(rows.empty());
        auto inside = [](const std::vector<PixelWindow>& windows, int32_t v) {
          for (const PixelWindow& window : windows) {
            if (window.begin <= v && v < window.end) return true;
          }
          return false;
        };
        const TouchImage& got = windowed.Image();
        const TouchImage& want = plain.Image();
        int32_t drawn = 0;
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < got.stride(); ++x) {
            const bool read = x < w && inside(rows, y) && inside(columns, x);
            const uint8_t expected = read ? want.Row(y)[x] : 0;
            ASSERT_EQ(got.Row(y)[x], expected) << "x " << x << " y " << y;
            if (read && expected != 0) ++drawn;
          }
        }
        EXPECT_GT(drawn, 0);
      }
    }
  }
}

// A second call without bands (the single-point search adds XYBeams to an image
// drawn before) leaves the counts in the windows as they are.
TEST(WindowedBands, DrawingNoBandsKeepsTheWindows) {
  CCvScreen screen;
  ASSERT_TRUE(Configure(screen, false));
  const std::vector<Case> cases = Cases(screen.Image().width(), screen.Image().height());
  Draw(screen, cases[0]);
  const std::vector<uint8_t> drawn = std::as_const(screen.Image()).pixels();
  ASSERT_NE(drawn, std::vector<uint8_t>(drawn.size(), 0));
  screen.DrawAxisBeams(screen.Image(), {}, {}, nullptr, nullptr);
  EXPECT_EQ(std::as_const(screen.Image()).pixels(), drawn);
}

// The frame path lets the summing of the windows normalise the segments' rectangles
// against the reference image when no two segments of a direction overlap; the
// image must then be what drawing and normalising afterwards give, everywhere.
TEST(WindowedBands, NormalisingWhileSummingMatchesNormalisingAfter) {
  CCvScreen fused;
  CCvScreen after;
  ASSERT_TRUE(Configure(fused, false));
  ASSERT_TRUE(Configure(after, false));
  const TouchImage& reference = after.ReferenceImage();
  ASSERT_EQ(reference.width(), after.Image().width());
  int32_t fused_cases = 0;
  int32_t other_cases = 0;
  for (const Case& c : Cases(after.Image().width(), after.Image().height())) {
    SCOPED_TRACE(c.name);
    bool normalised = false;
    EXPECT_EQ(Draw(fused, c, &normalised), Draw(after, c));
    if (!normalised) fused.FinishTouchImage(fused.Image());
    after.FinishTouchImage(after.Image());
    ++(normalised ? fused_cases : other_cases);
    const TouchImage& got = fused.Image();
    const TouchImage& want = after.Image();
    int32_t set = 0;
    for (int32_t y = 0; y < want.height(); ++y) {
      for (int32_t x = 0; x < want.stride(); ++x) {
        ASSERT_EQ(got.Row(y)[x], want.Row(y)[x]) << "x " << x << " y " << y;
        if (want.Row(y)[x] != 0) ++set;
      }
    }
    EXPECT_GT(set, 0);
  }
  EXPECT_GT(fused_cases, 0);
  EXPECT_GT(other_cases, 0);
}
}  // namespace parser_windowed_bands_test
