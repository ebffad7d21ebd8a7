// State 5: three or more touches are down, treated as one hand.
//
// It reports the hand going down (multidown and its corner code), moving (multimove
// at each frame end with the frame's average displacement, and the multi-point
// directional moves from the third step in a row in one direction), lifting
// (multiup, multiclick and its corner code, multidbclick), and a whole-hand pinch or
// spread of four to eight touches (multipinch, multiareaextend, multiarearestore,
// each with the relative area change as a real argument). The touches live in a
// MultiPointSet.
//
// Every gesture of the down, move, up and click families carries the reference points
// P1 (the topmost touch), P2 (the touch down first), the hand position C and P4 (the
// touch down last); the directional moves add |dx| and |dy| of the step.
//
//   event              what happens
//   Enter, fresh       the group begins with the touches down and the new one;
//                      multidown (a double tap posts clickterminate first)
//   OnDown             the touch joins the group
//   OnMove             the touch's move is summed into the frame
//   OnFrameEnd         FrameStep (once a move came): multimove, directional moves,
//                      the area decision; the frame's sums are cleared
//   OnUp, not pinched  3 touches down: multiup (and click) and state 3; more: the
//                      touch leaves the group, no gesture
//   OnUp, pinched      the last touch: multiup (and click) and state 0; else the
//                      touch leaves the group
//   Leave              everything back to its initial value (click memory stays)
//
// areaState: 0 normal, 1 after multipinch, 2 after multiareaextend; the opposite
// decision then posts multiarearestore and returns to 0. A shrink decision sets
// pinched, which keeps the state until the last touch lifts; an opening decision
// clears it. A reference area of 0 (touches on one line) makes no decision.
//
// Thresholds are read from the gesture tolerance at each call, times from the clock
// given to the constructor. Runs on the thread that feeds the recogniser.
#pragma once

#include <cstdint>

#include "gestures/base/ContactPoint.h"
#include "gestures/recognizer/MultiPointSet.h"
#include "gestures/input/PointClicker.h"
#include "gestures/recognizer/StateHandler.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class TouchAction;

class MultiPointsStateHandler : public StateHandler {
 public:
  MultiPointsStateHandler(TouchAction& action, const platform::Clock& clock);

  int Enter(GestureContext& context, TouchManager& manager, bool fresh) override;
  int OnDown(GestureContext& context, TouchManager& manager) override;
  int OnUp(GestureContext& context, TouchManager& manager) override;
  int OnMove(GestureContext& context, TouchManager& manager) override;
  int OnFrameEnd(GestureContext& context, TouchManager& manager) override;
  int Leave(GestureContext& context, bool fresh) override;

  // multidown at the centre of the group's down box, after the double-tap test.
  void ReportMultiDown();
  // The frame-end step: hand position, directional moves, area decision.
  void FrameStep(const GestureContext& context);

  const MultiPointSet& PointSet() const { return pointSet_; }
  bool DownReported() const { return downReported_; }
  bool Pinched() const { return pinched_; }
  int32_t AreaState() const { return areaState_; }
  const ContactPoint& Center() const { return center_; }

 private:
  // The area decision of FrameStep.
  void AreaDecision();
  // multiup with its click codes (the state is being left).
  void ReportMultiUp(const GestureContext& context);

  TouchAction& action_;
  bool downReported_ = false;
  MultiPointSet pointSet_;
  bool movedInFrame_ = false;
  ContactPoint center_;
  ContactPoint directionPoint_;
  int32_t lastDirection_ = 0;
  int32_t directionRepeat_ = 0;
  bool pinched_ = false;
  int32_t areaState_ = 0;
  PointClicker clicker_;
};

}  // namespace JY_KV_Service
