// The waits of a screen's threads, in one place so that tests can shorten them.
#pragma once

#include <cstdint>

namespace device {

struct RuntimeTimings {
  uint32_t retry_ms = 500;        // open-retry period and the pause after a failed open
  uint32_t property_ms = 1000;    // property request period
  uint32_t handshake_ms = 3000;   // wait for each maximum-light answer
  uint32_t link_check_ms = 4000;  // link check period and hung-read limit
  uint32_t max_light_ms = 20000;  // MeasureMaxLight's wait for the done event
};

// The timings in force (the defaults above unless a test replaced them).
RuntimeTimings CurrentRuntimeTimings();

// Replaces the timings for its lifetime (tests only; not nested across threads).
class ScopedRuntimeTimings {
 public:
  explicit ScopedRuntimeTimings(const RuntimeTimings& timings);
  ~ScopedRuntimeTimings();
  ScopedRuntimeTimings(const ScopedRuntimeTimings&) = delete;
  ScopedRuntimeTimings& operator=(const ScopedRuntimeTimings&) = delete;

 private:
  RuntimeTimings previous_;
};

}  // namespace device
