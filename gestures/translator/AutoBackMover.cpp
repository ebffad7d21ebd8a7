/*
 * Walks the pointer back to a target on a separate thread, in steps that are recomputed from
 * wherever the pointer last was. Start stores the time and direction before the thread begins, Run
 * counts the time down and ends on the target, and Stop joins the thread before it clears the
 * state. A walk that ended by itself still has to be joined through Stop.
 */
#include "gestures/translator/AutoBackMover.h"

#include "foundation/ErrorLogImpl.h"
#include "gestures/base/Saturate.h"
#include "gestures/input/MousePosEngine.h"

namespace JY_KV_Service {

AutoBackMover::AutoBackMover(MoveTo move_to, Wait wait) : move_to_(std::move(move_to)), wait_(std::move(wait)) {
  if (!wait_) wait_ = [](platform::Event& stop, uint32_t ms) { return stop.Wait(ms); };
}

AutoBackMover::~AutoBackMover() { Stop(); }

void AutoBackMover::SetTarget(int32_t x, int32_t y, uint32_t down_flags) {
  std::lock_guard lock(mutex_);
  target_x_ = x;
  target_y_ = y;
  down_flags_ = down_flags;
}

uint32_t AutoBackMover::DownFlags() const {
  std::lock_guard lock(mutex_);
  return down_flags_;
}

int32_t AutoBackMover::Direction() const {
  std::lock_guard lock(mutex_);
  return direction_;
}

int32_t AutoBackMover::RemainingMs() const {
  std::lock_guard lock(mutex_);
  return remaining_ms_;
}

void AutoBackMover::Target(int32_t& x, int32_t& y) const {
  std::lock_guard lock(mutex_);
  x = target_x_;
  y = target_y_;
}

bool AutoBackMover::Start(int32_t direction, int32_t delay_ms) {
  {
    std::lock_guard lock(mutex_);
    remaining_ms_ = delay_ms;
    direction_ = direction;
  }
  stop_.Reset();
  if (!thread_.Start([this] { Run(); }, "AutoBackMover")) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" auto back mouse thread not started\n");
    // With the direction back at 0, a caller that compares directions sees no walk and can try
    // again.
    std::lock_guard lock(mutex_);
    remaining_ms_ = 0;
    direction_ = 0;
    return false;
  }
  return true;
}

void AutoBackMover::Stop() {
  // The join comes before the fields are cleared, because a running step still subtracts from the
  // remaining time.
  if (thread_.Joinable()) {
    stop_.Set();
    thread_.Join();
    stop_.Reset();
  }
  {
    std::lock_guard lock(mutex_);
    direction_ = 0;
    remaining_ms_ = 0;
  }
  active_.store(0);
}

void AutoBackMover::Run() {
  for (;;) {
    int32_t remaining = 0;
    {
      std::lock_guard lock(mutex_);
      remaining = remaining_ms_;
    }
    if (remaining <= 0) break;
    if (wait_(stop_, kStepMs)) return;
    // With 30 ms left the steps are 3, 2 and 1: a pointer 300 units away moves 100 each time and
    // arrives on the last. Less than a full step left gives 0, which would divide by zero, so the
    // loop ends and the final move covers the rest.
    const int32_t steps = remaining / static_cast<int32_t>(kStepMs);
    if (steps == 0) break;
    int32_t tx = 0, ty = 0;
    Target(tx, ty);
    const PointerPosition from = LastPointerPosition();
    const int32_t x = SaturateToInt32(static_cast<int64_t>(from.x) + (static_cast<int64_t>(tx) - from.x) / steps);
    const int32_t y = SaturateToInt32(static_cast<int64_t>(from.y) + (static_cast<int64_t>(ty) - from.y) / steps);
    move_to_(x, y);
    std::lock_guard lock(mutex_);
    remaining_ms_ -= static_cast<int32_t>(kStepMs);
  }
  int32_t tx = 0, ty = 0;
  Target(tx, ty);
  move_to_(tx, ty);
  std::lock_guard lock(mutex_);
  direction_ = 0;
  remaining_ms_ = 0;
}

}  // namespace JY_KV_Service
