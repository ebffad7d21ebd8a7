// The input executor: the one place where the touch engine plays synthetic mouse and
// keyboard input, and the port through which the gesture window server configures it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/InputSender.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {

using platform::InputRecord;

class InputExecutor {
 public:
  virtual ~InputExecutor() = default;
  // Queues one record to be played in order (dropped while the executor is disabled).
  virtual void Submit(const InputRecord& record) = 0;
};

// The settings a configuration load hands over.
struct InputExecutorSettings {
  int32_t key_send_interval = 0;  // key repeat period in ms, 0: no repeat
  int32_t input_interval = 1;     // kept for the translators
  bool restore_use = false;
  bool restore_only_on_apps = false;
  std::set<std::string> restore_apps;  // lower-case executable names
};

// What the gesture window server and the console server need of the executor.
class InputExecutorControl {
 public:
  virtual ~InputExecutorControl() = default;
  virtual void ApplySettings(const InputExecutorSettings& settings) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  virtual int32_t InputInterval() const = 0;
  // Hides the pointer (system cursors replaced by a blank one) or shows it again;
  // `window` is the window the hiding gesture was made on.
  virtual void HideCursor(bool hide, platform::WindowHandle window) = 0;
  virtual bool CloseTouchKeyboard() = 0;
  // The absolute engine's extra flags (0x4000 for the whole virtual desktop, or 0).
  virtual void SetAbsoluteExtraFlags(uint32_t flags) = 0;
};

}  // namespace JY_KV_Service
