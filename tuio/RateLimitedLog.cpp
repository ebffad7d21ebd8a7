/*
 * Sends both kinds of line through one writer, which counts the occurrence and decides under the
 * mutex whether a line is due. Formatting and output come after the unlock and use a copy of the
 * count.
 */
#include "tuio/RateLimitedLog.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

void RateLimitedLog::Write(bool as_error, const char* format, va_list args) {
  uint64_t times = 0;
  {
    std::lock_guard lock(mutex_);
    const uint32_t now = platform::NowMs();
    // Counted before the interval test, so after four suppressed occurrences the next line reports
    // 5.
    ++unwritten_;
    // Without written_ the first occurrence would be measured against a zero timestamp and might
    // be suppressed.
    if (written_ && platform::ElapsedMs(now, last_written_ms_) < kIntervalMs) return;
    written_ = true;
    last_written_ms_ = now;
    times = unwritten_;
    unwritten_ = 0;
  }
  char text[400];
  std::vsnprintf(text, sizeof(text), format, args);
  if (as_error) ErrorLogImpl::Instance().Write("[ERROR]:");
  if (times > 1) {
    ErrorLogImpl::Instance().Write("%s (%llu times since the last report)\n", text,
                                   static_cast<unsigned long long>(times));
  } else {
    ErrorLogImpl::Instance().Write("%s\n", text);
  }
}

void RateLimitedLog::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(true, format, args);
  va_end(args);
}

void RateLimitedLog::Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(false, format, args);
  va_end(args);
}

uint64_t RateLimitedLog::Unwritten() const {
  std::lock_guard lock(mutex_);
  return unwritten_;
}

}  // namespace JY_KV_Service
