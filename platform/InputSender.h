// Synthetic pointer and keyboard input: the input record and the sender that plays it.
//
// `InputRecord` is the system's input record as the gesture code builds it: a type,
// then a mouse, keyboard or hardware body. Hardware records never reach a sender: the
// input executor uses them for its own commands ("delay" 0 and "mouse_acc" 4).
//
// The Linux sender plays records on uinput devices through libevdev (a relative
// pointer, an absolute pointer and a keyboard, made on first use); the recording fake
// keeps them. With KAVREL_SYSTEM_INPUT=off the Linux sender is not available: it sends
// nothing and says so once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kInputMouse = 0;
inline constexpr uint32_t kInputKeyboard = 1;
inline constexpr uint32_t kInputHardware = 2;

// Hardware commands of the input executor.
inline constexpr uint32_t kHardwareDelay = 0;     // value: milliseconds
inline constexpr uint32_t kHardwareMouseAcc = 4;  // value: 0 "stop", 1 "restore"

// Mouse event flags.
inline constexpr uint32_t kMouseMove = 0x0001;
inline constexpr uint32_t kMouseLeftDown = 0x0002;
inline constexpr uint32_t kMouseLeftUp = 0x0004;
inline constexpr uint32_t kMouseRightDown = 0x0008;
inline constexpr uint32_t kMouseRightUp = 0x0010;
inline constexpr uint32_t kMouseMiddleDown = 0x0020;
inline constexpr uint32_t kMouseMiddleUp = 0x0040;
inline constexpr uint32_t kMouseXDown = 0x0080;
inline constexpr uint32_t kMouseXUp = 0x0100;
inline constexpr uint32_t kMouseWheel = 0x0800;
inline constexpr uint32_t kMouseHWheel = 0x1000;
inline constexpr uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr uint32_t kMouseAbsolute = 0x8000;

// Keyboard flags.
inline constexpr uint32_t kKeyExtended = 0x0001;
inline constexpr uint32_t kKeyUp = 0x0002;
inline constexpr uint32_t kKeyUnicode = 0x0004;

struct MouseInput {
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t mouse_data = 0;  // wheel amount (signed), or the X button (1, 2)
  uint32_t flags = 0;
  uint32_t time = 0;
  uint32_t extra_info = 0;
};

struct KeyboardInput {
  uint16_t virtual_key = 0;
  uint16_t scan_code = 0;
  uint32_t flags = 0;  // 0 down, kKeyUp up
  uint32_t time = 0;
  uint32_t extra_info = 0;
};

struct HardwareInput {
  uint32_t command = 0;
  uint16_t value = 0;
  uint16_t unused = 0;
};

struct InputRecord {
  uint32_t type = kInputMouse;
  union {
    MouseInput mi;
    KeyboardInput ki;
    HardwareInput hi;
  };
  InputRecord() : mi() {}

  static InputRecord Mouse(int32_t dx, int32_t dy, uint32_t flags, uint32_t mouse_data = 0) {
    InputRecord r;
    r.mi.dx = dx;
    r.mi.dy = dy;
    r.mi.flags = flags;
    r.mi.mouse_data = mouse_data;
    return r;
  }
  static InputRecord Key(uint16_t virtual_key, uint32_t flags) {
    InputRecord r;
    r.type = kInputKeyboard;
    r.ki = KeyboardInput{};
    r.ki.virtual_key = virtual_key;
    r.ki.flags = flags;
    return r;
  }
  static InputRecord Hardware(uint32_t command, uint16_t value) {
    InputRecord r;
    r.type = kInputHardware;
    r.hi = HardwareInput{};
    r.hi.command = command;
    r.hi.value = value;
    return r;
  }
};
static_assert(sizeof(InputRecord) == 28);

// Whole-record comparison (the body of the record's type only).
bool SameInput(const InputRecord& a, const InputRecord& b);

class InputSender {
 public:
  virtual ~InputSender() = default;
  // Plays one mouse or keyboard record. False when it could not be played (no device,
  // a record of another type, an unknown key); nothing is retried.
  virtual bool Send(const InputRecord& record) = 0;
};

// The process's sender: the test override if one is installed, else the uinput
// sender (made on first use, devices destroyed by ShutdownSystemInput).
InputSender& CurrentInputSender();

// Destroys the uinput devices of the process (the touch engine's stop). A later Send
// makes them again.
void ShutdownSystemInput();

// False when KAVREL_SYSTEM_INPUT is "off" (read on each call).
bool SystemInputAllowed();

class ScopedInputSenderOverride {
 public:
  explicit ScopedInputSenderOverride(InputSender& sender);
  ~ScopedInputSenderOverride();
  ScopedInputSenderOverride(const ScopedInputSenderOverride&) = delete;
  ScopedInputSenderOverride& operator=(const ScopedInputSenderOverride&) = delete;

 private:
  InputSender* previous_;
};

// Keeps every record it is given. Thread-safe.
class RecordingInputSender : public InputSender {
 public:
  bool Send(const InputRecord& record) override;
  std::vector<InputRecord> Records() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<InputRecord> records_;
};

// Where the platform's input back ends report faults (a missing device, an unknown
// key). Standard error until a hook is installed; the hook must be thread-safe.
using InputLogHook = void (*)(const std::string& text);
void SetInputLogHook(InputLogHook hook);
void LogInputFault(const std::string& text);

}  // namespace platform
