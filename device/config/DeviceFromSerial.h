// A touch controller on a serial port, as a configured touch source.
//
// Start opens the configured port (`sn`, a tty device such as /dev/ttyUSB0) at
// 115200 baud, 8 data bits, no parity, one stop bit, raw; reports the hardware type
// and properties to the handler; starts a reader and a writer thread; and queues the
// start command 11 ED 05 05 05 05 05 05 05 0A (written with its NUL: 11 bytes).
//
// The controller sends frames delimited by '~' (0x7E); '}' (0x7D) escapes the next
// byte: "}]" stands for 0x7D, "}^" for 0x7E, '}' followed by any other byte keeps
// both bytes. Parse states, by event:
//
//   state          | '~'                    | '}'                  | other byte
//   kBetweenFrames | start frame, kInFrame  | dropped              | dropped
//   kInFrame       | end frame, kBetween..  | store, kAfterEscape  | store
//   kAfterEscape   | end frame, kBetween..  | store, kInFrame      | ']' '^': replace the
//                  |                        |                      | stored '}'; else store
//
// A frame is a kind byte and 5-byte point records; kind 2 frames carry
// (length / 5) - 1 records (length counting the kind byte): byte 0 bit 0 = in
// contact, bits 3-7 = touch id; bytes 1-2 x, 3-4 y (little-endian). Each kind-2 frame
// becomes one HandleTouchPoints call (downs, moves and ups as status 1, 1, 0). Other
// kinds are dropped, and so is a frame longer than the 66-byte frame buffer
// (logged, rate-limited).
//
// Threads: the reader wakes at least every 500 ms, the writer every 1000 ms; both
// are started by Start and joined by Stop and the destructor. HandleTouchPoints is
// called on the reader thread; nothing reaches the handler once Stop has returned.
// The handler must not call Start or Stop of its source from inside a call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/base/RateLimitedError.h"
#include "device/config/NonUsbDeviceConfig.h"
#include "device/points/DevicePoint.h"
#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/Thread.h"

namespace device {

// The time stamp handed with a point list: the steady clock in units of 10 us, kept
// in 16 bits (it wraps every 655.36 ms).
uint16_t DeviceTimeStamp();

class DeviceFromSerial : public IDeviceFromConfig {
 public:
  static constexpr size_t kFrameBufferSize = 66;
  static constexpr size_t kMaxPoints = 256;
  static constexpr size_t kScratchBytes = 64 * 1024;

  enum class ParseState { kBetweenFrames, kInFrame, kAfterEscape };
  static const char* ToString(ParseState state);

  DeviceFromSerial();
  ~DeviceFromSerial() override;  // Stop

  void Configure(const NonUsbDeviceConfig& config) override;
  // -1 without a configuration, or when the port is not a serial device, cannot be
  // opened or refuses its settings (port closed again, the reason logged); else 0.
  // A started source is stopped first.
  int Start(ITouchPointHandler* handler) override;
  void Stop() override;

  // Queues a text for the writer (written with a terminating NUL) and wakes it.
  void QueueText(std::string text);

  // Feeds received bytes to the frame parser (the reader thread does this; tests may
  // call it directly on a stopped source with a handler set by SetHandlerForTesting).
  void ParseBytes(const uint8_t* bytes, size_t count);
  void SetHandlerForTesting(ITouchPointHandler* handler);
  ParseState State() const { return state_; }
  // Frames dropped for being longer than the frame buffer.
  uint64_t OverlongFrames() const { return overlong_.Count(); }

 private:
  void ReaderLoop();
  void WriterLoop();
  void OnByte(uint8_t byte);
  void Store(uint8_t byte);
  void EndFrame();
  void ProcessFrame();

  std::optional<NonUsbDeviceConfig> config_;
  platform::SerialPort port_;
  platform::Thread reader_;
  platform::Thread writer_;
  platform::Event stop_event_{platform::Event::Mode::kManualReset};
  platform::Event write_event_;
  std::atomic<bool> stop_{false};

  std::mutex queue_mutex_;
  std::deque<std::string> queue_;

  std::mutex handler_mutex_;  // held while the handler is called or changed
  ITouchPointHandler* handler_ = nullptr;

  // Parser state: touched by the reader thread only (or a test while stopped).
  ParseState state_ = ParseState::kBetweenFrames;
  std::array<uint8_t, kFrameBufferSize> frame_{};
  size_t frame_length_ = 0;
  bool frame_overflow_ = false;
  std::set<uint8_t> down_;
  std::array<DevicePoint, kMaxPoints> points_{};
  std::vector<uint8_t> point_bytes_;
  std::vector<uint8_t> scratch_;
  RateLimitedError overlong_;
  RateLimitedError read_errors_;
};

}  // namespace device
