// Device events on Linux: a libudev monitor of the "hidraw" and "usb" subsystems,
// read on the watcher's own thread. The paths a node had at its arrival (or when the
// watcher started) are remembered, so that its removal carries the same texts.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/DeviceBackends.h"
#include "platform/LinuxDevices.h"
#include "platform/Thread.h"
#include "platform/Win32Error.h"

namespace platform {
namespace {

using namespace linux_devices;

// Turns udev "add" and "remove" events into DeviceEvents for the subscribers of the matching
// interface class. Start opens the monitor, records the nodes already present in known_ and then
// starts the thread; Loop waits in poll, updates known_ and passes the paths to Deliver, which
// calls the callbacks on that same thread. Subscribe starts the watcher when needed, and Stop
// wakes the loop through an eventfd and joins it. control_mutex_ covers start and stop,
// subscriber_mutex_ the subscriber map, and dispatch_mutex_ is held while callbacks run.
class LinuxDeviceWatcher : public DeviceWatcher {
 public:
  // thread_ is declared before known_ and the mutexes its loop uses, so those would be destroyed
  // first; the loop has to end before any member goes.
  ~LinuxDeviceWatcher() override { Stop(); }

  bool Start(uint32_t* error) override {
    std::lock_guard control(control_mutex_);
    if (thread_.Joinable()) return true;
    auto fail = [&](uint32_t e) {
      if (error) *error = e;
      return false;
    };
    udev_ = NewUdev();
    if (!udev_) return fail(kErrorNotSupported);
    monitor_ = udev_monitor_new_from_netlink(udev_.get(), "udev");
    if (!monitor_) return fail(kErrorNotSupported);
    // The filters are set before receiving is enabled, as udev_monitor_enable_receiving is what
    // installs them on the socket.
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", nullptr);
    if (udev_monitor_enable_receiving(monitor_) < 0) {
      const uint32_t e = Win32ErrorFromErrno(errno);
      ReleaseMonitor();
      return fail(e ? e : kErrorGenFailure);
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
      const uint32_t e = Win32ErrorFromErrno(errno);
      ReleaseMonitor();
      return fail(e);
    }
    // Runs after receiving is enabled, so a node added during the scan still has its event queued,
    // and before the thread starts, because known_ has no lock.
    SeedKnownNodes();
    if (!thread_.Start([this] { Loop(); }, "device watcher")) {
      ReleaseMonitor();
      return fail(kErrorNotEnoughMemory);
    }
    return true;
  }

  void Stop() override {
    std::lock_guard control(control_mutex_);
    if (!thread_.Joinable()) return;
    const uint64_t one = 1;
    // The eventfd counter is never read back, so it stays readable and the loop sees the stop even
    // if it is busy in a callback now.
    ssize_t ignored = write(stop_fd_, &one, sizeof(one));
    (void)ignored;
    thread_.Join();
    ReleaseMonitor();
  }

  bool IsRunning() const override { return thread_.IsRunning(); }

  uint64_t Subscribe(DeviceInterfaceClass cls, Callback callback, uint32_t* error) override {
    if (!Start(error)) return 0;
    std::lock_guard lock(subscriber_mutex_);
    const uint64_t id = next_id_++;
    subscribers_[id] = {cls, std::move(callback)};
    return id;
  }

  // Once this returns the callback will not run again. A callback must not call it, because its
  // thread already holds dispatch_mutex_ in Deliver and the mutex is not recursive.
  void Unsubscribe(uint64_t id) override {
    std::lock_guard dispatch(dispatch_mutex_);  // waits for a callback in progress
    std::lock_guard lock(subscriber_mutex_);
    subscribers_.erase(id);
  }

 private:
  struct Known {
    DeviceInterfaceClass cls;
    std::wstring path;
  };

  void ReleaseMonitor() {
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    if (stop_fd_ >= 0) close(stop_fd_);
    stop_fd_ = -1;
    udev_.reset();
  }

  // The interfaces a node of either subsystem stands for now.
  std::vector<Known> PathsOf(udev_device* d) {
    std::vector<Known> out;
    const char* subsystem = udev_device_get_subsystem(d);
    if (!subsystem) return out;
    if (std::string(subsystem) == "hidraw") {
      const std::string node = udev_device_get_sysname(d);
      // The sysname, such as hidraw3, is compared with the node parsed from each enumerated path;
      // a node the enumerator does not list gives no paths.
      for (const auto& info : hid_->Enumerate()) {
        ParsedPath parsed;
        if (ParsePath(info.path, &parsed) && parsed.node == node) {
          out.push_back({DeviceInterfaceClass::kHid, info.path});
        }
      }
      return out;
    }
    // One usb node can give up to three entries, one for each class whose path is not empty.
    for (auto cls : {DeviceInterfaceClass::kBulkDriver, DeviceInterfaceClass::kBulkDevice,
                     DeviceInterfaceClass::kUsbDevice}) {
      std::wstring path = UsbPathOf(cls, d);
      if (!path.empty()) out.push_back({cls, std::move(path)});
    }
    return out;
  }

  void SeedKnownNodes() {
    known_.clear();
    for (const char* subsystem : {"hidraw", "usb"}) {
      udev_enumerate* e = udev_enumerate_new(udev_.get());
      if (!e) continue;
      udev_enumerate_add_match_subsystem(e, subsystem);
      udev_enumerate_scan_devices(e);
      for (udev_list_entry* i = udev_enumerate_get_list_entry(e); i; i = udev_list_entry_get_next(i)) {
        auto d = DeviceAt(udev_.get(), udev_list_entry_get_name(i));
        if (!d) continue;
        auto paths = PathsOf(d.get());
        // The list entry's name is the device's syspath, the same key Loop looks up on removal.
        if (!paths.empty()) known_[udev_list_entry_get_name(i)] = std::move(paths);
      }
      udev_enumerate_unref(e);
    }
  }

  void Loop() {
    for (;;) {
      pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {udev_monitor_get_fd(monitor_), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      if (!fds[1].revents) continue;
      UdevDevicePtr d(udev_monitor_receive_device(monitor_));
      if (!d) continue;
      const char* action = udev_device_get_action(d.get());
      const std::string syspath = udev_device_get_syspath(d.get());
      if (!action) continue;
      const std::string what = action;
      if (what == "add") {
        auto paths = PathsOf(d.get());
        if (paths.empty()) continue;
        known_[syspath] = paths;
        Deliver(DeviceEventKind::kArrival, paths);
      } else if (what == "remove") {
        auto it = known_.find(syspath);
        if (it == known_.end()) continue;
        auto paths = std::move(it->second);
        known_.erase(it);
        Deliver(DeviceEventKind::kRemoval, paths);
      }
    }
  }

  void Deliver(DeviceEventKind kind, const std::vector<Known>& paths) {
    std::lock_guard dispatch(dispatch_mutex_);
    for (const auto& known : paths) {
      std::vector<Callback> targets;
      {
        // The callbacks are copied under the lock and called after its release, so a slow callback
        // does not hold up changes to the subscriber map.
        std::lock_guard lock(subscriber_mutex_);
        for (const auto& [id, sub] : subscribers_) {
          if (sub.first == known.cls) targets.push_back(sub.second);
        }
      }
      const DeviceEvent event{kind, known.cls, known.path};
      for (const auto& callback : targets) callback(event);
    }
  }

  std::shared_ptr<HidEnumerator> hid_ = MakeLinuxHidEnumerator();
  std::mutex control_mutex_;
  UdevPtr udev_;
  udev_monitor* monitor_ = nullptr;
  int stop_fd_ = -1;
  Thread thread_;
  std::map<std::string, std::vector<Known>> known_;  // the watcher thread's own
  std::mutex dispatch_mutex_;
  std::mutex subscriber_mutex_;
  // Starts at 1 because Subscribe returns 0 for failure.
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::pair<DeviceInterfaceClass, Callback>> subscribers_;
};

}  // namespace

std::shared_ptr<DeviceWatcher> MakeLinuxDeviceWatcher() {
  return std::make_shared<LinuxDeviceWatcher>();
}

}  // namespace platform
