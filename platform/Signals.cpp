/*
 * Turns stop signals into a flag store and, when a watch exists, a callback on an ordinary thread.
 * The handler reaches its targets through lock-free globals: g_stop points to the caller's flag,
 * g_watch_fd is the pipe end a StopSignalWatch listens behind. The flag is stored before the byte
 * is written, so on_stop finds it set.
 */
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Thread.h"

namespace platform {
namespace {

// A handler may interrupt a thread that holds a lock, so an atomic built on a lock could deadlock
// there.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

std::atomic<std::atomic<bool>*> g_stop{nullptr};
std::atomic<int> g_interrupts{0};
// The write end of the watch's pipe, -1 without a watch.
std::atomic<int> g_watch_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr char kSignalled = 1;
constexpr char kQuit = 0;

void OnStopSignal(int signal_number) {
  // fetch_add returns the count before this signal: 0 lets the first SIGINT through, 1 makes the
  // second exit with 130, which is 128 + SIGINT (2). SIGTERM and SIGHUP are not counted.
  if (signal_number == SIGINT && g_interrupts.fetch_add(1) >= 1) _exit(130);
  if (std::atomic<bool>* stop = g_stop.load()) stop->store(true);
  const int fd = g_watch_fd.load();
  if (fd >= 0) {
    const int saved = errno;
    const char byte = kSignalled;
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);  // a full pipe has a wake-up waiting
    errno = saved;
  }
}

bool SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

bool InstallStopSignals(std::atomic<bool>* stop) {
  g_stop.store(stop);
  g_interrupts.store(0);
  bool ok = SetHandler(SIGPIPE, SIG_IGN);
  // The call stands left of && so that one failure does not keep the later signals from being
  // installed.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ok = SetHandler(s, OnStopSignal) && ok;
  return ok;
}

void RestoreStopSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) SetHandler(s, SIG_DFL);
  g_stop.store(nullptr);
}

struct StopSignalWatch::State {
  int read_fd = -1;
  int write_fd = -1;
  Thread thread;
};

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The handler's writes never block (a full pipe already wakes the watch).
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  int none = -1;
  // The slot is claimed before the thread starts; a byte written in between waits in the pipe.
  if (!g_watch_fd.compare_exchange_strong(none, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  auto state = std::make_unique<State>();
  state->read_fd = fds[0];
  state->write_fd = fds[1];
  const int read_fd = fds[0];
  const bool started = state->thread.Start(
      [read_fd, on_stop = std::move(on_stop)] {
        for (;;) {
          char byte = kQuit;
          const ssize_t got = read(read_fd, &byte, 1);
          if (got < 0 && errno == EINTR) continue;
          // End of file, a read error and the quit byte all end the thread; signal bytes queued
          // ahead of the quit byte get their on_stop call first.
          if (got != 1 || byte == kQuit) return;
          if (on_stop) on_stop();
        }
      },
      "stop-signals");
  if (!started) {
    g_watch_fd.store(-1);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  state_ = std::move(state);
}

StopSignalWatch::~StopSignalWatch() {
  if (!state_) return;
  g_watch_fd.store(-1);
  // The quit byte blocks until there is room: the watch drains the pipe.
  fcntl(state_->write_fd, F_SETFL, fcntl(state_->write_fd, F_GETFL) & ~O_NONBLOCK);
  const char byte = kQuit;
  while (write(state_->write_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  state_->thread.Join();
  close(state_->read_fd);
  close(state_->write_fd);
}

}  // namespace platform
