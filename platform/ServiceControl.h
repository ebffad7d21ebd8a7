// Control of system services (systemd units): their state, start and stop, the
// services that depend on them, and where their unit files live.
//
// The root is the system's file-system root, "/" unless KAVREL_SYSTEM_ROOT names another
// folder (tests and image builds install into a temporary root). Only under "/" does a
// control talk to systemd (over the system bus); under another root there is no service
// manager, so every unit reads stopped and start, stop and reload do nothing and succeed.
//
// Errors are errno values (positive). Calls block only for the bus round trip.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The states of a service as the suite counts them.
enum class ServiceState : uint32_t {
  kStopped = 1,       // inactive or failed
  kStartPending = 2,  // activating
  kStopPending = 3,   // deactivating
  kRunning = 4,       // active or reloading
  kPaused = 7,        // active but frozen (or freezing, thawing) by the manager
};
const char* ToString(ServiceState state);

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  uint32_t wait_hint_ms = 1000;
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Reads the state of `unit`; false with errno in `*error` when it cannot be read. A
  // unit systemd does not know reads stopped.
  virtual bool QueryStatus(const std::string& unit, ServiceStatus* out, int* error) = 0;
  // Asks the manager to start or stop `unit` (the job is queued; poll QueryStatus).
  virtual bool Start(const std::string& unit, int* error) = 0;
  virtual bool Stop(const std::string& unit, int* error) = 0;
  // The active units that require `unit` or are bound to it.
  virtual bool ActiveDependents(const std::string& unit, std::vector<std::string>* out,
                                int* error) = 0;
  // Makes the manager read the unit files again.
  virtual bool Reload(int* error) = 0;
};

// The system root: $KAVREL_SYSTEM_ROOT, default "/"; always ends with '/'.
std::string SystemRoot();
// <root>etc/systemd/system/ : where installed units live.
std::string UnitFolder(const std::string& root);

// The control for `root`: systemd over the system bus under "/", else the stand-in
// described above. nullptr with errno in `*error` when the system bus cannot be opened.
std::unique_ptr<ServiceControl> OpenServiceControl(const std::string& root, int* error);

// For tests: units with scripted states. Each QueryStatus of a unit takes the next
// state of its script (the last one repeats); Stop appends the unit to the stop log.
class FakeServiceControl : public ServiceControl {
 public:
  void Script(const std::string& unit, std::vector<ServiceState> states, uint32_t wait_hint_ms = 1000);
  void SetDependents(const std::string& unit, std::vector<std::string> dependents);
  void FailQueries(bool fail) { fail_queries_ = fail; }
  void FailStops(bool fail) { fail_stops_ = fail; }
  std::vector<std::string> Stops() const;
  std::vector<std::string> Starts() const;
  int Reloads() const;
  // A control that forwards every call to this fake, for code that takes ownership of
  // the control it opens; the fake must outlive it.
  std::unique_ptr<ServiceControl> Share();

  bool QueryStatus(const std::string& unit, ServiceStatus* out, int* error) override;
  bool Start(const std::string& unit, int* error) override;
  bool Stop(const std::string& unit, int* error) override;
  bool ActiveDependents(const std::string& unit, std::vector<std::string>* out, int* error) override;
  bool Reload(int* error) override;

 private:
  struct Unit {
    std::vector<ServiceState> states{ServiceState::kStopped};
    size_t next = 0;
    uint32_t wait_hint_ms = 1000;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Unit> units_;
  std::map<std::string, std::vector<std::string>> dependents_;
  std::vector<std::string> stops_;
  std::vector<std::string> starts_;
  int reloads_ = 0;
  bool fail_queries_ = false;
  bool fail_stops_ = false;
};

}  // namespace platform
