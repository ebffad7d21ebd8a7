/*
 * Starts child programs with posix_spawn and follows them until their exit status has been
 * collected. The start methods all end in Spawn, which wraps the new child's id in a Process
 * object. From then on, questions about the child go through ReapLocked, which calls waitpid and
 * keeps the result in exit_code_; mutex_ guards that step, because a child's status can be
 * collected only once. Wait sleeps on the pidfd when there is one and otherwise looks again every
 * few milliseconds.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ErrorText.h"

extern char** environ;

namespace platform {
namespace {

// Folds a wait status into one number the way shells do: exit(3) gives 3, while death by SIGKILL
// (9) gives 128 + 9 = 137. A program that itself exits with 137 looks the same.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
  // A pidfd is always close-on-exec.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return static_cast<int>(fd);
#else
  (void)pid;
#endif
  return -1;
}

}  // namespace

Process::Process(int pid) : pid_(pid), pidfd_(OpenPidFd(pid)) {}

Process::~Process() {
  {
    std::lock_guard lock(mutex_);
    // Collects a child that has already ended, so it leaves no zombie; one still running is
    // neither stopped nor waited for.
    ReapLocked(/*block=*/false);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& argv, std::string* error) {
  return StartIn(argv, std::string(), error);
}

std::unique_ptr<Process> Process::StartIn(const std::vector<std::string>& argv,
                                          const std::string& working_folder, std::string* error) {
  return Spawn(argv, working_folder, /*null_streams=*/false, error);
}

std::unique_ptr<Process> Process::StartWithNullStreams(const std::vector<std::string>& argv,
                                                       std::string* error) {
  return Spawn(argv, std::string(), /*null_streams=*/true, error);
}

std::unique_ptr<Process> Process::Spawn(const std::vector<std::string>& argv,
                                        const std::string& working_folder, bool null_streams,
                                        std::string* error) {
  // posix_spawn does not search PATH, and a relative path would depend on the folder the child
  // starts in.
  if (argv.empty() || argv[0].empty() || argv[0].front() != '/') {
    SetError(error, "the program must be given by its absolute path");
    return nullptr;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child starts with no blocked signals and default actions for those the
  // suite may ignore or catch.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty_set;
  sigemptyset(&empty_set);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &empty_set);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the default set are ignored unless these flags name them; an ignored signal would
  // then stay ignored across exec.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  if (null_streams) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetError(error, "cannot start " + argv[0] + ": " + std::strerror(rc));
    return nullptr;
  }
  return std::unique_ptr<Process>(new Process(pid));
}

std::unique_ptr<Process> Process::StartProgram(const std::string& file_name,
                                               const std::vector<std::string>& args,
                                               std::string* error) {
  // A bare name keeps the joined path directly inside the program folder; '../x' or 'a/b' would
  // lead elsewhere.
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos) {
    SetError(error, "not a program file name: '" + file_name + "'");
    return nullptr;
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(JoinPath(ProgramDir(), file_name));
  argv.insert(argv.end(), args.begin(), args.end());
  return Start(argv, error);
}

// Call with mutex_ held. True means the child has ended and exit_code_ is set. After that, neither
// waitpid nor kill is called for pid_ again, as the system may have given the id to another
// process.
bool Process::ReapLocked(bool block) {
  if (exit_code_) return true;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
      exit_code_ = ExitCodeOf(status);
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == ECHILD) {
      // Collected elsewhere (or never ours): it is not running any more.
      exit_code_ = -1;
      return true;
    }
    return false;
  }
}

bool Process::IsRunning() {
  std::lock_guard lock(mutex_);
  return !ReapLocked(/*block=*/false);
}

bool Process::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  if (ReapLocked(false)) return true;
  // The mutex stays held during this wait, as during the poll below, so other calls on the object
  // block until it ends.
  if (timeout_ms == kInfinite) return ReapLocked(true);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ReapLocked(false);
    if (pidfd_ >= 0) {
      pollfd pfd{pidfd_, POLLIN, 0};
      const int n = ::poll(&pfd, 1, static_cast<int>(left));
      // EINTR goes on to the check below, and the loop works out the time left anew, so signals do
      // not lengthen the wait.
      if (n < 0 && errno != EINTR) return ReapLocked(false);
    } else {
      // This sleep is short and unlocked: with 12 ms left it takes about 5, 5 and 2 ms.
      lock.unlock();
      SleepMs(static_cast<uint32_t>(std::min<long long>(left, 5)));
      lock.lock();
    }
    if (ReapLocked(false)) return true;
  }
}

std::optional<int> Process::ExitCode() {
  std::lock_guard lock(mutex_);
  ReapLocked(false);
  return exit_code_;
}

bool Process::Terminate() {
  std::lock_guard lock(mutex_);
  if (ReapLocked(false)) return true;
  // The mutex spans the check above and this kill, so no other thread using this object can
  // collect the child in between and free its id for a stranger.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return false;
  return ReapLocked(/*block=*/true);
}

}  // namespace platform
