// A process-wide object made on first use under a spin lock.
//
// Get returns the object when it exists. Otherwise it takes a process-wide flag by
// exchanging it with 1 until the old value was 0 (giving up the time slice after
// each failed try), makes the object if it is still missing, gives the flag back
// (also when making failed) and returns the object, or null when it could not be
// made. The holder owns the object; it lives as long as the holder.
#pragma once

#include <atomic>
#include <memory>

#include "platform/Clock.h"

namespace JY_KV_Service {

template <typename T>
class SpinLockedSingleton {
 public:
  // `make` returns a std::unique_ptr<T> (null when it fails).
  template <typename Make>
  T* Get(Make&& make) {
    if (T* existing = object_.load(std::memory_order_acquire)) return existing;
    while (flag_.exchange(1, std::memory_order_acquire) != 0) platform::SleepMs(0);
    T* result = object_.load(std::memory_order_acquire);
    if (!result) {
      owner_ = make();
      result = owner_.get();
      object_.store(result, std::memory_order_release);
    }
    flag_.store(0, std::memory_order_release);
    return result;
  }

  // Drops the object (tests only; no other thread may use it meanwhile).
  void ResetForTesting() {
    object_.store(nullptr);
    owner_.reset();
  }

 private:
  std::atomic<T*> object_{nullptr};
  std::atomic<int> flag_{0};
  std::unique_ptr<T> owner_;
};

}  // namespace JY_KV_Service
