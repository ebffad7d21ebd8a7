// State 3: exactly two touches are down.
//
// The state keeps both touches' recent history in a TwoPointTrack, sorts every
// accepted move into an uneven move (one touch moves much more than the other) or an
// even one, and hands it to its current two-finger move handler:
//
//   index  handler   reports
//   1      Wait      seconddown, secondup, secondclick, seconddbclick; decides the others
//   2      Rotate    rotatestart, rotateanticlockwise, rotateclockwise, rotateend
//   3      Split     splitstart, splitapart, splitclose, splitend
//   4      NPD       the near-parallel family (nearparalleldown .. nearparallelmovedown)
//
// Each handler posts its start gesture when entered and its end gesture when left, so
// every start is closed. The state posts twopointsend when it is left.
//
//   event                  what happens
//   Enter, fresh           the track starts with the touch down and the new one; NPD
//                          when they landed close together and soon after each
//                          other, else Wait (reason 0)
//   Enter, not fresh       the track starts with the two touches left; Wait (reason 2)
//   OnDown                 a third touch: state 5 (fresh)
//   OnMove                 the track records the move (small ones are ignored); the
//                          current handler gets it as uneven or even
//   OnUp                   state 2 when the first touch lifts while Wait still has the
//                          second reported, else state 1 (not fresh)
//   Leave                  the handler ends (reason 0 fresh, 2 not), twopointsend
//
// Move-handler hand-overs (SwitchMoveHandler, reason 1):
//
//   from    to      when
//   Wait    Split   uneven and radial (large and confirmed, or moved enough); even and
//                   far apart or opposite (large and confirmed, or moved enough), the
//                   touches going apart or together
//   Wait    Rotate  uneven, large, at right angles, confirmed; or moved enough otherwise;
//                   even and far apart or opposite as for Split, the touches going round
//                   each other (the line between them turns farther than it stretches)
//   Wait    NPD     even, close, not opposite: moved enough, or large, same way, confirmed
//   Rotate  Wait    the anchor left its place; large radial uneven move, confirmed;
//                   large even move close and parallel, or opposite, confirmed
//   Split   Wait    uneven, far apart, at right angles, confirmed; even, close, same way,
//                   confirmed; even, large, far apart, going round each other (the line
//                   turning and the moves within 45 degrees of opposite ways: fingers
//                   passing each other on crossing paths stay a split), confirmed
//   NPD     Split   large radial uneven or opposite even move, confirmed; or drifted apart
//   NPD     Rotate  large uneven move at right angles, confirmed
//
// No uneven move hands over from Wait or NPD while the touch that moved less may still
// be held where it landed (within the initial hold's distance and time): one touch's
// move is then neither a turn nor a change of their distance.
//
// Rotate takes even moves of touches going round each other as turns of the line
// between them (TurnStep); its anchor and mover then follow the touches. Its first step
// carries the turn of the line between the touches since the state began (or since the
// last rotation ended): a turn that waited for a held touch is reported whole.
//
// Distances and angles are those of the track's GestureGeometry (millimetres times the
// gesture scale on both axes), so thresholds mean the same in every direction.
//
// "Confirmed" is IsRepeated: within move_stable_time of entering Rotate or Split at
// once, otherwise three asks in a row (Wait always; NPD five while its down is
// reported). Thresholds are read from the gesture tolerance at each call, times from
// the clock given to the constructor. Runs on the thread that feeds the recogniser.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gestures/base/ContactPoint.h"
#include "gestures/input/PointClicker.h"
#include "gestures/recognizer/StateHandler.h"
#include "gestures/recognizer/TwoPointTrack.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

class TouchAction;
struct GestureTolerance;

class TwoPointsStateHandler : public StateHandler {
 public:
  using Point = ContactPoint;

  enum MoveHandlerIndex : int32_t { kHandlerWait = 1, kHandlerRotate = 2, kHandlerSplit = 3, kHandlerNpd = 4 };
  // Why a move handler is entered or left.
  enum Reason : int32_t { kReasonNewTouch = 0, kReasonHandOver = 1, kReasonTouchesDown = 2 };

  class MoveHandler {
   public:
    virtual ~MoveHandler() = default;
    virtual void Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) = 0;
    virtual int32_t Leave(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) = 0;
    virtual void OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) = 0;
    virtual void OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) = 0;
    // True when a change to handler `candidate` may be made now: within
    // move_stable_time of entering the handler, or at the third ask in a row.
    virtual bool IsRepeated(int32_t candidate);

   protected:
    explicit MoveHandler(const platform::Clock& clock) : clock_(clock) {}
    // ticks = now; count = lastCandidate = 0.
    void Restart();
    void ClearCount() { count_ = lastCandidate_ = 0; }
    // The candidate-repeat step of IsRepeated: true when `candidate` was asked for
    // `needed` times in a row after the first.
    bool Repeated(int32_t candidate, int32_t needed);
    bool WithinStableTime() const;

    const platform::Clock& clock_;
    uint32_t ticks_ = 0;
    int32_t count_ = 0;
    int32_t lastCandidate_ = 0;
  };

  class WaitMoveHandler : public MoveHandler {
   public:
    explicit WaitMoveHandler(const platform::Clock& clock) : MoveHandler(clock), clicker_(clock) {}
    void Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    int32_t Leave(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    void OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    void OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    bool IsRepeated(int32_t candidate) override;

    bool SecondReported() const { return secondReported_; }
    const Point& SecondDown() const { return secondDown_; }

   private:
    bool HasMovedEnough(const TwoPointTrack& track, int32_t offset) const;

    bool secondReported_ = false;
    Point secondDown_;
    Point firstAtEntry_;
    Point secondAtEntry_;
    PointClicker clicker_;
  };

  class RotateMoveHandler : public MoveHandler {
   public:
    explicit RotateMoveHandler(const platform::Clock& clock) : MoveHandler(clock) {}
    void Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    int32_t Leave(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    void OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    void OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    // One step of the mover to `next` around the anchor.
    void RotateStep(const Point& next, TwoPointsStateHandler& state);
    // One step of both touches turning: the turn of the line from the anchor to the
    // mover since the last step, both then at their newest positions.
    void TurnStep(const TwoPointTrack& track, TwoPointsStateHandler& state);

    const Point& Anchor() const { return anchor_; }
    const Point& Mover() const { return mover_; }

   private:
    // True when the touch updated last is the anchor's and has left its place.
    bool AnchorLeft(const TwoPointTrack& track, int32_t rect) const;
    // Adds a step of `angle` turning in `sign`'s direction and posts the rotation once
    // the gathered angle passes the threshold.
    void AddTurn(int32_t sign, double angle, TwoPointsStateHandler& state);

    Point anchor_;
    Point mover_;
    int32_t lastSign_ = 0;
    double accumulated_ = 0;
    int32_t skipCount_ = 0;
  };

  class SplitMoveHandler : public MoveHandler {
   public:
    explicit SplitMoveHandler(const platform::Clock& clock) : MoveHandler(clock) {}
    void Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    int32_t Leave(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    void OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    void OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    void SplitStep(const TwoPointTrack& track, TwoPointsStateHandler& state);

   private:
    Point first_;
    Point second_;
    double startDistance_ = 0;
    double accumulated_ = 0;
    int32_t lastSign_ = 0;
    int32_t skipCount_ = 0;
  };

  class NPD_MoveHandler : public MoveHandler {
   public:
    explicit NPD_MoveHandler(const platform::Clock& clock) : MoveHandler(clock), clicker_(clock) {}
    void Enter(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    int32_t Leave(TwoPointTrack& track, TwoPointsStateHandler& state, int32_t reason) override;
    void OnUnevenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    void OnEvenMove(TwoPointTrack& track, TwoPointsStateHandler& state) override;
    // Without the stable-time shortcut while the down is reported, and five asks then.
    bool IsRepeated(int32_t candidate) override;
    // A near-parallel step; with `may_split` false (one touch may still be held where
    // it landed) touches that came apart do not hand over to the split handler.
    void NPDStep(const TwoPointTrack& track, TwoPointsStateHandler& state, bool may_split);

    bool DownReported() const { return downReported_; }

   private:
    bool downReported_ = false;
    bool asked_ = false;  // IsRepeated was called for the move being handled
    Point center_;
    Point directionPoint_;
    PointClicker clicker_;
  };

  TwoPointsStateHandler(TouchAction& action, const platform::Clock& clock);
  ~TwoPointsStateHandler() override;

  int Enter(GestureContext& context, TouchManager& manager, bool fresh) override;
  int OnDown(GestureContext& context, TouchManager& manager) override;
  int OnUp(GestureContext& context, TouchManager& manager) override;
  int OnMove(GestureContext& context, TouchManager& manager) override;
  int Leave(GestureContext& context, bool fresh) override;

  // Leave(reason) on the current handler, handler `index` (1..4) becomes current,
  // Enter(reason) on it. Other indices change nothing.
  void SwitchMoveHandler(int32_t index, int32_t reason);

  int32_t CurrentMoveHandler() const;
  MoveHandler* Handler(int32_t index) const;
  const TwoPointTrack& Track() const { return track_; }
  TouchAction& Action() const { return action_; }
  const platform::Clock& Clock() const { return clock_; }
  // Whether touch `id` may still be held at its down place (the engine's output holds
  // a new touch there until it moves farther than a tap does or its tap time passes):
  // it has stayed within initial_move_dis of where it was when the state began and went
  // down at most initial_move_wait_time ago. A touch that moves while the other is held
  // moves alone only for now, so the move says nothing of a turn.
  bool StillHeld(int16_t id) const;
  // Where touch `id` was when the turn not yet reported began: when the state began, or
  // when the last rotation ended. False for a touch that is not one of the two.
  bool TurnFrom(int16_t id, Point& out) const;
  // The turn not yet reported begins at `a` and `b` (the places of the two touches).
  void SetTurnFrom(const Point& a, const Point& b);

 private:
  // Per touch of the state: where it was when the state began, when it went down, and
  // whether it has left the hold's distance since.
  struct Hold {
    int16_t id = -1;
    Point start;
    uint32_t downTime = 0;
    bool moved = true;
  };

  void WatchHolds(const GestureContext& context, const Point& a, const Point& b);

  TouchAction& action_;
  const platform::Clock& clock_;
  std::array<Hold, 2> holds_{};
  std::array<Point, 2> turnFrom_{};
  std::array<std::unique_ptr<MoveHandler>, 5> handlers_;  // index 0 empty
  MoveHandler* current_ = nullptr;
  TwoPointTrack track_;
};

}  // namespace JY_KV_Service
