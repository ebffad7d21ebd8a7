/*
 * Lets threads set, reset and wait on events, singly or several at once. A waiting thread puts one
 * stack-held waiter on each event's list, then alternates between testing the events and sleeping.
 * Set only marks and wakes the waiters; the woken thread takes the event itself, so with an
 * auto-reset event the first to test it wins and the others sleep again.
 */
#include "platform/Event.h"

#include <algorithm>
#include <chrono>

namespace platform {

Event::Event(Mode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  // The event's lock is held throughout: WaitAny needs it to unlist its waiter, so the pointers
  // stay valid here.
  for (Waiter* w : waiters_) {
    std::lock_guard wl(w->mutex);
    w->woken = true;
    w->cv.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::TryConsumeLocked() {
  if (!set_) return false;
  if (mode_ == Mode::kAutoReset) set_ = false;
  return true;
}

bool Event::Wait(uint32_t timeout_ms) {
  Event* self = this;
  return WaitAny(std::span<Event* const>(&self, 1), timeout_ms) == 0;
}

int WaitAny(std::span<Event* const> events, uint32_t timeout_ms) {
  if (events.empty()) return kWaitFailed;
  using SteadyClock = std::chrono::steady_clock;
  const bool forever = timeout_ms == kInfinite;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);

  // Register first, then test: a Set that lands after the test marks the waiter
  // woken, so the sleep below cannot miss it.
  Event::Waiter waiter;
  for (Event* e : events) {
    std::lock_guard lock(e->mutex_);
    e->waiters_.push_back(&waiter);
  }
  int result = kWaitTimeout;
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      std::lock_guard lock(events[i]->mutex_);
      if (events[i]->TryConsumeLocked()) {
        result = static_cast<int>(i);
        break;
      }
    }
    if (result != kWaitTimeout) break;
    std::unique_lock wl(waiter.mutex);
    if (!waiter.woken) {
      if (forever) {
        waiter.cv.wait(wl, [&] { return waiter.woken; });
      } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
        break;
      }
    }
    // Cleared before the events are tested again, so a Set from here on marks it anew.
    waiter.woken = false;
  }
  for (Event* e : events) {
    std::lock_guard lock(e->mutex_);
    std::erase(e->waiters_, &waiter);  // every entry: an event may be listed twice
  }
  return result;
}

}  // namespace platform
