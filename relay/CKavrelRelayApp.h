// The relay program's entry: its command line, the single-instance rule and the
// forwarding of a later instance's command line to the running one.
//
// The running relay holds the lock "JYKavrelRelayMutex" (RelayLockPaths: the
// machine-wide file first, so that the digitizer service and the touch engine of any
// user see it) for its whole life. A later instance sends its ForwardBuffer to the
// relay pipe as one message (nothing with the switch s) and ends; with the switch q
// it then waits up to 5 s for the running relay to release the lock. A first
// instance with q ends at once; otherwise it runs the dialog until the dialog ends.
// A lock that cannot be tried at all is logged and the relay runs as the first
// instance (a relay must not end at start: the service would restart it at once).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace relay {

struct RelayAppSetup {
  // Runs the dialog until it ends; `silent` for the switch s.
  std::function<void(bool silent)> run_dialog;
  // Error lines for the user (the program: standard error).
  std::function<void(const std::string&)> error_sink;
  std::string pipe_name;  // "" : the relay pipe
  uint32_t quit_wait_steps = 50;
  uint32_t step_ms = 100;
};

class CKavrelRelayApp {
 public:
  explicit CKavrelRelayApp(RelayAppSetup setup);
  // The program's run; 0, or 2 for a command line that does not fit in one message
  // (nothing is sent or run then).
  int InitInstance(const std::vector<std::string>& args);

 private:
  RelayAppSetup setup_;
};

}  // namespace relay
