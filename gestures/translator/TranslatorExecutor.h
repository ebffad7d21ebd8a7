// What a system translator needs of the input executor: the queue its records go to,
// the enabled flag, the touch keyboard and the pointer's visibility. The touch
// engine's SendInputExecutor is reached through SendInputTranslatorExecutor; tests give
// a recording executor.
#pragma once

#include "gestures/input/InputExecutor.h"
#include "gestures/input/SendInputExecutor.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {

class TranslatorExecutor {
 public:
  virtual ~TranslatorExecutor() = default;
  // Queues one record to be played in order. Thread-safe (the auto-back mover and the
  // console server's reader submit too); never blocks on the playing.
  virtual void Submit(const InputRecord& record) = 0;
  // False while mouse and key simulation is switched off: nothing is played then.
  virtual bool IsEnabled() const = 0;
  virtual void ShowTouchKeyboard() = 0;
  virtual void ToggleTouchKeyboard() = 0;
  virtual bool IsTouchKeyboardRunning() = 0;
  // Hides (true) or shows the pointer; `window` is the touched window.
  virtual void HideCursor(bool hide, platform::WindowHandle window) = 0;
};

// The touch engine's executor as a translator sees it (it outlives the adapter).
class SendInputTranslatorExecutor final : public TranslatorExecutor {
 public:
  explicit SendInputTranslatorExecutor(SendInputExecutor& executor) : executor_(executor) {}
  void Submit(const InputRecord& record) override { executor_.Submit(record); }
  bool IsEnabled() const override { return executor_.IsEnabled(); }
  void ShowTouchKeyboard() override { executor_.ShowTouchKeyboard(); }
  void ToggleTouchKeyboard() override { executor_.ToggleTouchKeyboard(); }
  bool IsTouchKeyboardRunning() override { return executor_.IsTouchKeyboardRunning(); }
  void HideCursor(bool hide, platform::WindowHandle window) override { executor_.HideCursor(hide, window); }

 private:
  SendInputExecutor& executor_;
};

}  // namespace JY_KV_Service
