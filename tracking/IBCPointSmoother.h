// The interface of the smoothing stage's two external smoothers (the balanced modes).
//
// A smoother takes a frame's points one by one (AddPoint) and then hands out the
// frame's output rows (TakeOutput), each row one output frame. Both are called on the
// screen's processing thread only.
#pragma once

#include "records/ParserConfigBlocks.h"
#include "records/TouchEventRecords.h"
#include "tracking/PointQueue.h"

class IBCPointSmoother {
 public:
  virtual ~IBCPointSmoother() = default;
  // Takes the smoothing settings (distances in device units, angles in radians).
  virtual void Configure(const SmoothConfig& config) = 0;
  // The device-point flag: non-zero while the frame's points come from the device's own
  // point computation.
  virtual void SetFlag(int flag) = 0;
  // The frame-rate feedback value (points per frame to reach the expected rate).
  virtual void SetValue(int value) = 0;
  // One point of the current frame. Points with ids outside 0..127 are logged and dropped.
  virtual void AddPoint(const FramePoint& point) = 0;
  // Appends the rows ready for output to `rows` (nothing when there are none).
  virtual void TakeOutput(FramePointRows& rows) = 0;
};
