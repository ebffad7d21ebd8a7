// Events with the semantics of Win32 event objects, and waits on several of them.
//
// An auto-reset event releases exactly one waiter and clears itself; a manual-reset
// event stays set until Reset. WaitAny returns the lowest index of the events that
// are set (consuming only that one if it is auto-reset), so a caller that lists its
// stop event first gives stop priority when several are set at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr int kWaitTimeout = -1;  // WaitAny: nothing was set in time
inline constexpr int kWaitFailed = -2;   // WaitAny: no events were given

class Event {
 public:
  enum class Mode { kAutoReset, kManualReset };

  explicit Event(Mode mode = Mode::kAutoReset, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was (or became) set within `timeout_ms`; kInfinite waits forever.
  // An auto-reset event is cleared by the successful wait.
  bool Wait(uint32_t timeout_ms = kInfinite);
  // True when set, without waiting and without clearing it.
  bool IsSet() const;

 private:
  friend int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
  };
  bool TryConsumeLocked();

  const Mode mode_;
  mutable std::mutex mutex_;
  bool set_;
  std::vector<Waiter*> waiters_;
};

// Waits until one of `events` is set. Returns its index (the lowest if several are
// set; an auto-reset event so returned is cleared), kWaitTimeout after `timeout_ms`,
// or kWaitFailed for an empty list.
int WaitAny(std::span<Event* const> events, uint32_t timeout_ms);
inline int WaitAny(std::initializer_list<Event*> events, uint32_t timeout_ms) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeout_ms);
}

}  // namespace platform
