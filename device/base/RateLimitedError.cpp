/*
 * Counts occurrences with one atomic counter and formats and logs only the first of each run of
 * kEvery, so a skipped call costs little more than an increment.
 */
#include "device/base/RateLimitedError.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"

namespace device {

void RateLimitedError::Write(bool as_error, const char* format, va_list args) {
  const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed);
  // n is the count before this call, so 0, 1000 and 2000 pass and are logged as 1, 1001 and 2001
  // times.
  if (n % kEvery != 0) return;
  char text[400];
  std::vsnprintf(text, sizeof(text), format, args);
  if (as_error) ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s (%llu times)\n", text, static_cast<unsigned long long>(n + 1));
}

void RateLimitedError::Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(true, format, args);
  va_end(args);
}

void RateLimitedError::Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(false, format, args);
  va_end(args);
}

}  // namespace device
