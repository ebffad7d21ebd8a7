/*
 * Turns a wrapping millisecond counter into session times measured from a movable start. One
 * mutex-guarded clock adds up the steps between readings; a restart moves the start mark and
 * leaves the running total alone.
 */
#include "tuio/SessionTime.h"

#include <mutex>

#include "platform/Clock.h"

namespace TUIO {
namespace {

// Extends the wrapping 32-bit millisecond clock to 64 bits: every reading adds the
// wrap-safe step since the previous one.
class SessionClock {
 public:
  int64_t ElapsedMs() {
    std::lock_guard lock(mutex_);
    Advance();
    return total_ - start_;
  }
  void Restart() {
    std::lock_guard lock(mutex_);
    Advance();
    start_ = total_;
  }

 private:
  void Advance() {
    const uint32_t now = platform::NowMs();
    // The first reading only sets the base, so the step added below is zero.
    if (!started_) {
      last_ = now;
      started_ = true;
    }
    total_ += platform::ElapsedMs(now, last_);
    last_ = now;
  }

  std::mutex mutex_;
  bool started_ = false;
  uint32_t last_ = 0;
  int64_t total_ = 0;
  int64_t start_ = 0;
};

SessionClock& TheClock() {
  static SessionClock clock;
  return clock;
}

}  // namespace

void SessionTime::RestartSessionClock() { TheClock().Restart(); }

SessionTime SessionTime::Now() { return FromMs(TheClock().ElapsedMs()); }

SessionTime SessionTime::FromMs(int64_t ms) {
  if (ms < 0) return {};
  // 1234 ms becomes 1 second and 234000 microseconds.
  return {static_cast<int32_t>(ms / 1000), static_cast<int32_t>(ms % 1000) * 1000};
}

int64_t SessionTime::DiffMs(const SessionTime& a, const SessionTime& b) {
  int64_t seconds = int64_t{a.seconds} - b.seconds;
  int64_t micros = int64_t{a.microseconds} - b.microseconds;
  // Borrows one second: 2.1 s minus 1.9 s gives 1 s and -800000 us, which becomes 0 s and 200000
  // us, or 200 ms.
  if (micros < 0) {
    micros += 1000000;
    seconds -= 1;
  }
  if (seconds < 0) return 0;
  return seconds * 1000 + micros / 1000;
}

}  // namespace TUIO
