// Stopping a system service together with the services that depend on it, starting
// one and waiting until it runs, and reading its state.
//
// Service names are the suite's: "KavrelTouchSvc" is the unit kavrel-touchsvc.service;
// another plain word N (letters, digits, '_', '-', '.') is N.service; anything else
// names no unit.
//
// The waits run on the injected clock and sleeper, so tests pass time by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "platform/ServiceControl.h"

// The unit of service `name`; "" when the name is not a plain word.
std::string ServiceUnitName(const std::string& name);

struct ServiceStopWaits {
  platform::Clock* clock = nullptr;               // null: the current clock
  std::function<void(uint32_t ms)> sleep;         // null: platform::SleepMs
};

// Stops `unit` and its active dependents. True when `unit` ended up stopped; false
// when a status query or the stop request failed, or the unit was not stopped within
// 30 s (a stop pending at the start counts from then).
bool StopServiceAndDependents(platform::ServiceControl& control, const std::string& unit,
                              const ServiceStopWaits& waits = {});

// Opens the system's service control and stops service `name` with its dependents.
// Each failure writes "[ERROR]:" and its line to the debug log. False on failure.
bool DoStopSvc(const std::string& name);
// The same with a given control (tests).
bool DoStopSvc(const std::string& name, platform::ServiceControl& control,
               const ServiceStopWaits& waits = {});

// Reads the state of service `name` through `control`. False with errno in `*error`
// when the name names no unit or the state cannot be read.
bool QueryServiceState(const std::string& name, platform::ServiceControl& control,
                       platform::ServiceStatus* status, int* error);

// Starts `unit` and waits while it is pending. A unit that is neither stopped nor
// stopping counts as started at once. A pending stop is awaited first (a tenth of the
// wait hint per poll, 1000..10000 ms); it fails when more than the wait hint passes.
// Prints "Service start pending...\n" once the start was asked for. True only when the
// last state read is running; a failed query, refused start or passed wait is false.
bool StartServiceAndWait(platform::ServiceControl& control, const std::string& unit,
                         const ServiceStopWaits& waits = {});

// Opens the system's service control and starts service `name`, waiting as above.
// Each failure writes "[ERROR]:" and its line to the debug log. False on failure.
bool DoStartSvc(const std::string& name);
// The same with a given control (tests).
bool DoStartSvc(const std::string& name, platform::ServiceControl& control,
                const ServiceStopWaits& waits = {});
