// The calibration screens drawn on a recording painter.
#include <gtest/gtest.h>

#include <string>

#include "forcebench/CalibrationPaint.h"
#include "forcebench/test/RecordingPainter.h"

namespace forcebench_calibration_paint_test {
namespace {

using forcebench::CalibrationLook;
using forcebench::CalibrationPaint;
using forcebench::CalibrationSnapshot;
using forcebench::PaintBrush;
using forcebench::PaintFont;
using forcebench::PaintRect;
using forcebench_test::RecordingPainter;

// Starts past the first paint and the baseline, with the target at (500, 300). The expected
// coordinates below derive from that point, and each test overrides just the fields it is about.
CalibrationSnapshot Measuring() {
  CalibrationSnapshot snap;
  snap.painted = true;
  snap.initializing = false;
  snap.has_target = true;
  snap.target_x = 500;
  snap.target_y = 300;
  return snap;
}

TEST(CalibrationPaint, InitializingScreenWithSerialAndCyclingDots) {
  CalibrationPaint paint;
  RecordingPainter painter;
  CalibrationSnapshot snap;
  CalibrationLook look;
  look.serial = "SN01";
  // The fifth entry repeats the first: one dot more per 1000 ms, then back to none. Padding with
  // blanks keeps each entry three characters wide.
  const std::string dots[] = {"   ", ".  ", ".. ", "...", "   "};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    painter.Clear();
    // Pressure support is dropped in the last round alone, and only the first text may change with
    // it.
    look.pressure_support = i != 4;
    paint.Paint(painter, snap, look, 1000 + 1000 * static_cast<uint32_t>(i));
    ASSERT_EQ(3u, painter.texts.size());
    EXPECT_EQ(i == 4 ? "ERORR: SN01 NOT support Pressure" : "Serial Number: SN01", painter.texts[0].text);
    EXPECT_EQ(10, painter.texts[0].x);
    const std::string line = "  Initializing, please do NOT touch " + dots[i];
    EXPECT_EQ(line, painter.texts[1].text);
    EXPECT_EQ(PaintFont::kBold, painter.texts[1].font);
    // Centred in a width of 1000 at 10 per character: the line has 36 + 3 characters, so x is
    // (1000 - 390) / 2 = 305 in each round and the text does not shift as the dots change.
    EXPECT_EQ((1000 - static_cast<int>(line.size()) * 10) / 2, painter.texts[1].x);
    EXPECT_EQ(290, painter.texts[1].y);
    EXPECT_EQ("(or press ESC to quit)", painter.texts[2].text);
    EXPECT_EQ(310, painter.texts[2].y);
  }
}

TEST(CalibrationPaint, TargetBrushArcAndPrompt) {
  struct Case {
    const char* what;
    bool valid;
    float value;
    bool finger;
    int averages;
    PaintBrush brush;
    int radius;  // d = 24 for radius 15 x 1.6
    const char* prompt;
  };
  // The first case has a valid cell and a finger still down, which shows that validity outranks
  // the finger in choosing both brush and prompt.
  const Case cases[] = {
      {"valid cell", true, 20, true, 70, PaintBrush::kGreen, 24, "Please remove pressure."},
      {"pressed too lightly", false, 5, false, 0, PaintBrush::kRed, 24,
       "Please apply constant pressure on calibration point."},
      {"no finger", false, 0, false, 0, PaintBrush::kWhite, 24,
       "Please apply constant pressure on calibration point."},
      {"pressed, no average yet: pulsing", false, 0, true, 0, PaintBrush::kWhite, 24,
       "Please apply constant pressure on calibration point."},
      {"pressed, collecting", false, 0, true, 16, PaintBrush::kCurrent, 24,
       "Please apply constant pressure on calibration point."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, because the pulse radius carries over from one paint to the next
    // and would spoil the expected 24.
    CalibrationPaint paint;
    RecordingPainter painter;
    CalibrationSnapshot snap = Measuring();
    snap.cell_valid = c.valid;
    snap.cell_value = c.value;
    snap.finger_down = c.finger;
    snap.section_averages = c.averages;
    paint.Paint(painter, snap, CalibrationLook{}, 5000);
    ASSERT_EQ(1u, painter.circles.size());
    EXPECT_EQ(c.brush, painter.circles[0].brush);
    EXPECT_EQ(c.radius, painter.circles[0].radius);
    ASSERT_EQ(1u, painter.arcs.size());
    // g = max(int(1.6 * 15 * 1.6), int(1.6 * 5 * 1.6 + 15)) = 38
    EXPECT_EQ(38, painter.arcs[0].radius);
    // 64 averages make the full circle, so 16 give 90 degrees. The sweep is not capped: 70
    // averages give 393.75.
    EXPECT_FLOAT_EQ(static_cast<float>(c.averages) * 360.0f / 64.0f, painter.arcs[0].sweep);
    ASSERT_EQ(1u, painter.texts.size());
    EXPECT_EQ(c.prompt, painter.texts[0].text);
    // The prompt sits above the target, two arc radii and 10 more away: 300 - 76 - 10 = 214.
    EXPECT_EQ(300 - 2 * 38 - 10, painter.texts[0].y);
  }
}

TEST(CalibrationPaint, PulseGrowsEvery500MsAndPromptStaysInside) {
  CalibrationPaint paint;
  RecordingPainter painter;
  CalibrationSnapshot snap = Measuring();
  snap.finger_down = true;
  snap.target_x = 5;  // the prompt would cross the left edge
  const int expected[] = {24, 25, 25, 26};
  // The paints at 1400 and 1600 share a radius, so growth follows the time passed and not the
  // number of paints.
  const uint32_t times[] = {1000, 1400, 1600, 2200};
  for (int i = 0; i < 4; ++i) {
    painter.Clear();
    paint.Paint(painter, snap, CalibrationLook{}, times[i]);
    EXPECT_EQ(expected[i], painter.circles[0].radius) << i;
    // The repainted square keeps its half-width of 29 while the circle grows, and it is not
    // clipped to the window: its left edge is 5 - 29 = -24.
    EXPECT_EQ((PaintRect{5 - 29, 300 - 29, 5 + 29, 300 + 29}), painter.invalidated[0].rect);
    // Centring on x = 5 would give a negative start, so the text is held at the margin of 10.
    EXPECT_EQ(10, painter.texts[0].x);
  }
  // The arc's rectangle is erased when the sweep shrinks; the prompt's when it turns
  // to "Please remove pressure.".
  snap.section_averages = 10;
  painter.Clear();
  paint.Paint(painter, snap, CalibrationLook{}, 3000);
  // The sweep grew from 0 to 10 averages; the longer arc covers the old one, so nothing has to be
  // erased.
  EXPECT_FALSE(painter.invalidated[0].erase);
  snap.section_averages = 0;
  snap.finger_down = false;
  snap.cell_valid = true;
  painter.Clear();
  paint.Paint(painter, snap, CalibrationLook{}, 3100);
  // Entry 0 is the arc's rectangle and entry 1 the prompt's. Both need erasing here, as the sweep
  // fell back to 0 and the text changed.
  ASSERT_EQ(2u, painter.invalidated.size());
  EXPECT_TRUE(painter.invalidated[0].erase);
  EXPECT_TRUE(painter.invalidated[1].erase);
  painter.Clear();
  paint.Paint(painter, snap, CalibrationLook{}, 3200);
  // The prompt is the same as in the paint before, so its background stays.
  EXPECT_FALSE(painter.invalidated[1].erase);
}

TEST(CalibrationPaint, SavingThenFinishCountdownThenClose) {
  CalibrationPaint paint;
  RecordingPainter painter;
  CalibrationSnapshot snap = Measuring();
  snap.stored = true;
  // Paint returns true only when the tool should close, which is why the saving screen gives
  // false.
  EXPECT_FALSE(paint.Paint(painter, snap, CalibrationLook{}, 1000));
  ASSERT_EQ(1u, painter.texts.size());
  EXPECT_EQ(" Saving, Do NOT disconnect the touch screen until complete    ", painter.texts[0].text);
  snap.stored = false;
  snap.done = true;
  snap.done_time = 2000;
  painter.Clear();
  EXPECT_FALSE(paint.Paint(painter, snap, CalibrationLook{}, 5000));  // 3000 ms: still saving
  EXPECT_EQ(PaintFont::kBold, painter.texts[0].font);
  EXPECT_NE(std::string::npos, painter.texts[0].text.find("Saving"));
  // Blanks replace the vanishing dots, so the three lines have equal length.
  const char* exits[] = {" Exit in 3 seconds...", " Exit in 2 seconds.. ", " Exit in 1 seconds.  "};
  for (int i = 0; i < 3; ++i) {
    painter.Clear();
    // These paints come 3001, 4001 and 5001 ms after `done_time`; 3000 ms exactly still showed the
    // saving text.
    EXPECT_FALSE(paint.Paint(painter, snap, CalibrationLook{}, 5001 + 1000 * static_cast<uint32_t>(i)));
    ASSERT_EQ(2u, painter.texts.size());
    EXPECT_EQ(" Complete.", painter.texts[0].text);
    EXPECT_EQ(exits[i], painter.texts[1].text);
    ASSERT_EQ(1u, painter.pictures.size());
    EXPECT_EQ(std::make_pair(450, 290 + 20 + 10), painter.pictures[0]);
    // The exit line goes below the picture: top 320, 50 for the picture and a gap of 20.
    EXPECT_EQ(320 + 50 + 20, painter.texts[1].y);
  }
  painter.Clear();
  // 5500 ms after `done_time` is still too early to close; 6001 ms is enough.
  EXPECT_FALSE(paint.Paint(painter, snap, CalibrationLook{}, 7500));
  EXPECT_TRUE(paint.Paint(painter, snap, CalibrationLook{}, 8001));
  EXPECT_FALSE(paint.Paint(painter, snap, CalibrationLook{}, 9001));  // posted once
}

}  // namespace
}  // namespace forcebench_calibration_paint_test
