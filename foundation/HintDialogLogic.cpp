/*
 * Runs a dialog whose OK button can stay disabled while a timer counts down. OnInitDialog fills
 * the controls and starts the timer if needed, and OnTimer then updates the button until it is
 * enabled.
 */
#include "foundation/HintDialogLogic.h"

#include "foundation/UIStringImpl.h"

namespace foundation {
namespace hint_dialog_logic {

std::string UiText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

std::string OkWithCountdown(int countdown) { return UiText(39) + "(" + std::to_string(countdown) + ")"; }

}  // namespace hint_dialog_logic

HintDialogLogic::HintDialogLogic(ITrayLoop& loop, IControlView& view) : loop_(loop), view_(view) {
  loop_.SetTimerHandler([this](int id) { OnTimer(id); });
}

void HintDialogLogic::SetContent(const std::string& caption, const std::string& text, int countdown_seconds) {
  caption_ = caption;
  text_ = text;
  // This value is itself counted down, so it must be set again before another opening that should
  // hold OK back.
  countdown_ = countdown_seconds;
}

void HintDialogLogic::OnInitDialog() {
  using hint_dialog_logic::UiText;
  view_.SetTitle(caption_);
  view_.SetText(kIdText, text_);
  view_.SetText(kIdCancel, UiText(40));
  if (countdown_ <= 0) {
    view_.SetText(kIdOk, UiText(39));
    view_.Enable(kIdOk, true);
    return;
  }
  loop_.SetTimer(kTimerCountdown, kCountdownMs);
  view_.SetText(kIdOk, hint_dialog_logic::OkWithCountdown(countdown_));
  view_.Enable(kIdOk, false);
}

void HintDialogLogic::OnTimer(int id) {
  if (id != kTimerCountdown) return;
  // Zero is shown for one tick before OK is enabled: a start value of 1 shows 1, then 0, and the
  // second tick enables it.
  if (countdown_ > 0) {
    --countdown_;
    view_.SetText(kIdOk, hint_dialog_logic::OkWithCountdown(countdown_));
    return;
  }
  loop_.KillTimer(kTimerCountdown);
  view_.SetText(kIdOk, hint_dialog_logic::UiText(39));
  view_.Enable(kIdOk, true);
}

void HintDialogLogic::OnCancel() { loop_.KillTimer(kTimerCountdown); }

}  // namespace foundation
