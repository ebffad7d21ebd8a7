// Stop requests from outside the process.
//
// InstallStopSignals makes SIGINT, SIGTERM and SIGHUP set the given flag, so that the
// program's own orderly shutdown runs; a second SIGINT ends the process at once
// (exit status 130). SIGPIPE is ignored (writes to a closed pipe or socket report an
// error instead). The handlers only store to the flag, which is lock-free.
#pragma once

#include <atomic>

namespace platform {

// Installs the handlers for the process; `stop` must live until RestoreStopSignals
// (or the process end). A later call replaces the flag. False when a handler could
// not be installed.
bool InstallStopSignals(std::atomic<bool>* stop);

// Puts back the default actions of SIGINT, SIGTERM and SIGHUP (SIGPIPE stays ignored)
// and forgets the flag.
void RestoreStopSignals();

}  // namespace platform
