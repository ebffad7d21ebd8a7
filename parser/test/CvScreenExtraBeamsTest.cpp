/*
 * Drives a CCvScreen and the polygon filler on small images and compares the resulting pixels with
 * hand-drawn pictures or with a slower drawing of the same shapes. The helpers build a configured
 * screen, either through the test frame or through the identity, LED layout and hardware record
 * steps, and the tests then feed it scan blocks, beams or random runs. LED positions become pixels
 * through the configured ratio, so at 2 pixels per LED, LED 3 covers pixels 6 and 7. Drawing
 * accumulates in the screen's own image, so tests clear or refill that image between passes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/light/ShadowExtraction.h"
#include "parser/BeamPolygon.h"
#include "parser/CvScreen.h"
#include "parser/DiscRuns.h"

namespace parser_cv_screen_extra_beams_test {
using parser::TouchImage;
}  // namespace parser_cv_screen_extra_beams_test

namespace parser_cv_screen_extra_beams_test {
namespace {

// The tiny frame: 10 x 8 LEDs at 2 pixels per LED, no margins: a 20 x 16 image.
std::unique_ptr<CCvScreen> TinyScreen(ParserSettings s = ParserSettings()) {
  // The ratio is forced here, so a caller can change other settings but the expected pictures can
  // still rely on 2 pixels per LED.
  auto screen = std::make_unique<CCvScreen>();
  s.ratio_to_led_count = 2;
  EXPECT_TRUE(parser::ConfigureTestFrame(*screen, s, 3, 10, 8, 1, "TINY"));
  return screen;
}

// Both axes get the same length, axis count and offset, so only the LED counts make the frame
// wider than high. A count of 0 builds an incomplete record, which the property request test uses.
DeviceProperties Record(uint16_t leds_x, uint16_t leds_y, uint16_t axes = 3, int16_t offset = 1) {
  DeviceProperties p;
  p.x_axis_count = p.y_axis_count = axes;
  p.x_length = p.y_length = 5400;
  p.x_led_count = leds_x;
  p.y_led_count = leds_y;
  p.x_offset = p.y_offset = offset;
  p.SetSerialText("GEO1");
  return p;
}

// A screen of hardware type `type` (firmware word type << 8) configured with `p`, its
// LED layout built as the device layer builds it.
std::unique_ptr<CCvScreen> TypedScreen(uint8_t type, const DeviceProperties& p,
                                       ParserSettings s = ParserSettings()) {
  // The calls run in a fixed order: loader, parser start, identity, properties, LED layout, then
  // the hardware record. The properties have to be in place before BuildLedLayout, since the
  // layout is built for their LED counts. Callers check IsGeometryReady afterwards, because this
  // helper asserts nothing itself.
  auto screen = std::make_unique<CCvScreen>();
  s.ratio_to_led_count = 2;
  // The settings are captured by copy, after the ratio was set, because the screen keeps the
  // loader beyond the end of this function.
  screen->SetConfigLoader([s](const std::string&, ParserSettings& out, ParserScreenChoices&) {
    out = s;
    return true;
  });
  screen->InitParser();
  screen->SetIdentity(0x0100, static_cast<uint16_t>(type << 8), 0x0100);
  screen->MutableProperties() = p;
  screen->BuildLedLayout();
  screen->OnHardwareProperties(p);
  return screen;
}

// Gives one line of text per image row: a dot for 0, the digit for 1 to 9 and # from 10 up. All
// values from 10 to 255 look the same, so a test that must tell them apart has to compare pixels
// instead.
std::string Rows(const TouchImage& image) {
  std::string out;
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      const uint8_t v = image.At(x, y);
      out += v == 0 ? '.' : (v < 10 ? static_cast<char>('0' + v) : '#');
    }
    out += '\n';
  }
  return out;
}

// Each edge is given as x, y of its near end, then x, y of its far end. The other beam fields keep
// their defaults, so only the edges steer the fill.
touchlib::XYBeam Beam(std::array<int32_t, 4> a, std::array<int32_t, 4> b) {
  touchlib::XYBeam beam;
  std::copy(a.begin(), a.end(), beam.edge_a);
  std::copy(b.begin(), b.end(), beam.edge_b);
  return beam;
}

// Appends an entry (first, second, 0, 0) to list `list` of a type-0x07 block.
void AddRingEntry(AxisScanBlock& block, int list, int16_t first, int16_t second) {
  auto* bytes = reinterpret_cast<uint8_t*>(block.second);
  // The lists lie back to back, each with kRingListEntries entries of 8 bytes followed by a 2-byte
  // count. The new entry goes right behind the existing ones, so the count must be read before it
  // is raised.
  uint8_t* base = bytes + static_cast<size_t>(list) * (8 * kRingListEntries + 2);
  const int count = RingListCount(block, list);
  const int16_t values[4] = {first, second, 0, 0};
  for (int i = 0; i < 4; ++i) {
    // Values are split by hand into low byte, then high byte, so the block has the same bytes on
    // any host. For example, -1 is stored as FF FF.
    base[count * 8 + 2 * i] = static_cast<uint8_t>(values[i] & 0xFF);
    base[count * 8 + 2 * i + 1] = static_cast<uint8_t>((values[i] >> 8) & 0xFF);
  }
  base[8 * kRingListEntries] = static_cast<uint8_t>(count + 1);
  base[8 * kRingListEntries + 1] = 0;
}

}  // namespace
}  // namespace parser_cv_screen_extra_beams_test

namespace parser_cv_screen_extra_beams_test {
// Checks the LED to pixel mapping first, because the corner cases build on it. Positions below 0
// go to pixel 0, and positions past the LED count go to the last pixel, here 19 and 15.
TEST(ExtraBeams, MapLedPointAndCorners) {
  auto screen = TinyScreen();
  struct PointRow {
    cvimage::PixelPoint led, pixel;
  };
  const PointRow points[] = {
      {{-1, 3}, {0, 6}},     // before the first LED: the first pixel
      {{11, 9}, {19, 15}},   // beyond the LED counts: the last pixel
      {{10, 8}, {20, 16}},   // at the LED count: still position x pitch
      {{5, -4}, {10, 0}},
  };
  for (const PointRow& row : points) {
    cvimage::PixelPoint out;
    screen->MapLedPoint(row.led, &out);
    EXPECT_EQ(out, row.pixel) << row.led.x << "," << row.led.y;
  }

  // The inputs a and b are two LED points each, as x, y, x, y, while edge_a and edge_b are the
  // expected pixel edges. In the ordered case the near ends map to x 4 and 10, and the larger one
  // moves in to 9; the far ends 8 and 14 become 8 and 13. In the tie case x is equal, so y is
  // moved instead: 0 and 8 become 0 and 7.
  struct CornerRow {
    const char* name;
    int16_t a[4], b[4];
    std::array<int32_t, 4> edge_a, edge_b;
  };
  const CornerRow corners[] = {
      // The larger coordinate of each pair moves one pixel in.
      {"ordered", {2, -1, 4, 9}, {5, -1, 7, 9}, {4, 0, 8, 15}, {9, 0, 13, 15}},
      // Given the other way round: the edges are exchanged.
      {"exchanged", {5, -1, 7, 9}, {2, -1, 4, 9}, {4, 0, 8, 15}, {9, 0, 13, 15}},
      // Same x at both ends: the order stays.
      {"tie", {3, -1, 6, 9}, {3, 4, 6, 2}, {6, 0, 12, 14}, {6, 7, 12, 4}},
  };
  for (const CornerRow& row : corners) {
    SCOPED_TRACE(row.name);
    touchlib::XYBeam beam;
    // A new beam starts with state 1, so the 0 expected after the call shows that building the
    // corners changed it.
    ASSERT_EQ(beam.state, 1);
    screen->MakeBeamFromCorners(row.a, row.b, &beam);
    EXPECT_EQ(std::vector<int32_t>(beam.edge_a, beam.edge_a + 4),
              std::vector<int32_t>(row.edge_a.begin(), row.edge_a.end()));
    EXPECT_EQ(std::vector<int32_t>(beam.edge_b, beam.edge_b + 4),
              std::vector<int32_t>(row.edge_b.begin(), row.edge_b.end()));
    EXPECT_EQ(beam.state, 0);
  }
}

// Follows one extra-axis setup from the span tables, through the reference image and beam
// building, to drawing. The tables have one span per pixel row, so 8 LED rows at 2 pixels give 16
// entries, and valid row indices run from 0 to 15.
TEST(ExtraBeams, FrameWithExtraAxes) {
  // Type 0x35: one extra axis in groups 4 and 5 (kinds 6 and 7, slopes -10 and -8).
  auto screen = TypedScreen(0x35, Record(10, 8));
  ASSERT_TRUE(screen->IsGeometryReady());
  const auto& tables = screen->ExtraAxisSpanTables();
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_TRUE(tables.count({6, -10}));
  ASSERT_TRUE(tables.count({7, -8}));
  EXPECT_EQ(tables.at({6, -10}).size(), 16u);
  // The tracker gets the same tables.
  EXPECT_EQ(screen->Tracker()->stages().span_tables().extra.size(), 2u);
  // The extra beams add to the reference: it differs from the same frame without them.
  ParserSettings no_xy;
  // With xy_all set, no extra tables are built. This screen otherwise matches the first, so a
  // difference between the reference images comes from the extra beams.
  no_xy.axis_ignorer.xy_all = true;
  auto plain = TypedScreen(0x35, Record(10, 8), no_xy);
  EXPECT_TRUE(plain->ExtraAxisSpanTables().empty());
  EXPECT_NE(screen->ReferenceImage().pixels(), plain->ReferenceImage().pixels());

  // Beams of a block: start and end from the span table; a first row beyond the
  // table gives 0 and 0 (the beam is still built from its corners).
  AxisScanBlock block;
  block.kind = 6;
  block.slope = -10;
  block.second_count = 2;
  // The first number becomes the beam's flag. LED row 9 lies past the count of 8 and maps to the
  // last pixel row, 15, which the table still covers. LED row 8 in the next entry maps to 8 x 2 =
  // 16, one past the table, so that beam gets start and end 0.
  block.second[0] = {3, 0, {{0, 9, -1, 8}, {4, 9, -1, 4}}};
  block.second[1] = {1, 0, {{2, 8, -1, 6}, {4, 8, -1, 4}}};  // rows 16: beyond the table
  std::vector<touchlib::XYBeam> beams;
  screen->BuildExtraAxisBeams(block, beams);
  ASSERT_EQ(beams.size(), 2u);
  const std::vector<touchlib::LineSpan>& t = tables.at({6, -10});
  const touchlib::XYBeam& b0 = beams[0];
  EXPECT_EQ(b0.axis, 6);
  EXPECT_EQ(b0.slope, -10);
  EXPECT_EQ(b0.flag, 3);
  EXPECT_EQ(b0.state, 0);
  ASSERT_LT(b0.edge_a[1], 16);
  // The near end of each edge selects the span by its pixel row. Subtracting the span's low or
  // high value from the edge's x moves it back to the beam's origin, and the smaller start and
  // larger end are kept so that both edges fit in.
  const touchlib::LineSpan sa = t[static_cast<size_t>(b0.edge_a[1])];
  const touchlib::LineSpan sb = t[static_cast<size_t>(b0.edge_b[1])];
  EXPECT_EQ(b0.start, std::min(b0.edge_a[0] - sa.low, b0.edge_b[0] - sb.low));
  EXPECT_EQ(b0.end, std::max(b0.edge_a[0] - sa.high, b0.edge_b[0] - sb.high));
  EXPECT_EQ(beams[1].edge_a[1], 16);
  EXPECT_EQ(beams[1].start, 0);
  EXPECT_EQ(beams[1].end, 0);
  EXPECT_EQ(beams[1].state, 0);

  // The beams are drawn after the bands and counted.
  TouchImage& image = screen->Image();
  image.Clear();
  // Starting from -1 proves that the call writes the counter, since a count of drawn beams cannot
  // be negative.
  int32_t xy = -1;
  screen->DrawAxisBeams(image, {}, {}, beams, nullptr, nullptr, &xy);
  EXPECT_EQ(xy, 2);
  EXPECT_GT(std::count(image.pixels().begin(), image.pixels().end(), 1), 0);
}

// These four entry points must accept records without touching the image, and the two block calls
// must report 0. The records hold non-zero bytes, so the result does not depend on empty input.
TEST(ExtraBeams, DeviceBeamSlotsDrawNothing) {
  auto screen = TinyScreen();
  const std::vector<uint8_t> before = screen->Image().pixels();
  const uint8_t records[64] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(screen->ProcessPointBlock(records, 8), 0);
  EXPECT_EQ(screen->ForwardPointBlock(records, 8), 0);
  screen->ProcessPointRange(1, 2, 3);
  screen->ProcessTouchRecord(records);
  EXPECT_EQ(screen->Image().pixels(), before);
}

TEST(BeamPolygon, FillsBetweenTheEdges) {
  TouchImage image;
  image.Create(10, 6);
  // Steep edges: rows are walked from the near edge up to the far edge.
  parser::FillBeamPolygon(image, Beam({1, 0, 3, 5}, {5, 0, 7, 5}),
                          parser::BeamPixelOp::kIncrement, 128);
  EXPECT_EQ(Rows(image),
            ".1111.....\n"
            ".1111.....\n"
            "..1111....\n"
            "..1111....\n"
            "...1111...\n"
            "...1111...\n");
  // Flat edges: columns are walked; a second fill adds; far edge pixels keep values.
  parser::FillBeamPolygon(image, Beam({0, 1, 9, 2}, {0, 3, 9, 4}),
                          parser::BeamPixelOp::kIncrement, 128);
  EXPECT_EQ(Rows(image),
            ".1111.....\n"
            "12222.....\n"
            "1122221111\n"
            "..11121111\n"
            "...1111...\n"
            "...1111...\n");
  // A pixel already at the stop value ends its row; clearing with 255.
  image.Row(2)[4] = 255;
  parser::FillBeamPolygon(image, Beam({2, 0, 2, 5}, {6, 0, 6, 5}), parser::BeamPixelOp::kClear,
                          255);
  EXPECT_EQ(Rows(image),
            ".1........\n"
            "12........\n"
            "11..#21111\n"
            "......1111\n"
            "......1...\n"
            "......1...\n");
}

// The expected picture holds counts from the second fill only: columns 3 to 5, cut at the right
// border although its far edge lies at x 300. The first polygon, whose edges run from row -3 to
// row 30, leaves no mark.
TEST(BeamPolygon, EdgesOutsideTheImageAreClipped) {
  TouchImage image;
  image.Create(6, 4);
  parser::FillBeamPolygon(image, Beam({-20, -3, -10, 30}, {100, -3, 200, 30}),
                          parser::BeamPixelOp::kIncrement, 128);
  parser::FillBeamPolygon(image, Beam({3, 0, 3, 3}, {300, 0, 300, 3}),
                          parser::BeamPixelOp::kIncrement, 128);
  EXPECT_EQ(Rows(image),
            "...111\n"
            "...111\n"
            "...111\n"
            "...111\n");
}

TEST(ClearBeams, Type07ListsEraseTheirBeams) {
  auto screen = TypedScreen(0x07, Record(10, 8));
  ASSERT_TRUE(screen->IsGeometryReady());
  AxisScanBlock block;
  block.kind = 0;
  block.slope = 0;
  AddRingEntry(block, 0, 3, -1);   // LED 3 lit, from the top
  AddRingEntry(block, 1, 7, 8);    // LED 7 lit, from the bottom
  AddRingEntry(block, 1, 40, 8);   // beyond the tables: ignored
  TouchImage& image = screen->Image();
  // A uniform 5 makes erased pixels stand out as dots. The two valid entries clear LED 3 as
  // columns 6 and 7, and LED 7 as columns 14 and 15.
  std::fill(image.pixels().begin(), image.pixels().end(), uint8_t{5});
  screen->EraseClearBeams(image, block);
  EXPECT_EQ(Rows(image),
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n"
            "555555..555555..5555\n");

  // Slanted Y block (slope 2 after the type's doubling), entry from the left side.
  AxisScanBlock y_block;
  y_block.kind = 3;
  y_block.slope = 2;
  // LED row 2 at the left side is pixel rows 4 and 5. A slope of 2 shifts the beam by 2 LEDs, or 4
  // pixels, across the width, so it leaves the right side at rows 8 and 9.
  AddRingEntry(y_block, 0, -1, 2);
  std::fill(image.pixels().begin(), image.pixels().end(), uint8_t{5});
  screen->EraseClearBeams(image, y_block);
  EXPECT_EQ(Rows(image),
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "...55555555555555555\n"
            "........555555555555\n"
            "555.........55555555\n"
            "55555555.........555\n"
            "555555555555........\n"
            "55555555555555555...\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n");
}

// Here the beam of LED 3, columns 6 and 7, is erased only where segments of both directions allow
// it. The segment lists keep their entries between the calls, so the steps build on each other and
// must stay in this order.
TEST(ClearBeams, InSegmentsClipsToTheOtherDirection) {
  ParserSettings s;
  s.parse_with_main_axis = true;
  auto screen = TypedScreen(0x07, Record(10, 8), s);
  ASSERT_TRUE(screen->IsGeometryReady());
  AxisScanBlock block;
  block.kind = 0;
  block.slope = 0;
  AddRingEntry(block, 0, 3, -1);
  TouchImage& image = screen->Image();
  std::fill(image.pixels().begin(), image.pixels().end(), uint8_t{5});
  // No Y segment: nothing is erased.
  screen->XSegments().push_back({4, 6, 0});
  screen->EraseClearBeamsInSegments(image, block);
  EXPECT_EQ(std::count(image.pixels().begin(), image.pixels().end(), 0), 0);
  // Y segment rows 4 to 7: the beam is erased there only.
  screen->YSegments().push_back({4, 3, 0});
  screen->EraseClearBeamsInSegments(image, block);
  EXPECT_EQ(Rows(image),
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "555555..555555555555\n"
            "555555..555555555555\n"
            "555555..555555555555\n"
            "555555..555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n"
            "55555555555555555555\n");
  // An X segment away from the beam: nothing.
  std::fill(image.pixels().begin(), image.pixels().end(), uint8_t{5});
  // Only the X list is replaced. The Y segment from the step before is still there, so the missing
  // overlap in X alone, columns from 14 on against a beam at 6 and 7, keeps the image unchanged.
  screen->XSegments().clear();
  screen->XSegments().push_back({14, 3, 0});
  screen->EraseClearBeamsInSegments(image, block);
  EXPECT_EQ(std::count(image.pixels().begin(), image.pixels().end(), 0), 0);
}

// Each row sends two records to a fresh screen and counts how often the request callback runs. An
// incomplete first record triggers one request, but a second incomplete one does not trigger
// another, so a device that keeps answering badly is not asked endlessly.
TEST(PropertyRequest, AskedAgainOnlyForTheFirstRecords) {
  struct Row {
    const char* name;
    uint16_t firmware;
    DeviceProperties first, second;
    int asked;
  };
  DeviceProperties no_leds = Record(0, 8);
  DeviceProperties no_leds_other = Record(10, 0);
  DeviceProperties older_no_lengths = Record(10, 8);
  older_no_lengths.x_length = 0;
  const Row rows[] = {
      {"LED counts missing twice", 0x3000, no_leds, no_leds_other, 1},
      {"older hardware without lengths", 0x0300, older_no_lengths, Record(10, 8), 1},
      {"complete record", 0x3000, Record(10, 8), Record(12, 8), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CCvScreen screen;
    int asked = 0;
    // The callback is installed before the first record arrives, since that record is the one that
    // may trigger it.
    screen.SetPropertyRequest([&asked] { ++asked; });
    screen.InitParser();
    screen.SetIdentity(0x0100, row.firmware, 0x0010);
    screen.OnHardwareProperties(row.first);
    screen.OnHardwareProperties(row.second);
    EXPECT_EQ(asked, row.asked);
  }
}

// Whole-image drawing sums row events; it must give the bytes band-by-band drawing
// gives, clipped bands at the borders included.
TEST(WholeImageDrawing, SameBytesAsBandByBand) {
  CCvScreen screen;
  ParserSettings s;
  s.ratio_to_led_count = 4;
  ASSERT_TRUE(parser::ConfigureTestFrame(screen, s, 5, 40, 24, 4, "EQ"));
  // A fixed seed gives the same runs every time, so a failing round number can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<ImageAxisData> xs;
    std::vector<ImageAxisData> ys;
    for (int side = 0; side < 2; ++side) {
      const std::vector<parser::SlopeTable>& tables =
          side == 0 ? screen.XSlopeTables() : screen.YSlopeTables();
      const int32_t extent = side == 0 ? screen.Geometry().width : screen.Geometry().height;
      for (const parser::SlopeTable& t : tables) {
        if (!t.valid) continue;
        ImageAxisData axis;
        // Even kinds are X and odd kinds are Y; 0 and 1 are the straight axes, 2 and 3 the slanted
        // ones.
        axis.kind = static_cast<int16_t>(side == 0 ? (t.slope == 0 ? 0 : 2) : (t.slope == 0 ? 1 : 3));
        axis.slope = t.slope;
        const int runs = static_cast<int>(random() % 4);
        for (int r = 0; r < runs; ++r) {
          AxisRun run;
          // The cast to a signed type comes before the subtraction, so starts can be negative:
          // they range from -20 to extent + 19. Runs are 0 to 59 long and may overlap or lie
          // wholly outside, which exercises the clipping and the adding of counts.
          run.start = static_cast<int16_t>(static_cast<int32_t>(random() % (extent + 40)) - 20);
          run.end = static_cast<int16_t>(run.start + static_cast<int32_t>(random() % 60));
          axis.runs.push_back(run);
        }
        (side == 0 ? xs : ys).push_back(axis);
      }
    }
    TouchImage& image = screen.Image();
    image.Clear();
    screen.DrawAxisBeams(image, xs, ys, nullptr, nullptr);
    // This has to be a copy, because the image is cleared and drawn again for the comparison.
    const std::vector<uint8_t> fast = image.pixels();
    image.Clear();
    for (const ImageAxisData& a : xs) {
      for (const AxisRun& r : a.runs) {
        // Runs of length 0 do occur and cover nothing, so the band drawing skips them. The
        // whole-image drawing received them too and must leave no trace of them.
        if (r.end > r.start) {
          screen.DrawXBand(image, {r.start, 0}, r.end - r.start, *screen.XTableForSlope(a.slope));
        }
      }
    }
    for (const ImageAxisData& a : ys) {
      for (const AxisRun& r : a.runs) {
        if (r.end > r.start) {
          screen.DrawYBand(image, {0, r.start}, r.end - r.start, *screen.YTableForSlope(a.slope));
        }
      }
    }
    ASSERT_EQ(fast, image.pixels()) << "round " << round;
  }
}

// Band drawing over a range of columns fills rectangles of equal-span columns; it must
// cover exactly the pixels the line span table gives column by column.
TEST(WholeImageDrawing, YBandColumnRangesMatchTheSpanTable) {
  CCvScreen screen;
  ParserSettings s;
  s.ratio_to_led_count = 4;
  ASSERT_TRUE(parser::ConfigureTestFrame(screen, s, 5, 40, 24, 4, "EQY"));
  TouchImage& image = screen.Image();
  std::vector<uint8_t> expected;
  std::mt19937 random(11);
  for (const parser::SlopeTable& t : screen.YSlopeTables()) {
    if (!t.valid) continue;
    for (int round = 0; round < 20; ++round) {
      const int32_t first_y = static_cast<int32_t>(random() % 140) - 20;
      const int32_t width = static_cast<int32_t>(random() % 30) + 1;
      // The column range includes begin and excludes end. It may start left of the image, run past
      // its right border or be empty.
      const int32_t begin = static_cast<int32_t>(random() % 200) - 20;
      const int32_t end = begin + static_cast<int32_t>(random() % 200);
      image.Clear();
      parser::DrawYBandColumns(image, first_y, width, t, begin, end);
      expected.assign(image.pixels().size(), 0);
      for (int32_t x = std::max(begin, 0); x < std::min(end, image.width()); ++x) {
        // Columns the line never reaches have no usable span, so the band must leave them blank.
        if (!t.reached[static_cast<size_t>(x)]) continue;
        // A span packs two signed 16-bit row offsets, the lowest in the low half and the highest
        // in the high half; the casts restore the sign. With first_y 10, offsets 0 and 1 and width
        // 3, the column covers rows 10 to 13.
        const int32_t lo = static_cast<int16_t>(t.spans[static_cast<size_t>(x)] & 0xFFFF);
        const int32_t hi = static_cast<int16_t>(t.spans[static_cast<size_t>(x)] >> 16);
        for (int32_t y = std::max(first_y + lo, 0); y < std::min(first_y + hi + width, image.height());
             ++y) {
          // Rows are stride bytes apart, which need not equal the width, so the index must use the
          // stride to match the image's own buffer.
          ++expected[static_cast<size_t>(y) * image.stride() + x];
        }
      }
      ASSERT_EQ(image.pixels(), expected) << "slope " << t.slope << " round " << round;
    }
  }
}
}  // namespace parser_cv_screen_extra_beams_test
