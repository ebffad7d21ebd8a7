/*
 * Hands each line to the installed sink, or prints it to standard error when there is none.
 */
#include "platform/simframe/SimLog.h"

#include <atomic>
#include <cstdio>

namespace simframe {
namespace {
std::atomic<SimLogSink> g_sink{nullptr};
}  // namespace

void SetSimLogSink(SimLogSink sink) { g_sink.store(sink); }

void SimLog(SimLogLevel level, std::string_view line) {
  // Loaded once, so the pointer tested is the pointer called.
  if (SimLogSink sink = g_sink.load()) {
    sink(level, line);
    return;
  }
  std::fprintf(stderr, "simframe%s: %.*s\n", level == SimLogLevel::kError ? " error" : "",
               static_cast<int>(line.size()), line.data());
}

}  // namespace simframe
