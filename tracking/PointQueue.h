// Per-frame merging of per-touch point lists into output rows.
//
// A stage that may produce several points for one touch in one frame (the click
// optimiser, the stylus processor, the balanced curve smoother) enqueues one list per
// touch and call; Drain turns the frame's lists into rows, each row one output frame:
// row 0 holds the first point of every list, row r the r-th point. A touch whose list
// is shorter repeats its last point as a move in the later rows, unless that point
// was an up (the touch has lifted and is left out). Single-point lists keep their own
// kind in row 0 and appear as moves in the later rows (ups only in row 0).
//
// Single-threaded: the owner's processing thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "records/TouchEventRecords.h"

using FramePointList = std::vector<FramePoint>;
using FramePointRows = std::vector<FramePointList>;

class PointQueue {
 public:
  // Takes one touch's list; an empty list is ignored.
  void Enqueue(const FramePointList& list);
  void Enqueue(FramePointList&& list);

  // The rows of everything enqueued since the last drain, appended to `rows` (no row
  // when nothing was enqueued); the queue is empty afterwards.
  void Drain(FramePointRows& rows);
  FramePointRows Drain();

  bool empty() const { return multi_.empty() && singles_.empty(); }

 private:
  int32_t longest_ = 0;
  FramePointRows multi_;     // lists of more than one point, in arrival order
  FramePointList singles_;   // the points of one-point lists, in arrival order
};
