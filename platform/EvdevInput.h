// The sender and the touch injector over evdev event writers: the records and
// contacts are encoded (platform/UinputEncoder.h) and each batch goes to its device's
// writer. The process's back ends use the uinput writer; tests use the recording one.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/InputSender.h"
#include "platform/TouchInjector.h"
#include "platform/UinputEncoder.h"

namespace platform {

class EvdevInputSender : public InputSender {
 public:
  EvdevInputSender(InputEventWriter& writer, PointerTracker& tracker) : writer_(writer), encoder_(tracker) {}
  // Mouse and keyboard records; false for others, for an unknown key and when a
  // device cannot be written.
  bool Send(const InputRecord& record) override;

 private:
  InputEventWriter& writer_;
  std::mutex mutex_;
  InputEncoder encoder_;
  EncodedInput encoded_;
  std::vector<DisplayInfo> displays_;  // read again for absolute moves and once a second
  uint32_t displays_read_at_ = 0;
  bool displays_read_ = false;
};

// The touch device's ranges follow the displays: when their bounding box changes the
// device is made again and the contacts down are announced to it anew.
class EvdevTouchInjector : public TouchInjector {
 public:
  explicit EvdevTouchInjector(InputEventWriter& writer) : writer_(writer) {}
  int Inject(std::span<const TouchContact> contacts) override;

 private:
  InputEventWriter& writer_;
  std::mutex mutex_;
  TouchEncoder encoder_;
  std::vector<InputEvent> events_;
  std::vector<InputEvent> restart_;  // announcements to a remade device not yet written
  DesktopBox box_;
  bool has_box_ = false;
};

// Keeps every event with its device, in order. Thread-safe.
class RecordingEventWriter : public InputEventWriter {
 public:
  bool Write(InputDevice device, std::span<const InputEvent> events) override;
  std::vector<std::pair<InputDevice, InputEvent>> Events() const;
  // The events of one device only.
  std::vector<InputEvent> EventsOf(InputDevice device) const;
  void Clear();
  void SetResult(bool ok) { ok_ = ok; }
  void Remake(InputDevice device, const std::vector<DisplayInfo>& displays) override;
  // The devices asked to be made again, each with its displays' bounding box.
  std::vector<std::pair<InputDevice, DesktopBox>> Remakes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<InputDevice, InputEvent>> events_;
  std::vector<std::pair<InputDevice, DesktopBox>> remakes_;
  bool ok_ = true;
};

}  // namespace platform
