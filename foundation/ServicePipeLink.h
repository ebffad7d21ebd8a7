// The touch engine's link to the digitizer service.
//
// While the touch engine uses a frame the service must leave it alone, and take it back
// when the engine stops. The link writes messages (command text, NUL, payload) into the
// service's pipe and serves the reply pipe the service answers into; both live in the
// system runtime folder. A link thread writes the queued messages in order; a reply
// thread waits for the service on the reply pipe, reads its replies and, when the
// service announces that it (re)started while the engine holds the frame, claims the
// frame again. Both sleep until there is something to do (a reply pipe that cannot be
// made, as before the service has made the system folder, is tried again after
// cycle_ms, then twice as long each time, up to 64 cycles).
//
// Messages: "closedevice" / "opendevice" with the own process id as decimal text and
// its NUL; "calibration" with the transform text. Replies recognised by their
// beginning: "servicerunning", "replyclosedevice", "replyopendevice"; anything else is
// ignored, and a reply longer than 1023 bytes is drained and dropped.
//
// Only the service (same user or root) can connect to the reply pipe, so only it can
// write replies the link trusts.
//
// Threads: Queue, SendCloseDevice and SendOpenDevice may be called from any thread
// while the link is open; Open and Close from one owning thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Pipe.h"
#include "platform/Thread.h"

// The service's pipe and the reply pipe the link serves.
inline constexpr char kServicePipeName[] = "jykavrel";
inline constexpr char kServiceReplyPipeName[] = "jykavrelfromapp";

class ServicePipeLink {
 public:
  struct Options {
    platform::PipeScope scope = platform::PipeScope::kSystem;
    uint32_t reply_wait_ms = 1000;  // how long SendCloseDevice / SendOpenDevice wait
    uint32_t cycle_ms = 100;        // the wait before the reply pipe is made or served again after a failure
  };
  // The largest message written, and the largest reply read.
  static constexpr size_t kMaxMessage = 4096;
  static constexpr size_t kMaxReply = 1023;

  ServicePipeLink();
  explicit ServicePipeLink(Options options);
  ~ServicePipeLink();
  ServicePipeLink(const ServicePipeLink&) = delete;
  ServicePipeLink& operator=(const ServicePipeLink&) = delete;

  // Stores the names, opens the service pipe if it is there (a failure is retried
  // before each write), creates the reply pipe and starts the link thread. True when
  // the thread runs. Opening an open link closes it first.
  bool Open(const std::string& service_pipe, const std::string& reply_pipe);
  // Stops the thread and releases both pipes and the queue; the link may be opened again.
  void Close();
  bool IsOpen() const { return thread_ != nullptr; }

  // Queues `command`, its NUL and `length` payload bytes; returns at once. A message
  // over kMaxMessage bytes is logged and dropped (false).
  bool Queue(const char* command, const void* payload, size_t length);

  // Claims the frame (holding flag 1, "closedevice"). Waits for the service's answer,
  // until the link has failed to deliver the message, or reply_wait_ms. True when the
  // service answered.
  bool SendCloseDevice();
  // Gives the frame back (holding flag 0, "opendevice"); waits as SendCloseDevice.
  bool SendOpenDevice();

  bool IsHolding() const { return holding_.load() != 0; }
  // How many reply messages the link thread has taken off the reply pipe (dropped ones too).
  uint64_t RepliesRead() const { return replies_read_.load(); }
  // How often the link and reply threads have woken (a seam for tests that count
  // wake-ups).
  uint64_t WakeCount() const { return wakes_.load(); }

  // Acts on one reply message as the link thread does (also the fuzzing entry).
  void HandleReply(const uint8_t* data, size_t length);

 private:
  enum class Kind { kOther, kClose, kOpen };
  struct Message {
    std::vector<uint8_t> bytes;
    Kind kind = Kind::kOther;
  };

  bool QueueMessage(const char* command, const void* payload, size_t length, Kind kind);
  bool SendAndWait(const char* command, Kind kind, platform::Event& reply, platform::Event& failed);
  std::string PidText() const;
  void LinkThread();
  bool WriteMessage(const Message& message);
  void ReplyThread();
  // Connects the service and reads its replies until it goes (true: listen again) or
  // a failure (false); returns at once when the pipe is cancelled.
  bool ServeReplies(platform::PipeServer& pipe);

  const Options options_;
  platform::Event stop_event_;
  std::unique_ptr<platform::Thread> thread_;
  std::unique_ptr<platform::Thread> reply_thread_;
  // Guards reply_pipe_ and reply_stopping_ between the reply thread and Close.
  std::mutex reply_mutex_;
  bool reply_stopping_ = false;
  platform::Event reply_stop_{platform::Event::Mode::kManualReset};
  std::shared_ptr<platform::PipeServer> reply_pipe_;
  std::shared_ptr<platform::PipeEnd> service_pipe_;
  platform::Event data_event_;
  std::mutex queue_mutex_;
  std::deque<Message> queue_;
  std::string service_name_;
  std::string reply_name_;
  platform::Event close_reply_;
  platform::Event open_reply_;
  platform::Event close_failed_;
  platform::Event open_failed_;
  std::atomic<int32_t> holding_{0};
  std::atomic<uint64_t> replies_read_{0};
  std::atomic<uint64_t> wakes_{0};
};
