/*
 * Routes synthetic pointer, keyboard and touch input to the process's uinput devices, or to an
 * override when one is installed. The Current functions pick the target on each call; the system
 * versions check the environment switch first and then pass the input to the evdev classes, which
 * encode it and write the events. The system sender and the touch injector share one writer, so a
 * single shutdown covers both. The recording classes keep what they are given under a mutex, for
 * later inspection.
 */
#include "platform/InputSender.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/EvdevInput.h"
#include "platform/TouchInjector.h"
#include "platform/UinputDevices.h"

namespace platform {
namespace {

std::atomic<InputLogHook> g_input_log_hook{nullptr};
std::atomic<InputSender*> g_sender_override{nullptr};
std::atomic<TouchInjector*> g_injector_override{nullptr};

// Built on first use and shared by the system sender, the system touch injector and
// ShutdownSystemInput, so Destroy acts on the same devices the other two write to.
UinputEventWriter& ProcessWriter() {
  static UinputEventWriter writer;
  return writer;
}

std::atomic<bool> g_off_logged{false};

bool AllowedOrLog() {
  if (SystemInputAllowed()) return true;
  // exchange returns the old value, so only the first caller to find input off logs it, even when
  // several threads arrive together.
  if (!g_off_logged.exchange(true)) {
    LogInputFault("system input is off (KAVREL_SYSTEM_INPUT=off): pointer, keyboard and touch input not sent\n");
  }
  return false;
}

class SystemInputSender : public InputSender {
 public:
  bool Send(const InputRecord& record) override {
    if (!AllowedOrLog()) return false;
    return sender_.Send(record);
  }

 private:
  EvdevInputSender sender_{ProcessWriter(), ProcessPointerTracker()};
};

class SystemTouchInjector : public TouchInjector {
 public:
  int Inject(std::span<const TouchContact> contacts) override {
    if (!AllowedOrLog()) return kInjectNotAvailable;
    return injector_.Inject(contacts);
  }

 private:
  EvdevTouchInjector injector_{ProcessWriter()};
};

}  // namespace

// The type decides which union member is valid, so it is compared first and only that body is
// read. The `unused` field of a hardware record does not count.
bool SameInput(const InputRecord& a, const InputRecord& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case kInputMouse:
      return a.mi.dx == b.mi.dx && a.mi.dy == b.mi.dy && a.mi.mouse_data == b.mi.mouse_data &&
             a.mi.flags == b.mi.flags && a.mi.time == b.mi.time && a.mi.extra_info == b.mi.extra_info;
    case kInputKeyboard:
      return a.ki.virtual_key == b.ki.virtual_key && a.ki.scan_code == b.ki.scan_code &&
             a.ki.flags == b.ki.flags && a.ki.time == b.ki.time && a.ki.extra_info == b.ki.extra_info;
    default:
      return a.hi.command == b.hi.command && a.hi.value == b.hi.value;
  }
}

bool SystemInputAllowed() {
  const char* value = std::getenv("KAVREL_SYSTEM_INPUT");
  // Only the exact text "off" disables input; an unset variable, an empty one or "OFF" leaves it
  // on.
  return value == nullptr || std::strcmp(value, "off") != 0;
}

InputSender& CurrentInputSender() {
  // The override is tested before the static is reached, so the system sender is not constructed
  // while calls find an override in place.
  if (InputSender* s = g_sender_override.load()) return *s;
  static SystemInputSender sender;
  return sender;
}

TouchInjector& CurrentTouchInjector() {
  if (TouchInjector* t = g_injector_override.load()) return *t;
  static SystemTouchInjector injector;
  return injector;
}

void ShutdownSystemInput() { ProcessWriter().Destroy(); }

// exchange installs the new sender and remembers the one it replaces, so overrides can nest. They
// must end in reverse order: if the outer one ended first, the inner destructor would put the
// outer sender back. The sender must outlive its override, as only its address is kept.
ScopedInputSenderOverride::ScopedInputSenderOverride(InputSender& sender)
    : previous_(g_sender_override.exchange(&sender)) {}
ScopedInputSenderOverride::~ScopedInputSenderOverride() { g_sender_override.store(previous_); }

ScopedTouchInjectorOverride::ScopedTouchInjectorOverride(TouchInjector& injector)
    : previous_(g_injector_override.exchange(&injector)) {}
ScopedTouchInjectorOverride::~ScopedTouchInjectorOverride() { g_injector_override.store(previous_); }

bool RecordingInputSender::Send(const InputRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  return true;
}

std::vector<InputRecord> RecordingInputSender::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void RecordingInputSender::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

int RecordingTouchInjector::Inject(std::span<const TouchContact> contacts) {
  std::lock_guard lock(mutex_);
  // The frame is kept whatever result_ says, so frames answered with a failure code can be
  // inspected too.
  frames_.emplace_back(contacts.begin(), contacts.end());
  return result_;
}

std::vector<std::vector<TouchContact>> RecordingTouchInjector::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void RecordingTouchInjector::SetResult(int result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

void SetInputLogHook(InputLogHook hook) { g_input_log_hook.store(hook); }

void LogInputFault(const std::string& text) {
  // The hook is loaded once into a local, so resetting it from another thread cannot turn it null
  // between the test and the call.
  if (InputLogHook hook = g_input_log_hook.load()) {
    hook(text);
    return;
  }
  std::fputs(text.c_str(), stderr);
}

// The lock covers the whole call because the encoder, the display list and the encoded_ buffer are
// reused from record to record, and the parts of two records must not mix.
bool EvdevInputSender::Send(const InputRecord& record) {
  std::lock_guard lock(mutex_);
  // Absolute moves need the current display list; other records take one at most a
  // second old (the relative position is held inside the desktop).
  const bool absolute = record.type == kInputMouse && (record.mi.flags & kMouseAbsolute) &&
                        (record.mi.flags & kMouseMove);
  const uint32_t now = NowMs();
  // With a list read at 5000 ms, a key press at 5999 reuses it and one at 6000 reads it again.
  if (absolute || !displays_read_ || ElapsedMs(now, displays_read_at_) >= 1000) {
    displays_ = CurrentDisplays().List();
    displays_read_at_ = now;
    displays_read_ = true;
  }
  if (!encoder_.Encode(record, displays_, encoded_)) return false;
  bool ok = true;
  for (size_t i = 0; i < encoded_.count; ++i) {
    // A failed part does not stop the ones after it, but the record then counts as not sent.
    if (!writer_.Write(encoded_.parts[i].device, encoded_.parts[i].View())) ok = false;
  }
  return ok;
}

int EvdevTouchInjector::Inject(std::span<const TouchContact> contacts) {
  std::lock_guard lock(mutex_);
  const std::vector<DisplayInfo> displays = CurrentDisplays().List();
  const DesktopBox box = BoxOfDisplays(displays);
  // A changed desktop box means the touch device has to be remade for the new displays. The first
  // call has no earlier box to compare with and skips this.
  if (has_box_ && (box.x != box_.x || box.y != box_.y || box.width != box_.width || box.height != box_.height)) {
    writer_.Remake(InputDevice::kTouch, displays);
    encoder_.RestartOnNewDevice(restart_);
  }
  box_ = box;
  has_box_ = true;
  // Copied, not moved, so restart_ still holds its events if the encoder refuses this frame. box_
  // is already updated by then, so the next frame does not remake the device again for the same
  // change.
  events_ = restart_;
  const int rc = encoder_.Encode(contacts, displays, events_);
  if (rc != 0) return rc;  // the announcements wait for the next frame
  restart_.clear();
  return writer_.Write(InputDevice::kTouch, events_) ? 0 : kInjectNotAvailable;
}

void RecordingEventWriter::Remake(InputDevice device, const std::vector<DisplayInfo>& displays) {
  std::lock_guard lock(mutex_);
  remakes_.emplace_back(device, BoxOfDisplays(displays));
}

std::vector<std::pair<InputDevice, DesktopBox>> RecordingEventWriter::Remakes() const {
  std::lock_guard lock(mutex_);
  return remakes_;
}

bool RecordingEventWriter::Write(InputDevice device, std::span<const InputEvent> events) {
  std::lock_guard lock(mutex_);
  // While ok_ is false the write is refused and none of its events are recorded.
  if (!ok_) return false;
  for (const InputEvent& e : events) events_.emplace_back(device, e);
  return true;
}

std::vector<std::pair<InputDevice, InputEvent>> RecordingEventWriter::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<InputEvent> RecordingEventWriter::EventsOf(InputDevice device) const {
  std::lock_guard lock(mutex_);
  std::vector<InputEvent> out;
  for (const auto& [d, e] : events_) {
    if (d == device) out.push_back(e);
  }
  return out;
}

void RecordingEventWriter::Clear() {
  std::lock_guard lock(mutex_);
  // Only the events are dropped; the recorded remakes stay.
  events_.clear();
}

}  // namespace platform
