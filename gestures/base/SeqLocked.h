// A value that one thread at a time replaces and any thread reads whole, without a
// lock and without allocating on the read side.
//
// Writers are serialised by a mutex of their own; a reader copies the value word by
// word between two reads of a sequence number and starts again when a write ran
// meanwhile (the number is odd while a write runs). Every word is an atomic, so a
// reader never sees a half-written value and no access is a data race. Meant for
// small records that change rarely and are read often (once per touch point).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/Clock.h"

namespace JY_KV_Service {

template <typename T>
class SeqLocked {
  static_assert(std::is_trivially_copyable_v<T>, "SeqLocked holds plain records only");

 public:
  explicit SeqLocked(const T& initial = T{}) { Write(initial); }
  SeqLocked(const SeqLocked&) = delete;
  SeqLocked& operator=(const SeqLocked&) = delete;

  // One consistent copy of the value. Never blocks on a lock; spins (yielding) only
  // while a write is under way.
  T Load() const {
    std::array<uint64_t, kWords> words;
    for (int tries = 0;; ++tries) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_acquire);
        if (sequence_.load(std::memory_order_relaxed) == before) break;
      }
      if (tries > 64) platform::SleepMs(0);
    }
    T value;
    std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
    return value;
  }

  // Replaces the value.
  void Store(const T& value) {
    std::lock_guard lock(writer_mutex_);
    Write(value);
  }

  // Changes the value in place: `change` gets a copy of the current value to edit;
  // the edited copy is published as a whole. Writers run one at a time.
  template <typename Change>
  void Update(Change&& change) {
    std::lock_guard lock(writer_mutex_);
    T value = Load();
    change(value);
    Write(value);
  }

 private:
  static constexpr size_t kWords = (sizeof(T) + sizeof(uint64_t) - 1) / sizeof(uint64_t);

  void Write(const T& value) {
    std::array<uint64_t, kWords> words{};
    std::memcpy(words.data(), &value, sizeof(T));
    const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees any new word also sees the odd number.
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
  }

  std::mutex writer_mutex_;
  std::atomic<uint32_t> sequence_{0};
  std::array<std::atomic<uint64_t>, kWords> words_{};
};

}  // namespace JY_KV_Service
