// A shared pointer that one thread replaces while others read it.
//
// The same load and store as std::atomic<std::shared_ptr<T>>, under a mutex: the
// standard library's lock-free form hides its lock in the pointer's low bit, which
// ThreadSanitizer cannot follow, and a short uncontended lock per load costs no more.
// An empty slot (the usual state of the optional matrices and the digitizer) is seen
// through an atomic flag without the lock: the output reads these slots for every
// point it emits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace parser {

template <typename T>
class SharedSlot {
 public:
  SharedSlot() = default;
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    // A load that finds the flag clear while a store is under way is ordered before
    // that store, as if it had taken the lock first.
    if (!held_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<T> value) {
    std::shared_ptr<T> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
      held_.store(value_ != nullptr, std::memory_order_release);
    }
    // The old value is released outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
  std::atomic<bool> held_{false};  // value_ is not null; written under mutex_
};

}  // namespace parser
