// The suite guard as the pressure tool uses it: ends the suite's programs (and the
// digitizer service's hold on the frame) before the tool takes the frame, and puts
// them back when it ends. The program loads libKavrelProcGuard.so from its folder;
// tests hand in a recording stand-in and never load the library.
#pragma once

#include <memory>
#include <string>

namespace forcebench {

class AppGuard {
 public:
  virtual ~AppGuard() = default;
  virtual bool TerminateProcessByName(const char* name) = 0;
  virtual bool JYCheckAndTerminateKVApps() = 0;
  virtual bool RMCheckAndTerminateKVApps() = 0;
  virtual bool RLCheckAndTerminateKVApps() = 0;
  virtual bool JYRestoreKVApps() = 0;
  virtual bool RMRestoreKVApps() = 0;
  virtual bool RLRestoreKVApps() = 0;
  // Copies the last status text into `buffer` (no terminating NUL written).
  virtual void JYGetLastStatusString(char* buffer, unsigned* length) = 0;
};

// libKavrelProcGuard.so of `program_folder`, opened by absolute path through the
// platform's library loader. Null (logged) when it is missing, in an untrusted
// location or lacks one of the functions above; the tool then goes on without it.
std::unique_ptr<AppGuard> LoadProcGuard(const std::string& program_folder);

// At start: TerminateProcessByName("ZUVuzevUvud"), then the JY, RM and RL terminate
// calls; after each false result the status text is fetched into a zeroed
// 1024-byte buffer and logged (not shown). A null guard does nothing.
void TerminateSuitePrograms(AppGuard* guard);
// At the end: the JY, RM and RL restore calls, with the same status handling.
void RestoreSuitePrograms(AppGuard* guard);

}  // namespace forcebench
