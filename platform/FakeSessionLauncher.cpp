/*
 * Answers session and process lookups from tables filled by hand, and records starts instead of
 * running anything. A successful start gets the next pid, joins the list that TakeStarts hands
 * over, and enters the process table, so SessionOfProcess knows it like one set by
 * SetProcessSession. One mutex guards all of it.
 */
#include "platform/SessionLauncher.h"

namespace platform {

uint32_t FakeSessionLauncher::ActiveConsoleSession() {
  std::lock_guard lock(mutex_);
  return active_;
}

std::optional<long> FakeSessionLauncher::SessionUser(uint32_t session) {
  std::lock_guard lock(mutex_);
  auto it = users_.find(session);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> FakeSessionLauncher::SessionOfProcess(int pid) {
  std::lock_guard lock(mutex_);
  auto it = process_sessions_.find(pid);
  if (it == process_sessions_.end()) return std::nullopt;
  return it->second;
}

bool FakeSessionLauncher::StartInSession(uint32_t session, const std::vector<std::string>& argv, int* pid,
                                         std::string* error) {
  Start start;
  std::function<void(const Start&)> callback;
  {
    std::lock_guard lock(mutex_);
    // A refused start uses up no pid, records nothing and leaves *pid as it was.
    if (fail_ || argv.empty()) {
      if (error) *error = "starts fail";
      return false;
    }
    start = Start{session, argv, next_pid_++};
    starts_.push_back(start);
    process_sessions_[start.pid] = session;
    callback = on_start_;
  }
  // The pid is stored before the callback runs, and the lock is already free, so the callback can
  // look up start.pid or launch again.
  if (pid) *pid = start.pid;
  if (callback) callback(start);
  return true;
}

void FakeSessionLauncher::SetActiveSession(uint32_t session) {
  std::lock_guard lock(mutex_);
  active_ = session;
}

void FakeSessionLauncher::SetSessionUser(uint32_t session, long uid) {
  std::lock_guard lock(mutex_);
  users_[session] = uid;
}

void FakeSessionLauncher::SetProcessSession(int pid, uint32_t session) {
  std::lock_guard lock(mutex_);
  process_sessions_[pid] = session;
}

void FakeSessionLauncher::FailStarts(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

void FakeSessionLauncher::OnStart(std::function<void(const Start&)> callback) {
  std::lock_guard lock(mutex_);
  on_start_ = std::move(callback);
}

std::vector<FakeSessionLauncher::Start> FakeSessionLauncher::TakeStarts() {
  std::lock_guard lock(mutex_);
  std::vector<Start> out;
  // Swapping empties the record in the same locked step, so a start is returned by one call only.
  out.swap(starts_);
  return out;
}

}  // namespace platform
