#include "gestures/recognizer/GestureQueueCore.h"

#include <algorithm>
#include <cstddef>

#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"

namespace JY_KV_Service {

void GestureQueueCore::TokenFifo::PopFront() {
  if (size_ == 0) return;
  head_ = (head_ + 1) % buffer_.size();
  --size_;
}

void GestureQueueCore::TokenFifo::PushBack(uint8_t token) {
  if (size_ == buffer_.size()) {
    std::vector<uint8_t> grown(std::max<size_t>(8, buffer_.size() * 2));
    for (size_t i = 0; i < size_; ++i) grown[i] = buffer_[(head_ + i) % buffer_.size()];
    buffer_.swap(grown);
    head_ = 0;
  }
  buffer_[(head_ + size_) % buffer_.size()] = token;
  ++size_;
}

GestureQueueCore::GestureQueueCore() : tokens_(kGestureCodeCount) { queue_.reserve(64); }

GestureQueueCore::TokenFifo* GestureQueueCore::Tokens(int32_t code) {
  if (code < 0 || code >= kGestureCodeCount) return nullptr;
  return &tokens_[static_cast<size_t>(code)];
}

size_t GestureQueueCore::TokenCount(int32_t code) const {
  if (code < 0 || code >= kGestureCodeCount) return 0;
  return tokens_[static_cast<size_t>(code)].Size();
}

size_t GestureQueueCore::LongestTokenList() const {
  size_t longest = 0;
  for (const TokenFifo& list : tokens_) longest = std::max(longest, list.Size());
  return longest;
}

void GestureQueueCore::Post(GestureEvent event, uint32_t now) {
  event.keep = keep_next_ ? 1 : 0;
  keep_next_ = false;
  Add(std::move(event), now);
}

void GestureQueueCore::Enqueue(GestureEvent event, uint32_t now) { Add(std::move(event), now); }

void GestureQueueCore::Add(GestureEvent&& event, uint32_t now) {
  const GestureCode code = event.code;
  const uint8_t keep = event.keep;
  // A post to an empty queue wakes the idle worker, which takes it up now.
  if (queue_.empty()) ready_at_ = now;
  queue_.push_back(std::move(event));
  if (TokenFifo* list = Tokens(code)) {
    list->PushBack(keep);
    Trim(*list, code);
  }
  if (wake_next_) {
    wake_next_ = false;
    Wake(now);
  } else if (holding_ && waiting_code_ == code) {
    Wake(now);
  }
}

void GestureQueueCore::Trim(TokenFifo& list, int32_t code) {
  // The tokens of discarded events are never used up; they belong to codes that cancel
  // something but that nothing cancels, so dropping the oldest changes no decision.
  if (list.Size() <= queue_.size() + kTokenSlack) return;
  while (list.Size() > queue_.size() + kTokenSlack) list.PopFront();
  if (!trimmed_) {
    trimmed_ = true;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write(" gesture queue: token list of code %d trimmed\n", static_cast<int>(code));
  }
}

void GestureQueueCore::Wake(uint32_t now) {
  if (holding_ && platform::DiffMs(hold_end_, now) > 0) hold_end_ = now;
}

namespace {

// The gestures that open and close a run of one recogniser state, and the events of
// that run. A start and its end (or an end and the start after it) cancel each other
// only as neighbours in their run: with nothing of that run between them. The corner
// variant posted after a start is played in any case and never cancels.
enum class RunFamily : uint8_t { kNone, kOnePoint, kSecond, kSplit, kRotate, kNearParallel, kNearSlope, kNsd, kMulti };

RunFamily RunFamilyOf(int32_t code) {
  if ((code >= 1 && code <= 7) || (code >= 10 && code <= 24)) return RunFamily::kOnePoint;
  if ((code >= 25 && code <= 26) || (code >= 29 && code <= 31)) return RunFamily::kSecond;
  if (code >= 32 && code <= 35) return RunFamily::kSplit;
  if (code >= 36 && code <= 39) return RunFamily::kRotate;
  if ((code >= 40 && code <= 46) || (code >= 49 && code <= 52)) return RunFamily::kNearParallel;
  if (code >= 53 && code <= 54) return RunFamily::kNearSlope;
  if ((code >= 55 && code <= 57) || (code >= 60 && code <= 63)) return RunFamily::kNsd;
  if ((code >= 65 && code <= 71) || (code >= 78 && code <= 84)) return RunFamily::kMulti;
  return RunFamily::kNone;
}

bool IsRunStart(int32_t code) {
  switch (code) {
    case kGestureDown: case kGestureBigDown: case kGestureLongTimeDown: case kGestureSecondDown:
    case kGestureSecondSingleStart: case kGestureSplitStart: case kGestureRotateStart:
    case kGestureNearParallelDown: case kGestureNearSlopeDown: case kGestureNsdDown: case kGestureMultiDown:
      return true;
    default:
      return false;
  }
}

bool IsRunEnd(int32_t code) {
  switch (code) {
    case kGestureUp: case kGestureBigUp: case kGestureLongTimeUp: case kGestureSecondUp:
    case kGestureSecondSingleEnd: case kGestureSplitEnd: case kGestureRotateEnd:
    case kGestureNearParallelUp: case kGestureNearSlopeUp: case kGestureNsdUp: case kGestureMultiUp:
      return true;
    default:
      return false;
  }
}

bool IsCornerRunStart(int32_t code) {
  return (code >= kGestureDownAtLeftTop && code <= kGestureDownAtRightBottom) ||
         (code >= kGestureNearParallelDownAtLeftTop && code <= kGestureNearParallelDownAtRightBottom) ||
         (code >= kGestureMultiDownAtLeftTop && code <= kGestureMultiDownAtRightBottom);
}

}  // namespace

bool GestureQueueCore::CancelsFirst(int32_t code) const {
  const GestureCode counterpart = GestureCounterpart(code);
  const TokenFifo* list = counterpart == kNoGesture ? nullptr : &tokens_[static_cast<size_t>(counterpart)];
  return list != nullptr && !list->Empty() && list->Front() == 0;
}

bool GestureQueueCore::CancelRun(size_t at) {
  const GestureEvent& event = queue_[at];
  const RunFamily family = RunFamilyOf(event.code);
  const bool start = IsRunStart(event.code);
  // A start held back to be cancelled takes its whole run with it.
  const bool whole = start && GestureDelay(event.code) > 0;
  // The next event of the run, past the corner variants of a start (and past the whole
  // middle of a held-back start).
  size_t next = at + 1;
  for (; next < queue_.size(); ++next) {
    const int32_t code = queue_[next].code;
    if (code == kGestureTouchEnd) return false;  // runs never reach into the next touch
    if (RunFamilyOf(code) != family || (start && IsCornerRunStart(code))) continue;
    if (whole && code != GestureCounterpart(event.code)) {
      if (queue_[next].keep != 0) return false;
      continue;
    }
    break;
  }
  if (next == queue_.size()) return false;
  const GestureEvent& partner = queue_[next];
  if (partner.code != GestureCounterpart(event.code) || event.keep != 0 || partner.keep != 0) return false;
  if (!CancelsFirst(event.code) || !CancelsFirst(partner.code)) return false;
  // Each uses up the first token of its counterpart; an event of the middle its own.
  Tokens(GestureCounterpart(event.code))->PopFront();
  Tokens(GestureCounterpart(partner.code))->PopFront();
  for (size_t i = next + 1; i-- > at;) {
    const int32_t code = queue_[i].code;
    const bool middle = i != at && i != next && RunFamilyOf(code) == family && !IsCornerRunStart(code);
    if (middle) {
      if (TokenFifo* list = Tokens(code)) list->PopFront();
    }
    if (middle || i == at || i == next) queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return true;
}

void GestureQueueCore::Coalesce() {
  for (size_t at = 0; at < queue_.size();) {
    const GestureEvent& event = queue_[at];
    if (IsRunStart(event.code) || IsRunEnd(event.code)) {
      if (!CancelRun(at)) ++at;
      continue;
    }
    if (IsCornerRunStart(event.code)) {
      ++at;
      continue;
    }
    if (event.keep == 0 && CancelsFirst(event.code)) {
      Tokens(GestureCounterpart(event.code))->PopFront();
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      ++at;
    }
  }
}

void GestureQueueCore::PlayRun() {
  if (queue_.size() > 1) Coalesce();
  while (!queue_.empty()) {
    const GestureEvent& first = queue_.front();
    if (sink_) sink_(first);
    if (TokenFifo* list = Tokens(first.code)) list->PopFront();
    queue_.erase(queue_.begin());
    if (queue_.empty() || GestureDelay(queue_.front().code) > 0) break;
  }
}

std::optional<uint32_t> GestureQueueCore::RunUntil(uint32_t now) {
  while (!queue_.empty()) {
    if (!holding_) {
      const int32_t delay = GestureDelay(queue_.front().code);
      if (delay > 0) {
        holding_ = true;
        hold_end_ = ready_at_ + static_cast<uint32_t>(delay);
        waiting_code_ = GestureCounterpart(queue_.front().code);
      }
    }
    if (holding_) {
      if (platform::DiffMs(now, hold_end_) < 0) return hold_end_;
      holding_ = false;
      waiting_code_ = kNoGesture;
      step_time_ = hold_end_;
    } else {
      step_time_ = ready_at_;
    }
    PlayRun();
    ready_at_ = step_time_;
    for (int32_t code = 0; code < kGestureCodeCount; ++code) Trim(tokens_[static_cast<size_t>(code)], code);
  }
  return std::nullopt;
}

std::optional<uint32_t> GestureQueueCore::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  if (holding_) return hold_end_;
  const int32_t delay = GestureDelay(queue_.front().code);
  return delay > 0 ? ready_at_ + static_cast<uint32_t>(delay) : ready_at_;
}

}  // namespace JY_KV_Service
