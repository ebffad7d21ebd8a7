// A TUIO sender reached over UDP (OSC) or TCP (XML), as a configured touch source.
//
// Configure sets up the relay's two inputs (coordinate mode 1, the accept range, the
// cursor size relative to the configured size); Start opens every configured target
// (a UDP target binds its host and port and, with a `source`, takes TUIO only from
// that sender; a TCP target connects) and reports the hardware type and properties.
// Each TUIO frame becomes one HandleTouchPoints call with the touches still down
// (status 1) and those lifted in it (status 0); at most 256 points a frame, more are
// dropped with a rate-limited log line.
//
// Points are delivered on the receiving input's thread; nothing reaches the handler
// once Stop has returned, and the handler must not call Start or Stop from inside a
// call. A source with both a TCP and a UDP target collects the events of both inputs
// into one frame buffer, so their frames are only whole when one input is active.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/config/ConfigDeviceRegistry.h"
#include "device/config/NonUsbDeviceConfig.h"
#include "device/points/DevicePoint.h"
#include "records/TouchEventRecords.h"
#include "tuio/TuioSourceRelay.h"

class DeviceFromTuioSource : public device::IDeviceFromConfig {
 public:
  static constexpr size_t kMaxPoints = 256;
  static constexpr size_t kScratchBytes = 64 * 1024;

  DeviceFromTuioSource();
  ~DeviceFromTuioSource() override;  // Stop

  void Configure(const device::NonUsbDeviceConfig& config) override;
  // 0 when at least one target opened (a target of another kind than tcp or udp
  // counts as opened); -1 otherwise or without a configuration. The properties are
  // reported in both cases.
  int Start(ITouchPointHandler* handler) override;
  void Stop() override;

  // One event from an input: frame begin, a touch, or frame end.
  void OnTuioEvent(const TouchPointData& event);
  static void OnTuioEvent(const TouchPointData* event, void* source);

  // The relay (null before the first Configure); tests read the inputs' ports.
  TuioSourceRelay* Relay() { return relay_.get(); }

 private:
  std::optional<device::NonUsbDeviceConfig> config_;
  std::unique_ptr<TuioSourceRelay> relay_;

  std::mutex mutex_;  // guards the handler and the frame being collected
  ITouchPointHandler* handler_ = nullptr;
  size_t count_ = 0;
  std::array<device::DevicePoint, kMaxPoints> points_{};
  uint16_t time_stamp_;
  std::vector<uint8_t> point_bytes_;
  std::vector<uint8_t> scratch_;
  device::RateLimitedError too_many_;
};

// Registers the TUIO source type with `registry`.
void RegisterTuioSourceFactory(device::ConfigDeviceRegistry& registry);
