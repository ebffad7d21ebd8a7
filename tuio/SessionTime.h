// TUIO session time: whole seconds and microseconds since the session start.
//
// One session clock serves the whole process: every TUIO sender and receiver reads
// it, and opening a sender or connecting a receiver restarts it. It runs on the
// platform's monotonic millisecond clock (never on CPU time), extended internally
// so that it does not wrap while the process lives.
#pragma once

#include <cstdint>

namespace TUIO {

struct SessionTime {
  int32_t seconds = 0;
  int32_t microseconds = 0;  // 0..999999

  friend bool operator==(const SessionTime&, const SessionTime&) = default;

  // Restarts the process-wide session clock at the current instant.
  static void RestartSessionClock();
  // Time since the last restart (since the first reading when never restarted).
  static SessionTime Now();
  // a - b in milliseconds; 0 when b lies after a.
  static int64_t DiffMs(const SessionTime& a, const SessionTime& b);
  // Builds a time from milliseconds (negative values give 0).
  static SessionTime FromMs(int64_t ms);
};

}  // namespace TUIO
