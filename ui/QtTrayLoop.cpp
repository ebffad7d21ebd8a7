/*
 * Runs tasks and timer ticks one at a time on the thread of this object. Post queues a call to
 * RunTask and a QTimer calls Tick; if running_ is set, both put their work in deferred_, which
 * Drain empties once the current task returns. stopped_ is the state shared with posting threads,
 * so it is read and written under post_mutex_.
 */
#include "ui/QtTrayLoop.h"

#include <QMetaObject>

namespace ui {

QtTrayLoop::QtTrayLoop(platform::Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

QtTrayLoop::~QtTrayLoop() { Stop(); }

void QtTrayLoop::Stop() {
  {
    std::lock_guard lock(*post_mutex_);
    stopped_ = true;
  }
  for (auto& [id, timer] : timers_) {
    timer->stop();
    delete timer;
  }
  timers_.clear();
  deferred_.clear();
  waiting_ticks_.clear();
}

void QtTrayLoop::Post(Task task) {
  std::lock_guard lock(*post_mutex_);
  if (stopped_) return;
  // Queued to this object: Qt drops the call when the object is gone first.
  QMetaObject::invokeMethod(
      this, [this, task = std::move(task)]() mutable { RunTask(std::move(task)); }, Qt::QueuedConnection);
}

void QtTrayLoop::RunTask(Task task) {
  {
    std::lock_guard lock(*post_mutex_);
    if (stopped_) return;
  }
  if (running_) {
    deferred_.push_back(std::move(task));
    return;
  }
  running_ = true;
  task();
  running_ = false;
  Drain();
}

void QtTrayLoop::Drain() {
  while (!deferred_.empty() && !running_) {
    Task next = std::move(deferred_.front());
    // Removed before it runs, so a task that calls Stop can clear the queue.
    deferred_.pop_front();
    running_ = true;
    next();
    running_ = false;
  }
}

void QtTrayLoop::SetTimer(int id, uint32_t period_ms) {
  {
    std::lock_guard lock(*post_mutex_);
    if (stopped_) return;
  }
  QTimer*& timer = timers_[id];
  if (timer == nullptr) {
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, this, [this, id] { Tick(id); });
  }
  // Starting a running timer begins its period anew. A QTimer of 0 ms would fire whenever the
  // event loop is idle, so 0 becomes 1.
  timer->start(static_cast<int>(period_ms == 0 ? 1 : period_ms));
}

void QtTrayLoop::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  // The timer's own timeout may be what led here, so it is deleted later, not during its signal.
  it->second->deleteLater();
  timers_.erase(it);
}

bool QtTrayLoop::IsTimerSet(int id) const { return timers_.count(id) != 0; }

void QtTrayLoop::Tick(int id) {
  if (!handler_) return;
  if (running_) {
    // Wait for the task in hand; a tick already waiting counts for this one.
    if (!waiting_ticks_.insert(id).second) return;
    deferred_.push_back([this, id] {
      // Erased before the handler runs, so a tick arriving during it can wait in turn. A timer
      // killed meanwhile gets no call.
      waiting_ticks_.erase(id);
      if (IsTimerSet(id)) handler_(id);
    });
    return;
  }
  running_ = true;
  handler_(id);
  running_ = false;
  Drain();
}

}  // namespace ui
