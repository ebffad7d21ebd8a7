#include "helper/JYProcGuardImpl.h"

#include <cstdio>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemUtilities.h"
#include "platform/ProcessQuery.h"

namespace JYProcGuard {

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
  const long uid = platform::CurrentUid();
  bool all_ended = true;
  for (const int pid : pids) {
    if (pid == self) continue;
    const auto owner = platform::ProcessUid(pid);
    if (!owner) continue;            // ended meanwhile
    if (*owner != uid) continue;     // another user's program is not ours to end
    int handle = 0;
    if (!OpenProcessWithDebugPrivilege(pid, 0, handle)) continue;
    bool ended = platform::SignalProcess(handle, false) && platform::WaitForProcessEnd(handle, grace_ms_);
    if (!ended) ended = platform::SignalProcess(handle, true) && platform::WaitForProcessEnd(handle, grace_ms_);
    if (!ended) ended = platform::WaitForProcessEnd(handle, 0);
    if (ended) {
      ErrorLogImpl::Instance().Write("terminated %s, pid %d\n", exe_name.c_str(), pid);
      continue;
    }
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

std::string JYProcGuardImpl::StatusText() const {
  std::lock_guard lock(mutex_);
  return status_text_;
}

}  // namespace JYProcGuard
