/*
 * Formats each printf-style message into one line and hands it to the debug log, then also to
 * standard error once that switch is on.
 */
#include "touchsvc/ServiceLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/ErrorEcho.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/StandardStreams.h"

namespace {

std::atomic<bool> g_to_stderr{false};

void Say(EchoPriority priority, const char* format, va_list args) {
  // Text beyond 1023 characters is cut here, so both outputs get the same shortened line.
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  ErrorLogImpl::Instance().Write("%s\n", text);
  if (!g_to_stderr.load()) return;
  // The kind of descriptor 2 is looked up once, at the first echoed line, and kept; a later
  // redirection is not noticed.
  static const platform::StreamKind kind = platform::StreamKindOf(2);
  const std::string line = kind == platform::StreamKind::kOther
                               ? std::string("KavrelTouchSvc: ") + text + "\n"
                               : FormatEchoLine(kind, priority, "KavrelTouchSvc", text);
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void SetServiceLogToStandardError(bool on) { g_to_stderr.store(on); }

void ServiceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(EchoPriority::kInfo, format, args);
  va_end(args);
}

void ServiceError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(EchoPriority::kError, format, args);
  va_end(args);
}

void ServiceWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Say(EchoPriority::kWarning, format, args);
  va_end(args);
}

// Finds the first power of ten not below the count: call 3 stops at p = 10 and gives false, call
// 10 stops at 10 and gives true.
bool ServiceLogDue(uint64_t* counter) {
  const uint64_t n = ++*counter;
  uint64_t p = 1;
  while (p < n) p *= 10;
  return p == n;
}
