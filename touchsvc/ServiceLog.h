// The service's log lines: the debug log, and standard error when the program asked
// for it. Under systemd (standard error is the journal) each line carries its
// priority; in a terminal errors and warnings say so.
#pragma once

#include <cstdint>

// Information (claims, states).
void ServiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Something the service could not do.
void ServiceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A peer's or the configuration's fault the service stepped round.
void ServiceWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetServiceLogToStandardError(bool on);

// True for the 1st, 10th, 100th, ... call on `counter`: for lines that could repeat.
bool ServiceLogDue(uint64_t* counter);
