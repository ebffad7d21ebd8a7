/*
 * Reads touch points from a serial port and hands them to a touch point handler. The reader thread
 * passes received bytes through a small state machine that undoes the escaping and collects one
 * frame; a finished point frame is decoded, repacked and delivered on that same thread. The writer
 * thread sends queued texts. Configure must come before Start, and Start and Stop set and clear
 * the flag, events and handler that both threads depend on.
 */
#include "device/config/DeviceFromSerial.h"

#include <chrono>

#include "device/base/ByteReader.h"
#include "device/points/ScreenListeners.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace device {
namespace {

constexpr uint8_t kFrameMark = 0x7E;   // '~'
constexpr uint8_t kEscapeMark = 0x7D;  // '}'
constexpr uint8_t kEscapedEscape = 0x5D;  // ']'
constexpr uint8_t kEscapedMark = 0x5E;    // '^'
constexpr uint8_t kPointFrameKind = 2;
constexpr size_t kRecordBytes = 5;
constexpr size_t kReadChunk = 63;
constexpr uint32_t kReaderWakeMs = 500;
constexpr uint32_t kWriterWakeMs = 1000;
constexpr uint32_t kAfterTextMs = 100;
constexpr uint32_t kSettleMs = 100;

const uint8_t kZeroInfo[kDevicePointInfoBytes] = {};

}  // namespace

uint16_t DeviceTimeStamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // Counts steps of 10 microseconds and keeps the low 16 bits, so it wraps about every 0.655 s:
  // one second is 100000 steps and gives 34464. Only differences shorter than that mean anything.
  return static_cast<uint16_t>(ns / 10000);
}

const char* DeviceFromSerial::ToString(ParseState state) {
  switch (state) {
    case ParseState::kBetweenFrames:
      return "between frames";
    case ParseState::kInFrame:
      return "in frame";
    case ParseState::kAfterEscape:
      return "after escape";
  }
  return "?";
}

DeviceFromSerial::DeviceFromSerial()
    : point_bytes_(kMaxPoints * kDevicePointBytes), scratch_(kScratchBytes) {}

DeviceFromSerial::~DeviceFromSerial() { Stop(); }

void DeviceFromSerial::Configure(const NonUsbDeviceConfig& config) {
  // A configuration of another type is ignored and the previous one stays; with none at all, Start
  // returns -1.
  if (config.type == kSerialSource) config_ = config;
}

int DeviceFromSerial::Start(ITouchPointHandler* handler) {
  // Opening a running source again restarts it, with the new handler.
  if (port_.IsOpen()) Stop();
  if (!config_) return -1;
  std::string why;
  if (!port_.Open(config_->device_path, &why)) {
    LogDeviceErrorDetail(" serial source: cannot open %s", config_->device_path);
    ErrorLogImpl::Instance().Write(" (%s)\n", why.c_str());
    return -1;
  }
  platform::SleepMs(kSettleMs);
  if (!port_.Configure(platform::SerialSettings{}, &why) || !port_.Purge()) {
    LogDeviceErrorDetail(" serial source: cannot set up %s", config_->device_path);
    ErrorLogImpl::Instance().Write(" (%s)\n", why.c_str());
    port_.Close();
    return -1;
  }
  platform::SleepMs(kSettleMs);
  // Stop leaves the flag, the event and the port's interrupt set. All three must be cleared before
  // the threads start, or the loops would end at once.
  stop_ = false;
  stop_event_.Reset();
  port_.ClearInterrupt();
  // Forgets a frame cut off by the last Stop, so its bytes cannot run into the first new frame.
  state_ = ParseState::kBetweenFrames;
  frame_length_ = 0;
  frame_overflow_ = false;
  {
    // The handler learns what the source is before any point can reach it.
    std::lock_guard lock(handler_mutex_);
    handler_ = handler;
    if (handler_ != nullptr) {
      handler_->SetHardwareType(kConfigSourceHardwareType);
      handler_->OnHardwareProperties(ConfigSourceProperties(*config_));
    }
  }
  // If the reader does not start, the writer is not tried. Stop then undoes whatever was set up,
  // including the handler and the open port.
  if (!reader_.Start([this] { ReaderLoop(); }, "SerialReader") ||
      !writer_.Start([this] { WriterLoop(); }, "SerialWriter")) {
    LogDeviceErrorDetail(" serial source: cannot start the threads of %s\n", config_->device_path);
    Stop();
    return -1;
  }
  reader_.SetPriority(platform::ThreadPriority::kTimeCritical);
  writer_.SetPriority(platform::ThreadPriority::kTimeCritical);
  // Queued like any other text, so WriterLoop adds a NUL and 11 bytes go out.
  QueueText(std::string("\x11\xED\x05\x05\x05\x05\x05\x05\x05\n", 10));
  return 0;
}

// The handler goes first: taking its mutex waits for a delivery in progress, and later frames find
// null. The event then wakes the writer and the interrupt the reader, and the port closes only
// when neither thread can still use it. A handler must not call this while receiving points,
// because it would be on the reader thread that is joined here.
void DeviceFromSerial::Stop() {
  stop_ = true;
  {
    std::lock_guard lock(handler_mutex_);
    handler_ = nullptr;
  }
  stop_event_.Set();
  port_.Interrupt();
  reader_.Join();
  writer_.Join();
  port_.Close();
  std::lock_guard lock(queue_mutex_);
  // Unsent texts are dropped so that a restart does not send them.
  queue_.clear();
}

void DeviceFromSerial::QueueText(std::string text) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(text));
  }
  // Set after the text is in the queue, so the woken writer finds it there.
  write_event_.Set();
}

void DeviceFromSerial::SetHandlerForTesting(ITouchPointHandler* handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = handler;
}

void DeviceFromSerial::ReaderLoop() {
  int modem = port_.ModemStatus();
  uint8_t buffer[kReadChunk];
  while (!stop_) {
    // The time limit makes the loop look at stop_ at least every 500 ms on a quiet line. A frame
    // may span several reads, since the parser state lives in members.
    const int got = port_.Read(buffer, sizeof(buffer), kReaderWakeMs);
    if (got > 0) {
      ParseBytes(buffer, static_cast<size_t>(got));
    } else if (got == platform::kSerialTimeout) {
      modem = port_.ModemStatus();
    } else if (got == platform::kSerialInterrupted) {
      break;
    } else {
      read_errors_.Log(" serial source: read from %s failed", port_.Path().c_str());
      // Keeps a failing port from spinning the loop, while a stop still ends the wait early.
      if (stop_event_.Wait(kReaderWakeMs)) break;
    }
  }
  (void)modem;
}

void DeviceFromSerial::WriterLoop() {
  for (;;) {
    // The result is the index of the event: 0 for stop, 1 for new text. Anything else, such as a
    // timeout, just waits again.
    const int woken = platform::WaitAny({&stop_event_, &write_event_}, kWriterWakeMs);
    if (woken == 0 || stop_) return;
    if (woken != 1) continue;
    // Empties the queue, because several texts queued close together may cause only one wake-up.
    // The lock is released before each write, so QueueText never waits for the port.
    for (;;) {
      std::string text;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) break;
        text = std::move(queue_.front());
        queue_.pop_front();
      }
      // Written with its terminating NUL; a failed write is not retried.
      const int result = port_.Write(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1,
                                     kWriterWakeMs);
      if (result == platform::kSerialInterrupted) return;
      // Leaves 100 ms between texts and doubles as the check for a stop.
      if (stop_event_.Wait(kAfterTextMs) || stop_) return;
    }
  }
}

void DeviceFromSerial::ParseBytes(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) OnByte(bytes[i]);
}

// The bytes 7E 02 7D 5E 01 7E give the frame 02 7E 01: the first mark opens it, 7D is stored and
// then overwritten by 7E when 5E follows, and the last mark closes it. Likewise 7D 5D becomes 7D.
// After 7D, any other byte except the frame mark is stored as it is, and the 7D stays.
void DeviceFromSerial::OnByte(uint8_t byte) {
  switch (state_) {
    case ParseState::kBetweenFrames:
      if (byte == kFrameMark) {
        frame_length_ = 0;
        frame_overflow_ = false;
        state_ = ParseState::kInFrame;
      }
      return;
    case ParseState::kInFrame:
      if (byte == kFrameMark) {
        EndFrame();
        return;
      }
      Store(byte);
      if (byte == kEscapeMark) state_ = ParseState::kAfterEscape;
      return;
    case ParseState::kAfterEscape:
      if (byte == kFrameMark) {
        EndFrame();
        return;
      }
      if (byte == kEscapedEscape || byte == kEscapedMark) {
        // The stored '}' becomes the escaped byte; the second byte is not stored.
        if (!frame_overflow_ && frame_length_ > 0) {
          frame_[frame_length_ - 1] = byte == kEscapedMark ? kFrameMark : kEscapeMark;
        }
      } else {
        Store(byte);
      }
      state_ = ParseState::kInFrame;
      return;
  }
}

void DeviceFromSerial::Store(uint8_t byte) {
  if (frame_length_ >= frame_.size()) {
    frame_overflow_ = true;  // the whole frame is dropped at its end
    return;
  }
  frame_[frame_length_++] = byte;
}

void DeviceFromSerial::EndFrame() {
  if (frame_overflow_) {
    overlong_.Log(" serial source: a frame longer than %zu bytes was dropped", frame_.size());
  } else {
    ProcessFrame();
  }
  frame_length_ = 0;
  frame_overflow_ = false;
  state_ = ParseState::kBetweenFrames;
}

void DeviceFromSerial::ProcessFrame() {
  // Two marks in a row make an empty frame, which ends here together with frames of other kinds.
  if (frame_length_ == 0 || frame_[0] != kPointFrameKind) return;
  const uint16_t stamp = DeviceTimeStamp();
  const size_t whole = frame_length_ / kRecordBytes;
  // One less than the number of whole five-byte groups, the kind byte being counted in: 16 bytes
  // give 16 / 5 = 3 and so 2 records, read from bytes 1 to 10. Fewer than 10 bytes give a count of
  // 0, and the handler is still called.
  const size_t count = whole > 0 ? whole - 1 : 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* record = &frame_[1 + i * kRecordBytes];
    // The upper five bits are the id, 0 to 31, and bit 0 tells whether the point is down: 0x19 is
    // id 3, down. Coordinates come low byte first, so 34 12 reads as 0x1234.
    const uint8_t id = static_cast<uint8_t>(record[0] >> 3);
    DevicePoint& point = points_[i];
    point = DevicePoint{};
    point.id = id;
    point.x = static_cast<uint16_t>(record[1] | (record[2] << 8));
    point.y = static_cast<uint16_t>(record[3] | (record[4] << 8));
    if (record[0] & 1) {
      down_.insert(id);  // a down when new, a move when already down
      point.status = 1;
    } else {
      down_.erase(id);
      point.status = 0;
    }
  }
  WriteDevicePoints(points_.data(), count, point_bytes_.data());
  // Held during the call, so that Stop cannot return while the handler is still working on a
  // frame.
  std::lock_guard lock(handler_mutex_);
  if (handler_ != nullptr) {
    handler_->HandleTouchPoints(point_bytes_.data(), static_cast<int>(count), kZeroInfo, scratch_.data(),
                                stamp);
  }
}

}  // namespace device
