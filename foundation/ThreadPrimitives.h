// Thin event and thread functions for the device layer's threads (bulk reader,
// processing, open retry, HID reader, stylus, device registry, ...).
//
// A KvHandle is a small value that is empty ("null"), holds the invalid-handle value,
// or refers to an event or a thread. Copies refer to the same object (shared
// ownership); the object goes when the last handle referring to it is closed or
// destroyed. Closing the last handle of a thread that still runs waits for it to end:
// threads have owners here and are never left running on their own.
//
// Wait results follow the wait functions the touch code was written against:
// kWaitObject0 + index, kWaitTimeoutResult, or kWaitFailedResult.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeoutResult = 258;
inline constexpr uint32_t kWaitFailedResult = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitInfinite = platform::kInfinite;

class KvHandle {
 public:
  // A null handle (what HandleInit gives).
  KvHandle() = default;
  // The invalid-handle value (what a worker's handles hold before they are created).
  static KvHandle Invalid();

  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsInvalidValue() const { return kind_ == Kind::kInvalid; }
  bool IsEvent() const { return kind_ == Kind::kEvent; }
  bool IsThread() const { return kind_ == Kind::kThread; }
  // True when both refer to the same object, or both are null / both invalid.
  bool operator==(const KvHandle& other) const;

 private:
  friend bool EventCreate(KvHandle& handle);
  friend bool ThreadStart(KvHandle& handle, std::function<unsigned()> routine, uint32_t* thread_id);
  friend platform::Event* WaitableOf(const KvHandle& handle);
  friend bool ThreadIsRunning(const KvHandle& thread);
  friend void ThreadJoin(const KvHandle& thread);
  friend bool ThreadSetPriority(const KvHandle& thread, platform::ThreadPriority priority);
  struct ThreadObject;
  enum class Kind { kNull, kInvalid, kEvent, kThread };

  Kind kind_ = Kind::kNull;
  std::shared_ptr<platform::Event> event_;
  std::shared_ptr<ThreadObject> thread_;
};

// Sets `handle` to null (dropping whatever it referred to).
void HandleInit(KvHandle& handle);
// True when `handle` is neither null nor the invalid-handle value.
bool HandleIsValid(const KvHandle& handle);

// Creates an unnamed auto-reset event, initially clear, into `handle`. True when created.
bool EventCreate(KvHandle& handle);
// Sets / clears the event; false when `handle` is not an event.
bool EventSet(const KvHandle& event);
bool EventReset(const KvHandle& event);
// Waits for one object (an event, or a thread, which counts as set once it has
// ended). kWaitObject0, kWaitTimeoutResult, or kWaitFailedResult for a handle that is
// not valid. An auto-reset event is cleared by the successful wait.
uint32_t EventWait(const KvHandle& handle, uint32_t timeout_ms);
// Waits for any of `handles`: kWaitObject0 + the lowest index of those set (only
// that one is consumed), kWaitTimeoutResult, or kWaitFailedResult when the list is
// empty or holds a handle that is not valid.
uint32_t EventWaitAny(std::span<const KvHandle> handles, uint32_t timeout_ms);
uint32_t EventWaitAny(uint32_t count, const KvHandle* handles, uint32_t timeout_ms);

// Closes `handle` and makes it null (see the header comment for threads).
void HandleClose(KvHandle& handle);
// HandleClose unless `handle` is null or the invalid-handle value.
void HandleCloseIfValid(KvHandle& handle);

// Starts `routine` on a new thread and stores its handle; `thread_id`, when given,
// receives the thread's system id. True when the thread started. The routine's
// result is its exit code.
bool ThreadStart(KvHandle& handle, std::function<unsigned()> routine, uint32_t* thread_id = nullptr);
// The same for a routine of the classic form; `argument` is passed unchanged.
bool ThreadStart(KvHandle& handle, unsigned (*routine)(void*), void* argument, uint32_t* thread_id = nullptr);
// Waits without limit for the thread to end; nothing for a handle that is not a
// thread, and nothing when called on the thread itself.
void ThreadJoin(const KvHandle& thread);
// True when `thread` is a valid thread handle whose routine has not returned yet.
bool ThreadIsRunning(const KvHandle& thread);
// Best effort (see platform::Thread::SetPriority); false when refused or not a
// running thread.
bool ThreadSetPriority(const KvHandle& thread, platform::ThreadPriority priority);

// The object a wait on `handle` waits for; null when `handle` is not valid.
platform::Event* WaitableOf(const KvHandle& handle);

}  // namespace JY_KV_Service
