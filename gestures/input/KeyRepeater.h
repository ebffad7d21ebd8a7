// Key auto-repeat for keys that a gesture holds down.
//
// The input executor's worker tells the repeater about every keyboard record it plays
// (OnKeyRecord). A key-down of a new key repeats every `period` ms; the same key
// pressed down again before its up repeats every period / count + period / 2 ms (the
// count of its downs); its key-up stops it. Repeats start after 500 ms without any
// keyboard record, and any keyboard record starts that wait again. Period 0 turns
// repetition off.
//
// Time is a parameter: the thread waits on the clock it was given; without a thread
// (tests) OnKeyRecord runs the wake step at once, and OnTime plays what is due at a
// given time. Repeats are played through platform::CurrentInputSender under the
// repeater's lock, so that a key-up noted by OnKeyRecord (and played after it) can
// never be overtaken by a repeat of that key.
//
// State by event:
//   idle      + wake (count 0)  -> idle
//   any       + wake (count > 0) -> waiting, deadline now + 500
//   waiting   + deadline        -> repeating, deadline + interval
//   repeating + deadline        -> repeating (repeat played when count > 0 and the
//                                  last key record is a down), deadline + interval
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InputSender.h"
#include "platform/Thread.h"

namespace JY_KV_Service {

class KeyRepeater {
 public:
  static constexpr int32_t kInitialDelayMs = 500;

  explicit KeyRepeater(platform::Clock& clock) : clock_(clock) {}
  ~KeyRepeater();
  KeyRepeater(const KeyRepeater&) = delete;
  KeyRepeater& operator=(const KeyRepeater&) = delete;

  // Starts the repeater thread (time-critical where allowed). False when refused.
  bool Start();
  // Stops and joins the thread and clears the count.
  void Stop();

  void SetPeriod(int32_t period_ms);
  int32_t Period() const;

  // For each keyboard record the worker plays, before playing it.
  void OnKeyRecord(const platform::InputRecord& record);

  // The steps of the thread at clock time `now`.
  void OnWake(uint32_t now);
  void OnTime(uint32_t now);
  // When OnTime next has something to do; nothing while idle.
  std::optional<uint32_t> NextDeadline() const;

  int32_t Count() const;
  int32_t Interval() const;

 private:
  enum class Phase { kIdle, kWaiting, kRepeating };
  void Run();

  platform::Clock& clock_;
  mutable std::mutex mutex_;  // everything below but the events and the thread
  int32_t period_ = 20;
  platform::InputRecord repeat_record_;
  platform::InputRecord last_key_record_;
  int32_t count_ = 0;
  int32_t interval_ = 0;
  Phase phase_ = Phase::kIdle;
  uint32_t deadline_ = 0;

  std::atomic<bool> threaded_{false};
  platform::Event wake_;
  platform::Event stop_;
  platform::Thread thread_;
};

}  // namespace JY_KV_Service
