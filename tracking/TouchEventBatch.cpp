#include "tracking/TouchEventBatch.h"

#include <cmath>

namespace {

void Deliver(const TouchPointData& event, TouchEventCallback callback, void* context) {
  if (callback != nullptr) callback(&event, context);
}

// One field's step per frame: the signed difference divided into N + 1 parts.
float StepOf(uint32_t to, uint32_t from, int32_t count) {
  const auto difference = static_cast<int32_t>(to - from);
  return static_cast<float>(static_cast<float>(difference) / (static_cast<float>(count) + 1.0));
}

// Advances one field by its step, adding 0.5 before truncating. The result is held
// inside the unsigned range, so a field never wraps below zero.
void Advance(uint32_t& field, float step) {
  const double value = static_cast<double>(static_cast<float>(field) + step) + 0.5;
  if (value <= 0) {
    field = 0;
  } else if (value >= 4294967295.0) {
    field = UINT32_MAX;
  } else {
    field = static_cast<uint32_t>(value);
  }
}

// The next frame number; wraps from the largest to the smallest int32 instead of
// overflowing.
int32_t NextFrameNumber(int32_t counter) {
  return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

}  // namespace

void TouchEventBatch::SetInterpolateCount(int32_t count) {
  count_ = count;
  entry_ = count != 0 ? &TouchEventBatch::AddEvent : &TouchEventBatch::PassThrough;
}

void TouchEventBatch::PassThrough(const TouchPointData& event, TouchEventCallback callback, void* context) {
  Deliver(event, callback, context);
}

void TouchEventBatch::AddEvent(const TouchPointData& event, TouchEventCallback callback, void* context) {
  switch (event.kind) {
    case kTouchDown:
      downs_.push_back(event);
      return;
    case kTouchMove:
      moves_.push_back(event);
      return;
    case kTouchUp:
      ups_.push_back(event);
      return;
    case kFrameBegin:
      frame_template_ = event;
      return;
    case kFrameEnd:
      Flush(callback, context);
      return;
    default:
      return;  // kind 3 and unknown kinds are not delivered
  }
}

void TouchEventBatch::Flush(TouchEventCallback callback, void* context) {
  starts_.clear();
  steps_.clear();
  if (count_ > 0) {
    ComputeSteps(moves_);
    ComputeSteps(ups_);
  }
  if (!starts_.empty() && count_ > 0) {
    for (int32_t k = 1; k <= count_; ++k) {
      DispatchFrameBegin(callback, context);
      for (size_t i = 0; i < starts_.size(); ++i) {
        TouchPointData& start = starts_[i];
        Advance(start.x, steps_[i].x);
        Advance(start.y, steps_[i].y);
        Advance(start.width, steps_[i].width);
        Advance(start.height, steps_[i].height);
        start.kind = kTouchMove;
        Deliver(start, callback, context);
      }
      DispatchFrameEnd(callback, context);
    }
  }
  DispatchAll(callback, context);
  CommitToLastState();
  downs_.clear();
  moves_.clear();
  ups_.clear();
  starts_.clear();
  steps_.clear();
}

void TouchEventBatch::ComputeSteps(const std::vector<TouchPointData>& events) {
  for (const TouchPointData& event : events) {
    auto it = last_.find(event.id);
    // A touch whose earlier state was never delivered (batching was switched on
    // while it was down) has no start: it is left out of the intermediate frames.
    if (it == last_.end()) continue;
    const TouchPointData& start = it->second;
    starts_.push_back(start);
    steps_.push_back({StepOf(event.x, start.x, count_), StepOf(event.y, start.y, count_),
                      StepOf(event.width, start.width, count_), StepOf(event.height, start.height, count_)});
  }
}

void TouchEventBatch::DispatchFrameBegin(TouchEventCallback callback, void* context) {
  frame_counter_ = NextFrameNumber(frame_counter_);
  TouchPointData begin = frame_template_;
  begin.id = frame_counter_;
  // Before any frame begin has arrived the template is a default event without a
  // kind; what is delivered here is always a frame begin.
  begin.kind = kFrameBegin;
  Deliver(begin, callback, context);
}

void TouchEventBatch::DispatchFrameEnd(TouchEventCallback callback, void* context) {
  TouchPointData end = frame_template_;
  end.id = frame_counter_;
  end.kind = kFrameEnd;
  end.x = 0;
  end.y = 0;
  end.width = 0;
  end.height = 0;
  Deliver(end, callback, context);
}

void TouchEventBatch::DispatchAll(TouchEventCallback callback, void* context) {
  DispatchFrameBegin(callback, context);
  for (const auto* list : {&downs_, &moves_, &ups_})
    for (const TouchPointData& event : *list) Deliver(event, callback, context);
  DispatchFrameEnd(callback, context);
}

void TouchEventBatch::CommitToLastState() {
  // A down replaces a stale entry too (the touch's earlier up was never seen), so
  // the next intermediate frames start from where the touch really went down.
  for (const TouchPointData& event : downs_) last_.insert_or_assign(event.id, event);
  for (const TouchPointData& event : moves_) last_.insert_or_assign(event.id, event);
  for (const TouchPointData& event : ups_) last_.erase(event.id);
}
