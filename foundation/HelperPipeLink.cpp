/*
 * Opens two named pipes as a client and carries messages over them in both directions. Open
 * installs both ends and starts the writer; RunReader then occupies its caller's thread and passes
 * commands to a callback, while Send hands messages to the writer's queue. The mutex guards the
 * two pipe pointers, not the traffic: RunReader and Send copy a shared pointer under it and do the
 * slow work unlocked.
 */
#include "foundation/HelperPipeLink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace {
// How long one read waits before the stop flag is looked at again.
constexpr uint32_t kReadSliceMs = 100;
// The pause after a failed read, so that a lasting fault does not spin.
constexpr uint32_t kErrorPauseMs = 10;
}  // namespace

HelperPipeLink::HelperPipeLink(bool client_mode) : client_mode_(client_mode) {}

HelperPipeLink::~HelperPipeLink() { Close(); }

bool HelperPipeLink::Open() {
  std::string error;
  // Both ends stay local until both have opened, so a failure leaves the members as they were. The
  // second open is skipped when the first fails, which keeps the first error text for the log.
  auto read_pipe = platform::OpenPipe(HelperPipeName(false, client_mode_),
                                      platform::PipeDirection::kOutbound, &error);
  auto write_pipe = read_pipe ? platform::OpenPipe(HelperPipeName(true, client_mode_),
                                                   platform::PipeDirection::kInbound, &error)
                              : nullptr;
  if (!read_pipe || !write_pipe) {
    ErrorLogImpl::Instance().Write("open pipe fail: %s\n", error.c_str());
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    read_pipe_ = std::move(read_pipe);
    write_pipe_ = std::move(write_pipe);
  }
  return writer_.Start() == 0;
}

bool HelperPipeLink::IsConnected() const {
  std::lock_guard lock(mutex_);
  return read_pipe_ && write_pipe_;
}

void HelperPipeLink::RunReader(std::atomic<bool>& stop, const Dispatch& dispatch) {
  std::shared_ptr<platform::PipeEnd> pipe;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the pipe object alive through the read loop even if Close resets the member
    // meanwhile.
    pipe = read_pipe_;
  }
  if (pipe) ReadCommands(*pipe, stop, dispatch);
  {
    std::lock_guard lock(mutex_);
    if (read_pipe_) read_pipe_->Close();
    read_pipe_.reset();
  }
  stop = true;
}

void HelperPipeLink::ReadCommands(platform::PipeEnd& pipe, const std::atomic<bool>& stop,
                                  const Dispatch& dispatch) {
  std::vector<uint8_t> buffer(kPipeDataSize);
  uint64_t errors_in_a_row = 0;
  while (!stop.load()) {
    // Clears what an earlier, longer command left behind, because the callback may look past the
    // end of a shorter one.
    std::fill(buffer.begin(), buffer.end(), 0);
    platform::PipeResult r = pipe.Read(buffer.data(), kHelperCommandSize, kReadSliceMs);
    if (r.status == platform::PipeStatus::kMoreData) {
      r = DropOverlongMessage(pipe, buffer.data(), kHelperCommandSize, r, "command");
      if (r.ok()) continue;
    }
    switch (r.status) {
      case platform::PipeStatus::kOk:
        errors_in_a_row = 0;
        // Four bytes are compared, so "quit" followed by anything also ends the loop. An empty
        // message is not dispatched but still ends a run of errors.
        if (r.bytes >= 4 && std::memcmp(buffer.data(), "quit", 4) == 0) return;
        if (r.bytes > 0) dispatch(buffer.data(), r.bytes);
        continue;
      case platform::PipeStatus::kNoData:
        continue;
      case platform::PipeStatus::kBroken:
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write(" pipe broken\n");
        return;
      case platform::PipeStatus::kCancelled:
      case platform::PipeStatus::kNotConnected:
      case platform::PipeStatus::kWrongWay:
        // States of our own end that no later read can leave.
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("read pipe fail: %s; no more commands\n",
                                       platform::ToString(r.status));
        return;
      case platform::PipeStatus::kMoreData:  // a message that stayed too long to drop
      case platform::PipeStatus::kTooLarge:
      case platform::PipeStatus::kRefused:
      case platform::PipeStatus::kError:
        break;
    }
    // The failed read counts as an empty message: nothing to run, read on. The first
    // error of a run is logged, then the 10th, 100th, ... with the count so far.
    ++errors_in_a_row;
    // The mark becomes the smallest power of ten not below the count: the 10th error gives 10 and
    // is logged, the 11th gives 100 and is not.
    uint64_t mark = 1;
    while (mark < errors_in_a_row) mark *= 10;
    if (mark == errors_in_a_row) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("read pipe fail: %s (error %d, %llu in a row); reading on\n",
                                     platform::ToString(r.status), r.error,
                                     static_cast<unsigned long long>(errors_in_a_row));
    }
    platform::SleepMs(kErrorPauseMs);
  }
}

void HelperPipeLink::Send(const void* bytes, size_t length) {
  PipeMessage message;
  if (!FillPipeMessage(message, bytes, length)) return;
  {
    std::lock_guard lock(mutex_);
    message.pipe = write_pipe_;
  }
  // Push can wait on a full queue, so it runs after the mutex is released.
  writer_.Push(message);
}

void HelperPipeLink::Close() {
  // The writer stops first, while the write end is still open, so that queued messages can go out.
  writer_.Stop();
  std::lock_guard lock(mutex_);
  if (read_pipe_) read_pipe_->Close();
  if (write_pipe_) write_pipe_->Close();
  read_pipe_.reset();
  write_pipe_.reset();
}
