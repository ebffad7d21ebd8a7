// The digitizer interface built into a touch frame (hardware types 0x04..0x07): HID
// 7A3C/0001, usage page 0xFF00, usage 1, found by the frame's serial (string 3,
// compared without case over 15 characters); its reports go out as feature reports.
//
// A first open that finds no interface starts a reopen thread that tries again every
// 500 ms until it succeeds or the device is closed (after about 30 s it reports the
// time-out once and goes on).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gestures/digitizer/DigitizerDevice.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

class PhysicalDigitizerDevice : public DigitizerDevice {
 public:
  static constexpr uint32_t kReopenIntervalMs = 500;
  static constexpr int kReopenTimeoutAttempts = 60;

  PhysicalDigitizerDevice();
  ~PhysicalDigitizerDevice() override;

  // Closes first when open. True when the interface opened, or when it did not and
  // the reopen thread runs; false when that thread cannot be started.
  bool Open(const std::wstring& serial);
  // One search: true when the frame's interface was found, opened and sending started.
  // relayId becomes 128 + the interface's position among the paths sorted by name.
  bool OpenBySerial(const std::wstring& serial);
  // Stops reopening, then closes the device.
  void Close() override;

  // Test hook: the wait between attempts. Returns true when reopening is to stop
  // (the real one waits on the reopen event for `ms`).
  using ReopenWait = std::function<bool(platform::Event& reopen_event, uint32_t ms)>;
  void SetReopenWaitForTesting(ReopenWait wait) { reopen_wait_ = std::move(wait); }

 private:
  void ReopenLoop(std::wstring serial);
  void StopReopening();

  std::mutex reopen_mutex_;  // the reopen event and thread
  std::unique_ptr<platform::Event> reopen_event_;
  platform::Thread reopen_thread_;
  std::wstring serial_;
  ReopenWait reopen_wait_;
};

}  // namespace JY_KV_Service
