// The system gesture translator: plays the operations configured for each gesture code
// as synthetic mouse and keyboard input, window messages, touch-keyboard and pointer
// commands, a switch of translator, and the automatic return of the pointer.
//
// One per configured translator (made by SysTranslatorFactory). The gesture window
// server calls Begin, OnGesture for every gesture event and End on the gesture queue's
// worker, under the queue's lock and its own sequence mutex: the translator never posts
// to the gesture queue nor takes the recogniser's lock, and what it hands on (the
// executor's queue, the hook queue) is queued without waiting for the playing.
//
// Inputs of one event are played in their configured order: mouse, key, "delay" and
// "mouse_acc" records are collected into a batch given to the executor (or, with the
// "directinput" input engine, to the hook queue) at the end; the other kinds act when
// they are reached. Keys and buttons pressed are kept in the process-wide held sets
// (HeldInputs) until released by their configured up or by ReleaseHeldInputs.
//
// Threads: the translator's fields belong to the worker. The auto-back mover's thread
// reads the current engine (an atomic) and submits through the executor (thread-safe).
// The engines of the process are used under one process-wide mutex (EngineMutex), so the
// mover and the worker never drive an engine at once. Lock order: the engine mutex, then
// the held sets' or the mover's mutex (each taken alone otherwise).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gestures/base/GestureEvent.h"
#include "gestures/base/GestureOperations.h"
#include "gestures/base/OperationInput.h"
#include "gestures/config/TranslatorConfig.h"
#include "gestures/input/MousePosEngine.h"
#include "gestures/translator/AppTranslatorMap.h"
#include "gestures/translator/AutoBackMover.h"
#include "gestures/translator/GestureTranslator.h"
#include "gestures/translator/HeldInputs.h"
#include "gestures/translator/TranslatorExecutor.h"
#include "platform/Clock.h"
#include "platform/WindowMessenger.h"
#include "platform/WindowQuery.h"

namespace JY_KV_Service {

// What a translator plays through. Pointers are not owned and outlive the translator;
// a null one stands for the process's own.
struct TranslatorServices {
  TranslatorExecutor* executor = nullptr;  // required
  // Takes one record of a "directinput" batch; empty: the process's hook queue (its
  // link made first).
  std::function<void(const InputRecord&)> hook;
  platform::WindowMessenger* messenger = nullptr;  // CurrentWindowMessenger()
  platform::WindowQuery* windows = nullptr;        // CurrentWindowQuery()
  platform::Clock* clock = nullptr;                // CurrentClock()
  HeldInputs* held = nullptr;                      // HeldInputs::Process()
  AutoBackMover::Wait mover_wait;                  // empty: waits on the stop event
};

// The mutex under which the process's mouse position engines are driven.
std::mutex& EngineMutex();

class SysGestureTranslator : public GestureTranslator {
 public:
  struct Binding {
    int32_t maxContinuousCount = 0;
    std::vector<OperationInput> inputs;
  };

  static constexpr int32_t kInputModeDirectInput = 2;
  static constexpr uint32_t kMessageTimeoutMs = 400;
  // At most this many wheel notches come of one event; the rest of a larger amount is
  // dropped.
  static constexpr int32_t kMaxWheelNotches = 120;

  // `commandTarget` receives "change_trans" (may be null); `engineIndex` is the
  // mouse_pos_engine index of the engines of MousePosEngineFactoryImpl (an index
  // without engine: index 0).
  SysGestureTranslator(const TranslatorServices& services, AppTranslatorMap* commandTarget,
                       int32_t engineIndex = 0, int32_t inputMode = 0);
  ~SysGestureTranslator() override;
  SysGestureTranslator(const SysGestureTranslator&) = delete;
  SysGestureTranslator& operator=(const SysGestureTranslator&) = delete;

  // Applies one translator of the configuration: name, move tolerance, engine, input
  // engine, then its gesture operations (replacing all bindings).
  void Configure(const TranslatorEntry& entry);
  // Binds one operation under its code (replacing an earlier binding of that code).
  void AddBinding(const GestureOperation& operation);
  // Takes `source`'s whole configuration (tolerance, engines, input mode, command
  // target, bindings); keeps this translator's name.
  void CopyConfiguration(const SysGestureTranslator& source);

  // GestureTranslator
  void Begin(platform::WindowHandle window) override;
  void End() override;
  void OnGesture(const GestureEvent& event) override;
  std::string GetName() const override { return name_; }

  // Plays a binding's inputs for one event (nothing while the executor is disabled).
  void Execute(const Binding& binding, const GestureEvent& event);
  // Appends the records of one mouse record (position kind in its time field) for
  // `event` to `batch`.
  void BuildMouseInputs(const GestureEvent& event, const InputRecord& mouseInput, std::vector<InputRecord>& batch);
  // The touch point a mouse record acts at for `event` (touch units).
  void MousePositionForEvent(const GestureEvent& event, const InputRecord& mouseInput, int32_t& x, int32_t& y);
  void SendWindowMessage(const GestureEvent& event, const OperationInput::Message& messageInput);
  void PostMouseAsWindowMessages(platform::WindowHandle window, const InputRecord& mouseInput);
  void PlayAutoBackMouse(const GestureEvent& event, const OperationInput::AutoBackMouse& input);
  // Lets go of every key and button held by any translator, through the executor.
  void ReleaseHeldInputs();

  // For the factory and tests.
  const std::unordered_map<int32_t, Binding>& Bindings() const { return bindings_; }
  double MoveTolerance() const { return moveTolerance_; }
  int32_t InputMode() const { return inputMode_; }
  MousePosEngine* CurrentEngine() const { return currentEngine_.load(); }
  MousePosEngine* DefaultEngine() const { return defaultEngine_; }
  AppTranslatorMap* CommandTarget() const { return commandTarget_; }
  platform::WindowHandle Window() const { return window_; }
  double WheelRemainder() const { return wheelRemainder_; }
  AutoBackMover& Mover() { return mover_; }
  // The tag of the factory that made this translator (null: none).
  const void* FactoryTag() const { return factoryTag_; }
  void SetFactoryTag(const void* tag) { factoryTag_ = tag; }

 private:
  TranslatorExecutor& Executor() const { return *services_.executor; }
  platform::WindowMessenger& Messenger() const;
  platform::WindowQuery& Windows() const;
  platform::Clock& Clock() const;
  HeldInputs& Held() const;
  void Flush(const std::vector<InputRecord>& batch);
  void PlayHardware(const OperationInput::Hardware& hardware, std::vector<InputRecord>& batch);
  void HideTouchKeyboard();
  platform::WindowHandle MessageTarget(int32_t target) const;
  void LogPositionError(int32_t code);
  // Builds the records of moving to touch point (x, y) and submits them (the mover).
  void MoveAndSubmit(int32_t x, int32_t y);

  TranslatorServices services_;
  const void* factoryTag_ = nullptr;

  std::string name_;
  double moveTolerance_ = -1.0;
  double savedTolerance_ = -1.0;
  int32_t savedUnits_ = 0;   // the recogniser's tolerance at Begin, and the scale then
  double savedScale_ = 0;
  bool leftHeld_ = false;
  bool rightHeld_ = false;
  bool middleHeld_ = false;
  int32_t lastDownX_ = 0;
  int32_t lastDownY_ = 0;
  int32_t lastMoveX_ = 0;
  int32_t lastMoveY_ = 0;
  int32_t lastDownTime_ = 0;
  int32_t doubleClickDistance_ = 3;
  int32_t doubleClickTime_ = 500;
  double wheelRemainder_ = 0;
  GestureEvent lastWheelEvent_{255, 0, {}, 0};
  int16_t lastExecutedCode_ = 255;
  bool codeChanged_ = false;
  platform::WindowHandle window_ = platform::kNoWindow;
  std::unordered_map<int32_t, Binding> bindings_;
  MousePosEngine* defaultEngine_ = nullptr;
  std::atomic<MousePosEngine*> currentEngine_{nullptr};
  int32_t inputMode_ = 0;
  AppTranslatorMap* commandTarget_ = nullptr;
  int16_t lastCode_ = 255;
  int32_t repeatCount_ = 0;
  uint32_t lastPositionLog_ = 0;
  bool positionLogged_ = false;
  // Last: destroyed (its walk stopped and joined) before everything it uses.
  AutoBackMover mover_;
};

}  // namespace JY_KV_Service
