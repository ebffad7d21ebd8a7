#include "forcebench/ForceBenchMain.h"

#include "foundation/ErrorLogImpl.h"

namespace forcebench {

int ForceBenchMain(AppGuard* guard, const ForceBenchRun& run) {
  TerminateSuitePrograms(guard);
  if (!run.create_window || !run.create_window()) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("the pressure tool's window cannot be made\n");
    // The suite's programs are put back even so: nothing else would restore them.
    RestoreSuitePrograms(guard);
    return 0;
  }
  const int code = run.run_loop ? run.run_loop() : 0;
  if (run.destroy_window) run.destroy_window();
  RestoreSuitePrograms(guard);
  return code;
}

}  // namespace forcebench
