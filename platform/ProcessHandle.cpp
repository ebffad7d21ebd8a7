/*
 * Watches and signals processes by pid, through Linux pidfds or through an in-memory table with
 * the same interface. OpenProcessHandle ties a pid to a descriptor once; waiting and signalling
 * then go through that descriptor, so a later reuse of the pid cannot redirect them. The opener
 * and handles of FakeProcesses share its table and mutex by shared pointer, so they may outlive
 * it.
 */
#include "platform/ProcessHandle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/Event.h"

namespace platform {
namespace {

// Owns the pidfd; copying is deleted because two owners would close it twice.
class PidfdProcess final : public ProcessHandle {
 public:
  PidfdProcess(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~PidfdProcess() override { ::close(pidfd_); }
  PidfdProcess(const PidfdProcess&) = delete;
  PidfdProcess& operator=(const PidfdProcess&) = delete;

  int Id() const override { return pid_; }
  bool IsRunning() override { return !Wait(0); }

  bool Wait(uint32_t timeout_ms) override {
    for (;;) {
      pollfd fd{pidfd_, POLLIN, 0};
      const int n = ::poll(&fd, 1, timeout_ms == kInfinite ? -1 : static_cast<int>(timeout_ms));
      // A signal handler can interrupt poll; without the retry, the -1 would be returned as
      // "ended".
      if (n < 0 && errno == EINTR) continue;
      // The pidfd becomes readable when the process ends (zombie or reaped); a poll
      // error leaves nothing to watch, which counts as ended too.
      return n != 0;
    }
  }

  bool Signal(int signal, std::string* error) override {
    // With no siginfo given, this acts like kill, and signal 0 only tests that the process can be
    // signalled.
    if (::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
  }

 private:
  const int pid_;
  const int pidfd_;
};

}  // namespace

std::unique_ptr<ProcessHandle> OpenProcessHandle(int pid, std::string* error) {
  if (pid <= 0) {
    if (error) *error = "invalid process id " + std::to_string(pid);
    return nullptr;
  }
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) {
    if (error) *error = "pidfd_open " + std::to_string(pid) + ": " + std::strerror(errno);
    return nullptr;
  }
  // pidfd_open has no close-on-exec flag to ask for: it always sets it.
  return std::make_unique<PidfdProcess>(pid, static_cast<int>(fd));
}

ProcessOpener DefaultProcessOpener() {
  // The reason for a failure is dropped here; callers see only nullptr.
  return [](int pid) { return OpenProcessHandle(pid); };
}

// Keeps just the pid and looks it up on each call. Adding an ended pid again therefore revives its
// old handles, whereas a pidfd stays with the process that ended.
class FakeProcesses::Handle final : public ProcessHandle {
 public:
  Handle(int pid, std::shared_ptr<std::mutex> mutex, std::shared_ptr<std::map<int, Entry>> table)
      : pid_(pid), mutex_(std::move(mutex)), table_(std::move(table)) {}
  int Id() const override { return pid_; }
  bool IsRunning() override {
    std::lock_guard lock(*mutex_);
    auto it = table_->find(pid_);
    return it != table_->end() && it->second.running;
  }
  // Never blocks, whatever the time-out. IsRunning takes the mutex, so it must not be held here.
  bool Wait(uint32_t) override { return !IsRunning(); }
  bool Signal(int signal, std::string*) override {
    std::lock_guard lock(*mutex_);
    auto it = table_->find(pid_);
    if (it == table_->end() || !it->second.running) return false;
    // Other signals succeed but change nothing.
    if (signal == SIGKILL || signal == SIGTERM) it->second.running = false;
    return true;
  }

 private:
  const int pid_;
  std::shared_ptr<std::mutex> mutex_;
  std::shared_ptr<std::map<int, Entry>> table_;
};

void FakeProcesses::Add(int pid) {
  std::lock_guard lock(*mutex_);
  (*table_)[pid].running = true;
}

void FakeProcesses::End(int pid) {
  std::lock_guard lock(*mutex_);
  (*table_)[pid].running = false;
}

bool FakeProcesses::IsListed(int pid) const {
  std::lock_guard lock(*mutex_);
  auto it = table_->find(pid);
  return it != table_->end() && it->second.running;
}

int FakeProcesses::OpenCount(int pid) const {
  std::lock_guard lock(*mutex_);
  auto it = table_->find(pid);
  return it == table_->end() ? 0 : it->second.opens;
}

ProcessOpener FakeProcesses::Opener() {
  return [mutex = mutex_, table = table_](int pid) -> std::unique_ptr<ProcessHandle> {
    std::lock_guard lock(*mutex);
    auto it = table->find(pid);
    // An unknown pid gets an ended entry so that refused attempts count too: two tries on an
    // unlisted pid 7 both give nullptr, and OpenCount(7) is 2.
    if (it == table->end()) it = table->emplace(pid, Entry{false, 0}).first;
    ++it->second.opens;
    if (!it->second.running) return nullptr;
    return std::make_unique<Handle>(pid, mutex, table);
  };
}

}  // namespace platform
