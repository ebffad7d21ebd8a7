/*
 * Plays the configured inputs of a recognised gesture as mouse and key records, window messages,
 * translator changes or an automatic pointer return. OnGesture looks up the binding and limits
 * repeats, Execute turns its inputs into a batch, and Flush hands that to the executor or to the
 * hook. Begin and End must be paired, since Begin may change the global move distance and End puts
 * it back. The position engine turns touch positions into records; the gesture calls and the
 * mover's thread both use it, so each call into it is made under EngineMutex.
 */
#include "gestures/translator/SysGestureTranslator.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/GestureArgs.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureTolerance.h"
#include "gestures/base/Saturate.h"
#include "gestures/input/DInputHookLink.h"
#include "gestures/input/HookPipe.h"
#include "gestures/input/SendInputExecutor.h"
#include "platform/Cursor.h"

namespace JY_KV_Service {
namespace {

using PositionAccessor = bool (*)(const GestureEvent&, int32_t, int32_t&, int32_t&);
using AmountAccessor = double (*)(const GestureEvent&, const GestureEvent*, int32_t&, int32_t&);
using DistanceAccessor = bool (*)(const GestureEvent&, double&);

// The first and last values bound the messages that SendWindowMessage rebuilds with a position; a
// message outside them is sent just as configured.
constexpr uint32_t kWmMouseFirst = 0x200;
constexpr uint32_t kWmMouseMove = 0x200;
constexpr uint32_t kWmLButtonDown = 0x201;
constexpr uint32_t kWmLButtonUp = 0x202;
constexpr uint32_t kWmLButtonDblClk = 0x203;
constexpr uint32_t kWmRButtonDown = 0x204;
constexpr uint32_t kWmRButtonUp = 0x205;
constexpr uint32_t kWmMButtonDown = 0x207;
constexpr uint32_t kWmMButtonUp = 0x208;
constexpr uint32_t kWmMouseWheel = 0x20A;
constexpr uint32_t kWmMouseLast = 0x20D;
constexpr uint32_t kMkLButton = 0x01;
constexpr uint32_t kMkRButton = 0x02;
constexpr uint32_t kMkShift = 0x04;
constexpr uint32_t kMkControl = 0x08;
constexpr uint32_t kMkMButton = 0x10;

// Hardware actions of a configured input.
constexpr int32_t kHardwareTouchKeyboard = 1;
constexpr int32_t kHardwareMouseCursor = 2;
constexpr int32_t kHardwareMousePosEngine = 3;

// Another value, such as 0, means the touched window itself. Broadcast is handled before a target
// window is looked up.
constexpr int32_t kTargetParent = 1;
constexpr int32_t kTargetAncestor = 2;
constexpr int32_t kTargetNone = 3;
constexpr int32_t kTargetBroadcast = 4;
// Parents followed at most when looking for the top-level window (a loop of parents
// must not hang the worker).
constexpr int kMaxAncestors = 256;

constexpr uint32_t kPositionLogPeriodMs = 1000;

bool IsGestureCode(int32_t code) { return code >= 0 && code < kGestureCodeCount; }

// The accessors each gesture code's arguments are read with.
PositionAccessor PositionAccessorOf(int32_t code) {
  // The ranges do not overlap, so the order of the tests is free. A code in none of them is read
  // with the first-touch accessor, so a new gesture code needs a look at this table and at the two
  // below.
  if (code >= 25 && code <= 28) return &GesturePositionTwo;
  if (code == 32 || code == 35 || code == 36 || code == 39 || code == 64) return &GesturePositionMid;
  if (code == 33 || code == 34) return &GesturePositionSplit;
  if (code == 37 || code == 38) return &GesturePositionRotate;
  if (code >= 40 && code <= 48) return &GesturePositionNearParallel;
  if (code >= 49 && code <= 52) return &GesturePositionNearParallelMove;
  if (code >= 65 && code <= 77) return &GesturePositionMulti;
  if (code >= 78 && code <= 81) return &GesturePositionMultiMove;
  return &GesturePositionFirst;
}

AmountAccessor AmountAccessorOf(int32_t code) {
  if (code == 37 || code == 38) return &GestureAmountFirst;
  if (code == 33 || code == 34) return &GestureAmountFirstMm;
  if (code >= 17 && code <= 24) return &GestureAmountVectorMm;
  if (code >= 49 && code <= 52) return &GestureAmountNearParallelMm;
  if (code >= 78 && code <= 81) return &GestureAmountMultiMm;
  if (code == 45) return &GestureAmountNearParallelShift;
  return &GestureAmountNone;
}

// A code without a distance gives null, and PlayAutoBackMouse then leaves out its divide-line
// test.
DistanceAccessor DistanceAccessorOf(int32_t code) {
  if (code == 33 || code == 34 || code == 37 || code == 38 || code == 45) return &GestureDistanceAB;
  if (code == 32 || code == 35 || code == 36 || code == 39 || code == 40 || code == 46 || code == 64) {
    return &GestureDistanceFirstTwo;
  }
  return nullptr;
}

InputRecord MouseRecordOf(const OperationInput::Mouse& m) {
  InputRecord r = InputRecord::Mouse(m.dx, m.dy, m.flags, m.value);
  // The time field carries the position kind here, not a time. MousePositionForEvent reads it back
  // to choose which position of the gesture is meant, and Execute replaces 0 by the default kind.
  r.mi.time = m.position_kind;
  r.mi.extra_info = static_cast<uint32_t>(m.extra_info);
  return r;
}

// The move direction that places the pointer at the gesture's own position.
constexpr uint32_t kNeedLocatedMove = 9;

// The sum is formed in 64 bits and clamped, so a coordinate near the end of the int32_t range
// stays there and does not wrap round.
int32_t Add(int32_t a, int64_t b) { return SaturateToInt32(static_cast<int64_t>(a) + b); }

// (x, y) moved `distance` in a configured direction: 1 right, 3 up, 5 left, 7 down;
// any other direction leaves it.
void MoveInDirection(uint32_t direction, int64_t distance, int32_t& x, int32_t& y) {
  switch (direction) {
    case 1:
      x = Add(x, distance);
      break;
    case 3:
      // Up subtracts because y grows downwards. A negative distance turns each direction round.
      y = Add(y, -distance);
      break;
    case 5:
      x = Add(x, -distance);
      break;
    case 7:
      y = Add(y, distance);
      break;
    default:
      break;
  }
}

// Both halves are cut to 16 bits so that the sign bits of a negative x do not spill into y: (-1,
// 5) gives 0x0005FFFF.
uint32_t MakeLParam(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(x) & 0xFFFFu) | ((static_cast<uint32_t>(y) & 0xFFFFu) << 16);
}

void AppendToProcessHookQueue(const InputRecord& record) {
  DInputHookLink::Instance();  // the link (and its writer) exists before records are queued
  AppendHookRecord(record);
}

}  // namespace

// One mutex serves the whole process because the engines come from a single factory and
// translators share them. It is not recursive, and callers let go of it before they submit the
// records an engine made.
std::mutex& EngineMutex() {
  static std::mutex mutex;
  return mutex;
}

SysGestureTranslator::SysGestureTranslator(const TranslatorServices& services, AppTranslatorMap* commandTarget,
                                           int32_t engineIndex, int32_t inputMode)
    : services_(services),
      inputMode_(inputMode),
      commandTarget_(commandTarget),
      mover_([this](int32_t x, int32_t y) { MoveAndSubmit(x, y); }, services.mover_wait) {
  MousePosEngineFactoryImpl& engines = MousePosEngineFactoryImpl::Instance();
  defaultEngine_ = engines.Engine(engineIndex);
  // The engine pointer is dereferenced directly later on, so an index without an engine falls back
  // to engine 0.
  if (defaultEngine_ == nullptr) defaultEngine_ = engines.Engine(0);
  currentEngine_.store(defaultEngine_);
  bindings_.rehash(8);
}

// The mover's thread calls MoveAndSubmit on this object, so it is joined here, before the first
// member is destroyed.
SysGestureTranslator::~SysGestureTranslator() { mover_.Stop(); }

// A service that was passed in wins over the process-wide one; the accessors below follow the same
// rule.
platform::WindowMessenger& SysGestureTranslator::Messenger() const {
  return services_.messenger ? *services_.messenger : platform::CurrentWindowMessenger();
}

platform::WindowQuery& SysGestureTranslator::Windows() const {
  return services_.windows ? *services_.windows : platform::CurrentWindowQuery();
}

platform::Clock& SysGestureTranslator::Clock() const {
  return services_.clock ? *services_.clock : platform::CurrentClock();
}

HeldInputs& SysGestureTranslator::Held() const { return services_.held ? *services_.held : HeldInputs::Process(); }

// An empty name, a negative tolerance and a 0 for either engine mean "not configured" and keep the
// present value, as does an engine number the factory does not know. The bindings are replaced as
// a whole.
void SysGestureTranslator::Configure(const TranslatorEntry& entry) {
  if (!entry.name.empty()) name_ = entry.name;
  if (entry.move_tolerance >= 0) moveTolerance_ = entry.move_tolerance;
  if (entry.mouse_pos_engine != 0) {
    if (MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(entry.mouse_pos_engine)) {
      defaultEngine_ = engine;
      currentEngine_.store(engine);
    }
  }
  if (entry.input_engine != 0) inputMode_ = entry.input_engine;
  bindings_.clear();
  bindings_.rehash(8);
  for (const GestureOperationList& list : entry.gestures) {
    for (const GestureOperation& operation : list.operations) AddBinding(operation);
  }
}

void SysGestureTranslator::AddBinding(const GestureOperation& operation) {
  // A second operation for the same code overwrites the first; their inputs are not joined.
  Binding& binding = bindings_[operation.code];
  binding.maxContinuousCount = operation.maxContinuousCount;
  binding.inputs = operation.inputs;
}

// The name, the services and the state of a running touch sequence are not copied. The current
// engine is copied beside the default one, so a switched engine carries over.
void SysGestureTranslator::CopyConfiguration(const SysGestureTranslator& source) {
  moveTolerance_ = source.moveTolerance_;
  defaultEngine_ = source.defaultEngine_;
  currentEngine_.store(source.currentEngine_.load());
  inputMode_ = source.inputMode_;
  commandTarget_ = source.commandTarget_;
  doubleClickDistance_ = source.doubleClickDistance_;
  doubleClickTime_ = source.doubleClickTime_;
  bindings_ = source.bindings_;
}

void SysGestureTranslator::Begin(platform::WindowHandle window) {
  window_ = window;
  savedUnits_ = MoveDistance();
  savedScale_ = GestureScale();
  // The distance is also kept in millimetres because the scale may change before End: 240 units at
  // 10 units per millimetre are 24 mm, which at a scale of 12 go back as 288 units.
  savedTolerance_ = savedUnits_ / savedScale_;
  // A negative tolerance leaves the global distance as it is.
  if (moveTolerance_ >= 0) SetMoveDistance(MillimetresToUnits(moveTolerance_));
  InputRecord record;
  bool has = false;
  {
    std::lock_guard lock(EngineMutex());
    has = currentEngine_.load()->OnTouchStart(record);
  }
  if (has) Executor().Submit(record);
}

void SysGestureTranslator::End() {
  window_ = platform::kNoWindow;
  InputRecord record;
  bool has = false;
  {
    std::lock_guard lock(EngineMutex());
    has = currentEngine_.load()->OnTouchEnd(record);
  }
  if (has) Executor().Submit(record);
  if (savedTolerance_ >= 0) {
    // The saved millimetres again in units; with the scale of Begin the units saved
    // exactly (the division and product of doubles can lose the last unit).
    const double scale = GestureScale();
    SetMoveDistance(scale == savedScale_ ? savedUnits_ : SaturateToInt32(scale * savedTolerance_));
  }
  // 255 stands for no previous gesture, so the next sequence starts with a fresh repeat count and
  // a fresh wheel remainder.
  lastCode_ = 255;
  lastWheelEvent_.code = 255;
}

void SysGestureTranslator::OnGesture(const GestureEvent& event) {
  auto it = bindings_.find(event.code);
  if (it == bindings_.end()) return;
  const Binding& binding = it->second;
  // With a limit of 2 the first two events in a row run with n at 0 and 1, and the third is
  // dropped with n at 2. Gestures without a binding or without a limit do not touch lastCode_, so
  // they do not break the run.
  if (binding.maxContinuousCount > 0) {
    int32_t n = 0;
    if (event.code == lastCode_) {
      n = repeatCount_;
    } else {
      lastCode_ = event.code;
    }
    // The count stops at the largest value; wrapping round would let a long gesture run again.
    if (n < INT32_MAX) repeatCount_ = n + 1;
    if (n >= binding.maxContinuousCount) return;
  }
  Execute(binding, event);
}

void SysGestureTranslator::Execute(const Binding& binding, const GestureEvent& event) {
  if (!Executor().IsEnabled()) return;
  // The engine is told whether this gesture differs from the last one executed. While the executor
  // is disabled the remembered code stays as it was.
  codeChanged_ = event.code != lastExecutedCode_;
  lastExecutedCode_ = event.code;
  // Mouse, key and delay records wait in the batch until Flush, while messages, commands and
  // keyboard or cursor actions take effect at once. They therefore come before batched records
  // that stand ahead of them in the binding.
  std::vector<InputRecord> batch;
  batch.reserve(binding.inputs.size() + 1);
  for (const OperationInput& input : binding.inputs) {
    switch (input.kind) {
      case OperationInput::kMouse: {
        InputRecord mouse = MouseRecordOf(input.mouse);
        if (mouse.mi.time == 0) mouse.mi.time = static_cast<uint32_t>(DefaultMousePosition());
        BuildMouseInputs(event, mouse, batch);
        const uint32_t flags = mouse.mi.flags;
        // Pressed buttons are noted so that ReleaseHeldInputs can let go of them later. An up flag
        // shifted right by one gives the down flag to look up: left up 4 becomes left down 2.
        if (flags & kButtonDownFlags) {
          Held().HoldButtons(flags, mouse);
        } else if (flags & kButtonUpFlags) {
          Held().ReleaseButtons((flags >> 1) & kButtonDownFlags);
        }
        break;
      }
      case OperationInput::kKey: {
        const OperationInput::Key& k = input.key;
        InputRecord key = InputRecord::Key(k.virtual_key, k.key_flags);
        key.ki.scan_code = k.scan_code;
        // A key already held is not pressed again and a key not held is not released, so repeated
        // gesture events add no extra records. Flags other than exactly 0 or key-up play nothing.
        if (k.key_flags == 0) {
          if (Held().PressKey(key)) batch.push_back(key);
        } else if (k.key_flags == platform::kKeyUp) {
          if (Held().ReleaseKey(k.virtual_key)) batch.push_back(key);
        }
        break;
      }
      case OperationInput::kHardware:
        PlayHardware(input.hardware, batch);
        break;
      case OperationInput::kMessage:
        SendWindowMessage(event, input.message);
        break;
      case OperationInput::kCommand:
        if (input.command.reserved == 0 && commandTarget_ != nullptr) {
          // The name sits in an array of fixed size that may be full to its last byte, so its
          // length is bounded before it becomes a terminated string.
          const std::string name(input.command.translator,
                                 strnlen(input.command.translator, sizeof(input.command.translator)));
          commandTarget_->SelectTranslatorByName(name.c_str());
        }
        break;
      case OperationInput::kAutoBackMouse:
        PlayAutoBackMouse(event, input.auto_back_mouse);
        break;
      default:
        break;
    }
  }
  Flush(batch);
}

void SysGestureTranslator::Flush(const std::vector<InputRecord>& batch) {
  if (batch.empty()) return;
  // In direct input mode the records go to the given hook function or, without one, to the
  // process's hook queue, and the executor sees none of them.
  if (inputMode_ == kInputModeDirectInput) {
    for (const InputRecord& record : batch) {
      if (services_.hook) {
        services_.hook(record);
      } else {
        AppendToProcessHookQueue(record);
      }
    }
    return;
  }
  for (const InputRecord& record : batch) Executor().Submit(record);
}

void SysGestureTranslator::PlayHardware(const OperationInput::Hardware& hardware, std::vector<InputRecord>& batch) {
  switch (hardware.action) {
    case kHardwareTouchKeyboard:
      if (hardware.value == 1) {
        Executor().ShowTouchKeyboard();
      } else if (hardware.value == 2) {
        HideTouchKeyboard();
      } else {
        Executor().ToggleTouchKeyboard();
      }
      break;
    case kHardwareMouseCursor:
      // The value 1 shows the cursor; another value hides it.
      Executor().HideCursor(hardware.value != 1, window_);
      break;
    case kHardwareMousePosEngine: {
      MousePosEngine* current = currentEngine_.load();
      // The action works as a switch: from the default engine it goes to the configured one, and
      // the next such action goes back to the default whatever its value. An unknown engine number
      // changes nothing.
      if (current == defaultEngine_) {
        if (MousePosEngine* engine = MousePosEngineFactoryImpl::Instance().Engine(hardware.value)) {
          currentEngine_.store(engine);
        }
      } else {
        currentEngine_.store(defaultEngine_);
      }
      break;
    }
    // These two go into the batch, not straight to the executor, so that a delay keeps its place
    // between the mouse and key records around it.
    case static_cast<int32_t>(platform::kHardwareDelay):
    case static_cast<int32_t>(platform::kHardwareMouseAcc):
      batch.push_back(InputRecord::Hardware(static_cast<uint32_t>(hardware.action),
                                            static_cast<uint16_t>(hardware.value)));
      break;
    default:
      break;
  }
}

// Only the window is hidden; the keyboard's process goes on running. The second window class is
// tried when no window of the first exists.
void SysGestureTranslator::HideTouchKeyboard() {
  if (!Executor().IsTouchKeyboardRunning()) return;
  platform::WindowQuery& windows = Windows();
  platform::WindowHandle keyboard = windows.FindTopLevelWindow(SendInputExecutor::kKeyboardWindowClass);
  if (keyboard == platform::kNoWindow) keyboard = windows.FindTopLevelWindow(SendInputExecutor::kKeyboardAutoHideClass);
  if (keyboard != platform::kNoWindow) Messenger().ShowWindow(keyboard, false);
}

void SysGestureTranslator::LogPositionError(int32_t code) {
  // A binding that cannot find its position fails for every event of its gesture:
  // said at most once a second.
  const uint32_t now = Clock().NowMs();
  // After a line at 5000 ms an error at 5900 is silent and one at 6000 is written. The period is
  // shared by the gesture codes of this translator, and the flag lets the very first error through
  // whatever the clock says.
  if (positionLogged_ && platform::ElapsedMs(now, lastPositionLog_) < kPositionLogPeriodMs) return;
  positionLogged_ = true;
  lastPositionLog_ = now;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" get mouse pos error with cmd:%d\n", static_cast<int>(code));
}

void SysGestureTranslator::MousePositionForEvent(const GestureEvent& event, const InputRecord& mouseInput,
                                                 int32_t& x, int32_t& y) {
  x = 0;
  y = 0;
  const int32_t code = event.code;
  // The range test comes first because the accessor table has an answer even for numbers that are
  // no gesture. After a failure the method logs and goes on, and the choices below may still
  // replace the position.
  if (!IsGestureCode(code) ||
      !PositionAccessorOf(code)(event, static_cast<int32_t>(mouseInput.mi.time), x, y)) {
    LogPositionError(code);
  }
  const uint32_t value = mouseInput.mi.mouse_data;
  if (mouseInput.mi.flags & platform::kMouseMove) {
    // 9 ("needlocated") keeps the gesture's own position found above.
    if (value != 0 && value != kNeedLocatedMove) {
      // For a move the value is a direction: the pointer goes one simulated step from where it
      // last was, and the gesture's position is not used. A value that is no direction, such as 2,
      // leaves it at that last place.
      const PointerPosition last = LastPointerPosition();
      x = last.x;
      y = last.y;
      MoveInDirection(value, CurrentGestureTolerance().dis_mouse_move_simulated, x, y);
    }
  } else if (event.Count() > 3) {
    // Without a move flag the value picks one of two points from the arguments: 3 takes arguments
    // 0 and 1, 2 takes arguments 2 and 3. Hence the need for at least four arguments.
    if (value == 2) {
      x = SaturateToInt32(event.args[2]);
      y = SaturateToInt32(event.args[3]);
    } else if (value == 3) {
      x = SaturateToInt32(event.args[0]);
      y = SaturateToInt32(event.args[1]);
    }
  }
}

void SysGestureTranslator::BuildMouseInputs(const GestureEvent& event, const InputRecord& mouseInput,
                                            std::vector<InputRecord>& batch) {
  if (!(mouseInput.mi.flags & platform::kMouseWheel)) {
    int32_t x = 0, y = 0;
    MousePositionForEvent(event, mouseInput, x, y);
    {
      std::lock_guard lock(EngineMutex());
      currentEngine_.load()->MakeMouseInput(x, y, mouseInput, codeChanged_, batch);
    }
    // An input other than the wheel ends the scroll, so the next wheel event starts without an old
    // remainder.
    lastWheelEvent_.code = 255;
    return;
  }
  if (event.Count() == 0) return;
  // When a scroll begins, the event serves as its own predecessor, so no amount is measured
  // against another gesture.
  if (lastWheelEvent_.code != event.code) {
    wheelRemainder_ = 0;
    lastWheelEvent_ = event;
  }
  int32_t ax = 0, ay = 0;
  const double delta = IsGestureCode(event.code) ? AmountAccessorOf(event.code)(event, &lastWheelEvent_, ax, ay) : 0;
  lastWheelEvent_ = event;
  // For wheel inputs the data field holds the bits of a float: the gesture amount that makes one
  // notch. A step of 0 passes the record on unchanged.
  const float step = std::bit_cast<float>(mouseInput.mi.mouse_data);
  if (step == 0) {
    batch.push_back(mouseInput);
    return;
  }
  wheelRemainder_ += delta;
  // Whole notches are played and the rest waits for the next event. With a step of 2.5 and an
  // amount of 6 this gives 2 notches and keeps 1; a further 1.5 then makes one more. A step of
  // -2.5 gives -2 notches for the same 6, so the sign of the step sets the scroll direction.
  const double notches = std::trunc(wheelRemainder_ / static_cast<double>(step));
  int32_t n = 0;
  bool capped = false;
  if (std::isnan(notches)) {
    wheelRemainder_ = 0;
  } else if (std::fabs(notches) > kMaxWheelNotches) {
    // An amount beyond what one event may scroll: the notches allowed, the rest dropped.
    n = notches > 0 ? kMaxWheelNotches : -kMaxWheelNotches;
    capped = true;
    wheelRemainder_ = 0;
  } else {
    n = static_cast<int32_t>(notches);
  }
  if (!std::isfinite(wheelRemainder_)) wheelRemainder_ = 0;
  if (n == 0) return;
  if (!capped) {
    wheelRemainder_ -= n * static_cast<double>(step);
    if (wheelRemainder_ < 0) wheelRemainder_ = 0;
  }
  InputRecord notch = mouseInput;
  // One notch is 120 on Windows; scrolling the other way stores -120 as its unsigned bit pattern.
  // Each notch becomes a record of its own.
  notch.mi.mouse_data = n >= 1 ? 120u : static_cast<uint32_t>(-120);
  for (int32_t i = 0, count = n > 0 ? n : -n; i < count; ++i) batch.push_back(notch);
}

platform::WindowHandle SysGestureTranslator::MessageTarget(int32_t target) const {
  platform::WindowQuery& windows = Windows();
  switch (target) {
    case kTargetParent: {
      const platform::WindowHandle parent = windows.Parent(window_);
      // A window without a parent receives the message itself.
      return parent != platform::kNoWindow ? parent : window_;
    }
    case kTargetAncestor: {
      platform::WindowHandle top = window_;
      for (int i = 0; i < kMaxAncestors && top != platform::kNoWindow; ++i) {
        const platform::WindowHandle parent = windows.Parent(top);
        if (parent == platform::kNoWindow) break;
        top = parent;
      }
      return top;
    }
    case kTargetNone:
      return platform::kNoWindow;
    default:
      return window_;
  }
}

void SysGestureTranslator::SendWindowMessage(const GestureEvent& event, const OperationInput::Message& messageInput) {
  // A broadcast needs no touched window, so it is handled before the window is checked.
  if (messageInput.target == kTargetBroadcast) {
    Messenger().PostToAllWindows(messageInput.message, messageInput.wparam,
                                 static_cast<intptr_t>(messageInput.lparam));
    return;
  }
  const platform::WindowHandle target =
      window_ == platform::kNoWindow ? platform::kNoWindow : MessageTarget(messageInput.target);
  // A message to no window reaches nobody: nothing is sent, nothing changes.
  if (target == platform::kNoWindow) return;
  if (messageInput.message < kWmMouseFirst || messageInput.message > kWmMouseLast) {
    Messenger().SendWithTimeout(target, messageInput.message, messageInput.wparam,
                                static_cast<intptr_t>(messageInput.lparam), kMessageTimeoutMs);
    return;
  }
  // For a mouse message the configured wparam holds mouse flags and lparam the mouse data. The
  // message number only selects this path; the messages really sent follow from the flags of the
  // records the engine makes.
  InputRecord mouse = InputRecord::Mouse(0, 0, messageInput.wparam, messageInput.lparam);
  mouse.mi.time = static_cast<uint32_t>(messageInput.position_kind);
  std::vector<InputRecord> records;
  BuildMouseInputs(event, mouse, records);
  for (const InputRecord& record : records) PostMouseAsWindowMessages(target, record);
}

void SysGestureTranslator::PostMouseAsWindowMessages(platform::WindowHandle window, const InputRecord& mouseInput) {
  platform::WindowMessenger& messenger = Messenger();
  int32_t px = 0, py = 0;
  if (mouseInput.mi.flags & platform::kMouseAbsolute) {
    HookMovement(mouseInput, 0, 0, px, py);  // the desktop pixel the record names
  } else {
    int32_t cx = 0, cy = 0;
    platform::CurrentCursor().GetPos(cx, cy);
    // A relative record is added to the present cursor position to get the screen pixel it leads
    // to.
    px = Add(cx, mouseInput.mi.dx);
    py = Add(cy, mouseInput.mi.dy);
  }
  // px and py stay in screen pixels for the remembered move, while x and y become client
  // coordinates for the messages and the double-click test.
  int32_t x = px, y = py;
  messenger.ScreenToClient(window, x, y);
  uint32_t keys = 0;
  if (messenger.IsShiftDown()) keys |= kMkShift;
  if (messenger.IsCtrlDown()) keys |= kMkControl;
  const intptr_t lparam = static_cast<intptr_t>(MakeLParam(x, y));
  // The timeout bounds how long a window that does not answer can hold up the gesture.
  auto send = [&](uint32_t message, uint32_t wparam) {
    messenger.SendWithTimeout(window, message, wparam, lparam, kMessageTimeoutMs);
  };
  const uint32_t flags = mouseInput.mi.flags;
  if (flags & platform::kMouseMove) {
    // Buttons count as held when this translator sent their down message, not by the state of the
    // real mouse.
    uint32_t held = keys;
    if (leftHeld_) held |= kMkLButton;
    if (rightHeld_) held |= kMkRButton;
    if (middleHeld_) held |= kMkMButton;
    send(kWmMouseMove, held);
    lastMoveX_ = px;
    lastMoveY_ = py;
  }
  // The wheel amount goes into the high word: 120 gives 0x00780000 and -120 gives 0xFF880000, with
  // the modifier keys in the low word.
  if (flags & platform::kMouseWheel) send(kWmMouseWheel, (mouseInput.mi.mouse_data << 16) | keys);
  if (flags & platform::kMouseLeftDown) {
    const uint32_t now = Clock().NowMs();
    // A second press near enough and soon enough becomes a double click. Its up message follows at
    // once and leftHeld_ is cleared, so the up record that comes later sends nothing more.
    if (PointsWithin(lastDownX_, lastDownY_, x, y, doubleClickDistance_) &&
        platform::ElapsedMs(now, static_cast<uint32_t>(lastDownTime_)) < static_cast<uint32_t>(doubleClickTime_)) {
      send(kWmLButtonDblClk, keys);
      send(kWmLButtonUp, keys);
      leftHeld_ = false;
    } else {
      send(kWmLButtonDown, keys);
      leftHeld_ = true;
    }
    lastDownTime_ = static_cast<int32_t>(now);
    lastDownX_ = x;
    lastDownY_ = y;
  } else if (flags & platform::kMouseLeftUp) {
    if (leftHeld_) send(kWmLButtonUp, keys);
    leftHeld_ = false;
  }
  if (flags & platform::kMouseMiddleDown) {
    send(kWmMButtonDown, keys);
    middleHeld_ = true;
  } else if (flags & platform::kMouseMiddleUp) {
    if (middleHeld_) send(kWmMButtonUp, keys);
    middleHeld_ = false;
  }
  if (flags & platform::kMouseRightDown) {
    send(kWmRButtonDown, keys);
    rightHeld_ = true;
  } else if (flags & platform::kMouseRightUp) {
    if (rightHeld_) send(kWmRButtonUp, keys);
    rightHeld_ = false;
  }
}

void SysGestureTranslator::PlayAutoBackMouse(const GestureEvent& event, const OperationInput::AutoBackMouse& input) {
  const uint32_t flags = input.flags;
  // The flags decide the role of the input. A down flag sets the return point or activates the
  // mover, an up flag ends the return, and an input with neither plays the second mouse action
  // while active or moves the pointer while idle.
  if (flags & kButtonDownFlags) {
    if (input.divide_line_tolerance != 0) {
      double distance = 0;
      const DistanceAccessor accessor = IsGestureCode(event.code) ? DistanceAccessorOf(event.code) : nullptr;
      // The tolerance is in millimetres and the distance in touch units, so it is converted first.
      // Once the distance exceeds it the mover stays active until it is stopped, and the target is
      // no longer overwritten.
      if (accessor != nullptr && accessor(event, distance) &&
          distance > MillimetresToUnits(input.divide_line_tolerance)) {
        mover_.Activate();
      }
    }
    if (!mover_.IsActive()) {
      InputRecord down = InputRecord::Mouse(0, 0, flags, input.value);  // position kind 0: not the default
      int32_t x = 0, y = 0;
      MousePositionForEvent(event, down, x, y);
      mover_.SetTarget(x, y, flags);
    }
    return;
  }
  if (flags & kButtonUpFlags) {
    const uint32_t match = (flags >> 1) & kButtonDownFlags;
    // Only an up that covers buttons of the recorded down stops the mover: after a left down, a
    // right up leaves the walk running.
    if ((mover_.DownFlags() & match) == match) mover_.Stop();
    return;
  }
  if (mover_.IsActive()) {
    // A temporary binding sends the second action through Execute, so its buttons are noted as
    // held and its records are flushed before the outer batch.
    Binding second;
    OperationInput mouse;
    mouse.kind = OperationInput::kMouse;
    mouse.mouse.flags = input.flags2;
    mouse.mouse.value = input.value2;
    second.inputs.push_back(mouse);
    Execute(second, event);
    return;
  }
  // Idle: move the pointer along the configured direction by coefficient x argument.
  double argument = 0;
  // An index past the arguments is logged and leaves the argument at 0, so the pointer gets a move
  // of no length.
  if (input.param_index < event.Count()) {
    argument = event.args[input.param_index];
  } else {
    LogPositionError(event.code);
  }
  const PointerPosition last = LastPointerPosition();
  int32_t x = last.x, y = last.y;
  // With a coefficient of 2, an argument of 150 and direction 5, x falls by 300 from the last
  // pointer position.
  MoveInDirection(input.value, SaturateToInt32(static_cast<double>(input.param_coefficient) * argument), x, y);
  const InputRecord move = InputRecord::Mouse(0, 0, flags);  // the value is a direction, no mouse data
  std::vector<InputRecord> records;
  {
    std::lock_guard lock(EngineMutex());
    currentEngine_.load()->MakeMouseInput(x, y, move, codeChanged_, records);
  }
  for (const InputRecord& record : records) Executor().Submit(record);
  const int32_t direction = static_cast<int32_t>(input.value);
  // An event in the same direction lets the running walk go on. A finished walk has reset its
  // direction to 0, so the next event starts a new one.
  if (direction != mover_.Direction()) {
    // Stop joins a thread that takes EngineMutex in MoveAndSubmit, so it must not be called with
    // that mutex held or both would wait for ever. It also joins a walk that has already ended, as
    // Start needs.
    mover_.Stop();
    mover_.Start(direction, input.delay_time);
  }
}

// Runs on the mover's thread. It passes false for the changed code because codeChanged_ belongs to
// the gesture being executed, and it submits directly, whatever the input mode.
void SysGestureTranslator::MoveAndSubmit(int32_t x, int32_t y) {
  const InputRecord move = InputRecord::Mouse(0, 0, platform::kMouseMove);
  std::vector<InputRecord> records;
  {
    std::lock_guard lock(EngineMutex());
    currentEngine_.load()->MakeMouseInput(x, y, move, false, records);
  }
  for (const InputRecord& record : records) Executor().Submit(record);
}

void SysGestureTranslator::ReleaseHeldInputs() {
  // TakeReleases empties the sets before the first record is submitted, so a second call does not
  // release the same inputs again.
  for (const InputRecord& record : Held().TakeReleases()) Executor().Submit(record);
}

}  // namespace JY_KV_Service
