// The on-screen touch keyboard program: starting it, asking whether it runs, ending it,
// and placing, showing or hiding its window.
//
// On Linux the keyboard is "/usr/bin/onboard" when installed, started by argument
// vector with no arguments. Its window cannot be found or moved from here (see
// platform/WindowQuery.h), so the window calls do nothing and fail. Tests install a
// FakeTouchKeyboard.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowQuery.h"

namespace platform {

// A started keyboard program.
class KeyboardProcess {
 public:
  virtual ~KeyboardProcess() = default;
  // True while it runs; nothing when the question cannot be answered.
  virtual std::optional<bool> StillActive() = 0;
  // One attempt to end it; true when it has ended.
  virtual bool Terminate() = 0;
};

class TouchKeyboard {
 public:
  virtual ~TouchKeyboard() = default;
  // Starts the keyboard program. nullptr when it cannot be started; `error` is then
  // an errno value (ENOENT when no keyboard program is installed).
  virtual std::unique_ptr<KeyboardProcess> Start(int& error) = 0;
  // Moves the window (without resizing) to (x, y) and shows it.
  virtual bool ShowWindowAt(WindowHandle window, int32_t x, int32_t y) = 0;
  virtual bool HideWindow(WindowHandle window) = 0;
};

TouchKeyboard& CurrentTouchKeyboard();

class ScopedTouchKeyboardOverride {
 public:
  explicit ScopedTouchKeyboardOverride(TouchKeyboard& keyboard);
  ~ScopedTouchKeyboardOverride();
  ScopedTouchKeyboardOverride(const ScopedTouchKeyboardOverride&) = delete;
  ScopedTouchKeyboardOverride& operator=(const ScopedTouchKeyboardOverride&) = delete;

 private:
  TouchKeyboard* previous_;
};

// Records its calls ("start", "show 10 20 <window>", "hide <window>", "terminate");
// started processes run until `terminate_failures` attempts have failed.
class FakeTouchKeyboard : public TouchKeyboard {
 public:
  FakeTouchKeyboard();
  ~FakeTouchKeyboard() override;
  std::unique_ptr<KeyboardProcess> Start(int& error) override;
  bool ShowWindowAt(WindowHandle window, int32_t x, int32_t y) override;
  bool HideWindow(WindowHandle window) override;

  void FailStart(int error);          // 0: starts succeed
  void SetTerminateFailures(int n);   // attempts that fail before one succeeds
  void EndProcess();                  // the started program ends by itself
  void FailExitQuery(bool fail);
  std::vector<std::string> Calls() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  class Process;
};

}  // namespace platform
