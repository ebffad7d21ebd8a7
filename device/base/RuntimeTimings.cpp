/*
 * Keeps one process-wide set of timings behind a mutex: readers get a copy, and a scoped
 * replacement saves the former set and puts it back when destroyed.
 */
#include "device/base/RuntimeTimings.h"

#include <mutex>

namespace device {
namespace {
std::mutex g_mutex;
RuntimeTimings g_timings;
}  // namespace

RuntimeTimings CurrentRuntimeTimings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_timings;
}

ScopedRuntimeTimings::ScopedRuntimeTimings(const RuntimeTimings& timings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  previous_ = g_timings;
  g_timings = timings;
}

ScopedRuntimeTimings::~ScopedRuntimeTimings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_timings = previous_;
}

}  // namespace device
