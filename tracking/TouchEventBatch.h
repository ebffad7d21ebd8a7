// Raises the event rate of a screen by inserting intermediate frames.
//
// Every event a screen hands to its consumer (frame begin, downs, moves, ups, frame
// end) passes Entry. With an interpolation count N of 0 the batch passes each event
// on at once. With N above 0 it holds one frame's events until the frame ends, then
// delivers N intermediate frames, in which every touch that moved or lifted is moved
// a fraction of the way from its last delivered position towards its new one, and
// then the real frame regrouped: frame begin, all downs, all moves, all ups, frame
// end. The frame numbers it delivers count its own frames, real and intermediate.
//
// Only the screen's processing thread calls the batch; it has no lock and reports
// no failure.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "records/TouchEventRecords.h"

// The screen's consumer: called with every delivered event and its context.
using TouchEventCallback = void (*)(const TouchPointData* event, void* context);

class TouchEventBatch {
 public:
  TouchEventBatch() = default;

  // Sets N (the 'interpolate_count' setting) and chooses the entry: batching when
  // N is not 0, pass-through when it is. Events already held, the last delivered
  // states and the frame counter stay as they are.
  void SetInterpolateCount(int32_t count);
  int32_t InterpolateCount() const { return count_; }

  // Hands one event to the chosen entry. `callback` may be null (nothing is
  // delivered then, but a batching frame is still consumed).
  void Entry(const TouchPointData& event, TouchEventCallback callback, void* context) {
    (this->*entry_)(event, callback, context);
  }

  // Delivers the event at once; nothing is stored.
  void PassThrough(const TouchPointData& event, TouchEventCallback callback, void* context);
  // Collects downs, moves and ups; a frame begin becomes the frame template; a frame
  // end flushes the frame. Other kinds are ignored.
  void AddEvent(const TouchPointData& event, TouchEventCallback callback, void* context);

  // The number of the last frame the batch delivered (0 before the first).
  int32_t FrameCounter() const { return frame_counter_; }
  // Test hook: makes the next delivered frame number follow `value`.
  void SetFrameCounterForTest(int32_t value) { frame_counter_ = value; }
  // Touches whose last delivered state is known (every touch that is down).
  size_t KnownTouchCount() const { return last_.size(); }

 private:
  using EntryFn = void (TouchEventBatch::*)(const TouchPointData&, TouchEventCallback, void*);
  struct Step {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
  };

  void Flush(TouchEventCallback callback, void* context);
  void ComputeSteps(const std::vector<TouchPointData>& events);
  void DispatchFrameBegin(TouchEventCallback callback, void* context);
  void DispatchFrameEnd(TouchEventCallback callback, void* context);
  void DispatchAll(TouchEventCallback callback, void* context);
  void CommitToLastState();

  EntryFn entry_ = &TouchEventBatch::PassThrough;
  int32_t count_ = 0;
  int32_t frame_counter_ = 0;
  std::unordered_map<int32_t, TouchPointData> last_;
  std::vector<TouchPointData> downs_;
  std::vector<TouchPointData> moves_;
  std::vector<TouchPointData> ups_;
  TouchPointData frame_template_;
  // Per flush: the start state of each interpolated touch and its step per frame.
  std::vector<TouchPointData> starts_;
  std::vector<Step> steps_;
};
