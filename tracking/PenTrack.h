// The stylus processor's state for one touch: its classification while it waits for
// pen data, and, once it is an active pen, the lift detection that bridges pressure
// drop-outs and fades the pressure out at a real lift.
//
// Classification: a new touch is held back (pending points) until it can be told
// apart as a finger (class 0), a passive pen (1, thin and alone), an eraser (4, large)
// or, when the stylus device's report is matched to it, an active pen (2; 6 is
// treated alike). Released pending points carry the class of the releasing point.
//
// Lift detection of an active pen (UpState), by the point that arrives. "Line" means
// the drawing detector is on and sees a long straight stroke (or already saw one);
// "late" means the pressure has been gone longer than wait_time_for_up.
//
//   state          | up                    | pressure back             | no pressure
//   ---------------+-----------------------+---------------------------+---------------------------
//   kDrawing       | emit (fade-out)       | emit, move lift anchors   | emit at last pressure,
//                  |                       |                           | hold it -> kPressureLost
//   kPressureLost  | emit (fade-out)       | line: emit                | line and late: emit
//                  | -> kDrawing           | -> kDrawingThroughDropOut | -> kDrawingThroughDropOut
//                  |                       | else: first held as up,   | late: first held as up
//                  |                       | point held as down        | -> kLifted
//                  |                       | -> kDrawing (split)       | else: hold, repeat first held
//   kDrawingThrough| emit -> kDrawing      | emit -> kDrawing          | emit
//     DropOut      |                       |                           |
//   kLifted        | -> kDrawing (nothing) | point as down -> kDrawing | dropped
//
// "Emit" outputs the held points, then the point; at a lift without pressure the held
// points that continue the stroke carry a pressure fading out in equal steps.
//
// Single-threaded: the screen's processing thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"
#include "tracking/PointQueue.h"

// Point classes the stylus stage writes.
enum PointClass : int32_t {
  kClassFinger = 0,
  kClassPassivePen = 1,
  kClassActivePen = 2,
  kClassEraser = 4,
  kClassPenLike = 6,  // set elsewhere; treated like an active pen
};

// Pressure below this (and not negative) counts as none.
inline constexpr float kNoPressureLimit = 1e-5f;
inline bool HasPressure(float pressure) { return !(pressure >= 0 && pressure < kNoPressureLimit); }
inline bool IsActivePenClass(int32_t point_class) {
  return point_class == kClassActivePen || point_class == kClassPenLike;
}

// Counts how far a pen has travelled in steps of `scale_distance` and how often its
// path turned by more than the straight angle allows: a long stroke with few turns
// is a line being drawn.
class DrawingDetector {
 public:
  void Reset(const DrawingDetectorConfig& config);
  void Step(const FramePoint& point);

  int32_t StepCount() const { return step_count_; }
  int32_t WaveCount() const { return wave_count_; }

 private:
  DrawingDetectorConfig config_;
  int32_t step_count_ = 0;
  int32_t wave_count_ = 0;
  double remainder_ = 0;
  bool has_previous_ = false;
  float last_x_ = 0, last_y_ = 0;
  float previous_x_ = 0, previous_y_ = 0;
};

// What a pen track needs to know about the frame and the processor's status.
struct PenContext {
  const StylusConfig& config;
  int32_t now = 0;             // ms, the screen's running time stamp
  bool passive_pen_flag = false;
  bool pen_allowed = false;    // a passive pen may be recognised now
  bool first_touch = false;    // this is the only tracked touch
};

class PenTrack {
 public:
  enum class UpState : int32_t { kDrawing = 0, kPressureLost = 1, kDrawingThroughDropOut = 2, kLifted = 3 };
  static const char* ToString(UpState state);

  // One point of this touch; what comes out for it is appended to `out` (possibly
  // nothing while the touch waits, several points when waiting ones are released).
  void Process(const FramePoint& point, const PenContext& context, FramePointList& out);

  bool Waiting() const { return !pending_.empty(); }
  int32_t DownTime() const { return down_time_; }
  float DownX() const { return down_x_; }
  float DownY() const { return down_y_; }
  int32_t ClassState() const { return class_state_; }
  UpState State() const { return up_state_; }
  const FramePoint& LastPoint() const { return last_; }

 private:
  struct Anchor {
    bool set = false;
    float x = 0;
    float y = 0;
  };

  void PenStep(const FramePoint& point, const PenContext& context, FramePointList& out);
  void OnDrawing(const FramePoint& point, const PenContext& context, FramePointList& out);
  void OnPressureLost(const FramePoint& point, const PenContext& context, FramePointList& out);
  void OnDrawingThroughDropOut(const FramePoint& point, const PenContext& context, FramePointList& out);
  void OnLifted(const FramePoint& point, FramePointList& out);
  void SetUpState(UpState state);

  void Down(const FramePoint& point, const PenContext& context, FramePointList& out);
  void MoveWhileWaiting(const FramePoint& point, const PenContext& context, FramePointList& out);
  void Release(FramePoint point, FramePointList& out);
  void Wait(FramePoint point);
  void Emit(const FramePoint& point, const PenContext& context, FramePointList& out);
  void MoveLiftAnchor(const FramePoint& point, const PenContext& context);
  bool EraserSized(const FramePoint& point, const PenContext& context) const;
  bool TooWideForPen(const FramePoint& point, const PenContext& context) const;
  bool WithinWaitDistance(const FramePoint& point, const PenContext& context) const;
  bool LineBeingDrawn(const FramePoint& point, const PenContext& context) const;

  int32_t down_time_ = 0;
  float down_x_ = 0;
  float down_y_ = 0;
  int32_t class_state_ = kClassFinger;
  std::vector<FramePoint> pending_;
  std::vector<FramePoint> held_;
  int32_t drop_out_start_ = 0;
  float last_pressure_ = 0;
  Anchor anchor_;
  Anchor previous_anchor_;
  FramePoint last_;
  UpState up_state_ = UpState::kDrawing;
  bool line_drawing_ = false;
  DrawingDetector detector_;
};
