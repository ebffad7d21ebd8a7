// The user session the program runs in: whether it is the active (console) session,
// and the changes of that state.
//
// The default watcher knows one session, always active, and reports no change (a
// machine without a session manager, or a program that does not ask one). The fake
// lets tests switch the state and deliver the change.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

enum class SessionEvent {
  kConnected,     // this session became the active one
  kDisconnected,  // another session took the console
  kLocked,
  kUnlocked,
  kSuspending,  // the machine is about to sleep (held back until ReleaseSleepDelay)
  kResumed,     // the machine woke up
};

class SessionWatcher {
 public:
  using Callback = std::function<void(SessionEvent event)>;

  virtual ~SessionWatcher() = default;
  // True while this process's session is the active session.
  virtual bool IsActive() const = 0;
  // This process's session number and the active session's (equal while active).
  virtual int32_t OwnSession() const = 0;
  virtual int32_t ActiveSession() const = 0;
  // Calls `callback` for each later change, on the watcher's thread (the fake: on
  // the thread that calls Emit). Returns an id for Unsubscribe; when Unsubscribe
  // returns, the callback runs no more.
  virtual uint64_t Subscribe(Callback callback) = 0;
  virtual void Unsubscribe(uint64_t id) = 0;
  // A subscriber has done what it must before the sleep announced by kSuspending:
  // the sleep may go on. Watchers that hold no sleep back ignore it.
  virtual void ReleaseSleepDelay() {}
};

// One session, number 1, always active; never calls back.
class SingleSessionWatcher : public SessionWatcher {
 public:
  bool IsActive() const override { return true; }
  int32_t OwnSession() const override { return 1; }
  int32_t ActiveSession() const override { return 1; }
  uint64_t Subscribe(Callback) override { return 0; }
  void Unsubscribe(uint64_t) override {}
};

// The process's watcher (the single-session one), living for the whole process.
SessionWatcher& DefaultSessionWatcher();

// For tests: the active flag and the session numbers are set by hand; Emit delivers
// an event to the subscribers on the calling thread.
class FakeSessionWatcher : public SessionWatcher {
 public:
  bool IsActive() const override;
  int32_t OwnSession() const override;
  int32_t ActiveSession() const override;
  uint64_t Subscribe(Callback callback) override;
  void Unsubscribe(uint64_t id) override;

  // Makes this session active (active session = own session) or not (active
  // session = own session + 1).
  void SetActive(bool active);
  void Emit(SessionEvent event);
  void ReleaseSleepDelay() override;
  int SleepReleases() const;

 private:
  mutable std::mutex mutex_;
  std::mutex emit_mutex_;  // one event at a time; Unsubscribe waits for it
  bool active_ = true;
  int sleep_releases_ = 0;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Callback> subscribers_;
};

}  // namespace platform
