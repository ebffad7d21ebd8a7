#include "device/base/RateLimitedError.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"

namespace device {

void RateLimitedError::Log(const char* format, ...) {
  const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed);
  if (n % kEvery != 0) return;
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s (%llu times)\n", text, static_cast<unsigned long long>(n + 1));
}

}  // namespace device
