// The service host of a program systemd runs in the foreground (Type=notify).
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/ServiceHost.h"

namespace platform {
namespace {

// The host that catches the stop signals (one per process).
std::atomic<int> g_signal_fd{-1};
// Global because a signal handler receives no object; Run reads it beside stop_requested_.
std::atomic<bool> g_stop_signalled{false};

// Keeps to atomics and write(2): the signal may interrupt a thread that holds mutex_, and locking
// here could then deadlock.
void OnServiceStopSignal(int) {
  g_stop_signalled.store(true);
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof(one));
  }
}

// device is filled for device events only. The queue owns this copy, so the pointer Run hands to
// the handler stays valid through the call.
struct PostedControl {
  uint32_t control = 0;
  uint32_t event_type = 0;
  ServiceDeviceEvent device;
};

// Watcher callbacks queue their events under mutex_, while stop requests only set a flag. Both
// then write to wake_fd_, which brings Run out of poll, so the handler is called on Run's thread
// alone.
class SystemdServiceHost final : public ServiceHost {
 public:
  SystemdServiceHost(DeviceWatcher* watcher, SystemSessionWatcher* sessions)
      : watcher_(watcher), sessions_(sessions), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // Subscriptions end first, because their callbacks capture this and write to wake_fd_. The
  // signal actions are reset and g_signal_fd cleared before the close; in the other order a late
  // signal could write to a closed or reused descriptor.
  ~SystemdServiceHost() override {
    UnregisterDeviceNotification();
    if (sessions_ && session_id_ != 0) sessions_->UnsubscribeSystem(session_id_);
    if (signals_installed_) {
      struct sigaction action{};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(SIGTERM, &action, nullptr);
      sigaction(SIGINT, &action, nullptr);
      g_signal_fd.store(-1);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  SystemdServiceHost(const SystemdServiceHost&) = delete;
  SystemdServiceHost& operator=(const SystemdServiceHost&) = delete;

  // The name is not used here. A second registration returns false, since handler_ is already set.
  bool RegisterControlHandler(const std::string&, ServiceControlHandlerFunction handler) override {
    if (wake_fd_ < 0 || handler_) return false;
    g_stop_signalled.store(false);
    // Published before sigaction, so a signal that arrives right after installation already finds
    // the descriptor to wake.
    g_signal_fd.store(wake_fd_);
    struct sigaction action{};
    action.sa_handler = OnServiceStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0) {
      g_signal_fd.store(-1);
      return false;
    }
    signal(SIGPIPE, SIG_IGN);
    signals_installed_ = true;
    handler_ = std::move(handler);
    if (watcher_) {
      for (DeviceInterfaceClass cls : {DeviceInterfaceClass::kHid, DeviceInterfaceClass::kBulkDriver,
                                       DeviceInterfaceClass::kBulkDevice}) {
        uint32_t error = 0;
        const uint64_t id = watcher_->Subscribe(cls, [this](const DeviceEvent& event) {
          PostedControl posted;
          posted.control = kServiceControlDeviceEvent;
          posted.event_type = event.kind == DeviceEventKind::kArrival ? kDeviceEventArrival
                                                                       : kDeviceEventRemoveComplete;
          posted.device = ServiceDeviceEvent{event.interface_class, event.path};
          Post(std::move(posted));
        }, &error);
        // An id of 0 means the subscription failed; that class then simply delivers no events, and
        // registration still succeeds.
        if (id != 0) device_ids_.push_back(id);
      }
    }
    if (sessions_) {
      session_id_ = sessions_->SubscribeSystem(
          [this](SystemSessionChange change) {
            // The enumerator's number goes out unchanged as the event type, so the values of
            // SystemSessionChange are part of what the handler relies on.
            Post(PostedControl{kServiceControlSessionChange, static_cast<uint32_t>(change), {}});
          },
          [this](bool suspending) {
            Post(PostedControl{kServiceControlPowerEvent,
                               suspending ? kPowerEventSuspend : kPowerEventResumeAutomatic, {}});
          });
    }
    return true;
  }

  void UnregisterDeviceNotification() override {
    if (!watcher_) return;
    std::vector<uint64_t> ids;
    {
      std::lock_guard lock(mutex_);
      ids.swap(device_ids_);
    }
    // Called without mutex_, because a device callback takes that lock in Post and would block if
    // Unsubscribe waited for it. The swap leaves the list empty, so a repeated call, such as the
    // destructor's, does nothing.
    for (uint64_t id : ids) watcher_->Unsubscribe(id);
  }

  void ReportStatus(ServiceState state) override {
    {
      std::lock_guard lock(mutex_);
      state_ = state;
    }
    switch (state) {
      case ServiceState::kStartPending: sd_notify(0, "STATUS=starting"); break;
      case ServiceState::kRunning: sd_notify(0, "READY=1\nSTATUS=running"); break;
      case ServiceState::kStopPending: sd_notify(0, "STOPPING=1\nSTATUS=stopping"); break;
      case ServiceState::kStopped: sd_notify(0, "STATUS=stopped"); break;
      case ServiceState::kPaused: sd_notify(0, "STATUS=paused"); break;
    }
    // Run may be asleep in poll while another thread reports kStopped; the wake makes it look at
    // the state again and return.
    Wake();
  }

  ServiceState CurrentStatus() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  void RequestStop() override {
    stop_requested_.store(true);
    Wake();
  }

  // Some state other than kStopped has to be reported before this call: state_ begins as kStopped,
  // and the first check would return at once.
  void Run() override {
    if (!handler_) return;
    bool stop_delivered = false;
    for (;;) {
      if (CurrentStatus() == ServiceState::kStopped) return;
      // Checked before the queue on each pass, so a stop goes ahead of controls still waiting
      // there. stop_delivered keeps a second SIGTERM, or a RequestStop after a signal, from
      // calling the handler again.
      if ((g_stop_signalled.load() || stop_requested_.load()) && !stop_delivered) {
        stop_delivered = true;
        handler_(kServiceControlStop, 0, nullptr);
        continue;
      }
      std::deque<PostedControl> posted;
      {
        std::lock_guard lock(mutex_);
        // Taking the whole queue in one swap lets the handler run without mutex_, so it can call
        // ReportStatus or CurrentStatus, which lock it.
        posted.swap(posted_);
      }
      for (const PostedControl& control : posted) {
        handler_(control.control, control.event_type,
                 control.control == kServiceControlDeviceEvent ? &control.device : nullptr);
      }
      if (!posted.empty()) continue;
      // Post fills the queue before it writes the eventfd, so a control added after the swap above
      // leaves the counter nonzero and poll returns at once. EINTR falls through to the
      // nonblocking read, and the next pass looks at the stop flags.
      pollfd fd{wake_fd_, POLLIN, 0};
      const int n = ::poll(&fd, 1, -1);
      if (n < 0 && errno != EINTR) return;
      // One read resets the counter, so three wakes may lead to a single pass; that is enough
      // because a pass takes everything queued.
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof(count));
    }
  }

 private:
  void Post(PostedControl control) {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(control));
    }
    Wake();
  }

  void Wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
  }

  DeviceWatcher* const watcher_;
  SystemSessionWatcher* const sessions_;
  const int wake_fd_;
  ServiceControlHandlerFunction handler_;
  bool signals_installed_ = false;
  std::atomic<bool> stop_requested_{false};
  uint64_t session_id_ = 0;
  mutable std::mutex mutex_;  // guards device_ids_, posted_ and state_
  std::vector<uint64_t> device_ids_;
  std::deque<PostedControl> posted_;
  ServiceState state_ = ServiceState::kStopped;
};

}  // namespace

std::unique_ptr<ServiceHost> CreateSystemdServiceHost(DeviceWatcher* watcher,
                                                      SystemSessionWatcher* sessions) {
  return std::make_unique<SystemdServiceHost>(watcher, sessions);
}

}  // namespace platform
