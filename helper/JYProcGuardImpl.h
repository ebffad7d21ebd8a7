// The part of the application guard the touch engine carries: its singleton, the
// service links it owns, its status text, and the ending of companion programs by name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ServicePipeLink.h"

namespace JYProcGuard {

class JYProcGuardImpl {
 public:
  // The process-wide guard, built on first use.
  static JYProcGuardImpl& Instance();
  // Closes the three service links.
  ~JYProcGuardImpl();
  JYProcGuardImpl(const JYProcGuardImpl&) = delete;
  JYProcGuardImpl& operator=(const JYProcGuardImpl&) = delete;

  // Ends every running process, other than this one, whose program file name is
  // `exe_name` (compared without regard to case; exact names, never patterns):
  // SIGTERM, then SIGKILL after the grace period (2 s), each waited for through a
  // pidfd. Only this user's processes are ended (root included): another user's
  // process of that name is refused with the two "get app error" log lines and counts
  // as not ended. False when one was not ended; the status text then advises ending
  // it by hand.
  bool TerminateByName(const std::string& exe_name);

  // The program names the touch engine ends at its start: "Brevik" and "KavrelMedic",
  // or the comma-separated names of KAVREL_COMPANION_TOOLS when it is set (empty or
  // "off": none), so that tests and demos end nothing they did not start.
  static std::vector<std::string> CompanionToolNames();

  // The advice left by the last failure ("" when none).
  std::string StatusText() const;
  // The service links the guard owns (closed until their owner opens them).
  ServicePipeLink& Link(size_t index) { return *links_.at(index); }

  // Test hook: the time a process gets to end after SIGTERM.
  void SetGracePeriodForTesting(uint32_t ms) { grace_ms_ = ms; }

 private:
  JYProcGuardImpl();
  // Ends process `pid` when it is this user's; true when it ended (or was gone).
  bool EndOwnProcess(const std::string& exe_name, int pid);

  std::array<std::unique_ptr<ServicePipeLink>, 3> links_;
  mutable std::mutex mutex_;
  std::string status_text_;
  uint32_t grace_ms_ = 2000;
};

}  // namespace JYProcGuard
