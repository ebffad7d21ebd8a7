// Idle handling: after a while without touches the frame's scan rate is lowered in
// steps (idle levels); the first frame with touches restores it.
//
// The idle thread checks on a grid of scan intervals and compares the time since the
// last touch with the levels it copied at its start; the frame path reports touches
// (RunFrameIdleHook). It sleeps over the checks that could not apply a level (a touch
// only pushes the next level later), so it wakes about once per first-level timeout
// rather than every scan interval. The values both threads share (last-touch clock, current idle
// interval, idle frame countdown, enable flag, ignore count) are atomics. The thread
// is owned by the screen: StopIdleThread (release and destruction) wakes and joins it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "foundation/ErrorLogImpl.h"
#include "parser/CvScreen.h"

CCvScreen::IdleConfig CCvScreen::IdleConfig::FromSettings(const ParserSettings& settings) {
  IdleConfig config;
  config.enable = settings.idle_state;
  config.scan_interval = settings.idle_scan_interval;
  config.ignore_count = settings.ignore_idle_frame_count;
  config.levels = settings.idle_levels;
  return config;
}

void CCvScreen::SetIdleConfig(const IdleConfig& config) {
  bool enable = false;
  {
    std::lock_guard<std::mutex> lock(idle_mutex_);
    idle_config_ = config;
    if (idle_config_.levels.empty()) idle_config_.enable = false;
    enable = idle_config_.enable;
    idle_ignore_count_.store(idle_config_.ignore_count);
    idle_enabled_.store(enable);
  }
  if (!enable) {
    current_idle_interval_.store(0);
    SetIdle(false);
    if (tracker_) tracker_->SetIdle(false);
    return;
  }
  if (idle_thread_.Joinable()) return;
  // The thread's starting point: the clock now, not idle.
  last_touch_clock_.store(platform::NowMs());
  current_idle_interval_.store(0);
  if (!idle_thread_.Start([this] { IdleThread(); }, "idle")) {
    const int error = errno;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("create idle thread fail:%d\n", error);
    idle_enabled_.store(false);
  }
}

void CCvScreen::IdleThread() {
  int32_t scan_interval = 0;
  std::map<int32_t, int32_t> levels;
  {
    std::lock_guard<std::mutex> lock(idle_mutex_);
    scan_interval = idle_config_.scan_interval;
    levels = idle_config_.levels;
  }
  if (levels.empty()) return;
  const uint32_t scan_ms = scan_interval > 0 ? static_cast<uint32_t>(scan_interval) : 1u;
  uint32_t wait_ms = scan_ms;
  while (!idle_wake_.Wait(wait_ms)) {
    const std::optional<uint32_t> elapsed = IdleCheck(levels);
    const uint64_t scans = elapsed ? IdleScansUntilNextLevel(levels, *elapsed, scan_ms) : 1;
    wait_ms = static_cast<uint32_t>(std::min<uint64_t>(scans * scan_ms, 0x7FFFFFFFu));
  }
}

uint32_t CCvScreen::IdleScansUntilNextLevel(const std::map<int32_t, int32_t>& levels, uint32_t elapsed,
                                            uint32_t scan_interval) {
  if (levels.empty() || levels.begin()->first <= 0) return 1;
  const uint64_t first = static_cast<uint32_t>(levels.begin()->first);
  uint64_t wait = first;
  for (const auto& [timeout, frame_interval] : levels) {
    if (timeout > 0 && static_cast<uint32_t>(timeout) > elapsed) {
      wait = std::min<uint64_t>(wait, static_cast<uint32_t>(timeout) - elapsed);
      break;
    }
  }
  const uint64_t scan = std::max<uint32_t>(scan_interval, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>((wait + scan - 1) / scan, 1, 0x7FFFFFFFu));
}

void CCvScreen::RunIdleCheck() {
  std::map<int32_t, int32_t> levels;
  {
    std::lock_guard<std::mutex> lock(idle_mutex_);
    levels = idle_config_.levels;
  }
  if (!levels.empty()) IdleCheck(levels);
}

std::optional<uint32_t> CCvScreen::IdleCheck(const std::map<int32_t, int32_t>& levels) {
  const uint32_t elapsed = platform::ElapsedMs(platform::NowMs(), last_touch_clock_.load());
  if (!idle_enabled_.load()) return std::nullopt;
  // Levels are keyed by timeout; a negative timeout counts as 0.
  auto reached = [elapsed](int32_t timeout) {
    return timeout <= 0 || static_cast<uint32_t>(timeout) <= elapsed;
  };
  if (!reached(levels.begin()->first)) return elapsed;
  idle_frame_countdown_.store(idle_ignore_count_.load());
  int32_t interval = levels.begin()->second;
  for (const auto& [timeout, frame_interval] : levels) {
    if (!reached(timeout)) break;
    interval = frame_interval;
  }
  if (interval == current_idle_interval_.load()) return elapsed;
  SetIdle(true);
  if (tracker_) tracker_->SetIdle(true);
  SetIdleFrameInterval(static_cast<uint32_t>(interval > 0 ? interval : 0));
  current_idle_interval_.store(interval);
  return elapsed;
}

void CCvScreen::StopIdleThread() {
  if (!idle_thread_.Joinable()) return;
  idle_wake_.Set();
  idle_thread_.Join();
  idle_wake_.Reset();
}

void CCvScreen::RunFrameIdleHook() {
  last_touch_clock_.store(platform::NowMs());
  // Counted down to 0 and kept there, so it can never wrap back to a positive count.
  int32_t countdown = idle_frame_countdown_.load();
  while (countdown > 0 && !idle_frame_countdown_.compare_exchange_weak(countdown, countdown - 1)) {
  }
  current_idle_interval_.store(0);
  // The device leaves idle only while it is idle (the idle check sets both flags).
  if (tracker_ && tracker_->idle()) {
    SetIdle(false);
    tracker_->SetIdle(false);
  }
}
