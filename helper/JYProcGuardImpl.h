// The part of the application guard the touch engine carries: its singleton, the
// service links it owns, its status text, and the ending of companion programs by name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

  // Ends every running process of this user, other than this one, whose program file
  // name is `exe_name` (compared without regard to case; exact names, never patterns):
  // SIGTERM, then SIGKILL after the grace period (2 s), each waited for. False when one
  // could not be ended; the status text then advises ending it by hand.
  bool TerminateByName(const std::string& exe_name);

  // The advice left by the last failure ("" when none).
  std::string StatusText() const;
  // The service links the guard owns (closed until their owner opens them).
  ServicePipeLink& Link(size_t index) { return *links_.at(index); }

  // Test hook: the time a process gets to end after SIGTERM.
  void SetGracePeriodForTesting(uint32_t ms) { grace_ms_ = ms; }

 private:
  JYProcGuardImpl();

  std::array<std::unique_ptr<ServicePipeLink>, 3> links_;
  mutable std::mutex mutex_;
  std::string status_text_;
  uint32_t grace_ms_ = 2000;
};

}  // namespace JYProcGuard
