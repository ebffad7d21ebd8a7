// The service's log lines: the debug log, and standard error (the journal) when the
// program asked for it.
#pragma once

#include <cstdint>

void ServiceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetServiceLogToStandardError(bool on);

// True for the 1st, 10th, 100th, ... call on `counter`: for lines that could repeat.
bool ServiceLogDue(uint64_t* counter);
