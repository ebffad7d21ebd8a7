// A joinable thread with an owner.
//
// Every thread of the suite is started through this wrapper and stopped by its
// owner (usually by setting a stop event and calling Join); none is detached.
// The destructor joins a thread that is still running, so an owner that forgets
// to stop it blocks instead of leaving a thread behind. (A Thread destroyed by its
// own routine cannot join itself; it lets the routine run to its end instead of
// aborting the process.)
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

enum class ThreadPriority { kIdle, kLowest, kBelowNormal, kNormal, kAboveNormal, kHighest, kTimeCritical };

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `routine` on a new thread and returns once it runs. `name` (at most 15
  // characters are kept) shows in debuggers. False when a thread is already held or
  // the system refuses one.
  bool Start(std::function<void()> routine, const std::string& name = {});
  // True from Start until the routine has returned.
  bool IsRunning() const { return state_ && state_->running.load(); }
  // True while a started thread has not been joined yet.
  bool Joinable() const { return thread_.joinable(); }
  // Waits without limit for the routine to end. Nothing for a thread never started
  // or already joined; a thread joining itself is refused (returns at once).
  void Join();
  // Best effort: kTimeCritical and kHighest ask for real-time scheduling, which needs
  // the right to it; without that right the niceness is raised instead, and a
  // refusal is reported as false. Only for a running thread.
  bool SetPriority(ThreadPriority priority);
  // True when called on this object's own thread.
  bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  struct State {
    std::atomic<bool> running{false};
    std::atomic<long> tid{0};
    std::mutex start_mutex;
    std::condition_variable start_cv;
    bool started = false;  // the new thread runs and its id is known
    bool stored = false;   // Start has stored the handle: the routine may begin
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Test hook: the next `count` calls of Thread::Start fail as if the system had
// refused a thread (0 ends the failures).
void FailNextThreadStartsForTesting(int count);

// The system id of the calling thread.
uint32_t CurrentThreadId();

// The priority a thread asks for when it raises itself (for example the whole
// process at "high priority"). Best effort, false when refused.
bool SetCurrentThreadPriority(ThreadPriority priority);

// Sets the niceness of the whole process (-20..19; lower runs first). False when the
// system refuses it (raising needs the right to).
bool SetProcessNice(int nice_value);

}  // namespace platform
