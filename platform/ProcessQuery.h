// Questions about the running processes and about lock files held by other programs.
//
// Processes are read from /proc: an entry that vanishes while it is read (its process
// ended) is skipped, never reported as an error. Only processes of the effective user
// can be signalled through SignalProcess; another user's process is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The ids of every running process, ascending. Nothing when /proc cannot be read.
std::optional<std::vector<int>> ListProcessIds();

// The full path of the program process `pid` runs (the target of /proc/PID/exe, with
// a " (deleted)" mark removed). Nothing when the process is gone or its program
// cannot be read (another user's process, a kernel thread).
std::optional<std::string> ProcessExePath(int pid);

// The short name the kernel keeps for process `pid` (/proc/PID/comm: its program's
// file name cut to 15 bytes, or the name it gave itself). Nothing when the process is
// gone or hidden from this user.
std::optional<std::string> ProcessShortName(int pid);

// The real user id of process `pid`; nothing when it is gone.
std::optional<long> ProcessUid(int pid);

// The systemd unit process `pid` runs in: the last part of its control group path
// (cgroup v2, or the "name=systemd" hierarchy of v1), such as "kavrel-relay-7-1.service"
// or "session-2.scope". Nothing when the process is gone or its group is the root.
std::optional<std::string> ProcessUnit(int pid);
// The same from the text of /proc/PID/cgroup.
std::optional<std::string> UnitOfControlGroups(const std::string& text);

// The effective user id of this process, and its process id.
long CurrentUid();
int CurrentPid();

// Sends SIGTERM (`hard` false) or SIGKILL (`hard` true) to `pid`. False with errno's
// text in `error` when the signal cannot be sent.
bool SignalProcess(int pid, bool hard, std::string* error = nullptr);

// Waits up to `timeout_ms` (kInfinite from platform/Event.h: no limit) for process
// `pid` to end, without polling. True when it has ended (or never existed); a process
// that ended but was not reaped by its parent counts as ended.
bool WaitForProcessEnd(int pid, uint32_t timeout_ms);

// The state of a lock file another program holds with flock while it runs.
enum class LockFileState {
  kFree,    // missing, or present and held by nobody (left behind by a program that ended)
  kHeld,    // held by another open file (another program runs)
  kDenied,  // present but this user may not open it (a program of another user runs)
};
LockFileState ProbeLockFile(const std::string& path);

// Takes the lock file `path` (created 0600 when missing) with flock and holds it until
// the returned descriptor holder is destroyed. Nothing when it is held elsewhere or
// cannot be opened.
class HeldLockFile {
 public:
  static std::optional<HeldLockFile> Take(const std::string& path);
  HeldLockFile(HeldLockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldLockFile& operator=(HeldLockFile&&) = delete;
  HeldLockFile(const HeldLockFile&) = delete;
  ~HeldLockFile();

 private:
  explicit HeldLockFile(int fd) : fd_(fd) {}
  int fd_;
};

// Facts of the running system for the log's machine block.
struct MachineFacts {
  int architecture = 0;  // numbered like the system information of the touch code: 9 x86-64, 12 arm64, 0 x86
  int processors = 0;
  unsigned long long total_physical = 0;
  unsigned long long available_physical = 0;
  unsigned long long total_virtual = 0;  // the address-space limit of this process
  unsigned long long available_virtual = 0;
  bool memory_ok = false;
  int memory_error = 0;  // errno when memory_ok is false
  int kernel_major = 0;
  int kernel_minor = 0;
  std::string kernel_release;  // uname's release text
  std::string pretty_name;     // PRETTY_NAME of os-release; "" when there is none
  bool is_64bit = true;
};
MachineFacts ReadMachineFacts();

}  // namespace platform
