#include "platform/Signals.h"

#include <signal.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

std::atomic<std::atomic<bool>*> g_stop{nullptr};
std::atomic<int> g_interrupts{0};

void OnStopSignal(int signal_number) {
  if (signal_number == SIGINT && g_interrupts.fetch_add(1) >= 1) _exit(130);
  if (std::atomic<bool>* stop = g_stop.load()) stop->store(true);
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
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ok = SetHandler(s, OnStopSignal) && ok;
  return ok;
}

void RestoreStopSignals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) SetHandler(s, SIG_DFL);
  g_stop.store(nullptr);
}

}  // namespace platform
