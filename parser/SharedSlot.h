// A shared pointer that one thread replaces while others read it.
//
// The same load and store as std::atomic<std::shared_ptr<T>>, under a mutex: the
// standard library's lock-free form hides its lock in the pointer's low bit, which
// ThreadSanitizer cannot follow, and a short uncontended lock per load costs no more.
#pragma once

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
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<T> value) {
    std::shared_ptr<T> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
    // The old value is released outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace parser
