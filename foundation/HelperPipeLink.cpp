#include "foundation/HelperPipeLink.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ErrorLogImpl.h"

namespace {
// How long one read waits before the stop flag is looked at again.
constexpr uint32_t kReadSliceMs = 100;
}  // namespace

HelperPipeLink::HelperPipeLink(bool client_mode) : client_mode_(client_mode) {}

HelperPipeLink::~HelperPipeLink() { Close(); }

bool HelperPipeLink::Open() {
  std::string error;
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
    pipe = read_pipe_;
  }
  std::vector<uint8_t> buffer(kPipeDataSize);
  while (pipe && !stop.load()) {
    std::fill(buffer.begin(), buffer.end(), 0);
    platform::PipeResult r = pipe->Read(buffer.data(), kHelperCommandSize, kReadSliceMs);
    if (r.status == platform::PipeStatus::kMoreData) {
      size_t total = r.bytes;
      do {
        r = pipe->Read(buffer.data(), kHelperCommandSize, 0);
        total += r.bytes;
      } while (r.status == platform::PipeStatus::kMoreData);
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("pipe command of %zu bytes dropped, longer than %zu\n", total,
                                     kHelperCommandSize);
      if (r.ok()) continue;
    }
    if (r.status == platform::PipeStatus::kNoData) continue;
    if (r.status == platform::PipeStatus::kBroken) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(" pipe broken\n");
      break;
    }
    if (!r.ok()) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("read pipe fail: %s\n", platform::ToString(r.status));
      break;
    }
    if (r.bytes >= 4 && std::memcmp(buffer.data(), "quit", 4) == 0) break;
    if (r.bytes > 0) dispatch(buffer.data(), r.bytes);
  }
  {
    std::lock_guard lock(mutex_);
    if (read_pipe_) read_pipe_->Close();
    read_pipe_.reset();
  }
  stop = true;
}

void HelperPipeLink::Send(const void* bytes, size_t length) {
  if (length > kPipeDataSize) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("pipe message of %zu bytes not sent, longer than %zu\n", length,
                                   kPipeDataSize);
    return;
  }
  PipeMessage message;
  {
    std::lock_guard lock(mutex_);
    message.pipe = write_pipe_;
  }
  if (length > 0) std::memcpy(message.data.data(), bytes, length);
  message.length = static_cast<int32_t>(length);
  writer_.Push(message);
}

void HelperPipeLink::Close() {
  writer_.Stop();
  std::lock_guard lock(mutex_);
  if (read_pipe_) read_pipe_->Close();
  if (write_pipe_) write_pipe_->Close();
  read_pipe_.reset();
  write_pipe_.reset();
}
