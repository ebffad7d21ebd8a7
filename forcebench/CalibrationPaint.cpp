/*
 * Chooses one of four calibration screens from a snapshot and draws it, advancing small animations
 * by the time passed in. Paint makes the choice and the private methods draw. The counters kept
 * between calls hold the dots, the pulse, the countdown and the last arc, so one object has to
 * serve the whole run. The finish screen is the one that can ask for the window to be closed.
 */
#include "forcebench/CalibrationPaint.h"

#include <algorithm>
#include <cstdio>

namespace forcebench {
namespace {

// Padded with spaces to three characters, so the text keeps its character count while the dots
// change.
constexpr const char* kDots[4] = {"   ", ".  ", ".. ", "..."};
constexpr const char* kExitTexts[3] = {" Exit in 3 seconds...", " Exit in 2 seconds.. ", " Exit in 1 seconds.  "};

}  // namespace

const char* CalibrationPaint::DotsText(int state) { return kDots[state < 0 ? 0 : state % 4]; }

// Moves at most one step per call, however late the call comes, and measures the next second from
// now. Started at 5000, state 0 holds until 5999, becomes 1 at 6000, and after 3 returns to 0.
void CalibrationPaint::AdvanceDots(int& state, uint32_t& time, uint32_t now) {
  if (state < 0) {
    state = 0;
    time = now;
  } else if (platform::ElapsedMs(now, time) >= kDotsMs) {
    state = (state + 1) % 4;
    time = now;
  }
}

bool CalibrationPaint::Paint(ICalibrationPainter& painter, const CalibrationSnapshot& snap,
                             const CalibrationLook& look, uint32_t now) {
  if (snap.initializing) {
    PaintInitializing(painter, look, now);
    return false;
  }
  // The procedure clears stored when it sets done, so both must be tested; stored alone would
  // bring the target back after the end.
  if (!snap.stored && !snap.done) {
    PaintTarget(painter, snap, look, now);
    return false;
  }
  // For the first 3000 ms after done the saving screen stays up, and the finish screen follows.
  if (snap.done && platform::ElapsedMs(now, snap.done_time) > kFinishDelayMs) return PaintFinish(painter, now);
  PaintSaving(painter, now);
  return false;
}

void CalibrationPaint::PaintInitializing(ICalibrationPainter& painter, const CalibrationLook& look,
                                         uint32_t now) {
  char head[160];
  std::snprintf(head, sizeof head, look.pressure_support ? "Serial Number: %s" : "ERORR: %s NOT support Pressure",
                look.serial.c_str());
  painter.DrawText(10, 10, head, PaintFont::kText);
  AdvanceDots(dots_, dots_time_, now);
  const PaintSize client = painter.ClientSize();
  const std::string text = std::string("  Initializing, please do NOT touch ") + DotsText(dots_);
  const PaintSize size = painter.TextSize(text, PaintFont::kBold);
  const int y = (client.height - size.height) / 2;
  painter.DrawText((client.width - size.width) / 2, y, text, PaintFont::kBold);
  const std::string hint = "(or press ESC to quit)";
  const PaintSize hint_size = painter.TextSize(hint, PaintFont::kText);
  painter.DrawText((client.width - hint_size.width) / 2, y + size.height, hint, PaintFont::kText);
}

void CalibrationPaint::PaintTarget(ICalibrationPainter& painter, const CalibrationSnapshot& snap,
                                   const CalibrationLook& look, uint32_t now) {
  if (!snap.has_target) return;
  const int cx = snap.target_x, cy = snap.target_y;
  const float f = look.radius_factor;
  const int r = look.target_radius;
  // With the default look this is 15 * 1.6 = 24 pixels; very small settings still give a radius of
  // 5.
  int d = std::max(5, static_cast<int>(static_cast<float>(r) * f));
  PaintBrush brush = PaintBrush::kCurrent;
  // The order decides the colour: a valid value wins over everything, then a value that is too low
  // shows red even with the finger lifted. The target pulses only while a finger is down and no
  // average has been collected yet; once averages arrive the brush stays kCurrent.
  if (snap.cell_valid) {
    brush = PaintBrush::kGreen;
  } else if (snap.cell_value > 0) {
    brush = PaintBrush::kRed;
  } else if (!snap.finger_down) {
    brush = PaintBrush::kWhite;
    pulse_ = 0;
  } else if (snap.section_averages == 0) {
    brush = PaintBrush::kWhite;
    // The rectangle is taken before the pulse is added. Widening by 5 covers the largest pulse of
    // 4, so a shrinking circle leaves no rim behind.
    painter.Invalidate(PaintRect{cx - d, cy - d, cx + d, cy + d}.Widened(5), true);
    d += pulse_;
    if (platform::ElapsedMs(now, pulse_time_) > kPulseMs) {
      pulse_ = (pulse_ + 1) % 5;
      pulse_time_ = now;
    }
  }
  painter.FillCircle(cx, cy, d, brush);

  // The arc lies outside the circle: the defaults give max(38, 27) = 38 against a radius of 24.
  const int g = std::max(static_cast<int>(f * static_cast<float>(r) * f), static_cast<int>(f * 5 * f + static_cast<float>(r)));
  // The circle closes at 64 averages, so 32 of them sweep 180 degrees.
  const float sweep = static_cast<float>(snap.section_averages) * 360.0f / 64.0f;
  painter.Arc(cx, cy, g, 0.0f, sweep);
  // A growing arc covers its old self, so the background is erased only when the sweep has become
  // shorter, as after a reset.
  painter.Invalidate(PaintRect{cx - g, cy - g, cx + g, cy + g}, sweep < last_sweep_);
  last_sweep_ = sweep;

  const std::string prompt =
      snap.cell_valid ? "Please remove pressure." : "Please apply constant pressure on calibration point.";
  const PaintSize client = painter.ClientSize();
  const PaintSize size = painter.TextSize(prompt, PaintFont::kText);
  int x = cx - size.width / 2;
  // Keeps the prompt 10 pixels inside the window. In an 800-pixel window a 300-pixel prompt for a
  // target at x = 780 would start at 630 and is moved to 490.
  if (x < 10) x = 10;
  if (x + size.width > client.width - 10) x = client.width - 10 - size.width;
  const int y = cy - 2 * g - size.height / 2;
  painter.DrawText(x, y, prompt, PaintFont::kText);
  painter.Invalidate(PaintRect{x, y, x + size.width, y + size.height}, snap.cell_valid && !last_prompt_remove_);
  last_prompt_remove_ = snap.cell_valid;
}

bool CalibrationPaint::PaintFinish(ICalibrationPainter& painter, uint32_t now) {
  const PaintSize client = painter.ClientSize();
  const std::string complete = " Complete.";
  const PaintSize size = painter.TextSize(complete, PaintFont::kBold);
  const int y = (client.height - size.height) / 2;
  painter.DrawText((client.width - size.width) / 2, y, complete, PaintFont::kBold);
  const PaintSize picture = painter.FinishPictureSize();
  const int picture_y = y + size.height + 10;
  if (picture.width > 0 && picture.height > 0) {
    painter.DrawFinishPicture((client.width - picture.width) / 2, picture_y);
  }
  bool close = false;
  // The first call starts the countdown, and each step needs another 1000 ms. The third step sets
  // exit_ to 3 and returns true that one time, so the caller must act on it at once.
  if (exit_ < 0) {
    exit_ = 0;
    exit_time_ = now;
  } else if (exit_ < 3 && platform::ElapsedMs(now, exit_time_) >= kExitStepMs) {
    ++exit_;
    exit_time_ = now;
    close = exit_ == 3;
  }
  // At exit_ 3 there is no fourth text, so the last one is drawn again.
  const std::string text = kExitTexts[std::min(exit_, 2)];
  const PaintSize text_size = painter.TextSize(text, PaintFont::kBold);
  painter.DrawText((client.width - text_size.width) / 2, picture_y + picture.height + 20, text, PaintFont::kBold);
  return close;
}

void CalibrationPaint::PaintSaving(ICalibrationPainter& painter, uint32_t now) {
  AdvanceDots(saving_dots_, saving_dots_time_, now);
  const PaintSize client = painter.ClientSize();
  const std::string text =
      std::string(" Saving, Do NOT disconnect the touch screen until complete ") + DotsText(saving_dots_);
  const PaintSize size = painter.TextSize(text, PaintFont::kBold);
  painter.DrawText((client.width - size.width) / 2, (client.height - size.height) / 2, text, PaintFont::kBold);
}

}  // namespace forcebench
