// What each export of the guard library does, on the process's guard.
#pragma once

#include <string>

#include "procguard/ProcGuardBrand.h"

namespace JYProcGuard {

// The JY terminate: programs, then "Brevik" and "KavrelMedic", then the service step.
// Always true.
bool CheckAndTerminateJY();
// The RM or RL terminate (by name, or by full path in the caller's folder). Always true.
bool CheckAndTerminateBrand(Brand brand, bool same_folder);
// Ends every process of that name (path); "Terminate BVK done\n" when all ended.
bool TerminateNamed(const std::string& name);
bool TerminateAtPath(const std::string& path);
// True when this process's guard remembers a JY main-program path.
bool IsHostTerminated();
// The brand's restore.
bool RestoreBrand(Brand brand);
// Copies the last status text as JYGetLastStatusString does.
void CopyLastStatus(char* buffer, unsigned* length);

}  // namespace JYProcGuard
