/*
 * Runs posted tasks and timer ticks one at a time, either on a thread of its own or step by step
 * under a fake clock. Both loops keep their due times in a TimerTable, which compares times by
 * signed difference so that the 32-bit clock may wrap. ThreadLoop guards its queue, timers,
 * handler and flags with one mutex and releases it around calls to tasks and the handler, so these
 * may post or set timers themselves. Tasks posted before Start wait in the queue; Stop joins the
 * thread and clears what is left.
 */
#include "foundation/TrayLoop.h"

#include <chrono>
#include <future>

namespace foundation {

void TimerTable::Set(int id, uint32_t period_ms, uint32_t now) {
  // With a period of 0 a timer would stay due at the same moment, and ManualLoop::Advance would
  // never get past it.
  if (period_ms == 0) period_ms = 1;
  timers_[id] = Entry{period_ms, now + period_ms};
}

void TimerTable::Kill(int id) { timers_.erase(id); }

bool TimerTable::IsSet(int id) const { return timers_.count(id) != 0; }

int TimerTable::TakeDue(uint32_t now) {
  int best = -1;
  int32_t best_late = -1;
  for (const auto& [id, entry] : timers_) {
    const int32_t late = platform::DiffMs(now, entry.due);
    if (late < 0) continue;
    // The map runs in ascending id order, so the strict comparison leaves a tie with the lower id.
    if (best < 0 || late > best_late) {
      best = id;
      best_late = late;
    }
  }
  if (best >= 0) {
    Entry& entry = timers_[best];
    entry.due += entry.period;
    // With period 100 and due time 1000, a take at 1030 re-arms for 1100 and keeps the rhythm; a
    // take at 1250 finds 1100 already past and re-arms for 1350, dropping the missed ticks.
    if (platform::DiffMs(now, entry.due) >= 0) entry.due = now + entry.period;
  }
  return best;
}

int64_t TimerTable::UntilNext(uint32_t now) const {
  int64_t best = -1;
  for (const auto& [id, entry] : timers_) {
    const int32_t left = platform::DiffMs(entry.due, now);
    const int64_t wait = left < 0 ? 0 : left;
    if (best < 0 || wait < best) best = wait;
  }
  return best;
}

bool TimerTable::NextDueWithin(uint32_t now, uint32_t limit_ms, uint32_t* due) const {
  bool found = false;
  uint32_t best_offset = 0;
  for (const auto& [id, entry] : timers_) {
    const int32_t left = platform::DiffMs(entry.due, now);
    // An overdue timer counts as due now, so Advance does not set its clock back to the missed
    // time.
    const uint32_t offset = left < 0 ? 0 : static_cast<uint32_t>(left);
    if (offset > limit_ms) continue;
    if (!found || offset < best_offset) {
      found = true;
      best_offset = offset;
    }
  }
  if (found) *due = now + best_offset;
  return found;
}

// ---- ManualLoop ----

void ManualLoop::Post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

void ManualLoop::SetTimer(int id, uint32_t period_ms) { timers_.Set(id, period_ms, clock_.NowMs()); }
void ManualLoop::KillTimer(int id) { timers_.Kill(id); }
bool ManualLoop::IsTimerSet(int id) const { return timers_.IsSet(id); }

size_t ManualLoop::RunPending() {
  size_t count = 0;
  for (;;) {
    Task task;
    {
      // Held only while taking the task: a task that posts would otherwise lock the same mutex
      // again.
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return count;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++count;
  }
}

void ManualLoop::Advance(uint32_t ms) {
  RunPending();
  const uint32_t target = clock_.NowMs() + ms;
  for (;;) {
    const uint32_t now = clock_.NowMs();
    uint32_t due = 0;
    // From 1000, Advance(250) with a 100 ms timer just set ticks at 1100 and 1200; the next, at
    // 1300, lies beyond the 50 ms left, and the clock ends at 1250.
    if (!timers_.NextDueWithin(now, platform::ElapsedMs(target, now), &due)) break;
    clock_.Set(due);
    const int id = timers_.TakeDue(due);
    if (id < 0) break;
    if (handler_) handler_(id);
    RunPending();
  }
  clock_.Set(target);
  RunPending();
}

// ---- ThreadLoop ----

ThreadLoop::ThreadLoop(platform::Clock& clock) : clock_(clock) {}

ThreadLoop::~ThreadLoop() { Stop(); }

bool ThreadLoop::Start() {
  std::lock_guard lock(mutex_);
  if (running_) return true;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  // Stored while the lock is still held: Run needs that lock first, so no task runs before the id
  // is known.
  thread_id_ = thread_.get_id();
  return true;
}

void ThreadLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  running_ = false;
  tasks_.clear();
}

void ThreadLoop::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void ThreadLoop::SetTimer(int id, uint32_t period_ms) {
  {
    std::lock_guard lock(mutex_);
    timers_.Set(id, period_ms, clock_.NowMs());
  }
  // The loop may be in a wait that was measured without this timer.
  cv_.notify_all();
}

void ThreadLoop::KillTimer(int id) {
  std::lock_guard lock(mutex_);
  timers_.Kill(id);
}

bool ThreadLoop::IsTimerSet(int id) const {
  std::lock_guard lock(mutex_);
  return timers_.IsSet(id);
}

void ThreadLoop::SetTimerHandler(TimerHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ThreadLoop::Wake() { cv_.notify_all(); }

bool ThreadLoop::OnLoopThread() const { return std::this_thread::get_id() == thread_id_; }

void ThreadLoop::RunSync(const Task& task) {
  // A task queued from the loop's own thread would be waited for by the very thread that has to
  // run it, so it runs in place.
  bool run_here = OnLoopThread();
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stop_) run_here = true;
  }
  if (run_here) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  Post([&task, done] {
    task();
    done->set_value();
  });
  // A loop stopped before the task ran drops it (and the promise with it).
  try {
    finished.wait();
    finished.get();
  } catch (...) {
  }
}

void ThreadLoop::Run() {
  // A fake clock moves without telling the loop: look again at least this often.
  constexpr int64_t kLookAgainMs = 5;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // Tasks go before ticks, and the queue is looked at again after each call, so a due timer
    // waits until the queue is empty.
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    const uint32_t now = clock_.NowMs();
    const int id = timers_.TakeDue(now);
    if (id >= 0) {
      // Copied under the lock, so that a SetTimerHandler call during the tick cannot replace the
      // function while it runs.
      TimerHandler handler = handler_;
      lock.unlock();
      if (handler) handler(id);
      lock.lock();
      continue;
    }
    int64_t wait = timers_.UntilNext(now);
    // No timer (-1) and a timer 40 ms away both wait 5 ms; one due in 3 ms waits 3.
    if (wait < 0 || wait > kLookAgainMs) wait = kLookAgainMs;
    cv_.wait_for(lock, std::chrono::milliseconds(wait));
  }
}

}  // namespace foundation
