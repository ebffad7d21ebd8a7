// The suite's one monotonic millisecond clock.
//
// It stands in for every tick counter the touch code was written against: the
// multimedia timer, the system tick count and the C run-time clock. It counts
// milliseconds from an arbitrary start and wraps at 2^32 like those counters, so a
// difference of two readings is always taken with ElapsedMs (wrap-safe).
//
// Stages that depend on time take a Clock& (or read CurrentClock()); tests install a
// FakeClock and move time by hand instead of sleeping.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 2^32. Never fails.
  virtual uint32_t NowMs() const = 0;
};

// The real monotonic clock (CLOCK_MONOTONIC). Lives for the whole process.
Clock& SystemClock();

// The clock the process reads by default: SystemClock() unless a test has
// installed another with ScopedClockOverride.
Clock& CurrentClock();

// CurrentClock().NowMs().
uint32_t NowMs();

// Milliseconds from `earlier` to `later`, correct across the 2^32 wrap as long as
// the true difference is below 2^31 ms (about 24 days).
inline uint32_t ElapsedMs(uint32_t later, uint32_t earlier) { return later - earlier; }

// Signed form of ElapsedMs: negative when `later` is in fact before `earlier`.
inline int32_t DiffMs(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// A clock that moves only when told to. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t start = 1000) : now_(start) {}
  uint32_t NowMs() const override { return now_.load(); }
  void Set(uint32_t ms) { now_.store(ms); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint32_t> now_;
};

// Makes `clock` the process's CurrentClock() for the lifetime of this object.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

// Sleeps the calling thread for `ms` real milliseconds (0 yields the time slice).
void SleepMs(uint32_t ms);

}  // namespace platform
