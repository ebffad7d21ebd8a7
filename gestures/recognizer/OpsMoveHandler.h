// The move modes of the one-point state.
//
// While one touch is down, the one-point state hands every move to its current move
// mode, which decides what the move means and reports back through the state's
// OpsMoveHandlerCallback (or posts gestures of its own):
//   0 WaitOpsMoveHandler     the first wait_next_point_time ms of a touch: a contact
//                            that grows past big_point_area is closed as a finger
//                            (OnPointUp) and switched to mode 2; otherwise plain moves
//   1 NormalOpsMoveHandler   plain moves (OnPointMove)
//   2 BigPointOpsMoveHandler bigdown at Begin, bigmove per move, bigup at End, each with
//                            (x, y, width, height)
//   3 LongTimeOpsMoveHandler long-press moves: longtimedown, longtimemove, the
//                            long-time directional moves, longtimebackcenter and
//                            longtimeup; the recogniser never makes it current
// The modes run on the thread that feeds the recogniser.
#pragma once

#include <cstdint>

#include "gestures/base/ContactPoint.h"
#include "gestures/base/GestureContext.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class TouchAction;

// What a move mode calls back (the one-point state implements it).
class OpsMoveHandlerCallback {
 public:
  virtual ~OpsMoveHandlerCallback() = default;
  // Called after a move mode has begun; nothing is done with it.
  virtual void OnMoveHandlerBegun() {}
  virtual void WakeWaiter() = 0;
  virtual void OnPointDown(ContactPoint point) = 0;
  virtual void OnPointMove(ContactPoint point) = 0;
  virtual void OnPointUp(ContactPoint point) = 0;
  virtual ContactPoint GetDownPoint() = 0;
};

class OpsMoveHandler {
 public:
  virtual ~OpsMoveHandler() = default;
  virtual void Begin(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) = 0;
  // True asks the state to switch to move mode `newMode`.
  virtual bool OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t& newMode) = 0;
  virtual void End(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) = 0;
};

enum OpsMoveMode : int32_t { kMoveModeWait = 0, kMoveModeNormal = 1, kMoveModeBigPoint = 2, kMoveModeLongTime = 3 };
inline constexpr int32_t kMoveModeCount = 4;

// The waiting time is kept as a begin time on the clock, not as a thread: waiting is
// true from a fresh Begin until wait_next_point_time ms have passed or End.
class WaitOpsMoveHandler : public OpsMoveHandler {
 public:
  explicit WaitOpsMoveHandler(const platform::Clock& clock) : clock_(clock) {}
  void Begin(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;
  bool OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t& newMode) override;
  void End(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;
  bool Waiting() const;

 private:
  const platform::Clock& clock_;
  bool started_ = false;  // a fresh Begin, not yet ended
  uint32_t begin_ = 0;
};

class NormalOpsMoveHandler : public OpsMoveHandler {
 public:
  void Begin(GestureContext&, OpsMoveHandlerCallback&, bool) override {}
  bool OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t& newMode) override;
  void End(GestureContext&, OpsMoveHandlerCallback&, bool) override {}
};

class BigPointOpsMoveHandler : public OpsMoveHandler {
 public:
  explicit BigPointOpsMoveHandler(TouchAction& action) : action_(action) {}
  void Begin(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;
  bool OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t& newMode) override;
  void End(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;

 private:
  void PostContact(int16_t code, const GestureContext& context);
  TouchAction& action_;
};

class LongTimeOpsMoveHandler : public OpsMoveHandler {
 public:
  explicit LongTimeOpsMoveHandler(TouchAction& action) : action_(action) {}
  void Begin(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;
  bool OnMove(GestureContext& context, OpsMoveHandlerCallback& callback, int32_t& newMode) override;
  void End(GestureContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;

 private:
  TouchAction& action_;
  ContactPoint downPoint_;
  ContactPoint lastPoint_;
};

}  // namespace JY_KV_Service
