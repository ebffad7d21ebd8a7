// The process's notification centre.
//
// Code that meets a condition a user should see posts a status message here; every
// registered callback is called with it, in the order of registration, on the
// posting thread. A slow callback delays the poster.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/NotifyValue.h"

using NotifyCallback = void (*)(const NotifyMessage& message, void* context);

class NotificationCenter {
 public:
  // The process's centre, built on first use; it lives until the process ends.
  static NotificationCenter& Instance();

  // A centre of its own (tests); programs use Instance().
  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Appends the pair (a pair registered twice is called twice).
  void Register(NotifyCallback callback, void* context);
  // Removes one pair with the same callback and context; the last pair takes its
  // place, so the order of the others may change. Nothing when absent.
  void Unregister(NotifyCallback callback, void* context);

  // Calls every registered callback that is not null with a copy of `message`
  // whose own flag is 0, and returns that copy.
  NotifyMessage Post(const NotifyMessage& message);
  NotifyMessage PostInt(int32_t category, int32_t code, int32_t value);
  NotifyMessage PostText(int32_t category, int32_t code, const char* text);
  NotifyMessage PostWideText(int32_t category, int32_t code, const wchar_t* text);
  NotifyMessage PostList(int32_t category, int32_t code, const std::vector<NotifyValue>& items);

 private:
  using Entry = std::pair<NotifyCallback, void*>;
  std::mutex mutex_;  // guards callbacks_; not held while callbacks run
  std::vector<Entry> callbacks_;
};
