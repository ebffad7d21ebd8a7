// Shared pieces of the translator tests: a recording executor, a fake window server
// that takes "change_trans", and builders for configured input steps.
#pragma once

#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gestures/base/GestureEvent.h"
#include "gestures/base/GestureOperations.h"
#include "gestures/base/OperationInput.h"
#include "gestures/translator/AppTranslatorMap.h"
#include "gestures/translator/TranslatorExecutor.h"

namespace translatortest {

using JY_KV_Service::GestureEvent;
using JY_KV_Service::OperationInput;
using platform::InputRecord;

// Stands in for the real executor and keeps in memory what a translator asks for, so a test can
// compare it with what it expects. Input records go into one list, keyboard and cursor requests as
// text into another, so the order between a record and a request is not kept. The two flags change
// only through the setters: showing or toggling the keyboard leaves the running flag as it was.
// One mutex guards it all, so records may arrive from a thread other than the test's.
class RecordingExecutor : public JY_KV_Service::TranslatorExecutor {
 public:
  // Records even while enabled_ is false, so input sent by a caller that ignores IsEnabled still
  // shows up.
  void Submit(const InputRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  bool IsEnabled() const override {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  void ShowTouchKeyboard() override { Call("show keyboard"); }
  void ToggleTouchKeyboard() override { Call("toggle keyboard"); }
  bool IsTouchKeyboardRunning() override {
    std::lock_guard lock(mutex_);
    return keyboard_running_;
  }
  // Hiding for window 7 is logged as "hide cursor 7", showing as "show cursor 7".
  void HideCursor(bool hide, platform::WindowHandle window) override {
    Call((hide ? "hide cursor " : "show cursor ") + std::to_string(window));
  }

  void SetEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
  }
  void SetKeyboardRunning(bool running) {
    std::lock_guard lock(mutex_);
    keyboard_running_ = running;
  }
  std::vector<InputRecord> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Empties the record list under the same lock that reads it, so no record is lost or returned
  // twice between steps of a test. The logged calls stay.
  std::vector<InputRecord> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(records_, {});
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Takes the lock itself, and the mutex is not recursive, so callers must not already hold it.
  void Call(const std::string& what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
  }
  mutable std::mutex mutex_;
  std::vector<InputRecord> records_;
  std::vector<std::string> calls_;
  bool enabled_ = true;
  bool keyboard_running_ = false;
};

class FakeWindowServer : public JY_KV_Service::AppTranslatorMap {
 public:
  // Builds a string from the name, so it must not be null. There is no lock here, unlike in the
  // recorder.
  int SelectTranslatorByName(const char* name) override {
    selected.emplace_back(name);
    return 0;
  }
  std::vector<std::string> selected;
};

inline GestureEvent Event(int16_t code, std::vector<double> args = {}) {
  GestureEvent e;
  e.code = code;
  // The count is read before the move on the next line empties args.
  e.argCount = static_cast<uint16_t>(args.size());
  e.args = std::move(args);
  return e;
}

inline OperationInput MouseInput(uint32_t flags, uint32_t value = 0, uint32_t position_kind = 0) {
  OperationInput in;
  in.kind = OperationInput::kMouse;
  in.mouse.flags = flags;
  in.mouse.value = value;
  in.mouse.position_kind = position_kind;
  return in;
}

// The step travels as its float bits, not as a converted number: 1.0f is stored as 0x3F800000.
inline OperationInput WheelInput(float step) { return MouseInput(platform::kMouseWheel, std::bit_cast<uint32_t>(step)); }

inline OperationInput KeyInput(uint16_t vk, uint32_t flags) {
  OperationInput in;
  in.kind = OperationInput::kKey;
  in.key.virtual_key = vk;
  // Offset from the key so that the two fields differ and a mix-up shows: key 0x41 gets scan code
  // 0x141.
  in.key.scan_code = static_cast<uint16_t>(vk + 0x100);
  in.key.key_flags = flags;
  return in;
}

inline OperationInput HardwareInput(int32_t action, int16_t value) {
  OperationInput in;
  in.kind = OperationInput::kHardware;
  in.hardware.action = action;
  in.hardware.value = value;
  return in;
}

inline OperationInput MessageInput(uint32_t message, int32_t target, uint32_t wparam, uint32_t lparam,
                                   int32_t position_kind = 0) {
  OperationInput in;
  in.kind = OperationInput::kMessage;
  in.message.message = message;
  in.message.target = target;
  in.message.wparam = wparam;
  in.message.lparam = lparam;
  in.message.position_kind = position_kind;
  return in;
}

inline OperationInput CommandInput(const std::string& name, uint16_t reserved = 0) {
  OperationInput in;
  in.kind = OperationInput::kCommand;
  in.command.reserved = reserved;
  // Copies at most one byte less than the array holds, so a longer name is cut and the last byte
  // stays as it was.
  std::memcpy(in.command.translator, name.c_str(), std::min(name.size(), sizeof in.command.translator - 1));
  return in;
}

inline JY_KV_Service::GestureOperation Operation(int32_t code, std::vector<OperationInput> inputs,
                                                 int32_t max_continuous = 0) {
  JY_KV_Service::GestureOperation op;
  op.code = code;
  op.maxContinuousCount = max_continuous;
  op.inputs = std::move(inputs);
  return op;
}

}  // namespace translatortest
