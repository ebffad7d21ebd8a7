// An ITouchPointHandler that records what a point source reports: the hardware
// type, the properties and every point list (one entry per HandleTouchPoints call,
// that is one per frame of the source). Used by tests, and by tools that watch a
// configured source without a screen. Thread-safe; sources call it on their threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "device/points/DevicePoint.h"
#include "device/points/ScreenListeners.h"
#include "device/protocol/DeviceProperties.h"

namespace device {

class RecordingTouchPointHandler : public ITouchPointHandler {
 public:
  struct Frame {
    std::vector<DevicePoint> points;
    std::vector<uint8_t> info;  // the frame information bytes as passed
    uint16_t counter = 0;
  };

  void SetHardwareType(uint16_t firmware_word) override;
  void OnHardwareProperties(const DeviceProperties& properties) override;
  // Records the list and returns 0.
  int HandleTouchPoints(const uint8_t* points, int count, const uint8_t* info, uint8_t* scratch,
                        uint16_t counter) override;

  std::vector<Frame> Frames() const;
  std::optional<uint16_t> HardwareType() const;
  std::optional<DeviceProperties> Properties() const;
  // Waits (up to `timeout_ms` of real time) until at least `count` frames came.
  bool WaitForFrames(size_t count, int timeout_ms = 10000) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::optional<uint16_t> hardware_type_;
  std::optional<DeviceProperties> properties_;
};

}  // namespace device
