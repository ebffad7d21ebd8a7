// The input executor of the touch engine.
//
// Translators Submit input records; a worker thread plays them in order through
// platform::CurrentInputSender, carries out the executor's own commands that travel in
// the same queue ("delay" and "mouse_acc" hardware records) and tells the key
// repeater about every keyboard record. Besides the queue the executor hides and
// shows the pointer (with a cursor watcher that shows it again when another program
// comes to the foreground) and starts, shows, hides and ends the touch keyboard.
//
// Made on first use by Instance(); KavrelHelper's stop calls ShutdownInstance (threads
// stopped and joined, pointer shown, keyboard closed); tests make their own executors
// without threads and drive the steps with a fake clock.
//
// Locks, in the order they may be taken: watcher lock, then settings lock. The queue
// lock, the repeater's lock and the keyboard lock are taken alone. No lock is held
// while records are played.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "gestures/input/InputExecutor.h"
#include "gestures/input/KeyRepeater.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/TouchKeyboard.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

class SendInputExecutor : public InputExecutor, public InputExecutorControl {
 public:
  struct Options {
    bool start_threads = true;
    platform::Clock* clock = nullptr;  // CurrentClock() when null
    // Waits for "delay" records and between the keyboard's end attempts; when empty,
    // waits on the executor's stop event (so a shutdown cuts a delay short).
    std::function<void(uint32_t)> sleep;
    // The executable name of a process; GetProcessExeName when empty.
    std::function<bool(uint32_t, std::string&)> exe_name;
  };

  static constexpr const char* kKeyboardWindowClass = "IPTip_Main_Window";
  static constexpr const char* kKeyboardAutoHideClass = "IPTip_AutoHide_Window";
  static constexpr uint32_t kWatchPeriodMs = 2000;
  static constexpr size_t kMaxRestoredIds = 999;

  // The process's executor, made on first use (threads started).
  static SendInputExecutor* Instance();
  // Stops the process's executor if it was made (KavrelHelper's stop); Instance()
  // then gives the stopped executor, which drops what is submitted.
  static void ShutdownInstance();
  // Drops the process's executor (tests only).
  static void ResetInstanceForTesting();

  SendInputExecutor();
  explicit SendInputExecutor(Options options);
  ~SendInputExecutor() override;
  SendInputExecutor(const SendInputExecutor&) = delete;
  SendInputExecutor& operator=(const SendInputExecutor&) = delete;

  // InputExecutor
  void Submit(const InputRecord& record) override;

  // InputExecutorControl
  void ApplySettings(const InputExecutorSettings& settings) override;
  void SetEnabled(bool enabled) override { enabled_.store(enabled); }
  bool IsEnabled() const override { return enabled_.load(); }
  int32_t InputInterval() const override { return input_interval_.load(); }
  void HideCursor(bool hide, platform::WindowHandle window) override;
  bool CloseTouchKeyboard() override;
  void SetAbsoluteExtraFlags(uint32_t flags) override;

  void ShowTouchKeyboard();
  void ToggleTouchKeyboard();
  bool IsTouchKeyboardRunning();

  // Reloads the system cursors, stops the worker, shows the pointer, stops the watcher,
  // closes the keyboard and stops the repeater. Safe to call twice.
  void Shutdown();

  // The worker's step: plays the queued records until the queue is empty.
  void PlayQueued();
  // One cursor watcher check at the clock's time (the watcher thread's time-out step).
  void CheckCursorWatcher();
  KeyRepeater& Repeater() { return repeater_; }
  size_t QueuedCount();

  struct MouseSettings {
    std::array<int, 3> triple{0, 0, 0};
    int speed = 10;
  };
  MouseSettings RememberedMouseSettings();

 private:
  class CursorWatcher;

  void RunWorker();
  void Play(const InputRecord& record);
  void StopMouseAcceleration();
  void RestoreMouseAcceleration();
  void Sleep(uint32_t ms);
  bool KeyboardRunningLocked();
  void ShowKeyboardLocked();

  Options options_;
  platform::Clock& clock_;

  std::mutex queue_mutex_;
  std::deque<InputRecord> queue_;
  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Event data_;
  platform::Thread worker_;
  std::atomic<bool> stopped_{false};

  std::atomic<int32_t> input_interval_{1};
  std::atomic<bool> enabled_{true};
  KeyRepeater repeater_;

  std::mutex settings_mutex_;  // the restore settings
  bool restore_use_ = false;
  bool restore_only_on_apps_ = false;
  std::set<std::string> restore_apps_;

  std::mutex watcher_create_mutex_;
  std::unique_ptr<CursorWatcher> watcher_;

  std::mutex mouse_mutex_;  // the remembered mouse settings (worker only, read by tests)
  MouseSettings remembered_;

  std::mutex keyboard_mutex_;
  std::unique_ptr<platform::KeyboardProcess> keyboard_;
};

}  // namespace JY_KV_Service
