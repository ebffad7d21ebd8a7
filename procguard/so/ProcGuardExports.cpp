// The thirteen functions libKavrelProcGuard.so exports; each hands over to the
// process's guard.
#include <string>

#include "procguard/ProcGuardApi.h"
#include "procguard/ProcGuardCalls.h"

// C linkage keeps the names unmangled, so callers can look them up by plain name; default
// visibility exports them even if the library is built with hidden symbols.
#define PROCGUARD_EXPORT extern "C" __attribute__((visibility("default")))

using JYProcGuard::Brand;

PROCGUARD_EXPORT unsigned char JYCheckAndTerminateKVApps(void) { return JYProcGuard::CheckAndTerminateJY(); }

PROCGUARD_EXPORT unsigned char RMCheckAndTerminateKVApps(void) {
  return JYProcGuard::CheckAndTerminateBrand(Brand::kRM, false);
}

// Differs from RMCheckAndTerminateKVApps only in the second argument; the RL pair below works the
// same way.
PROCGUARD_EXPORT unsigned char RMCheckAndTerminateKVAppsInSameFolder(void) {
  return JYProcGuard::CheckAndTerminateBrand(Brand::kRM, true);
}

PROCGUARD_EXPORT unsigned char RLCheckAndTerminateKVApps(void) {
  return JYProcGuard::CheckAndTerminateBrand(Brand::kRL, false);
}

PROCGUARD_EXPORT unsigned char RLCheckAndTerminateKVAppsInSameFolder(void) {
  return JYProcGuard::CheckAndTerminateBrand(Brand::kRL, true);
}

PROCGUARD_EXPORT unsigned char JYCheckAndTerminateBVK(void) { return JYProcGuard::TerminateNamed("Brevik"); }

PROCGUARD_EXPORT unsigned char TerminateProcessByName(const char* name) {
  // A null name becomes "", because a std::string must not be built from a null pointer.
  return JYProcGuard::TerminateNamed(name ? name : "");
}

PROCGUARD_EXPORT unsigned char TerminateProcessByPath(const char* path) {
  return JYProcGuard::TerminateAtPath(path ? path : "");
}

PROCGUARD_EXPORT unsigned char JYIsKavrelHostTerminated(void) { return JYProcGuard::IsHostTerminated(); }

PROCGUARD_EXPORT unsigned char JYRestoreKVApps(void) { return JYProcGuard::RestoreBrand(Brand::kJY); }

PROCGUARD_EXPORT unsigned char RMRestoreKVApps(void) { return JYProcGuard::RestoreBrand(Brand::kRM); }

PROCGUARD_EXPORT unsigned char RLRestoreKVApps(void) { return JYProcGuard::RestoreBrand(Brand::kRL); }

// Callers ask twice: a null buffer yields the length including a terminator, 20 for the 19
// characters of "Terminate BVK done\n". The second call copies at most length - 1 characters and
// writes no NUL, so a length of 5 gives "Term".
PROCGUARD_EXPORT void JYGetLastStatusString(char* buffer, unsigned* length) {
  JYProcGuard::CopyLastStatus(buffer, length);
}
