// A worker thread fed by a queue of records.
//
// A producer pushes a copy of a record and returns; the worker hands the records to
// Handle in the order they came. When more than 64 records wait, the queue pushes
// back: a producer that has just made the queue longer than 64 waits until the
// worker has brought the records not yet handled back to 64 or fewer (every waiting
// producer is released then) or until Stop.
//
// The worker is woken once for all the records that arrive while it is asleep: a
// producer of batches (the events of one frame) queues all but the last with PushHeld
// and the last with Push, so the worker wakes once per batch instead of once per
// record. Once woken, the worker takes everything queued at once (one short hold of
// the lock per batch, its buffer kept for the next one) and handles it without the
// lock, so a producer queueing the next frame meanwhile never waits for it. Producers
// wake the worker after letting go of the lock, so that a worker put on the core at
// once does not find the lock still held.
//
// WaitUntilHandled lets a caller wait for what it (or anyone) queued before: it
// returns once every record queued before the call has come back from Handle, on the
// worker or through HandleNext. Records queued held are included: a waiter wakes a
// worker left asleep by them. The queue counts the records it has ever taken in under
// the lock it already holds, the worker notes which records it has in hand, and a
// waiter is notified only while one waits, so a producer pays for nothing more.
//
// Stop hands every record still queued to Handle, in order, before the thread ends.
// A derived class must call Stop() in its own destructor: once the derived part is
// gone the base can no longer call Handle, so a worker still running at base
// destruction drops what is queued (and logs how many) instead.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

template <typename T>
class DataHandlerThread {
 public:
  static constexpr size_t kBackPressureThreshold = 64;

  DataHandlerThread() = default;
  virtual ~DataHandlerThread() {
    if (thread_) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("worker queue destroyed while running: its owner did not stop it\n");
    }
    StopInternal(/*hand_over=*/false);
  }
  DataHandlerThread(const DataHandlerThread&) = delete;
  DataHandlerThread& operator=(const DataHandlerThread&) = delete;

  // 0 when the worker runs (also when it already ran), -1 when it cannot be started.
  int Start() {
    std::lock_guard control(control_mutex_);
    if (thread_) return 0;
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = false;
      woken_ = false;
    }
    thread_ = std::make_unique<platform::Thread>();
    if (!thread_->Start([this] { WorkerLoop(); }, "data-handler")) {
      thread_.reset();
      return -1;
    }
    running_ = true;
    return 0;
  }

  // Queues a copy of `record`. Ignored while not running. May wait (see above).
  void Push(const T& record) {
    Append([&] { queue_.push_back(record); });
  }

  // Queues a copy of `record` without waking the worker: more of its batch follows at
  // once, and the batch's last record comes through Push or PushAll, which wakes the
  // worker for all of them (a worker that is awake handles it anyway). A queue grown
  // longer than 64 wakes the worker at once. Ignored while not running.
  void PushHeld(const T& record) {
    Append([&] { queue_.push_back(record); }, /*wake=*/false);
  }

  // Queues copies of a whole batch at once (one wake-up for the batch). Ignored while
  // not running. May wait like Push once the batch has made the queue too long.
  void PushAll(const std::vector<T>& records) {
    if (records.empty()) return;
    Append([&] { queue_.insert(queue_.end(), records.begin(), records.end()); });
  }

  // Ends the worker; records still queued reach Handle first. Safe to call twice and
  // on a worker never started.
  void Stop() { StopInternal(/*hand_over=*/true); }

  // Waits until every record queued before the call (with Push, PushHeld or PushAll)
  // has come back from Handle; records queued meanwhile are not waited for. True then
  // (at once when none was waiting). False at once when the worker does not run, and
  // false as soon as a Stop begins meanwhile with some of them not yet handled (Stop
  // hands them over itself; the wait does not follow it). There is no time-out. Must
  // not be called from Handle, nor with a lock held that Handle takes: the worker
  // would wait for itself.
  bool WaitUntilHandled() {
    std::unique_lock lock(queue_mutex_);
    if (!running_.load() || stopping_) return false;
    const uint64_t target = queued_total_;
    if (HandledUpTo(target)) return true;
    // Held records leave the worker asleep: wake it for them.
    const bool notify = !woken_ && !queue_.empty();
    if (notify) woken_ = true;
    ++handled_waiters_;
    if (notify) {
      lock.unlock();
      data_cv_.notify_one();
      lock.lock();
    }
    handled_cv_.wait(lock, [&] { return HandledUpTo(target) || stopping_; });
    --handled_waiters_;
    return HandledUpTo(target);
  }

  bool IsRunning() const { return running_.load(); }
  // How often the worker has been woken to handle records since it was made (a seam
  // for tests and benchmarks that count hand-offs).
  uint64_t WakeCount() const { return wakes_.load(); }
  // The records waiting: queued, or taken by the worker and not yet handed to Handle.
  size_t QueuedCount() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size() + in_hand_.load(std::memory_order_relaxed);
  }

 protected:
  // Called on the worker thread for each record; must not push into its own queue.
  virtual void Handle(const T& record) = 0;

  // Handles the first queued record on the calling thread: true when there was one,
  // false when the queue was empty. For an owner that empties the queue itself. The
  // record counts as handled for WaitUntilHandled once Handle has returned here.
  bool HandleNext() {
    std::unique_lock lock(queue_mutex_);
    if (queue_.empty()) return false;
    const uint64_t number = queued_total_ - queue_.size();
    T record = std::move(queue_.front());
    queue_.erase(queue_.begin());
    callers_in_hand_.push_back(number);
    const bool release = space_waiters_ > 0 && queue_.size() + in_hand_.load() <= kBackPressureThreshold;
    lock.unlock();
    if (release) space_cv_.notify_all();
    Handle(record);
    lock.lock();
    callers_in_hand_.erase(std::find(callers_in_hand_.begin(), callers_in_hand_.end(), number));
    if (handled_waiters_ > 0) handled_cv_.notify_all();
    return true;
  }

 private:
  template <typename AddFn>
  void Append(AddFn&& add, bool wake = true) {
    if (!running_.load()) return;
    bool notify = false;
    {
      std::unique_lock lock(queue_mutex_);
      const size_t before = queue_.size();
      add();
      queued_total_ += queue_.size() - before;
      const bool full = queue_.size() > kBackPressureThreshold;
      if ((wake || full) && !woken_) {
        woken_ = true;
        notify = true;
      }
      if (full) {
        lock.unlock();
        if (notify) data_cv_.notify_one();
        notify = false;
        lock.lock();
        ++space_waiters_;
        space_cv_.wait(lock, [this] { return Unhandled() <= kBackPressureThreshold || stopping_; });
        --space_waiters_;
      }
    }
    if (notify) data_cv_.notify_one();
  }

  // Queued, or taken and not yet handed to Handle; queue_mutex_ held.
  size_t Unhandled() const { return queue_.size() + in_hand_.load(std::memory_order_relaxed); }

  // Whether the records numbered below `count` (in the order they were queued) have all
  // come back from Handle; queue_mutex_ held. Records leave the queue in order, so the
  // queue holds the newest ones; of those taken, only the worker's batch and the
  // records in HandleNext calls can still be in Handle.
  bool HandledUpTo(uint64_t count) const {
    if (queued_total_ - queue_.size() < count) return false;
    if (worker_from_ < count) return false;
    for (const uint64_t number : callers_in_hand_) {
      if (number < count) return false;
    }
    return true;
  }

  void WorkerLoop() {
    std::vector<T> batch;  // the records taken at once; its storage is kept
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      // Held records alone leave the worker asleep, also a worker just started.
      data_cv_.wait(lock, [this] { return woken_ || stopping_; });
      if (stopping_) break;  // stop wins when both are set: the rest goes to the hand-over
      wakes_.fetch_add(1);
      while (!queue_.empty() && !stopping_) {
        worker_from_ = queued_total_ - queue_.size();
        batch.swap(queue_);
        in_hand_.store(batch.size(), std::memory_order_relaxed);
        lock.unlock();
        for (const T& record : batch) {
          in_hand_.fetch_sub(1, std::memory_order_relaxed);
          Handle(record);
        }
        batch.clear();
        lock.lock();
        worker_from_ = kNoneInHand;
        if (space_waiters_ > 0 && Unhandled() <= kBackPressureThreshold) space_cv_.notify_all();
        if (handled_waiters_ > 0) handled_cv_.notify_all();
      }
      if (stopping_) break;
      woken_ = false;  // the next record queued wakes the worker again
    }
    ErrorLogImpl::Instance().Write("remain data size:%d\n", static_cast<int>(queue_.size()));
    if (hand_over_.load()) {
      for (const T& record : queue_) Handle(record);
    }
    queue_.clear();
  }

  void StopInternal(bool hand_over) {
    std::lock_guard control(control_mutex_);
    running_ = false;
    if (!thread_) return;
    hand_over_ = hand_over;
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
    }
    space_cv_.notify_all();
    handled_cv_.notify_all();
    data_cv_.notify_one();
    thread_->Join();
    thread_.reset();
  }

  std::mutex control_mutex_;  // serialises Start and Stop
  mutable std::mutex queue_mutex_;
  std::vector<T> queue_;
  // Set when the worker is woken, cleared when it finds the queue empty: while it is
  // set the worker is awake or about to be, and nothing wakes it again.
  bool woken_ = false;
  std::condition_variable data_cv_;
  std::condition_variable space_cv_;
  size_t space_waiters_ = 0;
  // Records ever queued: the count is also the number the next record gets (records
  // are numbered from 0 in the order they were queued).
  uint64_t queued_total_ = 0;
  // The number of the first record of the batch the worker has in hand, kNoneInHand
  // between batches; the numbers of the records in HandleNext calls.
  static constexpr uint64_t kNoneInHand = UINT64_MAX;
  uint64_t worker_from_ = kNoneInHand;
  std::vector<uint64_t> callers_in_hand_;
  std::condition_variable handled_cv_;
  size_t handled_waiters_ = 0;
  // Records the worker has taken and not yet handed to Handle (written by the worker alone).
  std::atomic<size_t> in_hand_{0};
  bool stopping_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> hand_over_{true};
  std::atomic<uint64_t> wakes_{0};
  std::unique_ptr<platform::Thread> thread_;
};

}  // namespace JY_KV_Service
