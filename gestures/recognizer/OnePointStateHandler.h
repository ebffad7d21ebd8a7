// State 1: one touch is down.
//
// It turns a single touch into down, the corner downs, move, the directional moves,
// up, click and dbclick, and hands the interpretation of moves to its move modes
// (OpsMoveHandler.h), which report back through the OpsMoveHandlerCallback operations
// it implements. With its NSD mode on (the near-slope state, a subclass) the NSD codes
// are posted instead of down, up, click, dbclick and the directional moves.
//
//   event                      what happens
//   Enter, fresh, small touch  OnPointDown (down, a corner code), waiting mode begins
//   Enter, fresh, big touch    big-contact mode (bigdown), no down
//   Enter, not fresh           normal mode (the touch was already down)
//   OnDown, a touch down       second touch: state 3 (fresh)
//   OnDown, no touch down      a missed up: touchend, touchstart, state 1 again (fresh)
//   OnMove                     the move mode decides; it may switch the mode
//   OnUp                       state 0 (not fresh)
//   Leave, fresh               the mode ends; up without keep (cancels a held down)
//   Leave, not fresh           the mode ends; EndOnePoint: up (kept), click or dbclick
//
// Thresholds are read from the gesture tolerance at each call; the clicker's times from
// the clock given to the constructor. Runs on the thread that feeds the recogniser.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gestures/base/ContactPoint.h"
#include "gestures/recognizer/OpsMoveHandler.h"
#include "gestures/input/PointClicker.h"
#include "gestures/recognizer/StateHandler.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class TouchAction;

class OnePointStateHandler : public StateHandler, public OpsMoveHandlerCallback {
 public:
  OnePointStateHandler(TouchAction& action, const platform::Clock& clock);

  int Enter(GestureContext& context, TouchManager& manager, bool fresh) override;
  int OnDown(GestureContext& context, TouchManager& manager) override;
  int OnUp(GestureContext& context, TouchManager& manager) override;
  int OnMove(GestureContext& context, TouchManager& manager) override;
  int Leave(GestureContext& context, bool fresh) override;

  // Ends the current move mode, makes `mode` current and begins it.
  void SwitchMoveMode(int32_t mode, GestureContext& context, bool fresh);
  // Closes the touch when a down was posted: up (kept), then click or dbclick.
  void EndOnePoint(ContactPoint point);

  void WakeWaiter() override {}
  void OnPointDown(ContactPoint point) override;
  void OnPointMove(ContactPoint point) override;
  void OnPointUp(ContactPoint point) override;
  // The last down remembered by the clicker.
  ContactPoint GetDownPoint() override;

  int32_t CurrentMoveMode() const;
  bool DownReported() const { return downReported_; }
  const PointClicker& Clicker() const { return clicker_; }

 protected:
  // The near-slope state's constructor: NSD codes.
  OnePointStateHandler(TouchAction& action, const platform::Clock& clock, bool nsdMode);
  TouchAction& Action() { return action_; }

 private:
  // The move-to-edge test for direction `direction` at `point`.
  void MoveToEdge(int32_t direction, const ContactPoint& point, int32_t verge_distance);

  TouchAction& action_;
  bool downReported_ = false;
  PointClicker clicker_;
  ContactPoint currentPoint_;
  ContactPoint directionPoint_;
  int32_t lastDirection_ = 0;
  const bool nsdMode_;
  std::array<std::unique_ptr<OpsMoveHandler>, kMoveModeCount> moveHandlers_;
  OpsMoveHandler* currentMoveHandler_ = nullptr;
};

// A down in a one-touch state (1 or 2): with another touch down, state 3 (fresh);
// with none, the up of the touch before was missed: touchend, touchstart, state 1
// (fresh) and "[ERROR]:" then `missedUpText` in the log. Returns 0.
int OneTouchDown(GestureContext& context, TouchManager& manager, TouchAction& action, const char* missedUpText);

}  // namespace JY_KV_Service
