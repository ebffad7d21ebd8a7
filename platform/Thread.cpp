#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

std::atomic<int> g_failing_starts{0};

bool ApplyPriority(pthread_t handle, long tid, ThreadPriority priority) {
  // The two top levels ask for round-robin real-time scheduling at a low real-time
  // priority: enough to run ahead of ordinary work, without being able to starve the
  // system's own real-time threads should a thread of ours ever spin.
  if (priority == ThreadPriority::kTimeCritical || priority == ThreadPriority::kHighest) {
    sched_param param{};
    const int lo = sched_get_priority_min(SCHED_RR);
    param.sched_priority = lo + (priority == ThreadPriority::kTimeCritical ? 9 : 4);
    if (pthread_setschedparam(handle, SCHED_RR, &param) == 0) return true;
  }
  int nice_value = 0;
  switch (priority) {
    case ThreadPriority::kIdle: nice_value = 19; break;
    case ThreadPriority::kLowest: nice_value = 10; break;
    case ThreadPriority::kBelowNormal: nice_value = 5; break;
    case ThreadPriority::kNormal: nice_value = 0; break;
    case ThreadPriority::kAboveNormal: nice_value = -5; break;
    case ThreadPriority::kHighest: nice_value = -10; break;
    case ThreadPriority::kTimeCritical: nice_value = -15; break;
  }
  if (tid == 0) return false;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) == 0;
}

}  // namespace

Thread::~Thread() {
  if (thread_.joinable() && IsCurrent()) {
    thread_.detach();  // destroyed from its own routine: it ends right after this
    return;
  }
  Join();
}

void FailNextThreadStartsForTesting(int count) { g_failing_starts.store(count); }

bool Thread::Start(std::function<void()> routine, const std::string& name) {
  if (thread_.joinable()) return false;
  for (int left = g_failing_starts.load(); left > 0;) {
    if (g_failing_starts.compare_exchange_weak(left, left - 1)) {
      errno = EAGAIN;
      return false;
    }
  }
  auto state = std::make_shared<State>();
  state->running = true;
  try {
    thread_ = std::thread([state, routine = std::move(routine), name] {
      state->tid = static_cast<long>(syscall(SYS_gettid));
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      {
        // The routine may use this object (IsCurrent, Join, SetPriority): it runs
        // only once Start has stored the handle and the state.
        std::unique_lock lock(state->start_mutex);
        state->started = true;
        state->start_cv.notify_all();
        state->start_cv.wait(lock, [&] { return state->stored; });
      }
      routine();
      state->running = false;
    });
  } catch (const std::system_error&) {
    return false;
  }
  state_ = state;
  // Return once the thread runs and its id is known, so SetPriority can act at once.
  std::unique_lock lock(state->start_mutex);
  state->stored = true;
  state->start_cv.notify_all();
  state->start_cv.wait(lock, [&] { return state->started; });
  return true;
}

void Thread::Join() {
  if (!thread_.joinable() || IsCurrent()) return;
  thread_.join();
}

bool Thread::SetPriority(ThreadPriority priority) {
  if (!IsRunning()) return false;
  return ApplyPriority(thread_.native_handle(), state_->tid.load(), priority);
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool SetCurrentThreadPriority(ThreadPriority priority) {
  return ApplyPriority(pthread_self(), static_cast<long>(syscall(SYS_gettid)), priority);
}

bool SetProcessNice(int nice_value) { return setpriority(PRIO_PROCESS, 0, nice_value) == 0; }

}  // namespace platform
