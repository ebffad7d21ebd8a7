/*
 * Runs the touch service's life in the process: start, control events and stop, around one worker
 * thread. ServiceMain calls Start, which fills in defaults, takes the instance lock, registers the
 * control handler, launches the worker and reports running once the worker holds its pipe; it then
 * hands the thread to the host's Run. ServiceControlHandler turns device and power events into
 * worker events and a stop request into StopWorker. They share one Runtime, whose mutex the entry
 * points take before calling the helpers, so the helpers must not lock it again.
 */
#include "touchsvc/ServiceEntry.h"

#include <atomic>
#include <mutex>

#include "device/registry/BulkDeviceRegistry.h"
#include "foundation/SystemServices.h"
#include "platform/InstanceLock.h"
#include "platform/RuntimeDir.h"
#include "platform/Thread.h"
#include "touchsvc/RelayKeeper.h"
#include "touchsvc/ServiceFeed.h"
#include "touchsvc/ServiceLog.h"

namespace {

constexpr char kServiceName[] = "KavrelTouchSvc";
// How long the start waits for the worker's start steps (the frame's first open
// included) before it says ready all the same.
constexpr uint32_t kWorkerStartWaitMs = 60000;

// Compares major and minor as a pair: 6.1 gives false, 6.2 and 10.0 give true. If the version
// cannot be read, the newer system is assumed.
bool Windows8OrLater() {
  OsVersionInfo info;
  if (!GetOsVersionInfo(&info)) return true;
  return info.major_version > 6 || (info.major_version == 6 && info.minor_version >= 2);
}

struct Runtime {
  std::mutex mutex;  // guards the members below against the control thread
  ServiceDependencies deps;
  std::unique_ptr<platform::ServiceHost> own_host;
  std::unique_ptr<IServiceFeed> own_feed;
  std::unique_ptr<IRelayKeeper> own_relay;
  std::unique_ptr<IServicePipes> own_pipes;
  std::unique_ptr<ServiceWorker> worker;
  std::unique_ptr<platform::Thread> thread;
  std::unique_ptr<platform::InstanceLock> instance_lock;  // held from the first start to the process's end
  // Atomic because give_up writes it on the worker's thread and ServiceMainExitCode reads it, both
  // without the mutex.
  std::atomic<int> exit_code{0};  // also set by the worker when it gives up

  // An injected dependency wins over the own one. With neither set this would dereference null, so
  // EnsureDefaults must have run before these accessors are used.
  platform::ServiceHost& Host() { return deps.host ? *deps.host : *own_host; }
  IServiceFeed& Feed() { return deps.feed ? *deps.feed : *own_feed; }
  IRelayKeeper& Relay() { return deps.relay ? *deps.relay : *own_relay; }
};

Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime();  // lives for the process (the control thread may use it late)
  return *runtime;
}

// Fills only what is still missing, so a later start reuses the objects made by an earlier one and
// never replaces an injected dependency.
void EnsureDefaults(Runtime& r) {
  if (!r.deps.host && !r.own_host) r.own_host = platform::CreateSystemdServiceHost(nullptr, nullptr);
  if (!r.deps.feed && !r.own_feed) {
    touchsvc::ServiceFeedSetup setup;
    setup.windows8_or_later = Windows8OrLater();
    r.own_feed = std::make_unique<touchsvc::ServiceFeed>(std::move(setup));
  }
  if (!r.deps.relay && !r.own_relay) r.own_relay = std::make_unique<touchsvc::RelayKeeper>();
  if (!r.deps.pipes && !r.own_pipes) r.own_pipes = std::make_unique<SystemServicePipes>();
  if (!r.deps.add_bulk_listener) {
    r.deps.add_bulk_listener = [](IOnlyBulkDeviceListener* l) { GetBulkDeviceRegistry().AddListener(l); };
  }
  if (!r.deps.remove_bulk_listener) {
    r.deps.remove_bulk_listener = [](IOnlyBulkDeviceListener* l) { GetBulkDeviceRegistry().RemoveListener(l); };
  }
  if (r.deps.service_folder.empty()) r.deps.service_folder = GetExeDirectory();
}

// The stop work of the control handler and of StopService: the device notifications
// and the bulk listener go, then the worker is stopped and joined.
void StopWorker(Runtime& r) {
  r.Host().UnregisterDeviceNotification();
  if (r.worker && r.deps.remove_bulk_listener) r.deps.remove_bulk_listener(&r.worker->BulkListener());
  // The join happens with the mutex held, so code on the worker's thread must never take it.
  // Resetting the thread lets a second call skip the join; the worker object itself stays.
  if (r.thread) {
    r.worker->StopEvent().Set();
    r.thread->Join();
    r.thread.reset();
  }
}

// One service per machine: the lock file in the system runtime folder. False when
// another process holds it; a lock that cannot be tried at all is only a warning.
bool TakeInstanceLock(Runtime& r) {
  // The lock object is kept across starts in this process. If the folder could not be found, none
  // was made and the next start tries again.
  if (!r.instance_lock) {
    std::string error;
    const std::string folder = platform::SystemRuntimeDir(&error);
    if (folder.empty()) {
      ServiceWarning("the instance lock cannot be tried (%s): running without it", error.c_str());
      return true;
    }
    r.instance_lock = std::make_unique<platform::InstanceLock>(kServiceName, folder + kServiceName + ".lock", 0600);
  }
  std::string error;
  switch (r.instance_lock->TryAcquire(&error)) {
    case platform::InstanceLockStatus::kAcquired: return true;
    case platform::InstanceLockStatus::kBusy:
      ServiceError("another KavrelTouchSvc runs (it holds %sKavrelTouchSvc.lock): this one ends",
                   platform::SystemRuntimeDir().c_str());
      return false;
    case platform::InstanceLockStatus::kError:
      ServiceWarning("the instance lock cannot be tried (%s): running without it", error.c_str());
      return true;
  }
  return true;
}

// Expects the caller to hold the mutex. Each failure path sets exit code 1 and reports stopped
// before returning false, so the host is not left at start pending.
bool Start(Runtime& r) {
  EnsureDefaults(r);
  r.exit_code = 0;
  platform::ServiceHost& host = r.Host();
  host.ReportStatus(platform::ServiceState::kStartPending);
  // Comes before the handler, the HID pass and the worker, so a second process ends without having
  // touched them.
  if (!TakeInstanceLock(r)) {
    r.exit_code = 1;
    host.ReportStatus(platform::ServiceState::kStopped);
    return false;
  }
  if (!host.RegisterControlHandler(kServiceName, [](uint32_t control, uint32_t type, const void* data) {
        return ServiceControlHandler(control, type, const_cast<void*>(data), nullptr);
      })) {
    ServiceError("the control handler cannot be registered: the service does not start");
    r.exit_code = 1;
    host.ReportStatus(platform::ServiceState::kStopped);
    return false;
  }
  r.Feed().RunHidPass();
  ServiceWorkerSetup setup;
  setup.feed = &r.Feed();
  setup.relay = &r.Relay();
  setup.pipes = r.deps.pipes ? r.deps.pipes : r.own_pipes.get();
  setup.open_process = r.deps.open_process;
  setup.windows8_or_later = Windows8OrLater();
  setup.service_folder = r.deps.service_folder;
  setup.add_bulk_listener = r.deps.add_bulk_listener;
  setup.suspend_handled = r.deps.suspend_handled;
  // Runs on the worker's thread and takes no lock, since StopWorker may be joining that thread
  // with the mutex held. The exit code is set before the stop is requested. Capturing r by
  // reference works because the Runtime is never destroyed.
  setup.give_up = [&r] {
    r.exit_code = 1;
    r.Host().RequestStop();
  };
  r.worker = std::make_unique<ServiceWorker>(std::move(setup));
  auto thread = std::make_unique<platform::Thread>();
  // The thread is handed to r.thread only after it has started, so a non-null r.thread always
  // means there is something to join.
  if (r.deps.fail_worker_start || !thread->Start([worker = r.worker.get()] { worker->Run(); }, "ServiceWorker")) {
    ServiceError("the service worker cannot start: the service ends");
    host.UnregisterDeviceNotification();
    r.worker.reset();
    r.exit_code = 1;
    host.ReportStatus(platform::ServiceState::kStopped);
    return false;
  }
  r.thread = std::move(thread);
  // Ready only once a client can reach the service: its pipe exists.
  if (!r.worker->Started().Wait(kWorkerStartWaitMs)) {
    ServiceWarning("the service worker has not finished its start in %u ms: still waiting", kWorkerStartWaitMs);
    (void)r.worker->Started().Wait(platform::kInfinite);
  }
  // Read only after Started is set, when the worker's attempt at the pipe is over. The thread is
  // running by now, so this path needs the full StopWorker.
  if (!r.worker->PipeHeld()) {
    ServiceError("the service pipe cannot be made: the service ends unready (systemd starts it again)");
    StopWorker(r);
    r.exit_code = 1;
    host.ReportStatus(platform::ServiceState::kStopped);
    return false;
  }
  host.ReportStatus(platform::ServiceState::kRunning);
  return true;
}

}  // namespace

// Call it only while no worker thread runs, because it destroys the worker object that thread
// works on. The instance lock is not released, and the defaults are made anew at the next start.
void SetServiceDependencies(ServiceDependencies dependencies) {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  r.deps = std::move(dependencies);
  r.own_host.reset();
  r.own_feed.reset();
  r.own_relay.reset();
  r.own_pipes.reset();
  r.worker.reset();
}

int ServiceMainExitCode() { return TheRuntime().exit_code; }

ServiceWorker* CurrentServiceWorker() { return TheRuntime().worker.get(); }

bool StartServiceForTesting() {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  return Start(r);
}

extern "C" void ServiceMain(uint32_t, char**) {
  Runtime& r = TheRuntime();
  platform::ServiceHost* host = nullptr;
  {
    std::lock_guard lock(r.mutex);
    if (!Start(r)) return;
    host = &r.Host();
  }
  // Called with the mutex released: ServiceControlHandler locks it for each control and could not
  // get in if it were held for as long as Run lasts.
  host->Run();
}

extern "C" void StopService() {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  // Without a host, StopWorker's first call would dereference null.
  if (!r.deps.host && !r.own_host) return;  // nothing was started in this process
  StopWorker(r);
}

extern "C" uint32_t ServiceControlHandler(uint32_t control, uint32_t event_type, void* event_data, void*) {
  Runtime& r = TheRuntime();
  std::lock_guard lock(r.mutex);
  switch (control) {
    case platform::kServiceControlStop:
      r.Host().ReportStatus(platform::ServiceState::kStopPending);
      StopWorker(r);
      r.Host().ReportStatus(platform::ServiceState::kStopped);
      break;
    case platform::kServiceControlDeviceEvent:
      // The worker is null after a failed start, and events are then ignored. An event for which
      // the feed returns no code is dropped here.
      if (r.worker) {
        const auto* event = static_cast<const platform::ServiceDeviceEvent*>(event_data);
        if (std::optional<int32_t> code = r.Feed().FilterDeviceEvent(event_type, event)) r.worker->QueueEvent(*code);
      }
      break;
    case platform::kServiceControlPowerEvent:
      if (!r.worker) break;
      if (event_type == platform::kPowerEventResumeAutomatic) {
        r.worker->QueueEvent(static_cast<int32_t>(ServiceEventCode::kResume));
      } else if (event_type == platform::kPowerEventSuspend) {
        r.worker->QueueEvent(static_cast<int32_t>(ServiceEventCode::kSuspend));
      }
      break;
    case platform::kServiceControlSessionChange:
      // Clearing the flag lets the relay keeper start relays again from its next cycle; other
      // session changes leave a noted log-off in force.
      if (event_type == platform::kSessionEventConsoleConnect || event_type == platform::kSessionEventLogon) {
        r.Relay().ClearLogoffFlag();
      }
      break;
    default: break;
  }
  return 0;
}
