/*
 * Decides what the tool's window shows and turns the screen's requests into work on the loop
 * thread. A timer runs the start countdown, after which Paint hands over to the calibration screen
 * or shows the plug prompt. The Post methods and Repaint only queue lambdas, so other threads can
 * call them without touching the view.
 */
#include "forcebench/ForceBenchWindow.h"

#include <cstdio>

#include "forcebench/CalibrationScreen.h"

namespace forcebench {

ForceBenchWindow::ForceBenchWindow(foundation::ITrayLoop& loop, IForceBenchView& view) : loop_(loop), view_(view) {}

void ForceBenchWindow::Start() {
  countdown_ = kStartCountdown;
  loop_.SetTimer(kCountdownTimer, kCountdownMs);
}

void ForceBenchWindow::OnTimer(int id) {
  if (id != kCountdownTimer) return;
  const int before = countdown_;
  --countdown_;
  // From 3, the ticks to 2 and 1 redraw only the text's rectangle; the tick to 0 stops the timer
  // and redraws everything.
  if (before >= 2) {
    view_.Invalidate(&countdown_rect_);
  } else {
    if (countdown_ < 0) countdown_ = 0;
    loop_.KillTimer(kCountdownTimer);
    view_.Invalidate(nullptr);
  }
}

void ForceBenchWindow::OnEnter() {
  // Nothing is redrawn here. The timer still runs, and its next tick goes from 0 to -1, is reset
  // to 0 and repaints the window.
  if (countdown_ >= 1) countdown_ = 0;
}

void ForceBenchWindow::OnCountsMessage(uintptr_t wparam, intptr_t lparam) {
  counts_.sections = static_cast<int>(wparam);
  // Rows are the low 16 bits and columns the high 16: 3 rows and 4 columns arrive as 0x00040003.
  counts_.rows = static_cast<int>(static_cast<uintptr_t>(lparam) & 0xFFFF);
  counts_.columns = static_cast<int>((static_cast<uintptr_t>(lparam) >> 16) & 0xFFFF);
}

GridCounts ForceBenchWindow::OpenSettings() {
  dialog_open_ = true;
  return counts_;
}

bool ForceBenchWindow::ConfirmSettings(const GridCounts& counts, const std::function<void()>& replay) {
  if (!GridFitsDevice(counts)) {
    view_.ShowMessage(kTooLargeText);
    return false;
  }
  // Set before the replay, because the new screen takes its counts from this window. A refused
  // grid leaves both the counts and the open dialog as they were.
  counts_ = counts;
  if (replay) replay();
  CancelSettings();
  return true;
}

void ForceBenchWindow::CancelSettings() {
  dialog_open_ = false;
  view_.Invalidate(nullptr);
}

ForceBenchWindow::PaintCase ForceBenchWindow::Paint(ICalibrationPainter& painter, bool has_start_picture) {
  if (dialog_open_) return PaintCase::kNothing;
  const PaintSize client = painter.ClientSize();
  if (countdown_ > 0 && has_start_picture) {
    char text[160];
    std::snprintf(text, sizeof text, kStartText, countdown_);
    const PaintSize size = painter.TextSize(text, PaintFont::kText);
    const int x = (client.width - size.width) / 2;
    painter.DrawText(x, 10, text, PaintFont::kText);
    // Remembered for OnTimer, which invalidates just this area.
    countdown_rect_ = PaintRect{x, 10, x + size.width, 10 + size.height};
    return PaintCase::kStartScreen;
  }
  if (screen_ != nullptr) {
    // Reached only without dialog or start screen, so the procedure's baseline cannot begin behind
    // either of them.
    screen_->Paint(painter);
    return PaintCase::kCalibration;
  }
  const PaintSize size = painter.TextSize(kPlugText, PaintFont::kText);
  painter.DrawText((client.width - size.width) / 2, (client.height - size.height) / 2, kPlugText, PaintFont::kText);
  return PaintCase::kPlugPrompt;
}

void ForceBenchWindow::PostPaint() {
  loop_.Post([this] { view_.Invalidate(nullptr); });
}

void ForceBenchWindow::Repaint() {
  loop_.Post([this] { view_.Invalidate(nullptr); });
}

void ForceBenchWindow::PostCounts(int sections, int rows, int columns) {
  const uintptr_t wparam = static_cast<uintptr_t>(sections);
  const intptr_t lparam = static_cast<intptr_t>((static_cast<uint32_t>(rows) & 0xFFFF) |
                                                ((static_cast<uint32_t>(columns) & 0xFFFF) << 16));
  loop_.Post([this, wparam, lparam] { OnCountsMessage(wparam, lparam); });
}

void ForceBenchWindow::PostCloseTool() {
  loop_.Post([this] { view_.Close(); });
}

void ForceBenchWindow::PostClose() {
  loop_.Post([this] { view_.Close(); });
}

}  // namespace forcebench
