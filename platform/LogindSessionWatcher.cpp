// SystemSessionWatcher over systemd-logind on the system bus.
#include <systemd/sd-bus.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/LogindNames.h"
#include "platform/SystemSessionWatcher.h"

namespace platform {
namespace {

// Only this seat is watched, so session switches on other seats are not reported.
constexpr char kSeatPath[] = "/org/freedesktop/login1/seat/seat0";
// The longest time this class holds a sleep back when no subscriber calls ReleaseSleepDelay first.
constexpr uint32_t kSleepDelayMs = 2000;

// One thread runs the bus and calls the subscribers from its signal handlers; other threads only
// touch the subscriber maps and the inhibitor, each under its mutex. A callback must not destroy
// the watcher, because the destructor joins that thread.
class LogindSessionWatcher final : public SystemSessionWatcher {
 public:
  LogindSessionWatcher() {
    if (sd_bus_open_system(&bus_) < 0) {
      bus_ = nullptr;
      LogLine("no system bus: sleep and session changes are not followed");
      return;
    }
    // `this` is handed to the bus as callback data, so the object must stay at its address while
    // the bus is open. No slots are kept; the matches live as long as the bus connection.
    const bool matched =
        sd_bus_match_signal(bus_, nullptr, kLogin, kLoginPath, kLoginManager, "PrepareForSleep",
                            &LogindSessionWatcher::OnSleep, this) >= 0 &&
        sd_bus_match_signal(bus_, nullptr, kLogin, kLoginPath, kLoginManager, "SessionNew",
                            &LogindSessionWatcher::OnSessionNew, this) >= 0 &&
        sd_bus_match_signal(bus_, nullptr, kLogin, kSeatPath, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &LogindSessionWatcher::OnSeatChanged, this) >= 0;
    if (!matched) {
      LogLine("no logind: sleep and session changes are not followed");
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return;
    }
    // Done before the thread starts, since an sd-bus connection must not be used by two threads at
    // once.
    TakeInhibitor();
    thread_ = std::thread([this] { Loop(); });
  }

  ~LogindSessionWatcher() override {
    stop_.store(true);
    // The join comes first: after it no handler can run, and the bus and the inhibitor can be
    // released.
    if (thread_.joinable()) thread_.join();
    ReleaseSleepDelay();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }
  LogindSessionWatcher(const LogindSessionWatcher&) = delete;
  LogindSessionWatcher& operator=(const LogindSessionWatcher&) = delete;

  bool IsActive() const override { return true; }
  int32_t OwnSession() const override { return 0; }
  int32_t ActiveSession() const override { return active_session_.load(); }
  uint64_t Subscribe(Callback callback) override {
    std::lock_guard lock(mutex_);
    // Both kinds of subscriber draw ids from this one counter, so an id is never shared between
    // the two maps.
    const uint64_t id = next_id_++;
    plain_[id] = std::move(callback);
    return id;
  }
  void Unsubscribe(uint64_t id) override {
    std::lock_guard lock(mutex_);
    plain_.erase(id);
  }
  uint64_t SubscribeSystem(ChangeCallback change, PowerCallback power) override {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_id_++;
    system_[id] = {std::move(change), std::move(power)};
    return id;
  }
  void UnsubscribeSystem(uint64_t id) override {
    std::lock_guard lock(mutex_);
    system_.erase(id);
  }
  // Closing the descriptor is what tells logind that this process is ready for sleep. It may be
  // called from a power callback, as no mutex is held there, and a second call does nothing.
  void ReleaseSleepDelay() override {
    std::lock_guard lock(inhibit_mutex_);
    if (inhibit_fd_ >= 0) ::close(inhibit_fd_);
    inhibit_fd_ = -1;
    sleep_announced_ = false;
  }

 private:
  static void LogLine(const char* text) { std::fprintf(stderr, "session watcher: %s\n", text); }

  void Loop() {
    while (!stop_.load()) {
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        LogLine("the system bus connection failed; sleep and session changes are no longer followed");
        return;
      }
      // A positive result means there may be more to handle, so the queue is drained before the
      // deadline check and the wait.
      if (r > 0) continue;
      {
        std::lock_guard lock(inhibit_mutex_);
        // With sleep announced at 1000 ms, the first idle pass at 3000 ms or later closes the
        // descriptor. If ReleaseSleepDelay ran before that, the flag is already clear.
        if (sleep_announced_ && ElapsedMs(NowMs(), announced_at_) >= kSleepDelayMs && inhibit_fd_ >= 0) {
          ::close(inhibit_fd_);
          inhibit_fd_ = -1;
          sleep_announced_ = false;
        }
      }
      // The limit is in microseconds. Waking at least every 200 ms lets the loop notice `stop_`
      // and the sleep deadline without any bus traffic.
      sd_bus_wait(bus_, 200000);
    }
  }

  // Takes a "delay" lock, which postpones sleep for a limited time but cannot forbid it. It makes
  // a blocking bus call, so it runs only in the constructor and on the bus thread.
  void TakeInhibitor() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kLogin, kLoginPath, kLoginManager, "Inhibit", &error, &reply,
                               "ssss", "sleep", "KavrelTouchSvc", "close the frame before sleep",
                               "delay");
    sd_bus_error_free(&error);
    int fd = -1;
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
      std::lock_guard lock(inhibit_mutex_);
      if (inhibit_fd_ >= 0) ::close(inhibit_fd_);
      // The descriptor read from the reply belongs to the message and closes with it, hence the
      // duplicate. Close-on-exec keeps a child program from inheriting the copy and holding up
      // sleep.
      inhibit_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
  }

  // Copies the subscribers under the lock and calls them without it, so a callback may subscribe
  // or unsubscribe without a deadlock.
  template <typename F>
  void ForEachSystem(F f) {
    std::vector<std::pair<ChangeCallback, PowerCallback>> subscribers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, pair] : system_) subscribers.push_back(pair);
    }
    for (auto& pair : subscribers) f(pair);
  }

  static int OnSleep(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindSessionWatcher*>(data);
    int going = 0;
    if (sd_bus_message_read(message, "b", &going) < 0) return 0;
    if (going) {
      // Recorded before the subscribers are told: a callback that releases the delay at once
      // clears the flag, and setting it later would undo that.
      std::lock_guard lock(self->inhibit_mutex_);
      self->sleep_announced_ = true;
      self->announced_at_ = NowMs();
    } else {
      // The lock for the next sleep is requested before subscribers hear of the wake-up.
      self->TakeInhibitor();
    }
    self->ForEachSystem([going](auto& pair) {
      if (pair.second) pair.second(going != 0);
    });
    return 0;
  }

  static int OnSessionNew(sd_bus_message*, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindSessionWatcher*>(data);
    self->ForEachSystem([](auto& pair) {
      if (pair.first) pair.first(SystemSessionChange::kLogon);
    });
    return 0;
  }

  static int OnSeatChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* self = static_cast<LogindSessionWatcher*>(data);
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0) return 0;
    // Any change of seat0's properties that names ActiveSession.
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    bool active_changed = false;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(message, "s", &name) < 0) break;
      if (name && std::strcmp(name, "ActiveSession") == 0) active_changed = true;
      // The value must be consumed even though it is not used, because sd-bus refuses to leave a
      // container with unread content.
      sd_bus_message_skip(message, "v");
      sd_bus_message_exit_container(message);
    }
    if (!active_changed) return 0;
    self->ForEachSystem([](auto& pair) {
      if (pair.first) pair.first(SystemSessionChange::kConsoleConnect);
    });
    // Plain subscribers have no console event of their own, so the switch reaches them as
    // kConnected, after the system subscribers.
    std::vector<Callback> plain;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& [id, callback] : self->plain_) plain.push_back(callback);
    }
    for (auto& callback : plain) callback(SessionEvent::kConnected);
    return 0;
  }

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> active_session_{0};
  std::mutex mutex_;  // guards the subscribers and next_id_
  uint64_t next_id_ = 1;
  std::map<uint64_t, Callback> plain_;
  std::map<uint64_t, std::pair<ChangeCallback, PowerCallback>> system_;
  std::mutex inhibit_mutex_;  // guards the inhibitor (taken after mutex_ when both are)
  int inhibit_fd_ = -1;
  bool sleep_announced_ = false;
  uint32_t announced_at_ = 0;
};

}  // namespace

std::unique_ptr<SystemSessionWatcher> CreateLogindSessionWatcher() {
  return std::make_unique<LogindSessionWatcher>();
}

}  // namespace platform
