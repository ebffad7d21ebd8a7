// A recording stand-in of libKavrelProcGuard.so for the extension's tests and demo:
// it ends nothing. Each call appends its name and a line end to the file named by
// $KAVREL_FAKE_GUARD_LOG (nothing is recorded when it is unset) and answers 1.
#include <cstdio>
#include <cstdlib>

#include "procguard/ProcGuardApi.h"

namespace {

unsigned char Record(const char* name) {
  const char* path = std::getenv("KAVREL_FAKE_GUARD_LOG");
  if (path == nullptr || *path == '\0') return 1;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "%s\n", name);
    std::fclose(file);
  }
  return 1;
}

}  // namespace

#define FAKE_GUARD(name) \
  extern "C" __attribute__((visibility("default"))) unsigned char name(void) { return Record(#name); }

FAKE_GUARD(JYCheckAndTerminateKVApps)
FAKE_GUARD(RMCheckAndTerminateKVApps)
FAKE_GUARD(RMCheckAndTerminateKVAppsInSameFolder)
FAKE_GUARD(RLCheckAndTerminateKVApps)
FAKE_GUARD(RLCheckAndTerminateKVAppsInSameFolder)
FAKE_GUARD(JYCheckAndTerminateBVK)
FAKE_GUARD(JYIsKavrelHostTerminated)
FAKE_GUARD(JYRestoreKVApps)
FAKE_GUARD(RMRestoreKVApps)
FAKE_GUARD(RLRestoreKVApps)

extern "C" __attribute__((visibility("default"))) unsigned char TerminateProcessByName(const char* name) {
  (void)name;
  return Record("TerminateProcessByName");
}
extern "C" __attribute__((visibility("default"))) unsigned char TerminateProcessByPath(const char* path) {
  (void)path;
  return Record("TerminateProcessByPath");
}
extern "C" __attribute__((visibility("default"))) void JYGetLastStatusString(char* buffer, unsigned* length) {
  if (buffer == nullptr && length != nullptr) *length = 1;
}
