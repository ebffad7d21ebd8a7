// The automatic return of the pointer: after a configured button went down and the
// touch moved the pointer away, the mover walks it back to the point of the down in
// 10 ms steps on a thread of its own.
//
// The mover keeps the target (touch units), the down flags, the walk's direction and
// its remaining time. Start begins a walk on the mover's thread; each step waits up to
// 10 ms on the stop event (through the injectable wait, so tests step it without
// sleeping), then moves 1/steps of the way from the last pointer position, and the
// walk ends exactly on the target. Stop (a matching button-up, a new direction, the
// owner's destruction) signals the stop event and joins the thread: a stopped walk
// makes no further move. The thread is owned here and always joined.
//
// Locks: the mover's mutex guards target, down flags, direction and remaining time;
// it is taken alone and never held while moving (the move callback submits input).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

class AutoBackMover {
 public:
  static constexpr uint32_t kStepMs = 10;

  // Waits up to `ms` on `stop`; true when it was signalled (the walk ends at once).
  using Wait = std::function<bool(platform::Event& stop, uint32_t ms)>;
  // Moves the pointer to the touch point (x, y); called on the mover's thread.
  using MoveTo = std::function<void(int32_t x, int32_t y)>;

  // An empty `wait` waits on the stop event.
  AutoBackMover(MoveTo move_to, Wait wait);
  ~AutoBackMover();
  AutoBackMover(const AutoBackMover&) = delete;
  AutoBackMover& operator=(const AutoBackMover&) = delete;

  bool IsActive() const { return active_.load() != 0; }
  void Activate() { active_.store(1); }

  void SetTarget(int32_t x, int32_t y, uint32_t down_flags);
  uint32_t DownFlags() const;
  int32_t Direction() const;
  int32_t RemainingMs() const;
  void Target(int32_t& x, int32_t& y) const;

  // Starts a walk of `delay_ms` in `direction` towards the target. The caller stops a
  // running walk first. False (logged) when no thread could be started.
  bool Start(int32_t direction, int32_t delay_ms);
  // Ends a running walk (signal, join); then direction, remaining time and the active
  // flag are 0. Never called from the mover's own thread.
  void Stop();
  // True while a walk's thread has not been joined (it may have ended by itself).
  bool HasThread() const { return thread_.Joinable(); }
  // Waits for a walk to end by itself (tests).
  void JoinForTesting() { thread_.Join(); }

 private:
  void Run();

  MoveTo move_to_;
  Wait wait_;
  std::atomic<int32_t> active_{0};
  mutable std::mutex mutex_;
  int32_t remaining_ms_ = 0;
  int32_t target_x_ = 0;
  int32_t target_y_ = 0;
  uint32_t down_flags_ = 0;
  int32_t direction_ = 0;
  platform::Event stop_{platform::Event::Mode::kAutoReset};
  platform::Thread thread_;
};

}  // namespace JY_KV_Service
