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

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/TouchEventRecords.h"

using FramePointList = std::vector<FramePoint>;
using FramePointRows = std::vector<FramePointList>;

// rows[at] emptied with its storage kept, or a new empty row appended when `at` is
// rows.size(); for writers that reuse the rows of earlier frames (at <= rows.size()).
FramePointList& ReuseRow(FramePointRows& rows, size_t at);

class PointQueue {
 public:
  // Takes one touch's list; an empty list is ignored.
  void Enqueue(const FramePointList& list);
  void Enqueue(FramePointList&& list);
  // The same as enqueuing the one-point list {point}, without building the list.
  void EnqueueOne(const FramePoint& point);

  // The rows of everything enqueued since the last drain, appended to `rows` (no row
  // when nothing was enqueued); the queue is empty afterwards.
  void Drain(FramePointRows& rows);
  FramePointRows Drain();
  // The same rows written over rows[0..n), reusing the storage of the lists there (and
  // handing the queue's own spare storage back and forth with them), so a queue drained
  // into the same rows every frame allocates nothing once warm. Returns n; the lists
  // from n on are left as they were (spare storage, not part of the result).
  size_t DrainInto(FramePointRows& rows);

  bool empty() const { return multi_.empty() && singles_.empty(); }

 private:
  // Writes the rows from rows[at] on; returns the index past the last one written.
  size_t DrainAt(FramePointRows& rows, size_t at);

  int32_t longest_ = 0;
  FramePointRows multi_;     // lists of more than one point, in arrival order
  FramePointList singles_;   // the points of one-point lists, in arrival order
  FramePointList held_;      // Drain's scratch: the single points as moves
};
