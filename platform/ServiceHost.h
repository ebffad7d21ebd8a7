// The host of a system service: the stand-in for the service manager's side of a
// Windows service, for a program that systemd runs in the foreground (Type=notify).
//
// The program registers one control handler; the host calls it on the thread that runs
// Run, one control at a time, in arrival order:
//   stop (1)          SIGTERM or SIGINT (the first of them; later ones are ignored),
//                     or RequestStop (the program's own decision to end)
//   device event (11) arrivals and removals of HID and bulk interfaces (DeviceWatcher),
//                     event type 0x8000 / 0x8004, data a ServiceDeviceEvent
//   power event (13)  going to sleep 4, woken 18 (SystemSessionWatcher)
//   session change (14) console connect 1, log-on 5
// Status reports go to systemd through sd_notify: start pending as STATUS=, running as
// READY=1, stop pending as STOPPING=1, stopped as STATUS=; Run returns once stopped
// was reported. Without a notify socket (run by hand) the reports go nowhere.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceWatcher.h"
#include "platform/ServiceControl.h"
#include "platform/SystemSessionWatcher.h"

namespace platform {

inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlDeviceEvent = 11;
inline constexpr uint32_t kServiceControlPowerEvent = 13;
inline constexpr uint32_t kServiceControlSessionChange = 14;
inline constexpr uint32_t kDeviceEventArrival = 0x8000;
inline constexpr uint32_t kDeviceEventRemoveComplete = 0x8004;
inline constexpr uint32_t kPowerEventSuspend = 4;
inline constexpr uint32_t kPowerEventResumeAutomatic = 18;
inline constexpr uint32_t kSessionEventConsoleConnect = 1;
inline constexpr uint32_t kSessionEventLogon = 5;

struct ServiceDeviceEvent {
  DeviceInterfaceClass interface_class = DeviceInterfaceClass::kHid;
  std::wstring path;
};

// (control, event type, event data) -> 0. The data lives only during the call.
using ServiceControlHandlerFunction =
    std::function<uint32_t(uint32_t control, uint32_t event_type, const void* event_data)>;

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Registers the handler under `name` and starts delivering controls to Run. False
  // (nothing registered) when the stop signals cannot be caught.
  virtual bool RegisterControlHandler(const std::string& name, ServiceControlHandlerFunction handler) = 0;
  // Stops the device-event deliveries (the other controls go on).
  virtual void UnregisterDeviceNotification() = 0;
  virtual void ReportStatus(ServiceState state) = 0;
  virtual ServiceState CurrentStatus() const = 0;
  // Asks Run to deliver stop (1) as a stop signal does, once. From any thread; for a
  // service that cannot go on and ends so that the service manager starts it again.
  virtual void RequestStop() = 0;
  // Delivers controls on the calling thread until stopped has been reported. Returns
  // at once when it already was, or when no handler is registered.
  virtual void Run() = 0;
};

// The systemd host. `watcher` and `sessions` may be null (no such events then); both
// must outlive the host.
std::unique_ptr<ServiceHost> CreateSystemdServiceHost(DeviceWatcher* watcher,
                                                      SystemSessionWatcher* sessions);

// For tests: Deliver calls the handler on the calling thread; reports are recorded.
class FakeServiceHost : public ServiceHost {
 public:
  bool RegisterControlHandler(const std::string& name, ServiceControlHandlerFunction handler) override;
  void UnregisterDeviceNotification() override;
  void ReportStatus(ServiceState state) override;
  ServiceState CurrentStatus() const override;
  void RequestStop() override;
  void Run() override {}

  void FailRegistration(bool fail) { fail_registration_ = fail; }
  // Calls the handler (false when none is registered).
  bool Deliver(uint32_t control, uint32_t event_type, const void* data = nullptr);
  std::vector<ServiceState> Reports() const;
  std::string RegisteredName() const;
  bool DeviceNotificationRegistered() const;
  // Whether RequestStop was called (the test then delivers the stop itself).
  bool StopRequested() const;

 private:
  mutable std::mutex mutex_;
  ServiceControlHandlerFunction handler_;
  std::string name_;
  std::vector<ServiceState> reports_;
  bool fail_registration_ = false;
  bool device_notification_ = false;
  bool stop_requested_ = false;
};

}  // namespace platform
