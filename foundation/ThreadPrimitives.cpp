/*
 * Gives events and threads one handle type and one way to wait. The wait functions turn their
 * handles into platform events through WaitableOf, where a thread is represented by the `ended`
 * event that is set after its routine returns, and pass the list to platform::WaitAny. A handle is
 * changed by assigning it a whole new value, which releases its share of what it referred to
 * before.
 */
#include "foundation/ThreadPrimitives.h"

#include <vector>

namespace JY_KV_Service {

// What a thread handle refers to. The routine shares `state` so that it can mark
// its end even if the last handle was dropped on the thread itself.
struct KvHandle::ThreadObject {
  struct State {
    // Manual reset, so an ended thread stays signalled for later waits and for ThreadIsRunning; an
    // auto-reset event would be used up by the first successful wait.
    platform::Event ended{platform::Event::Mode::kManualReset};
    std::atomic<uint32_t> tid{0};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  platform::Thread thread;  // destroyed first: joins a thread that still runs
};

KvHandle KvHandle::Invalid() {
  KvHandle h;
  h.kind_ = Kind::kInvalid;
  return h;
}

bool KvHandle::operator==(const KvHandle& other) const {
  // Null and invalid handles hold no pointers, so `kind_` alone decides for them; events and
  // threads compare by object, not by state.
  return kind_ == other.kind_ && event_ == other.event_ && thread_ == other.thread_;
}

void HandleInit(KvHandle& handle) { handle = KvHandle(); }

bool HandleIsValid(const KvHandle& handle) { return !handle.IsNull() && !handle.IsInvalidValue(); }

bool EventCreate(KvHandle& handle) {
  KvHandle made;
  made.kind_ = KvHandle::Kind::kEvent;
  made.event_ = std::make_shared<platform::Event>(platform::Event::Mode::kAutoReset, false);
  handle = std::move(made);
  return true;
}

bool EventSet(const KvHandle& event) {
  if (!event.IsEvent()) return false;
  WaitableOf(event)->Set();
  return true;
}

bool EventReset(const KvHandle& event) {
  if (!event.IsEvent()) return false;
  WaitableOf(event)->Reset();
  return true;
}

// The pointer is borrowed: it is good only while some owner keeps the event or thread object
// alive.
platform::Event* WaitableOf(const KvHandle& handle) {
  if (handle.IsEvent()) return handle.event_.get();
  if (handle.IsThread()) return &handle.thread_->state->ended;
  return nullptr;
}

uint32_t EventWait(const KvHandle& handle, uint32_t timeout_ms) {
  return EventWaitAny(std::span<const KvHandle>(&handle, 1), timeout_ms);
}

uint32_t EventWaitAny(std::span<const KvHandle> handles, uint32_t timeout_ms) {
  if (handles.empty()) return kWaitFailedResult;
  std::vector<platform::Event*> events;
  events.reserve(handles.size());
  for (const KvHandle& h : handles) {
    platform::Event* e = WaitableOf(h);
    // One null or invalid handle fails the whole call before the wait begins, so no event is
    // consumed.
    if (!e) return kWaitFailedResult;
    events.push_back(e);
  }
  const int which = platform::WaitAny(std::span<platform::Event* const>(events), timeout_ms);
  // Compared before the sign test, so that a negative timeout code is not reported as a failure.
  if (which == platform::kWaitTimeout) return kWaitTimeoutResult;
  if (which < 0) return kWaitFailedResult;
  // With three handles of which only the second is set, `which` is 1 and the result is 0 + 1 = 1.
  return kWaitObject0 + static_cast<uint32_t>(which);
}

uint32_t EventWaitAny(uint32_t count, const KvHandle* handles, uint32_t timeout_ms) {
  if (!handles) return kWaitFailedResult;
  return EventWaitAny(std::span<const KvHandle>(handles, count), timeout_ms);
}

void HandleClose(KvHandle& handle) { handle = KvHandle(); }

void HandleCloseIfValid(KvHandle& handle) {
  if (HandleIsValid(handle)) HandleClose(handle);
}

bool ThreadStart(KvHandle& handle, std::function<unsigned()> routine, uint32_t* thread_id) {
  if (!routine) return false;
  auto object = std::make_shared<KvHandle::ThreadObject>();
  platform::Event started;
  auto state = object->state;
  const bool ok = object->thread.Start([state, &started, routine = std::move(routine)] {
    state->tid = platform::CurrentThreadId();
    started.Set();  // `started` is not touched after this
    routine();
    state->ended.Set();
  });
  if (!ok) return false;
  // Returns once the new thread has stored its id, so the load below does not read the initial 0.
  started.Wait();
  if (thread_id) *thread_id = state->tid.load();
  // `handle` is replaced only after a successful start; a failed one leaves the caller's old
  // handle as it was.
  KvHandle made;
  made.kind_ = KvHandle::Kind::kThread;
  made.thread_ = std::move(object);
  handle = std::move(made);
  return true;
}

bool ThreadStart(KvHandle& handle, unsigned (*routine)(void*), void* argument, uint32_t* thread_id) {
  if (!routine) return false;
  return ThreadStart(handle, [routine, argument] { return routine(argument); }, thread_id);
}

void ThreadJoin(const KvHandle& thread) {
  if (thread.IsThread()) thread.thread_->thread.Join();
}

bool ThreadIsRunning(const KvHandle& thread) {
  // Asks `ended` rather than the platform thread, so the answer turns false once the routine's end
  // is marked, even if the system thread is still winding down.
  return thread.IsThread() && !thread.thread_->state->ended.IsSet();
}

bool ThreadSetPriority(const KvHandle& thread, platform::ThreadPriority priority) {
  return ThreadIsRunning(thread) && thread.thread_->thread.SetPriority(priority);
}

}  // namespace JY_KV_Service
