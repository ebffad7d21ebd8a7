// The hint dialog (153) without its window: a caption, a warning icon, a message and
// OK and Cancel, where OK can be held disabled for a count-down.
//
// OK reads "&OK" (UI text 39) and is enabled at once when the count-down is 0 or
// less. Otherwise it reads "&OK(N)" and is disabled, and timer 34 ticks every 900 ms:
// each tick while N is above 0 lowers N and shows it; the tick at N = 0 kills the
// timer, shows "&OK" and enables OK. A count-down of 10 thus frees OK on the eleventh
// tick, 9.9 s after the dialog opened. Cancel kills the timer; the window then ends
// with Cancel. OK ends it with OK.
//
// A window hands its controls over as an IControlView and its timers as an ITrayLoop
// of its own; tests drive the logic with RecordingControlView and ManualLoop. All
// calls come from the dialog's one thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ControlView.h"
#include "foundation/TrayLoop.h"

namespace foundation {

class HintDialogLogic {
 public:
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdText = 1071;
  static constexpr int kIdIcon = 1078;
  static constexpr int kTimerCountdown = 34;
  static constexpr uint32_t kCountdownMs = 900;

  // Sets the loop's timer handler. `loop` and `view` must outlive the object. Until
  // SetContent the caption is "Warning", the message "Hint here" and the count-down
  // 10 seconds.
  HintDialogLogic(ITrayLoop& loop, IControlView& view);
  // Sets the three values before the dialog opens.
  void SetContent(const std::string& caption, const std::string& text, int countdown_seconds = 0);
  const std::string& Caption() const { return caption_; }
  const std::string& Text() const { return text_; }
  int Countdown() const { return countdown_; }

  // The window opened: its title, the message, the buttons' texts, the count-down.
  void OnInitDialog();
  void OnTimer(int id);
  // Cancel: stops the count-down; the window closes with Cancel.
  void OnCancel();

 private:
  ITrayLoop& loop_;
  IControlView& view_;
  std::string caption_ = "Warning";
  std::string text_ = "Hint here";
  int countdown_ = 10;
};

}  // namespace foundation
