// The gesture event queue: GestureQueueCore (the steps) with a lock, a driver and the
// direction and corner tables the states look codes up in.
//
// Drivers. kWorker: a worker thread (time-critical priority when the system allows it;
// a refusal is no error) sleeps until a stop, a post that wakes it (one that finds the
// queue empty or ends a hold-back; posters wake it after letting go of the lock) or
// the next due step, and runs the core at the clock's time; it is started by the
// constructor and stopped by the destructor, which drops the events still queued unplayed. kManual: no
// thread; the owner calls RunDue() (tests: after moving a fake clock), and a post that
// ends a hold-back runs the steps then due at once, as the woken worker would before
// the next post (the sink is then called from inside that post).
//
// Lock order: the recogniser's feed mutex (TouchManager) before this queue's lock;
// this queue takes no other lock while it holds its own. The sink is called with the
// queue lock held, on the driver's thread; it must not post: a post from inside the
// sink is refused with a logged error (never a deadlock), and so are the requests,
// SetSink and RunDue made from there (Inspect must not be). Posts after the worker has
// ended (stopped, or its wait failed) are dropped with one logged error.
//
// Frame batches: the recogniser posts a frame's gestures at once, between the frame's
// begin and end. Posts that the thread holding a batch open (BeginFrameBatch) makes
// leave the worker asleep; EndFrameBatch wakes it once for all of them. Posts from
// other threads wake it as ever, and so does a due step, so an unclosed batch delays
// nothing past the worker's next wake-up.
//
// Time comes from the clock given to the constructor (platform::CurrentClock() for the
// process's queue); it must outlive the queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/recognizer/GestureQueueCore.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

class TouchAction {
 public:
  enum class Driver { kWorker, kManual };
  using Sink = std::function<void(const GestureEvent*)>;

  explicit TouchAction(const platform::Clock& clock = platform::CurrentClock(), Driver driver = Driver::kWorker);
  virtual ~TouchAction();
  TouchAction(const TouchAction&) = delete;
  TouchAction& operator=(const TouchAction&) = delete;

  // The process's queue, made on first use (worker driver, current clock). Null only
  // when it cannot be made.
  static TouchAction* Instance();
  // Destroys the process's queue (at shutdown, before the touch manager; no thread
  // may post meanwhile).
  static void DestroyInstance();

  // Posts a gesture with whole-number arguments (stored as doubles).
  void Post(GestureCode code, std::initializer_list<int32_t> args = {});
  // Posts a gesture with real arguments.
  void PostReal(GestureCode code, std::initializer_list<double> args);
  // Queues an event built by the caller, its keep flag as built; the keep-next request
  // is neither applied nor cleared.
  void Enqueue(GestureEvent event);
  // The next Post gets keep = 1.
  void RequestKeepNext();
  // The next post ends a hold-back under way.
  void RequestWakeNext();

  // Opens a frame batch on the calling thread (see above); a batch already open moves
  // to this thread. Nothing for the manual driver.
  void BeginFrameBatch();
  // Closes the batch and wakes the worker once when the batch's posts asked for it.
  void EndFrameBatch();

  // The receiver of played events (empty: they are dropped).
  void SetSink(Sink sink);

  // Manual driver: runs every step due by the clock's time (or by `now`).
  void RunDue();
  void RunUntil(uint32_t now);
  // The time of the step being played; meant for a sink that records play times.
  uint32_t StepTime() const { return step_time_.load(std::memory_order_relaxed); }

  // Stops the worker and joins it; queued events stay unplayed. Nothing for the
  // manual driver. Called by the destructor.
  void Stop();
  bool WorkerRunning() const { return worker_.IsRunning(); }
  // How often the worker has been woken by a post or a request (not by a due step or
  // its start); a seam for tests that count hand-offs.
  uint64_t WakeCount() const { return wakes_.load(); }

  // A look at the core under the queue lock (tests).
  template <typename Look>
  auto Inspect(Look&& look) const {
    std::lock_guard lock(queue_lock_);
    return look(core_);
  }

  // The direction and corner tables of the gesture families.
  GestureCode DirectionCode(DirectionTable table, int32_t direction) const {
    return DirectionGesture(table, direction);
  }
  GestureCode CornerCode(CornerTable table, int32_t corner) const { return CornerGesture(table, corner); }

  const platform::Clock& Clock() const { return clock_; }

 private:
  void Add(GestureEvent&& event, bool apply_keep);
  // True (logged once) on the thread that is running this queue's sink.
  bool CalledFromSink();
  bool Refused();
  void WorkerLoop();
  void RunLocked(uint32_t now);

  const platform::Clock& clock_;
  const Driver driver_;
  mutable std::mutex queue_lock_;
  GestureQueueCore core_;
  Sink sink_;
  std::atomic<uint32_t> step_time_{0};
  // The worker sleeps on worker_cv_ (with queue_lock_) until a stop, a post or request
  // that asks for it (signalled_), or its next due step.
  std::condition_variable worker_cv_;
  bool stop_ = false;
  bool signalled_ = false;
  platform::Thread worker_;
  std::atomic<bool> worker_ended_{false};
  std::atomic<uint64_t> wakes_{0};
  // The open frame batch (under queue_lock_): its thread, and the wake-ups its posts held.
  std::thread::id batch_thread_;
  bool batch_open_ = false;
  bool batch_signal_ = false;
  std::atomic<bool> late_post_logged_{false};
  std::atomic<bool> sink_post_logged_{false};
};

}  // namespace JY_KV_Service
