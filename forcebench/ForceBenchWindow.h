// The pressure tool's full-screen window without its toolkit: the start screen's
// countdown (timer 1), the keys, the settings dialog's flow, the messages of the
// calibration screen and the choice of what to paint, over a loop. The Qt window
// (forcebench/ui) forwards its events here and draws through the painter port.
//
// States by event:
//   state        | tick (timer 1)          | Enter           | Esc / 1026 / WM_CLOSE
//   countdown n  | n-1; at 1 -> 0, timer   | n -> 0 (the     | close
//                | stopped, whole repaint  | next tick ends) |
//   running (0)  | -                       | -               | close
// The dialog-open flag suppresses painting; 1025 sets the counts at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forcebench/CalibrationPainter.h"
#include "forcebench/CalibrationWindow.h"
#include "forcebench/ForceBenchSettings.h"
#include "foundation/TrayLoop.h"

namespace forcebench {

class CalibrationScreen;

// What the real window does for the core.
class IForceBenchView {
 public:
  virtual ~IForceBenchView() = default;
  // Repaints `rect`, or the whole window when null.
  virtual void Invalidate(const PaintRect* rect) = 0;
  // Destroys the window; the loop ends.
  virtual void Close() = 0;
  // Shows a message to the user (the settings dialog's refusal).
  virtual void ShowMessage(const std::string& text) = 0;
};

class ForceBenchWindow : public ICalibrationWindow {
 public:
  static constexpr int kCountdownTimer = 1;
  static constexpr uint32_t kCountdownMs = 1000;
  static constexpr int kStartCountdown = 10;
  static constexpr int kSettingsCommand = 104;
  static constexpr const char* kStartText = "Start next step in %d seconds. or press \"Enter\" to skip this.\n";
  static constexpr const char* kPlugText =
      "Please plug the touch screen to calibrate pressure, or press \"Esc\" to quit.\n";
  static constexpr const char* kTooLargeText =
      "The grid is too large for the touch screen's memory; choose fewer sections, rows or columns.";

  enum class PaintCase { kNothing, kStartScreen, kCalibration, kPlugPrompt };

  // `loop` and `view` must outlive the window. Call Start on the loop's thread.
  ForceBenchWindow(foundation::ITrayLoop& loop, IForceBenchView& view);

  // Starts the countdown (10, timer 1 every 1000 ms).
  void Start();
  void OnTimer(int id);
  void OnEnter();
  void OnEscape() { view_.Close(); }
  // WM_USER+1 with wParam and lParam as the calibration screen posts them.
  void OnCountsMessage(uintptr_t wparam, intptr_t lparam);
  // The screen under calibration (null when none); set by the device manager.
  void SetScreen(CalibrationScreen* screen) { screen_ = screen; }

  // The settings dialog: opening sets the flag and gives the values to show;
  // Confirm refuses (with a message, the dialog stays open: false) a grid too large
  // for the frame, else keeps the counts, runs `replay` (the device manager's
  // removal and arrival when a frame is attached) and closes; Cancel closes.
  GridCounts OpenSettings();
  bool ConfirmSettings(const GridCounts& counts, const std::function<void()>& replay);
  void CancelSettings();
  bool DialogOpen() const { return dialog_open_; }

  // Paints the window: nothing while the dialog is open; the start screen's text
  // while the countdown runs and there is a start picture (the view draws the
  // picture below the returned case's text, from y = text height + 20); the
  // calibration screen; else the plug prompt, centred.
  PaintCase Paint(ICalibrationPainter& painter, bool has_start_picture);

  int Countdown() const { return countdown_; }
  GridCounts Counts() const { return counts_; }
  const PaintRect& CountdownRect() const { return countdown_rect_; }

  // ICalibrationWindow: posted from the frame thread, run on the loop's thread.
  void PostPaint() override;
  void Repaint() override;
  void PostCounts(int sections, int rows, int columns) override;
  void PostCloseTool() override;
  void PostClose() override;

 private:
  foundation::ITrayLoop& loop_;
  IForceBenchView& view_;
  int countdown_ = kStartCountdown;
  GridCounts counts_;
  bool dialog_open_ = false;
  PaintRect countdown_rect_;
  CalibrationScreen* screen_ = nullptr;
};

}  // namespace forcebench
