#include "touchsvc/ServiceLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"

namespace {
std::atomic<bool> g_to_stderr{false};
}

void SetServiceLogToStandardError(bool on) { g_to_stderr.store(on); }

void ServiceLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ErrorLogImpl::Instance().Write("%s\n", text);
  if (g_to_stderr.load()) std::fprintf(stderr, "KavrelTouchSvc: %s\n", text);
}

bool ServiceLogDue(uint64_t* counter) {
  const uint64_t n = ++*counter;
  uint64_t p = 1;
  while (p < n) p *= 10;
  return p == n;
}
