// The system's view of sessions and sleep, for a service that runs outside any user
// session: which session holds the console (seat0), log-ons, and the machine going to
// sleep and waking.
//
// The logind watcher asks systemd-logind over the system bus. It takes a delay
// inhibitor for sleep, so that a subscriber hears of a coming sleep before it happens;
// the inhibitor is given back when ReleaseSleepDelay is called or 2 s after the sleep
// was announced, whichever comes first, and taken again after the wake. Without logind
// (no system bus) it reports nothing and says so once in the log.
//
// As a SessionWatcher it is the system's view: OwnSession is 0 (a service has none),
// ActiveSession the number of seat0's active session (0 when none), IsActive true.
// Callbacks run on the watcher's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/SessionWatcher.h"

namespace platform {

enum class SystemSessionChange {
  kConsoleConnect = 1,  // another session became seat0's active one
  kLogon = 5,           // a new session began
};

class SystemSessionWatcher : public SessionWatcher {
 public:
  using ChangeCallback = std::function<void(SystemSessionChange change)>;
  using PowerCallback = std::function<void(bool suspending)>;  // true: going to sleep

  // Calls back on later changes and on sleep and wake; an id for UnsubscribeSystem.
  virtual uint64_t SubscribeSystem(ChangeCallback change, PowerCallback power) = 0;
  virtual void UnsubscribeSystem(uint64_t id) = 0;
  // The subscriber has done what it must before the sleep: let the sleep go on.
  virtual void ReleaseSleepDelay() = 0;
};

// The logind watcher (starts its thread at once). Never null.
std::unique_ptr<SystemSessionWatcher> CreateLogindSessionWatcher();

// For tests: delivers changes on the calling thread and counts releases.
class FakeSystemSessionWatcher : public SystemSessionWatcher {
 public:
  bool IsActive() const override { return true; }
  int32_t OwnSession() const override { return 0; }
  int32_t ActiveSession() const override { return 1; }
  uint64_t Subscribe(Callback) override { return 0; }
  void Unsubscribe(uint64_t) override {}
  uint64_t SubscribeSystem(ChangeCallback change, PowerCallback power) override;
  void UnsubscribeSystem(uint64_t id) override;
  void ReleaseSleepDelay() override;

  void EmitChange(SystemSessionChange change);
  void EmitPower(bool suspending);
  int Releases() const;

 private:
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::pair<ChangeCallback, PowerCallback>> subscribers_;
  int releases_ = 0;
};

}  // namespace platform
