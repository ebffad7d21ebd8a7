/*
 * Applies the size limits of pipe messages: an outgoing message is copied into its fixed buffer
 * only if it fits, and an incoming one too long for the reader's buffer is read to its end and
 * discarded.
 */
#include "foundation/PipeMessage.h"

#include <cstring>

#include "foundation/ErrorLogImpl.h"

bool FillPipeMessage(PipeMessage& message, const void* bytes, size_t length) {
  // Checked before anything is copied, so a refused message keeps its previous data and length.
  if (length > kPipeDataSize) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("pipe message of %zu bytes not sent, longer than %zu\n", length,
                                   kPipeDataSize);
    return false;
  }
  if (length > 0) std::memcpy(message.data.data(), bytes, length);
  message.length = static_cast<int32_t>(length);
  return true;
}

platform::PipeResult DropOverlongMessage(platform::PipeEnd& pipe, void* buffer, size_t capacity,
                                         platform::PipeResult first, const char* what) {
  platform::PipeResult r = first;
  size_t total = r.bytes;
  while (r.status == platform::PipeStatus::kMoreData) {
    // Each piece overwrites the last, as only the byte count is still wanted.
    r = pipe.Read(buffer, capacity, 0);
    total += r.bytes;
  }
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("pipe %s of %zu bytes dropped, longer than %zu\n", what, total,
                                 capacity);
  // This is the last read's result, so a failure while draining reaches the caller.
  return r;
}
