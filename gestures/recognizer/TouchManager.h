// The front of the gesture recogniser.
//
// The touch engine's point handlers feed it one GesturePoint at a time
// (FeedGesturePoint). It keeps the per-touch bookkeeping in its GestureContext (where
// each touch went down, when, and where it was last accepted), posts the primary-point
// gestures (primarydown, primarymove, primarychanged, primaryup), holds the primary
// touch at its down position while it only jitters at first, drops small moves when
// the move filter is on, and passes every point event to the handler of the current
// state, which decides the gestures and posts them to the event queue.
//
// The manager and its queue are ordinary objects: the manager is given its queue (and
// hands it to its state handlers), so a test builds its own pair; the process's pair is
// made by Create() on TouchAction::Instance(). The queue must outlive every post: at
// shutdown the queue is destroyed first (its worker stops), then the manager.
//
// Threads: ProcessPoint is not reentrant; FeedGesturePoint serialises it with the
// manager's feed mutex (point handlers run on several threads). Lock order: the feed
// mutex, then the queue's lock. The gesture sink runs on the queue's driver thread
// under the queue lock and must not feed points.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "gestures/base/GestureContext.h"
#include "gestures/base/GesturePoint.h"
#include "gestures/recognizer/StateHandler.h"
#include "gestures/recognizer/TouchAction.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class TouchManager : public StateManager {
 public:
  using PointHook = std::function<uint8_t(const GesturePoint*)>;
  using GestureSink = TouchAction::Sink;

  // A manager posting to `action`, with its six state handlers made; `current` is the
  // do-nothing base handler until Start().
  explicit TouchManager(TouchAction& action, const platform::Clock& clock = platform::CurrentClock());
  ~TouchManager() override;
  TouchManager(const TouchManager&) = delete;
  TouchManager& operator=(const TouchManager&) = delete;

  // Makes the process's manager once, on the process's queue (a second call does
  // nothing and returns true); false when it cannot be made. Its owner then installs
  // the hook and sink and calls Start().
  static bool Create();
  // The process's manager, null before Create().
  static TouchManager* Instance();
  // Destroys the process's manager (after TouchAction::DestroyInstance()).
  static void Destroy();

  // Makes the wait state current without entering it (the recogniser starts).
  void Start();

  // One point: see the header comment. Returns the hook's result for the most recent
  // point whose action was not 3 (1 before any). A null point changes nothing.
  uint8_t ProcessPoint(const GesturePoint* point);
  // ProcessPoint under the feed mutex.
  uint8_t Feed(const GesturePoint* point);

  void ChangeState(const StateChange& change) override;
  void RegisterDown(const GesturePoint& point);

  // The hook that sees every point first (its result is what ProcessPoint returns);
  // empty: the default, which returns 1.
  void SetPointHook(PointHook hook) { pointHook_ = std::move(hook); }
  // The receiver of every played gesture (installed into the queue).
  void SetGestureSink(GestureSink sink) { action_.SetSink(std::move(sink)); }

  // Replaces the handler of a state (the later states, and tests). False, with nothing
  // changed, for an index outside 0..5 or a null handler, or while it is current.
  bool InstallHandler(int32_t index, std::unique_ptr<StateHandler> handler);
  StateHandler* Handler(int32_t index) const;
  StateHandler* Current() const { return current_; }
  int32_t CurrentIndex() const;

  TouchAction& Action() const { return action_; }
  const platform::Clock& Clock() const { return clock_; }
  GestureContext& Context() { return context_; }
  int16_t PrimaryId() const { return primaryId_; }
  std::mutex& FeedMutex() { return feed_mutex_; }

 private:
  void HandleMove(const GesturePoint& point);
  void HandleUp(const GesturePoint& point);

  TouchAction& action_;
  const platform::Clock& clock_;
  GestureContext context_;
  std::array<std::unique_ptr<StateHandler>, kStateCount> handlers_;
  StateHandler idle_;  // current until Start(): ignores everything
  StateHandler* current_ = &idle_;
  PointHook pointHook_;
  int16_t primaryId_ = -1;
  uint8_t lastHookResult_ = 1;
  std::mutex feed_mutex_;
};

// The process's feed: ProcessPoint of the process's manager under its feed mutex;
// 1 while there is no manager.
uint8_t FeedGesturePoint(const GesturePoint* point);
// The same for a manager of one's own.
uint8_t FeedGesturePoint(TouchManager& manager, const GesturePoint* point);

}  // namespace JY_KV_Service
