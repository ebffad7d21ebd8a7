// The pressure tool's run from start to end, without its toolkit: the suite's
// programs are ended, the window is made and its loop run, and the programs are put
// back when the loop ends (also when the window could not be made).
#pragma once

#include <functional>

#include "forcebench/AppGuard.h"

namespace forcebench {

struct ForceBenchRun {
  // Makes and shows the window (and its device manager); false when it cannot.
  std::function<bool()> create_window;
  // Runs the loop until the window is destroyed; returns the quit code.
  std::function<int()> run_loop;
  // Destroys the device manager and the window after the loop.
  std::function<void()> destroy_window;
};

// Returns the loop's quit code, or 0 when the window could not be made.
int ForceBenchMain(AppGuard* guard, const ForceBenchRun& run);

}  // namespace forcebench
