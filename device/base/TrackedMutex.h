// A mutex that knows which thread holds it.
//
// The screen's output mutex is one: the device layer calls the parser's slots with it
// held, and the parser's own entry points that can also be reached from elsewhere
// (the geometry rebuild, a frame fed directly) take it only when the calling thread
// does not hold it already. Not recursive: lock() by the holder deadlocks as with
// std::mutex, and try_lock() by the holder returns false.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace device {

class TrackedMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (HeldByCurrentThread() || !mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holder ever stores its own id, so a thread reads its own id here exactly
  // while it holds the mutex.
  bool HeldByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

// Holds `mutex` for its lifetime unless the calling thread already holds it.
class LockUnlessHeld {
 public:
  explicit LockUnlessHeld(TrackedMutex& mutex)
      : mutex_(mutex.HeldByCurrentThread() ? nullptr : &mutex) {
    if (mutex_ != nullptr) mutex_->lock();
  }
  ~LockUnlessHeld() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  LockUnlessHeld(const LockUnlessHeld&) = delete;
  LockUnlessHeld& operator=(const LockUnlessHeld&) = delete;

 private:
  TrackedMutex* mutex_;
};

}  // namespace device
