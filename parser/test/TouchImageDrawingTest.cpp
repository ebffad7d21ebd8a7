#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "parser/TouchImage.h"

namespace parser_touch_image_drawing_test {
using parser::BeamEntry;
using parser::SlopeTable;
using parser::TouchImage;
}  // namespace parser_touch_image_drawing_test

namespace parser_touch_image_drawing_test {
namespace {

// Band drawing written out pixel by pixel from the per-row (or per-column) span table:
// what DrawXBandRows and DrawYBandColumns must give, padding bytes untouched.
std::vector<uint8_t> PlainBands(const TouchImage& image, const SlopeTable& table, bool x_band,
                                int32_t first, int32_t width, int32_t begin, int32_t end) {
  std::vector<uint8_t> pixels = image.pixels();
  const size_t stride = static_cast<size_t>(image.stride());
  const int32_t limit = x_band ? image.height() : image.width();
  for (int32_t k = std::max(begin, 0); k < std::min(end, limit); ++k) {
    if (!table.reached[static_cast<size_t>(k)]) continue;
    const uint32_t span = table.spans[static_cast<size_t>(k)];
    const int32_t lo = static_cast<int16_t>(span & 0xFFFF);
    const int32_t hi = static_cast<int16_t>(span >> 16);
    const int32_t across = x_band ? image.width() : image.height();
    for (int32_t a = std::max(first + lo, 0); a < std::min(first + hi + width, across); ++a) {
      const size_t at = x_band ? static_cast<size_t>(k) * stride + static_cast<size_t>(a)
                               : static_cast<size_t>(a) * stride + static_cast<size_t>(k);
      ++pixels[at];
    }
  }
  return pixels;
}

}  // namespace
}  // namespace parser_touch_image_drawing_test

namespace parser_touch_image_drawing_test {
// Slanted and straight lines, narrow and wide bands (the 16-byte blocks and their
// remainders), bands running off the right and bottom edges and limited row/column
// ranges; then clearing leaves no pixel set, also after a write the image cannot see.
TEST(TouchImageDrawing, BandsMatchPlainDrawingAndClearingRemovesThem) {
  TouchImage image;
  image.Create(70, 40);  // stride 72: two bytes of padding per row
  struct Case {
    bool x_band;
    BeamEntry entry;
    int32_t first, width, begin, end;
  };
  const std::vector<Case> cases = {
      {true, {5, 0, 20, 39}, 3, 5, 0, 40},     // slanted, narrow
      {true, {5, 0, 20, 39}, 40, 40, 0, 40},   // wide, past the right edge
      {true, {30, 0, 30, 39}, 56, 20, 6, 19},  // straight, the block reaches the padding
      {true, {60, 0, 2, 39}, 8, 33, 0, 40},    // steep the other way
      {true, {30, 0, 30, 39}, 0, 16, 0, 40},   // one whole block per row
      {true, {30, 0, 30, 39}, 20, 27, 0, 40},  // two blocks per row, the second partly
      {true, {30, 0, 30, 39}, 40, 32, 0, 40},  // two whole blocks ending at the stride
      {true, {30, 0, 30, 39}, 41, 16, 0, 40},  // one block that would pass the stride
      {true, {30, 0, 30, 39}, 50, 17, 0, 40},  // two blocks that would pass the stride
      {false, {0, 3, 69, 30}, 2, 6, 0, 70},    // slanted Y band
      {false, {0, 10, 69, 10}, 30, 12, 60, 90},
      {false, {0, 35, 69, 0}, -4, 20, 0, 70},  // starting above the image
  };
  for (const Case& c : cases) {
    SlopeTable table;
    BuildLineTables(image, c.entry, c.x_band, false, &table);
    const std::vector<uint8_t> expected =
        PlainBands(image, table, c.x_band, c.first, c.width, c.begin, c.end);
    if (c.x_band) {
      DrawXBandRows(image, c.first, c.width, table, c.begin, c.end);
    } else {
      DrawYBandColumns(image, c.first, c.width, table, c.begin, c.end);
    }
    ASSERT_EQ(std::as_const(image).pixels(), expected)
        << (c.x_band ? "X" : "Y") << " band at " << c.first << " width " << c.width;
  }
  const std::vector<uint8_t> zero(std::as_const(image).pixels().size(), 0);
  image.Clear();
  EXPECT_EQ(std::as_const(image).pixels(), zero);

  // A pixel written through a writable row is cleared as well.
  image.Row(39)[69] = 7;
  image.Clear();
  EXPECT_EQ(std::as_const(image).pixels(), zero);
}

// Clearing what was marked: a few rectangles are kept exactly, many more fall back to
// a per-row block map; either way every written pixel (up to the last byte of the
// last row, and a pixel written through a rectangle of one column) ends at 0.
// Rectangles of one to five 16-byte blocks a row, some of whose last block would
// pass the stride.
TEST(TouchImageDrawing, ClearingRemovesEveryMarkedRectangle) {
  TouchImage image;
  image.Create(70, 40);  // stride 72
  const std::vector<uint8_t> zero(std::as_const(image).pixels().size(), 0);
  for (const int count : {1, 3, 127, 128, 129, 400}) {
    for (int i = 0; i < count; ++i) {
      const int32_t x0 = (i * 37) % 72;
      const int32_t x1 = std::min(72, x0 + 1 + (i * 13) % 70);
      const int32_t y0 = (i * 11) % 40;
      const int32_t y1 = std::min(40, y0 + 1 + i % 5);
      uint8_t* row = image.DrawRect(x0, x1, y0, y1);
      for (int32_t y = y0; y < y1; ++y, row += image.stride()) {
        for (int32_t x = x0; x < x1; ++x) row[x] = static_cast<uint8_t>(1 + (x + y) % 200);
      }
    }
    image.DrawRow(39, 71, 72)[71] = 9;
    image.Clear();
    ASSERT_EQ(std::as_const(image).pixels(), zero) << count << " rectangles";
  }
}

// Normalising inside the segment rectangles: every pixel of a rectangle becomes
// (reference - count) & 0x40, every other pixel (the padding bytes too) keeps its
// value. Spans shorter than, equal to and longer than 16 bytes, and spans ending at
// the image's right edge, where a 16-byte block would pass the row's stride.
TEST(TouchImageDrawing, NormalisingInSegmentsChangesOnlyTheRectangles) {
  TouchImage image;
  TouchImage reference;
  image.Create(70, 12);  // stride 72
  reference.Create(70, 12);
  for (size_t i = 0; i < image.pixels().size(); ++i) {
    image.pixels()[i] = static_cast<uint8_t>(i * 7 % 5);
    reference.pixels()[i] = static_cast<uint8_t>(0x80 | (i % 4));
  }
  const std::deque<CPointData> x_segments = {{0, 5, 0}, {9, 16, 0}, {27, 23, 0}, {58, 12, 0}};
  const std::deque<CPointData> y_segments = {{1, 3, 0}, {7, 5, 0}};
  std::vector<uint8_t> expected = std::as_const(image).pixels();
  const size_t stride = static_cast<size_t>(image.stride());
  for (const CPointData& ys : y_segments) {
    for (size_t y = ys.start; y < static_cast<size_t>(ys.start + ys.length); ++y) {
      for (const CPointData& xs : x_segments) {
        for (size_t x = xs.start; x < static_cast<size_t>(xs.start + xs.length); ++x) {
          uint8_t& p = expected[y * stride + x];
          p = static_cast<uint8_t>((reference.At(static_cast<int32_t>(x), static_cast<int32_t>(y)) - p) & 0x40);
        }
      }
    }
  }
  NormaliseTouchImageInSegments(image, reference, x_segments, y_segments);
  EXPECT_EQ(std::as_const(image).pixels(), expected);
}
}  // namespace parser_touch_image_drawing_test

namespace parser_touch_image_drawing_test {
// Overlapping segments normalise the pixels they share once per rectangle holding
// them, as pixel-by-pixel normalising of each rectangle in turn does; rectangles of
// every width class (under, at and over 16 bytes, up to the padding) and clipped at
// the image's edges.
TEST(TouchImageDrawing, NormalisingOverlappingSegmentsMatchesRectangleByRectangle) {
  TouchImage image;
  TouchImage reference;
  image.Create(70, 20);  // stride 72
  reference.Create(70, 20);
  const std::deque<CPointData> x_segments = {{2, 20, 0}, {10, 5, 0}, {15, 33, 0},
                                             {54, 16, 0}, {60, 30, 0}, {40, 0, 0}};
  const std::deque<CPointData> y_segments = {{0, 6, 0}, {4, 7, 0}, {15, 10, 0}};
  for (size_t i = 0; i < image.pixels().size(); ++i) {
    image.pixels()[i] = static_cast<uint8_t>(i * 5 % 7);
    reference.pixels()[i] = static_cast<uint8_t>(0x80 | (i % 6));
  }
  std::vector<uint8_t> expected = std::as_const(image).pixels();
  const size_t stride = static_cast<size_t>(image.stride());
  for (const CPointData& ys : y_segments) {
    for (const CPointData& xs : x_segments) {
      for (int32_t y = ys.start; y < std::min(ys.start + ys.length, 20); ++y) {
        for (int32_t x = xs.start; x < std::min(xs.start + xs.length, 70); ++x) {
          uint8_t& p = expected[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
          p = static_cast<uint8_t>((reference.At(x, y) - p) & 0x40);
        }
      }
    }
  }
  NormaliseTouchImageInSegments(image, reference, x_segments, y_segments);
  EXPECT_EQ(std::as_const(image).pixels(), expected);
}
}  // namespace parser_touch_image_drawing_test
