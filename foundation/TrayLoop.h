// The one thread of a program's dialog logic (the tray program's main dialog, the
// relay's dialog, ...): posted tasks and window timers, in the order they come.
//
// Timers behave as window timers do: SetTimer(id, ms) (re)starts timer `id` with
// period `ms`, it ticks every period until KillTimer(id), and a tick is a call of the
// timer handler with the id on the loop's thread. Tasks and ticks never overlap:
// one ends before the next begins, so a task that waits (a modal box) holds back
// everything after it.
//
// ManualLoop is driven by the test: RunPending runs the queued tasks and Advance
// moves its fake clock, ticking every timer that falls due on the way in time order.
// ThreadLoop runs its own thread on a given clock (the system clock in the program;
// a fake clock in tests, whose moves the loop notices within a few milliseconds, or
// at once after Wake).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Clock.h"

namespace foundation {

class ITrayLoop {
 public:
  using Task = std::function<void()>;
  using TimerHandler = std::function<void(int id)>;

  virtual ~ITrayLoop() = default;
  // Queues `task` to run on the loop's thread after the tasks queued before it.
  // Thread-safe. Dropped once the loop has stopped.
  virtual void Post(Task task) = 0;
  // Call on the loop's thread (or before it runs).
  virtual void SetTimer(int id, uint32_t period_ms) = 0;
  virtual void KillTimer(int id) = 0;
  virtual bool IsTimerSet(int id) const = 0;
  // The handler of every tick; set once before the first timer.
  virtual void SetTimerHandler(TimerHandler handler) = 0;
  // The loop's clock.
  virtual uint32_t NowMs() const = 0;
};

// Timers shared by both loops: due times on a wrap-safe millisecond clock.
class TimerTable {
 public:
  void Set(int id, uint32_t period_ms, uint32_t now);
  void Kill(int id);
  bool IsSet(int id) const;
  // The id of the timer due first at `now` or earlier (the lower id on a tie), or -1.
  // That timer is re-armed one period after its due time (or after `now` when it
  // fell more than a period behind).
  int TakeDue(uint32_t now);
  // Milliseconds until the next timer is due (0 when one is due); -1 without timers.
  int64_t UntilNext(uint32_t now) const;
  // The earliest due time at or before `limit` (relative to `now`); false without one.
  bool NextDueWithin(uint32_t now, uint32_t limit_ms, uint32_t* due) const;

 private:
  struct Entry {
    uint32_t period;
    uint32_t due;
  };
  std::map<int, Entry> timers_;
};

class ManualLoop : public ITrayLoop {
 public:
  explicit ManualLoop(uint32_t start_ms = 1000) : clock_(start_ms) {}

  void Post(Task task) override;
  void SetTimer(int id, uint32_t period_ms) override;
  void KillTimer(int id) override;
  bool IsTimerSet(int id) const override;
  void SetTimerHandler(TimerHandler handler) override { handler_ = std::move(handler); }
  uint32_t NowMs() const override { return clock_.NowMs(); }

  // Runs queued tasks (and those they queue) until none is left; returns how many.
  size_t RunPending();
  // Moves the clock by `ms`, running the queued tasks first and ticking each timer
  // that falls due, with the clock set to its due time, followed by the tasks it
  // queued.
  void Advance(uint32_t ms);
  platform::FakeClock& Clock() { return clock_; }

 private:
  platform::FakeClock clock_;
  mutable std::mutex mutex_;  // guards tasks_ (Post may come from any thread)
  std::deque<Task> tasks_;
  TimerTable timers_;
  TimerHandler handler_;
};

class ThreadLoop : public ITrayLoop {
 public:
  // `clock` must outlive the loop.
  explicit ThreadLoop(platform::Clock& clock = platform::SystemClock());
  ~ThreadLoop() override;  // Stop
  ThreadLoop(const ThreadLoop&) = delete;
  ThreadLoop& operator=(const ThreadLoop&) = delete;

  void Post(Task task) override;
  void SetTimer(int id, uint32_t period_ms) override;
  void KillTimer(int id) override;
  bool IsTimerSet(int id) const override;
  void SetTimerHandler(TimerHandler handler) override;
  uint32_t NowMs() const override { return clock_.NowMs(); }

  // Starts the thread; true when it runs.
  bool Start();
  // Ends the thread after the task or tick in hand; queued tasks are dropped.
  void Stop();
  // Runs `task` on the loop's thread and waits for it (runs it at once when called
  // on that thread, or when the loop does not run).
  void RunSync(const Task& task);
  // Makes the loop look at its clock now (after a fake clock moved).
  void Wake();
  bool OnLoopThread() const;

 private:
  void Run();

  platform::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  TimerTable timers_;
  TimerHandler handler_;
  bool stop_ = false;
  bool running_ = false;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace foundation
