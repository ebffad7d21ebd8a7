// A worker thread fed by a queue of records.
//
// A producer pushes a copy of a record and returns; the worker hands the records to
// Handle in the order they came. When more than 64 records wait, the queue pushes
// back: the worker handles records while holding the lock (so producers cannot add
// more), and a producer that has just made the queue longer than 64 waits until the
// worker has brought it back to 64 or fewer (every waiting producer is released
// then) or until Stop.
//
// The worker is woken once for all the records that arrive while it is asleep: a
// producer of batches (the events of one frame) queues all but the last with PushHeld
// and the last with Push, so the worker wakes once per batch instead of once per
// record.
//
// Stop hands every record still queued to Handle, in order, before the thread ends.
// A derived class must call Stop() in its own destructor: once the derived part is
// gone the base can no longer call Handle, so a worker still running at base
// destruction drops what is queued (and logs how many) instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "platform/Event.h"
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
    stop_event_.Reset();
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

  bool IsRunning() const { return running_.load(); }
  // How often the worker has been woken to handle records since it was made (a seam
  // for tests and benchmarks that count hand-offs).
  uint64_t WakeCount() const { return wakes_.load(); }
  size_t QueuedCount() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
  }

 protected:
  // Called on the worker thread for each record; must not push into its own queue.
  virtual void Handle(const T& record) = 0;

  // One step of the worker: true when a record was handled, false when the queue was empty.
  bool HandleNext() {
    std::unique_lock lock(queue_mutex_);
    const size_t waiting_at_start = queue_.size();
    while (queue_.size() > kBackPressureThreshold) {
      T front = std::move(queue_.front());
      queue_.pop_front();
      Handle(front);
    }
    if (queue_.empty()) {
      woken_ = false;  // the next record queued wakes the worker again
      return false;
    }
    T record = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (waiting_at_start > kBackPressureThreshold) space_cv_.notify_all();
    Handle(record);
    return true;
  }

 private:
  template <typename AddFn>
  void Append(AddFn&& add, bool wake = true) {
    if (!running_.load()) return;
    size_t size_after;
    {
      std::lock_guard lock(queue_mutex_);
      add();
      size_after = queue_.size();
      if ((wake || size_after > kBackPressureThreshold) && !woken_) {
        woken_ = true;
        data_event_.Set();
      }
    }
    if (size_after > kBackPressureThreshold) {
      std::unique_lock lock(queue_mutex_);
      space_cv_.wait(lock, [this] { return queue_.size() <= kBackPressureThreshold || stopping_; });
    }
  }

  void WorkerLoop() {
    for (;;) {
      const int which = platform::WaitAny({&stop_event_, &data_event_}, platform::kInfinite);
      if (which != 1) break;  // stop wins when both are set; a failed wait ends the worker too
      wakes_.fetch_add(1);
      while (HandleNext()) {
      }
    }
    std::lock_guard lock(queue_mutex_);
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
    stop_event_.Set();
    thread_->Join();
    thread_.reset();
  }

  std::mutex control_mutex_;  // serialises Start and Stop
  mutable std::mutex queue_mutex_;
  std::deque<T> queue_;
  // Set when the data event is raised, cleared when the worker finds the queue empty:
  // while it is set the worker is awake or about to be, and nothing raises the event.
  bool woken_ = false;
  std::condition_variable space_cv_;
  bool stopping_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> hand_over_{true};
  std::atomic<uint64_t> wakes_{0};
  std::unique_ptr<platform::Thread> thread_;
  platform::Event stop_event_;
  platform::Event data_event_;
};

}  // namespace JY_KV_Service
