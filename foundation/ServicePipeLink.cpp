/*
 * Carries commands to the service over one pipe and takes its replies from another, with a thread
 * for each direction. Callers put messages in a queue that LinkThread writes out, while
 * ReplyThread listens and turns replies into events. SendCloseDevice and SendOpenDevice block on
 * those events until an answer, a failed delivery or a time-out. The queue and the reply pipe
 * pointer have a mutex each; the service pipe has none, because only LinkThread touches it while
 * that thread runs. Open starts both threads and Close must join them before the pipes are
 * released.
 */
#include "foundation/ServicePipeLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "foundation/PipeMessage.h"
#include "foundation/ServicePipeMessage.h"
#include "foundation/SystemUtilities.h"
#include "platform/ProcessQuery.h"

namespace {

constexpr const char* kCloseDevice = kServiceCloseDevice;
constexpr const char* kOpenDevice = kServiceOpenDevice;

void LogWriteFailure(int code) {
  // No service pipe (no service installed or running: ENOENT, ECONNREFUSED) is
  // normal for a standalone engine; logged, but not as an error.
  if (code != ENOENT && code != ECONNREFUSED) ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("write pipe fail:%d\n", code);
}

}  // namespace

ServicePipeLink::ServicePipeLink() : ServicePipeLink(Options{}) {}

ServicePipeLink::ServicePipeLink(Options options) : options_(options) {}

ServicePipeLink::~ServicePipeLink() { Close(); }

bool ServicePipeLink::Open(const std::string& service_pipe, const std::string& reply_pipe) {
  // Ends the threads of an earlier Open before the names and pipes they use are replaced.
  Close();
  service_name_ = service_pipe;
  reply_name_ = reply_pipe;
  // A failure here is not reported: the pipe is opened again before each write.
  service_pipe_ = platform::OpenPipe(service_name_, platform::PipeDirection::kInbound, nullptr,
                                     options_.scope);
  {
    std::lock_guard lock(reply_mutex_);
    reply_pipe_ = CreateInboundMessagePipe(reply_name_, options_.scope);
    reply_stopping_ = false;
  }
  // Close leaves its stop events set, so they must be reset before the threads start or the new
  // threads could end at once.
  reply_stop_.Reset();
  stop_event_.Reset();
  data_event_.Reset();
  close_reply_.Reset();
  open_reply_.Reset();
  close_failed_.Reset();
  open_failed_.Reset();
  auto thread = std::make_unique<platform::Thread>();
  if (!thread->Start([this] { LinkThread(); }, "ServiceLink")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("fail to start the service link thread\n");
    // No thread runs at this point, so the pipes can be released directly and without the lock.
    if (service_pipe_) service_pipe_->Close();
    if (reply_pipe_) reply_pipe_->Close();
    service_pipe_.reset();
    reply_pipe_.reset();
    return false;
  }
  // Stored only after a successful start, so Close joins only threads that really run.
  thread_ = std::move(thread);
  auto reply_thread = std::make_unique<platform::Thread>();
  if (!reply_thread->Start([this] { ReplyThread(); }, "ServiceReplies")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("fail to start the service reply thread\n");
    // The link thread is already running here, so the full Close is needed to stop and join it.
    Close();
    return false;
  }
  reply_thread_ = std::move(reply_thread);
  return true;
}

// The reply thread goes first, then the link thread, and the pipes are closed once neither can use
// them. It also works on a link that was never opened or is half opened, since each part is tested
// before use.
void ServicePipeLink::Close() {
  {
    std::lock_guard lock(reply_mutex_);
    // The flag and the cancel share one lock with ReplyThread's check. That thread therefore
    // either sees the flag or has already published its pipe for the cancel to reach, and cannot
    // create another one afterwards.
    reply_stopping_ = true;
    if (reply_pipe_) reply_pipe_->Cancel();  // ends a wait for the service or its reply
  }
  // Ends the pause between retries, which cancelling the pipe does not reach.
  reply_stop_.Set();
  if (reply_thread_) {
    reply_thread_->Join();
    reply_thread_.reset();
  }
  if (thread_) {
    stop_event_.Set();
    thread_->Join();
    thread_.reset();
  }
  std::shared_ptr<platform::PipeServer> reply_pipe;
  {
    std::lock_guard lock(reply_mutex_);
    reply_pipe = std::move(reply_pipe_);
  }
  if (reply_pipe) {
    reply_pipe->Disconnect();
    reply_pipe->Close();
  }
  if (service_pipe_) {
    service_pipe_->Close();
    service_pipe_.reset();
  }
  service_name_.clear();
  reply_name_.clear();
  std::lock_guard lock(queue_mutex_);
  // Messages not yet written are dropped and do not carry over to the next Open.
  queue_.clear();
}

bool ServicePipeLink::Queue(const char* command, const void* payload, size_t length) {
  return QueueMessage(command, payload, length, Kind::kOther);
}

// Builds the command text, its NUL and then the payload as one message. The limit covers all
// three: a 10-character command with 5 payload bytes counts as 16.
bool ServicePipeLink::QueueMessage(const char* command, const void* payload, size_t length,
                                   Kind kind) {
  const size_t command_length = std::strlen(command);
  if (command_length + 1 + length > kMaxMessage || (length > 0 && payload == nullptr)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("service message %s of %zu bytes is too long, dropped\n", command,
                                   command_length + 1 + length);
    return false;
  }
  Message message;
  message.kind = kind;
  message.bytes.assign(command, command + command_length + 1);
  const auto* bytes = static_cast<const uint8_t*>(payload);
  if (length > 0) message.bytes.insert(message.bytes.end(), bytes, bytes + length);
  bool was_empty = false;
  {
    std::lock_guard lock(queue_mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(message));
  }
  // One signal per change from empty is enough, because LinkThread keeps taking messages until it
  // finds the queue empty under the same lock. A message added to a non-empty queue is picked up
  // in that pass.
  if (was_empty) data_event_.Set();
  return true;
}

std::string ServicePipeLink::PidText() const { return std::to_string(platform::CurrentPid()); }

bool ServicePipeLink::SendAndWait(const char* command, Kind kind, platform::Event& reply,
                                  platform::Event& failed) {
  // Both events are reset before the message is queued. A late answer to an earlier request is
  // thus forgotten, whereas a reset after queuing could wipe out the new answer.
  reply.Reset();
  failed.Reset();
  const std::string pid = PidText();
  // The process id goes as text with its NUL, so "1234" makes a payload of 5 bytes.
  if (!QueueMessage(command, pid.c_str(), pid.size() + 1, kind) || !IsOpen()) return false;
  // Index 0 is the reply; a failed delivery or a time-out gives false.
  return platform::WaitAny({&reply, &failed}, options_.reply_wait_ms) == 0;
}

bool ServicePipeLink::SendCloseDevice() {
  // Set before sending, so a service that starts during the wait is told again by HandleReply. It
  // stays set even when no answer comes, until SendOpenDevice clears it.
  holding_.store(1);
  return SendAndWait(kCloseDevice, Kind::kClose, close_reply_, close_failed_);
}

bool ServicePipeLink::SendOpenDevice() {
  // Cleared first, so that a service restart from here on no longer repeats the close command.
  holding_.store(0);
  return SendAndWait(kOpenDevice, Kind::kOpen, open_reply_, open_failed_);
}

void ServicePipeLink::HandleReply(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || length > kMaxReply) return;
  switch (ParseServiceReply(data, length)) {
    case ServiceReply::kServiceRunning:
      // The service (re)started: while the frame is ours it must be told again.
      if (holding_.load() == 1) {
        const std::string pid = PidText();
        // Queued and not written here, because this runs on the reply thread and the service pipe
        // belongs to the link thread. With kOther, a failed delivery does not set close_failed_,
        // as nobody waits for this message.
        QueueMessage(kCloseDevice, pid.c_str(), pid.size() + 1, Kind::kOther);
      }
      break;
    case ServiceReply::kReplyCloseDevice: close_reply_.Set(); break;
    case ServiceReply::kReplyOpenDevice: open_reply_.Set(); break;
    case ServiceReply::kOther: break;
  }
}

void ServicePipeLink::LinkThread() {
  for (;;) {
    const int woken = platform::WaitAny({&stop_event_, &data_event_}, platform::kInfinite);
    if (woken != 1) return;  // stopped, or the wait failed
    wakes_.fetch_add(1);
    for (;;) {
      Message message;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) break;
        message = std::move(queue_.front());
        queue_.pop_front();
      }
      // The second try matters after a service restart: the first write fails on the old
      // connection and drops it, and the second opens a new one. A message that fails twice is
      // discarded.
      if (WriteMessage(message) || WriteMessage(message)) continue;
      // Nothing was delivered, so no answer can come: let a waiting caller go on.
      if (message.kind == Kind::kClose) close_failed_.Set();
      if (message.kind == Kind::kOpen) open_failed_.Set();
    }
  }
}

void ServicePipeLink::ReplyThread() {
  // A pipe that cannot be made (no service has made the system folder yet) is tried
  // again after cycle_ms, then after twice as long each time up to 64 cycles.
  uint32_t retry_ms = options_.cycle_ms;
  for (;;) {
    std::shared_ptr<platform::PipeServer> pipe;
    {
      std::lock_guard lock(reply_mutex_);
      if (reply_stopping_) return;
      if (!reply_pipe_) reply_pipe_ = CreateInboundMessagePipe(reply_name_, options_.scope);
      // The copy lets the thread block on the pipe without holding reply_mutex_, which Close needs
      // in order to cancel that wait.
      pipe = reply_pipe_;
    }
    if (pipe && ServeReplies(*pipe)) {
      retry_ms = options_.cycle_ms;
      continue;
    }
    if (reply_stop_.Wait(retry_ms)) return;
    wakes_.fetch_add(1);
    // With a cycle_ms of 500 the pauses run 500, 1000, 2000 and so on up to 32000. A pipe that
    // exists but fails to serve waits the current pause without lengthening it.
    if (!pipe) retry_ms = std::min(retry_ms * 2, options_.cycle_ms * 64);
  }
}

bool ServicePipeLink::WriteMessage(const Message& message) {
  if (!service_pipe_) {
    // Cleared so that an open that fails without a code is logged as ENOENT, the ordinary case of
    // no service.
    errno = 0;
    service_pipe_ = platform::OpenPipe(service_name_, platform::PipeDirection::kInbound, nullptr,
                                       options_.scope);
    if (!service_pipe_) {
      LogWriteFailure(errno != 0 ? errno : ENOENT);
      return false;
    }
  }
  const platform::PipeResult result = service_pipe_->Write(message.bytes.data(), message.bytes.size(), false);
  if (result.ok()) return true;
  int code = result.error;
  if (code == 0) code = result.status == platform::PipeStatus::kNoData ? EAGAIN : EPIPE;
  LogWriteFailure(code);
  // Any failed write gives up the connection, so the next call starts with a fresh open.
  service_pipe_->Close();
  service_pipe_.reset();
  return false;
}

// Serves one client until it leaves or the pipe fails. True asks ReplyThread to come straight
// back, where it also notices a Close; false makes it pause first.
bool ServicePipeLink::ServeReplies(platform::PipeServer& pipe) {
  // A client may still be connected from an earlier pass that ended in an error without a
  // disconnect.
  if (!pipe.IsConnected()) {
    const platform::PipeResult connected = pipe.Connect(platform::kInfinite);
    wakes_.fetch_add(1);
    switch (connected.status) {
      case platform::PipeStatus::kOk: break;
      case platform::PipeStatus::kRefused: return true;  // another user's client: listen on
      case platform::PipeStatus::kCancelled: return true;  // closing
      default: return false;
    }
  }
  // One byte more than the longest reply, so a message of kMaxReply + 1 bytes is read whole and
  // recognised as too long by its count.
  uint8_t buffer[kMaxReply + 1];
  for (;;) {
    platform::PipeResult result = pipe.Read(buffer, sizeof(buffer), platform::kInfinite);
    wakes_.fetch_add(1);
    switch (result.status) {
      case platform::PipeStatus::kOk:
        replies_read_.fetch_add(1);
        if (result.bytes <= kMaxReply) {
          HandleReply(buffer, result.bytes);
        } else {
          ErrorLogImpl::Instance().Write("service reply of %zu bytes is too long, dropped\n", result.bytes);
        }
        continue;
      case platform::PipeStatus::kMoreData:
        // The rest of the message is taken off the pipe first, so that the next read begins at a
        // new reply.
        result = DropOverlongMessage(pipe, buffer, sizeof(buffer), result, "service reply");
        replies_read_.fetch_add(1);
        if (result.status == platform::PipeStatus::kBroken) {
          pipe.Disconnect();
          return true;
        }
        if (result.status == platform::PipeStatus::kCancelled) return true;
        if (!result.ok()) return false;
        continue;
      case platform::PipeStatus::kBroken:
        // The service closed its end: listen for its next connection.
        pipe.Disconnect();
        return true;
      case platform::PipeStatus::kCancelled:
        return true;
      case platform::PipeStatus::kNoData:
      case platform::PipeStatus::kNotConnected:
      case platform::PipeStatus::kTooLarge:
      case platform::PipeStatus::kWrongWay:
      case platform::PipeStatus::kRefused:
      case platform::PipeStatus::kError:
        return false;
    }
    return false;
  }
}
