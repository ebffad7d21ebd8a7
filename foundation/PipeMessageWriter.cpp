#include "foundation/PipeMessageWriter.h"

#include <algorithm>
#include <cerrno>

#include "foundation/ErrorLogImpl.h"

namespace JY_KV_Service {
namespace {

int ErrorNumber(const platform::PipeResult& r) {
  switch (r.status) {
    case platform::PipeStatus::kOk:
    case platform::PipeStatus::kMoreData: return 0;
    case platform::PipeStatus::kNoData: return EAGAIN;
    case platform::PipeStatus::kNotConnected: return ENOTCONN;
    case platform::PipeStatus::kBroken: return EPIPE;
    case platform::PipeStatus::kCancelled: return ECANCELED;
    case platform::PipeStatus::kTooLarge: return EMSGSIZE;
    case platform::PipeStatus::kWrongWay: return EBADF;
    case platform::PipeStatus::kRefused: return EPERM;
    case platform::PipeStatus::kError: return r.error;
  }
  return r.error;
}

}  // namespace

void PipeMessageWriter::DropQueued() {
  while (HandleNext()) {
  }
}

void PipeMessageWriter::Handle(const PipeMessage& message) {
  if (discarding_.load() || !message.pipe) return;
  const size_t length =
      message.length < 0 ? 0 : std::min(static_cast<size_t>(message.length), message.data.size());
  const platform::PipeResult r = message.pipe->Write(message.data.data(), length, /*wait=*/false);
  if (r.ok()) return;
  if (discarding_.load()) return;  // the link is being stopped: dropping is intended
  // A reader that has not connected yet (the engine still starting) is normal: the
  // loss is logged, but not as an error.
  if (r.status != platform::PipeStatus::kNotConnected) ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("write pipe fail:%d\n", ErrorNumber(r));
}

}  // namespace JY_KV_Service
