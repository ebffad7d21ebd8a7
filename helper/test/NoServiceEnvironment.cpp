// The engine's tests never reach a real digitizer service: before any thread starts,
// the system runtime folder is pointed at a folder that does not exist (a test that
// plays the service points it at its own temporary folder). Programs the tests start
// inherit the setting.
#include <stdlib.h>

namespace {

const bool kNoService = [] {
  setenv("KAVREL_SYSTEM_RUNTIME_DIR", "/nonexistent/kavrel-tests-without-service", 1);
  return true;
}();

}  // namespace
