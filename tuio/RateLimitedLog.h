// An error line that a peer can cause on every datagram (nobody listening on the
// target port, a target that cannot be reached): the first of a run is written at
// once, later ones at most once per interval, each then with the number of times it
// happened since the last line written, so that a sender cannot flood the log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>

namespace JY_KV_Service {

class RateLimitedLog {
 public:
  static constexpr uint32_t kIntervalMs = 10000;

  // Counts one occurrence. Writes "[ERROR]:" and the text (printf-style, without
  // its line end) when it is the first, or when kIntervalMs have passed since the
  // last line written (by the process clock); the text then gets
  // " (N times since the last report)" when N > 1. Every written line ends in "\n".
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same for a condition that is normal where it happens (nobody listening on
  // the target port yet): a plain log line, not an error.
  void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Occurrences since the last written line.
  uint64_t Unwritten() const;

 private:
  void Write(bool as_error, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  mutable std::mutex mutex_;
  bool written_ = false;
  uint32_t last_written_ms_ = 0;
  uint64_t unwritten_ = 0;
};

}  // namespace JY_KV_Service
