/*
 * Replays a held key on a timer, driven by the keyboard records reported to it. OnKeyRecord
 * updates the count and interval and wakes the thread; Run turns wakes into OnWake and expired
 * waits into OnTime. These steps take mutex_ themselves, so none may be called with it held.
 */
#include "gestures/input/KeyRepeater.h"

#include <algorithm>

namespace JY_KV_Service {

KeyRepeater::~KeyRepeater() { Stop(); }

bool KeyRepeater::Start() {
  if (threaded_) return true;
  threaded_ = thread_.Start([this] { Run(); }, "key repeater");
  if (threaded_) thread_.SetPriority(platform::ThreadPriority::kTimeCritical);
  return threaded_;
}

void KeyRepeater::Stop() {
  if (threaded_) {
    stop_.Set();
    // Joined before the state is cleared, so the thread cannot set a new phase afterwards.
    thread_.Join();
    threaded_ = false;
  }
  std::lock_guard lock(mutex_);
  count_ = 0;
  phase_ = Phase::kIdle;
}

void KeyRepeater::SetPeriod(int32_t period_ms) {
  std::lock_guard lock(mutex_);
  period_ = period_ms;
}

int32_t KeyRepeater::Period() const {
  std::lock_guard lock(mutex_);
  return period_;
}

void KeyRepeater::OnKeyRecord(const platform::InputRecord& record) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (period_ == 0) {
      // Silences a running repeat too, since OnTime plays nothing at a count of zero.
      count_ = 0;
    } else {
      last_key_record_ = record;
      if (record.ki.flags == 0) {
        if (repeat_record_.type != platform::kInputKeyboard || record.ki.virtual_key != repeat_record_.ki.virtual_key) {
          interval_ = period_;
          repeat_record_ = record;
          count_ = 1;
        } else {
          count_ = count_ < INT32_MAX ? count_ + 1 : count_;
          // With a period of 20, the second down gives 10 + 10 = 20 ms and the third 6 + 10 = 16;
          // more downs approach half the period.
          interval_ = period_ / count_ + period_ / 2;
        }
      } else if ((record.ki.flags & platform::kKeyUp) && record.ki.virtual_key == repeat_record_.ki.virtual_key) {
        // The up of another key keeps the count, but as the last key record it holds repeats back
        // until a later down.
        count_ = 0;
      }
      wake = true;
    }
  }
  if (!wake) return;
  if (threaded_) {
    wake_.Set();
  } else {
    OnWake(clock_.NowMs());
  }
}

void KeyRepeater::OnWake(uint32_t now) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) {
    phase_ = Phase::kIdle;
    return;
  }
  phase_ = Phase::kWaiting;
  deadline_ = now + kInitialDelayMs;
}

void KeyRepeater::OnTime(uint32_t now) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::kIdle || platform::DiffMs(now, deadline_) < 0) return;
  // A zero or negative period from the configuration still waits a little.
  const uint32_t interval = static_cast<uint32_t>(std::max<int32_t>(interval_, 1));
  // The first expiry only changes the phase, so with an interval of 20 the first repeat comes 520
  // ms after the last keyboard record.
  if (phase_ == Phase::kWaiting) {
    phase_ = Phase::kRepeating;
  } else if (count_ != 0 && last_key_record_.ki.flags == 0) {
    // Sent under the lock: the worker notes a key-up under it before playing the up,
    // so a repeat decided here is played before that up, never after it.
    platform::CurrentInputSender().Send(repeat_record_);
  }
  // A deadline of 1000 with interval 20 becomes 1020 at time 1005, keeping the rhythm, but 1070 at
  // time 1050.
  deadline_ += interval;
  // Far behind (the machine slept): go on from now instead of catching up.
  if (platform::DiffMs(now, deadline_) > 0) deadline_ = now + interval;
}

std::optional<uint32_t> KeyRepeater::NextDeadline() const {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::kIdle) return std::nullopt;
  return deadline_;
}

int32_t KeyRepeater::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

int32_t KeyRepeater::Interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

void KeyRepeater::Run() {
  for (;;) {
    uint32_t timeout = platform::kInfinite;
    if (std::optional<uint32_t> deadline = NextDeadline()) {
      // A deadline already past gives a zero wait rather than a huge unsigned one.
      timeout = static_cast<uint32_t>(std::max<int32_t>(platform::DiffMs(*deadline, clock_.NowMs()), 0));
    }
    const int woken = platform::WaitAny({&stop_, &wake_}, timeout);
    if (woken == 0 || woken == platform::kWaitFailed) return;
    if (woken == 1) {
      OnWake(clock_.NowMs());
    } else {
      OnTime(clock_.NowMs());
    }
  }
}

}  // namespace JY_KV_Service
