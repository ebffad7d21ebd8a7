// The steps of the gesture event queue, without threads or locks.
//
// The recogniser's states post GestureEvent records; the queue plays them, in order,
// to a sink. Some codes are held back for their hold-back delay (GestureDelay) so that
// a later event can cancel them: when an event and an event of its counterpart code
// (GestureCounterpart) are both pending and neither is kept, they are discarded.
//
// Bookkeeping. Every posted event of a code 0..90 leaves one token (its keep flag)
// in the token list of its code. Discarding an event uses up the first token of its
// counterpart's list; playing an event uses up the first token of its own list; the
// token of a discarded event is not used up. An event posted right after the keep-next
// request carries keep = 1: it is never discarded, and while its token is first in its
// list no event of its counterpart is discarded either. Codes outside 0..90 (255 and
// the codes without name) have no counterpart and no delay: they are played at once,
// never cancel and are never cancelled, so they keep no tokens.
//
// Runs. The start and end gestures of a recogniser state's run (down and up, splitstart
// and splitend, multidown and multiup, ...) cancel only as neighbours in their run: a
// start with the end that follows it with nothing of the run between (the corner
// variant posted after a start does not count, and it is never discarded), or an end
// with the start of the next run right after it
// (the two runs become one). A start that has a hold-back (down, seconddown,
// nearparalleldown, ...) is there to be cancelled: with its end queued it goes together
// with every event of its run between them. Any other start whose run has events queued
// before its end is never discarded, nor is that end, so a client never sees the middle
// of a run without its start or its end. The other codes cancel by the tokens alone.
//
// Time. The core runs in the time its driver gives it (clock readings in ms,
// compared wrap-safe). RunUntil(now) does every step due by `now`, each at the time it
// falls due, and reports when the next one is due. The program's driver is the queue's
// worker thread (TouchAction); tests drive the core by hand from a fake clock. Posts at
// the same times with the same runs in between give the same played list.
//
// The worker, as the core models it: idle while the queue is empty; given an event, it
// looks at the first one; when that code has a delay, it waits (holds back) until the
// delay has passed or a wake ends the wait; then, when more than one event is queued,
// one coalescing pass discards the cancelling pairs, and the queue is played from the
// front up to the next event that has a delay, whose hold-back starts then.
//
// Wakes. A post ends a hold-back already under way when the wake-next request was made
// before it, or when its code is the counterpart of the held event. A hold-back that
// starts after the post (of the event posted itself, or of one behind it) is not ended.
//
// Not thread-safe: its owner serialises every call (TouchAction holds its queue lock).
// The sink is called from RunUntil and must not call back into the core.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureEvent.h"

namespace JY_KV_Service {

class GestureQueueCore {
 public:
  using Sink = std::function<void(const GestureEvent&)>;

  // A token list longer than the queue plus this many entries is trimmed from the front
  // (checked at each post and after each played run).
  static constexpr size_t kTokenSlack = 64;

  GestureQueueCore();

  // The receiver of played events (none: played events are dropped).
  void SetSink(Sink sink) { sink_ = std::move(sink); }

  // The next posted event gets keep = 1 (Post only).
  void RequestKeepNext() { keep_next_ = true; }
  // The next posted event ends a hold-back under way (Post and Enqueue).
  void RequestWakeNext() { wake_next_ = true; }
  bool KeepNextRequested() const { return keep_next_; }
  bool WakeNextRequested() const { return wake_next_; }

  // Posts `event` at time `now`: it takes the keep-next request as its keep flag (and
  // clears it), is queued, and may end a hold-back (see Wakes).
  void Post(GestureEvent event, uint32_t now);
  // Queues an event with its keep flag as built; the keep-next request is left alone.
  void Enqueue(GestureEvent event, uint32_t now);

  // Does every step due by `now`. Returns the time the next step falls due (a hold-back
  // ending), or nothing while the queue is empty.
  std::optional<uint32_t> RunUntil(uint32_t now);
  // When the next step falls due without running anything (nothing: the queue is empty).
  std::optional<uint32_t> NextDue() const;

  // The time of the step being played (read from the sink), else of the last step.
  uint32_t StepTime() const { return step_time_; }
  // True while a hold-back is under way.
  bool Holding() const { return holding_; }
  size_t QueuedCount() const { return queue_.size(); }
  const std::vector<GestureEvent>& Queued() const { return queue_; }
  // The length of the token list of `code` (0 for codes without a list), and the
  // longest list.
  size_t TokenCount(int32_t code) const;
  size_t LongestTokenList() const;
  // True once a token list had to be trimmed.
  bool TokensTrimmed() const { return trimmed_; }

 private:
  // A FIFO of keep flags that keeps its storage: pushes allocate only when it grows.
  class TokenFifo {
   public:
    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    uint8_t Front() const { return buffer_[head_]; }
    void PopFront();
    void PushBack(uint8_t token);

   private:
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  void Add(GestureEvent&& event, uint32_t now);
  void Trim(TokenFifo& list, int32_t code);
  void Wake(uint32_t now);
  void Coalesce();
  // True when an event of `code` may be discarded by its counterpart's tokens: the
  // counterpart's list has a first token and it is not a kept event's.
  bool CancelsFirst(int32_t code) const;
  // Discards the start or end at `at` with its neighbour in its run when that is its
  // counterpart (see the header comment); false when nothing was discarded.
  bool CancelRun(size_t at);
  void PlayRun();
  TokenFifo* Tokens(int32_t code);

  Sink sink_;
  std::vector<GestureEvent> queue_;
  std::vector<TokenFifo> tokens_;  // by code 0..90
  bool keep_next_ = false;
  bool wake_next_ = false;
  bool holding_ = false;
  uint32_t hold_end_ = 0;
  GestureCode waiting_code_ = kNoGesture;  // counterpart of the held event
  uint32_t ready_at_ = 0;   // when the worker took up the first queued event
  uint32_t step_time_ = 0;
  bool trimmed_ = false;
};

}  // namespace JY_KV_Service
