#include "helper/JYProcGuardImpl.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemUtilities.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessQuery.h"

namespace JYProcGuard {
namespace {

// The access asked for when a program is to be ended: everything.
constexpr uint32_t kAllAccess = 0x1fffff;

}  // namespace

JYProcGuardImpl& JYProcGuardImpl::Instance() {
  static JYProcGuardImpl guard;
  return guard;
}

JYProcGuardImpl::JYProcGuardImpl() {
  for (auto& link : links_) link = std::make_unique<ServicePipeLink>();
}

JYProcGuardImpl::~JYProcGuardImpl() {
  for (auto& link : links_) {
    if (link) link->Close();
  }
}

bool JYProcGuardImpl::TerminateByName(const std::string& exe_name) {
  std::vector<int> pids;
  if (!FindProcessIdsByName(exe_name, pids)) return true;  // none runs
  const int self = platform::CurrentPid();
  bool all_ended = true;
  for (const int pid : pids) {
    if (pid == self) continue;
    if (EndOwnProcess(exe_name, pid)) continue;
    all_ended = false;
    char advice[256];
    std::snprintf(advice, sizeof(advice),
                  "Terminate JYKV Application with pid:[%d] fail.\nTerminate it manually please and retry.\n",
                  pid);
    std::lock_guard lock(mutex_);
    status_text_ = std::string("\t[AdviceHint:\n") + advice + "]\n";
  }
  return all_ended;
}

bool JYProcGuardImpl::EndOwnProcess(const std::string& exe_name, int pid) {
  // The pidfd is taken before the owner is checked and the process must still run
  // after the check: the signals then reach the process that was checked, never a
  // later holder of its id.
  std::unique_ptr<platform::ProcessHandle> process = platform::OpenProcessHandle(pid);
  if (!process) return true;  // ended meanwhile
  int handle = 0;
  // Another user's program is not ours to end: refused (and logged) by the check.
  if (!OpenProcessWithDebugPrivilege(pid, kAllAccess, handle)) return !process->IsRunning();
  if (!process->IsRunning()) return true;
  bool ended = process->Signal(SIGTERM) && process->Wait(grace_ms_);
  if (!ended) ended = process->Signal(SIGKILL) && process->Wait(grace_ms_);
  if (!ended) ended = !process->IsRunning();
  if (ended) ErrorLogImpl::Instance().Write("terminated %s, pid %d\n", exe_name.c_str(), pid);
  return ended;
}

std::vector<std::string> JYProcGuardImpl::CompanionToolNames() {
  const char* setting = std::getenv("KAVREL_COMPANION_TOOLS");
  if (setting == nullptr) return {"Brevik", "KavrelMedic"};
  std::vector<std::string> names;
  std::string name;
  for (const char* p = setting;; ++p) {
    if (*p == ',' || *p == '\0') {
      // Plain file names only: a path or an empty entry names no program.
      if (!name.empty() && name.find('/') == std::string::npos && name != "off") names.push_back(name);
      name.clear();
      if (*p == '\0') break;
    } else {
      name.push_back(*p);
    }
  }
  return names;
}

std::string JYProcGuardImpl::StatusText() const {
  std::lock_guard lock(mutex_);
  return status_text_;
}

}  // namespace JYProcGuard
