// The encoding of input records and touch contacts as evdev events, apart from the
// devices that carry them, so that it can be checked event by event in memory.
//
// Pointer and keyboard records (InputEncoder):
// - a mouse record with kMouseAbsolute goes to the absolute pointer, whose ABS_X/Y
//   0..65535 span the bounding box of all displays. With kMouseVirtualDesk the
//   record's 0..65535 units span the same box; without it they span the primary
//   display and are converted. Other mouse records go to the relative pointer.
// - dx/dy count only with kMouseMove. Then the buttons (left, right, middle, and X
//   buttons 1 and 2 by the mouse data as BTN_SIDE and BTN_EXTRA), then one
//   SYN_REPORT. A record that presses and releases the same button sends the press
//   and a SYN_REPORT before the release, so the click is not lost in one frame.
// - wheels (kMouseWheel vertical, kMouseHWheel horizontal) as notches (data / 120)
//   plus the hi-res amount (data), on the relative pointer.
// - keys: the virtual key maps to a KEY_* code by one table (US positions for the
//   punctuation keys). A down of a key already down is sent as 2 (repeat). Unknown
//   codes and Unicode records are dropped, each kind logged once.
// The pointer position the devices produce is kept in a PointerTracker (absolute
// moves set it, relative moves add to it, held inside the displays' bounding box):
// nothing can be read back from the desktop.
//
// Touch contacts (TouchEncoder): one direct multitouch device, protocol B.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Displays.h"
#include "platform/InputSender.h"
#include "platform/TouchInjector.h"

namespace platform {

enum class InputDevice : uint8_t { kRelativePointer, kAbsolutePointer, kKeyboard, kTouch };

struct InputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  bool operator==(const InputEvent&) const = default;
};

// The events of one record for one device, ending with its SYN_REPORT.
struct DeviceEvents {
  InputDevice device = InputDevice::kRelativePointer;
  std::array<InputEvent, 24> events{};
  size_t count = 0;
  void Add(uint16_t type, uint16_t code, int32_t value) {
    if (count < events.size()) events[count++] = InputEvent{type, code, value};
  }
  std::span<const InputEvent> View() const { return {events.data(), count}; }
};

// What one record becomes: at most two device batches (pointer and wheel).
struct EncodedInput {
  std::array<DeviceEvents, 2> parts{};
  size_t count = 0;
  DeviceEvents& Next(InputDevice device) {
    DeviceEvents& part = parts[count++];
    part.device = device;
    part.count = 0;
    return part;
  }
};

// Where the devices write. Write gets one device's batch (it ends with SYN_REPORT).
class InputEventWriter {
 public:
  virtual ~InputEventWriter() = default;
  virtual bool Write(InputDevice device, std::span<const InputEvent> events) = 0;
  // The displays changed: `device` is made again with ranges for `displays` before its
  // next batch (nothing for a writer without devices).
  virtual void Remake(InputDevice /*device*/, const std::vector<DisplayInfo>& /*displays*/) {}
};

// The bounding box of the displays (0, 0, 1, 1 without displays).
struct DesktopBox {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 1;
  int64_t height = 1;
};
DesktopBox BoxOfDisplays(const std::vector<DisplayInfo>& displays);

// The pointer position produced by the suite's devices, in desktop pixels. Starts at
// the primary display's centre (the desktop origin without displays). Positions are
// held inside `box`, the displays' bounding box. Thread-safe.
class PointerTracker {
 public:
  void Get(int32_t& x, int32_t& y);
  void Set(int32_t x, int32_t y, const DesktopBox& box);
  void Move(int32_t dx, int32_t dy, const DesktopBox& box);
  void ResetForTesting();

 private:
  void StartLocked();
  std::mutex mutex_;
  bool started_ = false;
  int64_t x_ = 0;
  int64_t y_ = 0;
};

// The process's tracker (the Linux cursor reads it).
PointerTracker& ProcessPointerTracker();


// The KEY_* code of a virtual key; 0 when it has none.
uint16_t KeyCodeOfVirtualKey(uint16_t virtual_key);

class InputEncoder {
 public:
  explicit InputEncoder(PointerTracker& tracker) : tracker_(tracker) {}

  // Encodes one record against `displays` (primary first). False, with `out` empty,
  // for a record that sends nothing (hardware, unknown key, Unicode).
  bool Encode(const InputRecord& record, const std::vector<DisplayInfo>& displays, EncodedInput& out);

 private:
  void EncodeMouse(const MouseInput& mi, const std::vector<DisplayInfo>& displays, EncodedInput& out);
  bool EncodeKey(const KeyboardInput& ki, EncodedInput& out);

  PointerTracker& tracker_;
  std::bitset<768> keys_down_;
  std::atomic<bool> unknown_logged_{false};
  std::atomic<bool> unicode_logged_{false};
};

// Protocol B encoding of touch contacts. A call that breaks the sequence (a down of
// an id that is down, an update or up of an id that is not, more contacts down than
// slots, a contact without exactly one of down, update and up) returns 87 and
// leaves the state and `out` as they were. A slot lifted in a report is not given to
// a down of the same report (a reader would see its id replaced without an up); the
// single-touch axes (ABS_X/Y) follow the oldest contact down.
class TouchEncoder {
 public:
  static constexpr int kSlots = 256;
  static constexpr int32_t kMaxPressure = 1024;

  int Encode(std::span<const TouchContact> contacts, const std::vector<DisplayInfo>& displays,
             std::vector<InputEvent>& out);
  void Reset();
  // The device was made again (its ranges follow a display change): the contacts down
  // are announced to it with new tracking ids, to be followed by the next Encode in
  // the same report.
  void RestartOnNewDevice(std::vector<InputEvent>& out);

 private:
  struct Slot {
    bool active = false;
    uint32_t pointer_id = 0;
    int32_t tracking_id = -1;
    int32_t x = 0;
    int32_t y = 0;
    uint64_t down_order = 0;  // when it went down: the oldest drives the pointer axes
  };
  std::array<Slot, kSlots> slots_{};
  int32_t next_tracking_id_ = 0;
  uint64_t next_down_order_ = 0;
  bool touching_ = false;
};

}  // namespace platform
