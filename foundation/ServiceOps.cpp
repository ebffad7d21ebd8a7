/*
 * Stops, starts and queries system services through a ServiceControl, polling the unit's state
 * until it settles. The functions that take a service name turn it into a unit name, run one step
 * on it and log a failure; the steps themselves work on units and only return false. The reason
 * for a failure travels from step to log in errno, so each failing path must set it and nothing in
 * between may change it. The polling steps take time only from Waits, which lets a caller supply
 * both clock and sleep.
 */
#include "foundation/ServiceOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"

namespace {

// Used twice in a stop: once for all dependents together and once for the whole operation.
constexpr uint32_t kStopLimitMs = 30000;

// Refusing every other character keeps "/" and blanks out of the unit name built from it.
bool PlainWord(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

// Holds a reference to the clock, so an injected clock must outlive the call that uses it.
class Waits {
 public:
  explicit Waits(const ServiceStopWaits& waits)
      : clock_(waits.clock ? *waits.clock : platform::CurrentClock()), sleep_(waits.sleep) {}
  uint32_t Now() const { return clock_.NowMs(); }
  void Sleep(uint32_t ms) const {
    if (sleep_) {
      sleep_(ms);
    } else {
      platform::SleepMs(ms);
    }
  }

 private:
  platform::Clock& clock_;
  std::function<void(uint32_t)> sleep_;
};

// A failed call leaves its error in errno for the caller's report.
bool Query(platform::ServiceControl& control, const std::string& unit, platform::ServiceStatus* status) {
  int error = 0;
  if (control.QueryStatus(unit, status, &error)) return true;
  // EIO stands in when the control gives no code, so that a failure never reaches the log as errno
  // 0.
  errno = error != 0 ? error : EIO;
  return false;
}

bool StopUnit(platform::ServiceControl& control, const std::string& unit) {
  int error = 0;
  if (control.Stop(unit, &error)) return true;
  errno = error != 0 ? error : EIO;
  return false;
}

// Writes the line and leaves errno as it was.
void LogFailure(const char* format, const std::string& a, const std::string& b = {}) {
  const int saved = errno;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  if (b.empty()) {
    ErrorLogImpl::Instance().Write(format, a.c_str());
  } else {
    ErrorLogImpl::Instance().Write(format, a.c_str(), b.c_str());
  }
  errno = saved;
}

}  // namespace

std::string ServiceUnitName(const std::string& name) {
  if (name == "KavrelTouchSvc") return "kavrel-touchsvc.service";
  if (!PlainWord(name)) return {};
  return name + ".service";
}

// Works in three stages: wait out a stop already under way, stop the active dependents one after
// another, then stop the unit itself and poll it. Trouble with a dependent does not fail the call,
// because only the final state of the unit decides the result.
bool StopServiceAndDependents(platform::ServiceControl& control, const std::string& unit,
                              const ServiceStopWaits& waits_in) {
  using platform::ServiceState;
  const Waits waits(waits_in);
  const uint32_t start = waits.Now();
  platform::ServiceStatus status;
  if (!Query(control, unit, &status)) return false;
  if (status.state == ServiceState::kStopped) return true;

  while (status.state == ServiceState::kStopPending) {
    // Polls at a tenth of the hint, within 1 to 10 s: a hint of 30000 ms sleeps 3000, 5000 sleeps
    // 1000 and 200000 sleeps 10000.
    waits.Sleep(std::clamp<uint32_t>(status.wait_hint_ms / 10, 1000, 10000));
    if (!Query(control, unit, &status)) return false;
    // Tested before the time limit, so a stop seen on a late poll still counts as success.
    if (status.state == ServiceState::kStopped) return true;
    if (platform::ElapsedMs(waits.Now(), start) > kStopLimitMs) return errno = ETIMEDOUT, false;
  }

  // One limit is shared by all dependents and not renewed for each: if the first takes 20 s, about
  // 10 s are left for the others.
  const uint32_t dependents_start = waits.Now();
  std::vector<std::string> dependents;
  int error = 0;
  // When the dependents cannot be listed, the unit is still asked to stop.
  if (control.ActiveDependents(unit, &dependents, &error)) {
    for (const std::string& dependent : dependents) {
      if (!control.Stop(dependent, &error)) break;
      platform::ServiceStatus dependent_status;
      bool ended = false;
      for (;;) {
        if (!Query(control, dependent, &dependent_status)) break;
        if (dependent_status.state == ServiceState::kStopped) {
          ended = true;
          break;
        }
        if (platform::ElapsedMs(waits.Now(), dependents_start) > kStopLimitMs) break;
        waits.Sleep(dependent_status.wait_hint_ms);
      }
      // The first dependent that does not end leaves the remaining ones unasked, and control goes
      // on to the unit.
      if (!ended) break;
    }
  }

  if (!StopUnit(control, unit)) return false;
  for (;;) {
    if (!Query(control, unit, &status)) return false;
    if (status.state == ServiceState::kStopped) return true;
    // Measured from the start of the call, so time spent on dependents counts: after 25 s there,
    // the unit has about 5 s left. It is queried at least once even when the limit has already
    // passed.
    if (platform::ElapsedMs(waits.Now(), start) > kStopLimitMs) return errno = ETIMEDOUT, false;
    waits.Sleep(status.wait_hint_ms);
  }
}

namespace {

// Runs `step` on the unit of the service `name`; a name with no unit and a failed step
// are logged ("OpenService of [...]", "<format> of [...]"). The step's result.
template <typename Step>
bool RunServiceStep(const std::string& name, const char* failure_format, Step step) {
  const std::string unit = ServiceUnitName(name);
  if (unit.empty()) {
    LogFailure("OpenService of [%s] fail:[%s]\n", name, FormatSystemError(ENOENT));
    return false;
  }
  // Clears any older errno, so that a step which fails without setting one is logged as EIO and
  // not with an unrelated reason.
  errno = 0;
  if (!step(unit)) {
    LogFailure(failure_format, name, FormatSystemError(errno != 0 ? errno : EIO));
    return false;
  }
  return true;
}

// Runs `step` with the system's service manager; false (logged) when it cannot be reached.
template <typename Step>
bool WithSystemServiceControl(Step step) {
  int error = 0;
  std::unique_ptr<platform::ServiceControl> control =
      platform::OpenServiceControl(platform::SystemRoot(), &error);
  if (!control) {
    LogFailure("OpenSCManager fail:[%s]\n", FormatSystemError(error));
    return false;
  }
  // The control lives only for this call, so the step must not keep a reference to it.
  return step(*control);
}

}  // namespace

bool DoStopSvc(const std::string& name, platform::ServiceControl& control, const ServiceStopWaits& waits) {
  return RunServiceStep(name, "DoStopSvc of [%s] fail:[%s]\n", [&](const std::string& unit) {
    return StopServiceAndDependents(control, unit, waits);
  });
}

bool DoStopSvc(const std::string& name) {
  return WithSystemServiceControl([&](platform::ServiceControl& control) { return DoStopSvc(name, control); });
}

// Unlike the stop and start functions this logs nothing and hands the code to `error`, which may
// be null and is written only on failure.
bool QueryServiceState(const std::string& name, platform::ServiceControl& control,
                       platform::ServiceStatus* status, int* error) {
  const std::string unit = ServiceUnitName(name);
  if (unit.empty()) {
    if (error) *error = ENOENT;
    return false;
  }
  int code = 0;
  if (control.QueryStatus(unit, status, &code)) return true;
  if (error) *error = code != 0 ? code : EIO;
  return false;
}

namespace {

// Waits while the unit stays in `pending`, by the wait-hint rule. The manager reports
// no progress counter, so the time-out runs from the first poll. False when a query
// failed or the time-out passed; `status` holds the last state read.
bool WaitWhilePending(platform::ServiceControl& control, const std::string& unit,
                      platform::ServiceState pending, platform::ServiceStatus* status, const Waits& waits) {
  const uint32_t start = waits.Now();
  while (status->state == pending) {
    waits.Sleep(std::clamp<uint32_t>(status->wait_hint_ms / 10, 1000, 10000));
    if (!Query(control, unit, status)) return false;
    if (status->state != pending) break;
    // The limit is the hint from the newest query, so it can change between polls. With a steady
    // hint of 5000 ms the polls come about each second and the one after 5 s fails; with a hint of
    // 0 a unit still pending after the first sleep of 1 s times out.
    if (platform::ElapsedMs(waits.Now(), start) > status->wait_hint_ms) return errno = ETIMEDOUT, false;
  }
  return true;
}

}  // namespace

bool StartServiceAndWait(platform::ServiceControl& control, const std::string& unit,
                         const ServiceStopWaits& waits_in) {
  using platform::ServiceState;
  const Waits waits(waits_in);
  platform::ServiceStatus status;
  if (!Query(control, unit, &status)) return false;
  // Any other state returns true without a start request, including a start that is still pending.
  if (status.state != ServiceState::kStopped && status.state != ServiceState::kStopPending) return true;
  if (!WaitWhilePending(control, unit, ServiceState::kStopPending, &status, waits)) return false;
  int error = 0;
  if (!control.Start(unit, &error)) {
    errno = error != 0 ? error : EIO;
    return false;
  }
  std::printf("Service start pending...\n");
  // Shows the line before the wait begins, even when stdout is buffered.
  std::fflush(stdout);
  // Cleared after the printing, which may itself change errno, so that the test for 0 below
  // concerns only the wait.
  errno = 0;
  if (!Query(control, unit, &status)) return false;
  // The result is ignored because the last state read decides: after a time-out it is still
  // pending, so the call returns false with ETIMEDOUT kept.
  WaitWhilePending(control, unit, ServiceState::kStartPending, &status, waits);
  if (status.state == ServiceState::kRunning) return true;
  if (errno == 0) errno = ECANCELED;  // it stopped again
  return false;
}

bool DoStartSvc(const std::string& name, platform::ServiceControl& control, const ServiceStopWaits& waits) {
  return RunServiceStep(name, "DoStartSvc of [%s] fail:[%s]\n", [&](const std::string& unit) {
    return StartServiceAndWait(control, unit, waits);
  });
}

bool DoStartSvc(const std::string& name) {
  return WithSystemServiceControl([&](platform::ServiceControl& control) { return DoStartSvc(name, control); });
}
