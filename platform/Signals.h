// Stop requests from outside the process.
//
// InstallStopSignals makes SIGINT, SIGTERM and SIGHUP set the given flag, so that the
// program's own orderly shutdown runs; a second SIGINT ends the process at once
// (exit status 130). SIGPIPE is ignored (writes to a closed pipe or socket report an
// error instead). The handlers only store to the flag, which is lock-free, and write
// one byte into the pipe of a StopSignalWatch, if one is made.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// Installs the handlers for the process; `stop` must live until RestoreStopSignals
// (or the process end). A later call replaces the flag. False when a handler could
// not be installed.
bool InstallStopSignals(std::atomic<bool>* stop);

// Puts back the default actions of SIGINT, SIGTERM and SIGHUP (SIGPIPE stays ignored)
// and forgets the flag.
void RestoreStopSignals();

// Calls `on_stop` on a thread of its own each time a stop signal has stored the flag,
// so that a program can sleep on its own event until a stop comes instead of looking
// at the flag every so often. The thread blocks on a pipe the handlers write into; it
// ends (joined) with the watch. One watch at a time: a second one does nothing
// (Watching() false).
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> on_stop);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  bool Watching() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
