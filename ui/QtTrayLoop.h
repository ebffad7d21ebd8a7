// The tray loop on Qt's GUI thread: one QTimer per timer id, posted tasks as queued
// calls. Create, use and destroy it on the GUI thread; Post may come from any thread.
//
// Tasks and ticks keep the loop's promise that they never overlap: one that comes
// while another runs (a modal box runs a nested event loop) waits until the running
// one has returned, in the order they came; ticks of one timer that pile up meanwhile
// count once. After Stop (or destruction) posted tasks are dropped.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "foundation/TrayLoop.h"
#include "platform/Clock.h"

namespace ui {

class QtTrayLoop : public QObject, public foundation::ITrayLoop {
  Q_OBJECT
 public:
  explicit QtTrayLoop(platform::Clock& clock = platform::SystemClock(), QObject* parent = nullptr);
  ~QtTrayLoop() override;

  void Post(Task task) override;
  void SetTimer(int id, uint32_t period_ms) override;
  void KillTimer(int id) override;
  bool IsTimerSet(int id) const override;
  void SetTimerHandler(TimerHandler handler) override { handler_ = std::move(handler); }
  uint32_t NowMs() const override { return clock_.NowMs(); }

  // Drops every later task and stops the timers.
  void Stop();

 private:
  void RunTask(Task task);
  void Tick(int id);
  void Drain();

  platform::Clock& clock_;
  std::shared_ptr<std::mutex> post_mutex_ = std::make_shared<std::mutex>();
  bool stopped_ = false;  // guarded by post_mutex_
  std::map<int, QTimer*> timers_;
  TimerHandler handler_;
  bool running_ = false;
  std::deque<Task> deferred_;
  std::set<int> waiting_ticks_;
};

}  // namespace ui
