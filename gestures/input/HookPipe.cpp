/*
 * Passes mouse records from their producers to the writer and turns each into movement and text.
 * Append and Take meet in a deque under mutex_, with data_ waking a writer that found it empty.
 * For a taken record the writer calls HookMovement, then FormatHookText, whose latches carry
 * button state from record to record.
 */
#include "gestures/input/HookPipe.h"

#include <cstdio>

#include "foundation/ErrorLogImpl.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/base/Saturate.h"
#include "platform/Clock.h"

namespace JY_KV_Service {
namespace {

constexpr uint32_t kDropLogPeriodMs = 10000;

// The latch of one button: up clears it (0), down or a set latch sets it (128).
int Latch(uint32_t flags, uint32_t down, uint32_t up, bool& latch) {
  // Up wins when a record has both flags. With neither, the latch decides, so a plain move during
  // a drag still reports 128.
  if (flags & up) {
    latch = false;
    return 0;
  }
  if ((flags & down) || latch) {
    latch = true;
    return 128;
  }
  return 0;
}

}  // namespace

HookQueue& HookQueue::Instance() {
  static HookQueue queue;
  return queue;
}

bool HookQueue::Append(const InputRecord& record) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (!writer_present_ || records_.size() >= kMaxHookRecords) {
      ++dropped_;
      const uint32_t now = platform::NowMs();
      // drop_logged_ lets the first drop through whatever the clock reads; later drops are counted
      // but logged at most once in ten seconds.
      if (!drop_logged_ || platform::ElapsedMs(now, last_drop_log_) >= kDropLogPeriodMs) {
        drop_logged_ = true;
        last_drop_log_ = now;
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write(" hook queue: record dropped (%s), %llu dropped so far\n",
                                       writer_present_ ? "queue full" : "no hook writer",
                                       static_cast<unsigned long long>(dropped_));
      }
      return false;
    }
    was_empty = records_.empty();
    records_.push_back(record);
  }
  // Enough for a writer that takes until empty before it waits; set after unlocking so the woken
  // thread does not meet a held lock.
  if (was_empty) data_.Set();
  return true;
}

bool HookQueue::Take(InputRecord& record) {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return false;
  record = records_.front();
  records_.pop_front();
  return true;
}

size_t HookQueue::Size() {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void HookQueue::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void HookQueue::SetWriterPresent(bool present) {
  std::lock_guard lock(mutex_);
  writer_present_ = present;
}

void HookMovement(const InputRecord& record, int32_t cx, int32_t cy, int32_t& dx, int32_t& dy) {
  dx = record.mi.dx;
  dy = record.mi.dy;
  if (!(record.mi.flags & platform::kMouseAbsolute)) return;
  const DesktopMapping mapping = CurrentDesktopMapping();
  double tx = dx, ty = dy;
  mapping.RotateDisplayToTouch(tx, ty, 65536.0, 65536.0);
  // Undoes the doubling of absolute records: 20000 stands for touch unit 10000 when the display is
  // not rotated.
  int32_t x = SaturateToInt32(static_cast<double>(SaturateToInt32(tx)) * 0.5);
  int32_t y = SaturateToInt32(static_cast<double>(SaturateToInt32(ty)) * 0.5);
  mapping.MapTouchToDesktop(x, y);
  // The named pixel minus the cursor: pixel 300 with the cursor at 250 gives 50.
  dx = SaturateToInt32(static_cast<int64_t>(x) - cx);
  dy = SaturateToInt32(static_cast<int64_t>(y) - cy);
}

size_t FormatHookText(const InputRecord& record, int32_t dx, int32_t dy, ButtonLatches& latches,
                      char (&text)[kMaxHookText + 1]) {
  const uint32_t flags = record.mi.flags;
  const int left = Latch(flags, platform::kMouseLeftDown, platform::kMouseLeftUp, latches.left);
  const int right = Latch(flags, platform::kMouseRightDown, platform::kMouseRightUp, latches.right);
  const int middle = Latch(flags, platform::kMouseMiddleDown, platform::kMouseMiddleUp, latches.middle);
  const int n = std::snprintf(text, sizeof(text), "%d %d %d %d %d %d %d", static_cast<int>(dx),
                              static_cast<int>(dy), static_cast<int>(static_cast<int32_t>(record.mi.mouse_data)),
                              left, right, middle, 0);
  // snprintf reports the full length even when it cuts the text, hence the cap; the longest seven
  // fields with their spaces take 49 characters.
  return n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kMaxHookText);
}

}  // namespace JY_KV_Service
