/*
 * Copies what a source reports into members guarded by one mutex. HandleTouchPoints appends a
 * frame and wakes WaitForFrames, while the hardware type and properties keep just the latest
 * report and wake nobody. The getters return copies, so a reader holds no reference into state
 * that a source thread may change.
 */
#include "device/points/RecordingTouchPointHandler.h"

#include <chrono>

namespace device {

void RecordingTouchPointHandler::SetHardwareType(uint16_t firmware_word) {
  std::lock_guard lock(mutex_);
  hardware_type_ = firmware_word;
}

void RecordingTouchPointHandler::OnHardwareProperties(const DeviceProperties& properties) {
  std::lock_guard lock(mutex_);
  properties_ = properties;
}

int RecordingTouchPointHandler::HandleTouchPoints(const uint8_t* points, int count, const uint8_t* info,
                                                  uint8_t* /*scratch*/, uint16_t counter) {
  // The frame is built before the lock is taken; a null info leaves its info bytes empty.
  Frame frame;
  for (int i = 0; i < count; ++i) frame.points.push_back(ReadDevicePoint(points + i * kDevicePointBytes));
  if (info != nullptr) frame.info.assign(info, info + kDevicePointInfoBytes);
  frame.counter = counter;
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  changed_.notify_all();
  return 0;
}

std::vector<RecordingTouchPointHandler::Frame> RecordingTouchPointHandler::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::optional<uint16_t> RecordingTouchPointHandler::HardwareType() const {
  std::lock_guard lock(mutex_);
  return hardware_type_;
}

std::optional<DeviceProperties> RecordingTouchPointHandler::Properties() const {
  std::lock_guard lock(mutex_);
  return properties_;
}

bool RecordingTouchPointHandler::WaitForFrames(size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // Frames stored before the call count too: with three already recorded, a wait for 3 returns at
  // once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return frames_.size() >= count; });
}

}  // namespace device
