/*
 * Reads the monotonic system clock as wrapping 32-bit milliseconds and lets one atomic pointer
 * replace it process-wide; null there means the system clock.
 */
#include "platform/Clock.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

class MonotonicClock : public Clock {
 public:
  uint32_t NowMs() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits, then cut: 4294967 s and 296000000 ns make 4294967296, which returns as
    // 0.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }
};

std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

Clock& CurrentClock() {
  Clock* c = g_current.load(std::memory_order_acquire);
  return c ? *c : SystemClock();
}

uint32_t NowMs() { return CurrentClock().NowMs(); }

// Nested overrides must end in reverse order, since each puts back the clock it found.
ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(g_current.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { g_current.store(previous_, std::memory_order_release); }

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
