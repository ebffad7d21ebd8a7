// KavrelTouchSvc as a service: ServiceMain, the control handler and StopService.
//
// ServiceMain reports start pending, registers the control handler with the service
// host, runs the feed's HID pass once, starts the worker and reports running; then it
// delivers the host's controls on the calling thread (the program runs in the
// foreground) until a stop has joined the worker and was reported, and returns.
//
// Faults mended: a control handler that cannot be registered is logged and the service
// ends with a non-zero exit code (it does not uninstall itself); a worker that cannot
// start, or whose service pipe cannot be made, is never reported running (logged,
// non-zero exit code, so systemd's Restart= tries again). A pipe lost while running
// that cannot be made again ends the service the same way (a stop asked of the host,
// exit code 1).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ServiceHost.h"
#include "touchsvc/ServiceWorker.h"

// Where ServiceMain finds its parts. Null members take the defaults: the systemd host
// (no device watcher or session watcher), the frame feed (touchsvc/ServiceFeed.h) and
// the relay keeper (touchsvc/RelayKeeper.h), the system pipes, pidfds, the bulk
// registry, this program's folder.
struct ServiceDependencies {
  platform::ServiceHost* host = nullptr;
  IServiceFeed* feed = nullptr;
  IRelayKeeper* relay = nullptr;
  IServicePipes* pipes = nullptr;
  platform::ProcessOpener open_process;
  std::function<void(IOnlyBulkDeviceListener*)> add_bulk_listener;
  std::function<void(IOnlyBulkDeviceListener*)> remove_bulk_listener;
  std::function<void()> suspend_handled;
  std::string service_folder;
  bool fail_worker_start = false;  // tests: the worker thread cannot be made
};

// Installs the parts for the next ServiceMain (the previous worker must be stopped).
void SetServiceDependencies(ServiceDependencies dependencies);
// The exit code of the last ServiceMain: 0 after an orderly stop.
int ServiceMainExitCode();
// The running worker, or null (tests).
ServiceWorker* CurrentServiceWorker();

extern "C" {
void ServiceMain(uint32_t argc, char** argv);
void StopService();
uint32_t ServiceControlHandler(uint32_t control, uint32_t event_type, void* event_data, void* context);
}

// ServiceMain without the delivery loop: returns once running was reported (or the
// start failed; then false). Tests deliver controls through their fake host.
bool StartServiceForTesting();
