// The single receiver of a frame's events in the diagnostics code, and the per-frame
// LED tables behind the frame-data event's text.
//
// An event is a code and a list of external values whose first item is the frame's
// serial number (code 2 "JY_FRAME_DATA": the LED text of a frame). The callback and
// its user data are kept under the sink's mutex, which is held while the callback
// runs; the callback must not call back into the sink. The LED tables have no lock:
// the owner fills them under its own request mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "medic/DeviceProperties.h"
#include "medic/LedLevelTable.h"

namespace JY_ANE {

using DeviceEventCallback = void (*)(int32_t code, const JY_KV_Service::ExternalArray& values,
                                     void* user_data);

inline constexpr int32_t kFrameDataEvent = 2;

class DeviceEventSink {
 public:
  DeviceEventSink();

  // A null callback silences the sink.
  void SetEventCallback(DeviceEventCallback callback, void* user_data);
  // Hands the event to the callback (under the sink's mutex); nothing without one.
  void RaiseEvent(int32_t code, const JY_KV_Service::ExternalArray& values);

  // Keeps a copy of the record (brought within bounds); sizes the frame copy (LED
  // values 0, levels -1) and makes one table per view and side covering the side.
  void SetProperties(const DeviceProperties& properties);
  const DeviceProperties& Properties() const { return *properties_; }

  // Copies the frame's X and Y parts and stores them into the four tables. The lists
  // must hold at least what the record promises (nothing happens otherwise).
  void FillLedTables(std::span<const int32_t> leds, std::span<const int32_t> levels);
  // Raises the frame-data event with `serial` and the frame's LED text: empty when
  // the frame holds fewer LED values or levels than the record promises.
  void RaiseFrameData(const std::string& serial, std::span<const int32_t> leds,
                      std::span<const int32_t> levels);
  // The text of the frame last stored (BuildLedText of the four tables).
  std::string LedText() const;

 private:
  bool Holds(std::span<const int32_t> leds, std::span<const int32_t> levels) const;

  std::mutex mutex_;  // guards the callback and its user data
  DeviceEventCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  std::unique_ptr<DeviceProperties> properties_;
  std::vector<int32_t> x_leds_, y_leds_, x_levels_, y_levels_;
  std::vector<LedLevelTable> x_emitter_, y_emitter_, x_receiver_, y_receiver_;
};

}  // namespace JY_ANE
