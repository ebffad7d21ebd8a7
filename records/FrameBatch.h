// Which records of a stream of frames a producer may queue without waking the
// consumer's worker (DataHandlerThread::PushHeld): a frame's events come at once on
// the frame's thread, so its worker need wake only once, for the frame end. A record
// outside a frame (no frame begin before it) and the frame end itself wake the worker,
// so nothing waits for a frame end that is not coming.
//
// Kinds are those of TouchPointData, TouchPoint and PointItem (4 frame begin, 5 frame
// end). One producer thread at a time; the flag is atomic so that a producer moving
// to another thread (a screen reopened) reads what the last one wrote.
#pragma once

#include <atomic>
#include <cstdint>

#include "records/TouchEventRecords.h"

class FrameBatch {
 public:
  // True when the record of `kind` may be queued held; call once per record, in order.
  bool Holds(int32_t kind) {
    if (kind == kFrameBegin) {
      in_frame_.store(true, std::memory_order_relaxed);
      return true;
    }
    if (kind == kFrameEnd) {
      in_frame_.store(false, std::memory_order_relaxed);
      return false;
    }
    return in_frame_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> in_frame_{false};
};
