// An error that frame data can raise on every frame: the first occurrence is logged,
// then every 1000th, each with the number of occurrences so far, so that a bad frame
// stream cannot flood the log.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace device {

class RateLimitedError {
 public:
  static constexpr uint64_t kEvery = 1000;

  // Counts one occurrence and logs it (as an error, two writes) when it is the first
  // or a multiple of kEvery after it. The text gets " (N times)\n" appended.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same for a condition that is normal where it happens (no window under a
  // touch, a peer that is not running): a plain log line, not an error.
  void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  void Write(bool as_error, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  std::atomic<uint64_t> count_{0};
};

}  // namespace device
