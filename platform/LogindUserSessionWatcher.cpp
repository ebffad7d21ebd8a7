// The user session watcher over systemd-logind.
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/LogindNames.h"
#include "platform/SessionWatcher.h"

namespace platform {
namespace {

constexpr char kLoginSession[] = "org.freedesktop.login1.Session";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

void LogLine(const std::string& text) { std::fprintf(stderr, "session watcher: %s\n", text.c_str()); }

// Follows the login session of this process. Open must succeed before the watcher is used; it
// reads the starting state and then starts a thread, which alone uses the bus from then on and
// runs the callbacks. A callback must not destroy the watcher, because the destructor joins that
// thread.
class LogindUserSessionWatcher final : public SessionWatcher {
 public:
  // False when logind cannot be reached or this process has no session.
  bool Open() {
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;
      LogLine("no system bus: one active session is assumed");
      return false;
    }
    char* name = nullptr;
    // Process id 0 means the caller itself. The name is allocated by the library and must be freed
    // here.
    if (sd_pid_get_session(0, &name) < 0 || name == nullptr) {
      LogLine("this process has no login session: one active session is assumed");
      return false;
    }
    session_name_ = name;
    std::free(name);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    int r = sd_bus_call_method(bus_, kLogin, kLoginPath, kLoginManager, "GetSession", &error, &reply, "s",
                               session_name_.c_str());
    if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
    // `path` points into the reply, so it is copied before the reply is released.
    if (r >= 0 && path != nullptr) session_path_ = path;
    sd_bus_message_unref(reply);
    if (r < 0 || session_path_.empty()) {
      LogLine(std::string("logind does not know this session (") + (error.message ? error.message : "no reply") +
              "): one active session is assumed");
      sd_bus_error_free(&error);
      return false;
    }
    sd_bus_error_free(&error);
    // The matches are set up before the flags are read. A change between the two steps then waits
    // in the queue as a signal and is not lost, and the handlers compare it with the stored state,
    // so it causes no duplicate event.
    const bool matched =
        sd_bus_match_signal(bus_, nullptr, kLogin, session_path_.c_str(), kProperties, "PropertiesChanged",
                            &LogindUserSessionWatcher::OnProperties, this) >= 0 &&
        sd_bus_match_signal(bus_, nullptr, kLogin, session_path_.c_str(), kLoginSession, "Lock",
                            &LogindUserSessionWatcher::OnLock, this) >= 0 &&
        sd_bus_match_signal(bus_, nullptr, kLogin, session_path_.c_str(), kLoginSession, "Unlock",
                            &LogindUserSessionWatcher::OnUnlock, this) >= 0 &&
        sd_bus_match_signal(bus_, nullptr, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
                            &LogindUserSessionWatcher::OnSleep, this) >= 0;
    if (!matched) {
      LogLine("logind signals cannot be followed: one active session is assumed");
      return false;
    }
    // If a property cannot be read, the session counts as active and unlocked.
    active_.store(ReadFlag("Active", true));
    locked_ = ReadFlag("LockedHint", false);
    TakeInhibitor();
    // Written before the thread starts and not changed afterwards, so OwnSession can read it
    // without a lock.
    own_number_ = SessionNumber(session_name_);
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  ~LogindUserSessionWatcher() override {
    // Also covers an Open that failed halfway: the thread is then not joinable, and the bus is
    // closed if it was opened.
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    ReleaseSleepDelay();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }

  bool IsActive() const override { return active_.load(); }
  int32_t OwnSession() const override { return own_number_; }
  // While another session is in front, the result only has to differ from the own number: session
  // 3 gives 3 when active and 4 otherwise. The 4 does not identify a real session.
  int32_t ActiveSession() const override { return active_.load() ? own_number_ : own_number_ + 1; }
  uint64_t Subscribe(Callback callback) override {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_id_++;
    subscribers_[id] = std::move(callback);
    return id;
  }
  void Unsubscribe(uint64_t id) override {
    // Waits until an event being delivered has finished, so the callback cannot run after this
    // returns. For the same reason a callback must not call it: the thread would wait for a mutex
    // it holds itself.
    std::lock_guard emit(emit_mutex_);
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
  }
  void ReleaseSleepDelay() override {
    std::lock_guard lock(inhibit_mutex_);
    if (inhibit_fd_ >= 0) ::close(inhibit_fd_);
    inhibit_fd_ = -1;
  }

 private:
  // Keeps only the digits: "3" gives 3 and "c12" gives 12, while a name without digits gives 1, so
  // the result is always positive. The limit stops after nine digits, at 999999999 at most, which
  // fits int32_t.
  static int32_t SessionNumber(const std::string& name) {
    int32_t number = 0;
    for (char c : name) {
      if (c >= '0' && c <= '9' && number < 100000000) number = number * 10 + (c - '0');
    }
    return number > 0 ? number : 1;
  }

  bool ReadFlag(const char* property, bool fallback) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus stores a boolean as an int, so a bool variable would be too small here.
    int value = fallback ? 1 : 0;
    if (sd_bus_get_property_trivial(bus_, kLogin, session_path_.c_str(), kLoginSession, property, &error, 'b',
                                    &value) < 0) {
      value = fallback ? 1 : 0;
    }
    sd_bus_error_free(&error);
    return value != 0;
  }

  // Called once from Open and again after each wake-up, replacing the descriptor held before. A
  // failure is logged only the first time, so repeated sleeps do not fill the log.
  void TakeInhibitor() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, kLogin, kLoginPath, kLoginManager, "Inhibit", &error, &reply, "ssss",
                                     "sleep", "KavrelHost", "hand the frame over before sleep", "delay");
    int fd = -1;
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
      std::lock_guard lock(inhibit_mutex_);
      if (inhibit_fd_ >= 0) ::close(inhibit_fd_);
      // The reply owns `fd` and closes it when released, so a duplicate is kept. Close-on-exec
      // keeps child programs from holding the delay open.
      inhibit_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    } else if (!inhibit_failure_logged_) {
      inhibit_failure_logged_ = true;
      LogLine(std::string("no sleep delay: ") + (error.message ? error.message : "no reply"));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }

  void Loop() {
    while (!stop_.load()) {
      const int r = sd_bus_process(bus_, nullptr);
      // The thread ends here, and the last known state stays in place for IsActive and
      // ActiveSession.
      if (r < 0) {
        LogLine("the system bus connection failed; session changes are no longer followed");
        return;
      }
      if (r > 0) continue;
      // Waits at most 200 ms, which also bounds how long an idle loop takes to see `stop_`.
      sd_bus_wait(bus_, 200000);
    }
  }

  // `emit_mutex_` stays held during the callbacks so that Unsubscribe can wait for them, while
  // `mutex_` is released first so that a callback may still call Subscribe. A subscriber added
  // that way gets its first event with the next Emit.
  void Emit(SessionEvent event) {
    std::lock_guard emit(emit_mutex_);
    std::vector<Callback> callbacks;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, callback] : subscribers_) callbacks.push_back(callback);
    }
    for (const Callback& callback : callbacks) callback(event);
  }

  // The Lock and Unlock signals and the LockedHint property can report the same change. Whichever
  // comes first emits the event; the other finds the state equal and is dropped.
  void SetLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    Emit(locked ? SessionEvent::kLocked : SessionEvent::kUnlocked);
  }

  static int OnProperties(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindUserSessionWatcher*>(data);
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0) return 0;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(message, "s", &name) < 0) break;
      int value = 0;
      const bool flag = name != nullptr && (std::strcmp(name, "Active") == 0 || std::strcmp(name, "LockedHint") == 0);
      // Reads the value only if it is a variant holding a boolean; otherwise the branch below
      // skips it. Either way it must be consumed before the container can be left.
      if (flag && sd_bus_message_read(message, "v", "b", &value) >= 0) {
        if (std::strcmp(name, "Active") == 0) {
          // exchange returns the previous value, so an event goes out only on a real change, and
          // IsActive already gives the new state when the callbacks run.
          if (self->active_.exchange(value != 0) != (value != 0)) {
            self->Emit(value != 0 ? SessionEvent::kConnected : SessionEvent::kDisconnected);
          }
        } else {
          self->SetLocked(value != 0);
        }
      } else {
        sd_bus_message_skip(message, "v");
      }
      sd_bus_message_exit_container(message);
    }
    return 0;
  }

  static int OnLock(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<LogindUserSessionWatcher*>(data)->SetLocked(true);
    return 0;
  }

  static int OnUnlock(sd_bus_message*, void* data, sd_bus_error*) {
    static_cast<LogindUserSessionWatcher*>(data)->SetLocked(false);
    return 0;
  }

  static int OnSleep(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindUserSessionWatcher*>(data);
    int going = 0;
    if (sd_bus_message_read(message, "b", &going) < 0) return 0;
    if (going) {
      // The inhibitor stays held here. A subscriber calls ReleaseSleepDelay when its work is done;
      // if none does, logind's own time limit ends the delay.
      self->Emit(SessionEvent::kSuspending);
    } else {
      // Requested before kResumed goes out, so the delay for the next sleep does not depend on how
      // long the callbacks take.
      self->TakeInhibitor();
      self->Emit(SessionEvent::kResumed);
    }
    return 0;
  }

  sd_bus* bus_ = nullptr;
  std::string session_name_;
  // The bus object path of the session, which the signal matches and property reads are bound to.
  std::string session_path_;
  int32_t own_number_ = 1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{true};
  bool locked_ = false;  // the watcher's thread only (after Open)
  bool inhibit_failure_logged_ = false;
  std::mutex emit_mutex_;  // one event at a time; Unsubscribe waits for it (taken before mutex_)
  std::mutex mutex_;       // guards the subscribers and next_id_
  uint64_t next_id_ = 1;
  std::map<uint64_t, Callback> subscribers_;
  // Needed because a subscriber may release the descriptor on any thread while the watcher's
  // thread replaces it.
  std::mutex inhibit_mutex_;  // guards the inhibitor descriptor
  int inhibit_fd_ = -1;
};

}  // namespace

// Does not return null. When Open fails, the half-open watcher is destroyed on return, which
// closes its bus, and a SingleSessionWatcher takes its place.
std::unique_ptr<SessionWatcher> CreateUserSessionWatcher() {
  auto watcher = std::make_unique<LogindUserSessionWatcher>();
  if (watcher->Open()) return watcher;
  return std::make_unique<SingleSessionWatcher>();
}

}  // namespace platform
