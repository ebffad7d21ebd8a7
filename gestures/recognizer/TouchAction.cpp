/*
 * Gestures posted here go into core_ under queue_lock_ and reach the sink when the core's steps
 * are run, either by the worker or by a manual RunUntil. Add compares the core before and after a
 * post to decide whether the worker's present sleep is still right. If it is not, signalled_
 * carries the wake-up to WorkerLoop, or batch_signal_ keeps it until EndFrameBatch. RunLocked
 * marks the playing thread in t_playing, and calls made from the sink are turned away by that mark
 * before they reach the lock.
 */
#include "gestures/recognizer/TouchAction.h"

#include <chrono>
#include <utility>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SpinLockedSingleton.h"
#include "gestures/base/ErrorLine.h"

namespace JY_KV_Service {
namespace {

// The queue whose sink the calling thread is running (posting from there is refused).
thread_local const TouchAction* t_playing = nullptr;

SpinLockedSingleton<TouchAction>& ProcessQueue() {
  static SpinLockedSingleton<TouchAction> holder;
  return holder;
}

}  // namespace

TouchAction::TouchAction(const platform::Clock& clock, Driver driver) : clock_(clock), driver_(driver) {
  core_.SetSink([this](const GestureEvent& event) {
    // Stored before the sink runs, so a sink that reads StepTime() gets the step it is being
    // called for.
    step_time_.store(core_.StepTime(), std::memory_order_relaxed);
    if (sink_) sink_(&event);
  });
  if (driver_ == Driver::kWorker) {
    if (!worker_.Start([this] { WorkerLoop(); }, "GestureQueue")) {
      // A failed start counts as an ended worker, so Refused drops later posts instead of letting
      // them pile up with nobody to play them.
      worker_ended_.store(true);
      LogError(" gesture queue: the worker thread could not be started\n");
    }
  }
}

TouchAction::~TouchAction() { Stop(); }

TouchAction* TouchAction::Instance() {
  return ProcessQueue().Get([] { return std::make_unique<TouchAction>(); });
}

void TouchAction::DestroyInstance() { ProcessQueue().ResetForTesting(); }

bool TouchAction::CalledFromSink() {
  // This has to be tested before queue_lock_ is taken: the playing thread already holds that lock,
  // and std::mutex cannot be locked twice by one thread.
  if (t_playing != this) return false;
  if (!sink_post_logged_.exchange(true)) LogError(" gesture queue: a post from the gesture sink is refused\n");
  return true;
}

bool TouchAction::Refused() {
  if (CalledFromSink()) return true;
  if (driver_ == Driver::kWorker && worker_ended_.load()) {
    if (!late_post_logged_.exchange(true)) LogError(" gesture queue: the worker has ended; gestures are dropped\n");
    return true;
  }
  return false;
}

void TouchAction::Add(GestureEvent&& event, bool apply_keep) {
  if (Refused()) return;
  const uint32_t now = clock_.NowMs();
  bool signal_data = false;
  bool signal_wake = false;
  {
    std::lock_guard lock(queue_lock_);
    // Read before the event goes in, since afterwards the count could no longer show that the
    // queue was empty.
    signal_data = core_.QueuedCount() == 0;
    const bool was_holding = core_.Holding();
    const auto due_before = core_.NextDue();
    if (apply_keep) {
      core_.Post(std::move(event), now);
    } else {
      core_.Enqueue(std::move(event), now);
    }
    // A changed due time means the worker's timed sleep is wrong. If the hold-back was due at 500
    // and is now due at 120, it must wake; if it is still 500, it can sleep on.
    signal_wake = was_holding && core_.NextDue() != due_before;
    if (driver_ == Driver::kWorker) {
      if (batch_open_ && batch_thread_ == std::this_thread::get_id()) {
        batch_signal_ = batch_signal_ || signal_data || signal_wake;
        return;
      }
      if (!signal_data && !signal_wake) return;
      signalled_ = true;
    }
  }
  if (driver_ != Driver::kWorker) {
    // The manual driver stands in for a worker that wakes at once: a post that ends a
    // hold-back plays what is due before anything else is posted.
    if (signal_wake) RunUntil(now);
    return;
  }
  // After the lock is let go: a worker put on the core at once finds it free.
  worker_cv_.notify_one();
}

void TouchAction::Post(GestureCode code, std::initializer_list<int32_t> args) {
  GestureEvent event;
  event.code = code;
  event.argCount = static_cast<uint16_t>(args.size());
  event.args.assign(args.begin(), args.end());
  Add(std::move(event), true);
}

void TouchAction::PostReal(GestureCode code, std::initializer_list<double> args) {
  GestureEvent event;
  event.code = code;
  event.argCount = static_cast<uint16_t>(args.size());
  event.args.assign(args.begin(), args.end());
  Add(std::move(event), true);
}

void TouchAction::Enqueue(GestureEvent event) { Add(std::move(event), false); }

void TouchAction::BeginFrameBatch() {
  if (driver_ != Driver::kWorker) return;
  std::lock_guard lock(queue_lock_);
  batch_open_ = true;
  batch_thread_ = std::this_thread::get_id();
}

void TouchAction::EndFrameBatch() {
  if (driver_ != Driver::kWorker) return;
  {
    std::lock_guard lock(queue_lock_);
    if (!batch_open_) return;
    batch_open_ = false;
    if (!std::exchange(batch_signal_, false)) return;
    signalled_ = true;
  }
  worker_cv_.notify_one();
}

void TouchAction::RequestKeepNext() {
  if (CalledFromSink()) return;
  std::lock_guard lock(queue_lock_);
  core_.RequestKeepNext();
}

void TouchAction::RequestWakeNext() {
  if (CalledFromSink()) return;
  std::lock_guard lock(queue_lock_);
  core_.RequestWakeNext();
}

void TouchAction::SetSink(Sink sink) {
  if (CalledFromSink()) return;
  std::lock_guard lock(queue_lock_);
  sink_ = std::move(sink);
}

void TouchAction::RunLocked(uint32_t now) {
  const TouchAction* outer = t_playing;
  t_playing = this;
  core_.RunUntil(now);
  t_playing = outer;
}

void TouchAction::RunDue() { RunUntil(clock_.NowMs()); }

void TouchAction::RunUntil(uint32_t now) {
  if (driver_ != Driver::kManual || CalledFromSink()) return;
  std::lock_guard lock(queue_lock_);
  RunLocked(now);
}

void TouchAction::WorkerLoop() {
  // Real-time priority needs a right the process may not have; the queue works without it.
  platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical);
  std::unique_lock lock(queue_lock_);
  for (;;) {
    const uint32_t now = clock_.NowMs();
    RunLocked(now);
    const auto woken = [this] { return stop_ || signalled_; };
    if (const auto due = core_.NextDue()) {
      // A signed difference: due 1050 at time 1000 leaves 50 ms to sleep, while zero or less skips
      // the wait and runs the core again with a fresh time.
      const int32_t left = platform::DiffMs(*due, now);
      if (left > 0) worker_cv_.wait_for(lock, std::chrono::milliseconds(left), woken);
    } else {
      worker_cv_.wait(lock, woken);
    }
    if (stop_) break;
    // A wake-up for a due step finds signalled_ false and is not counted; clearing the flag lets
    // the next wait sleep.
    if (std::exchange(signalled_, false)) wakes_.fetch_add(1);
  }
  worker_ended_.store(true);
}

void TouchAction::Stop() {
  if (driver_ != Driver::kWorker) return;
  if (worker_.Joinable()) {
    {
      std::lock_guard lock(queue_lock_);
      // Set under the lock, so the worker cannot test its condition, miss the change and then go
      // to sleep after the notification.
      stop_ = true;
    }
    worker_cv_.notify_one();
    worker_.Join();
  }
  worker_ended_.store(true);
}

}  // namespace JY_KV_Service
