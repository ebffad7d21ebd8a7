/*
 * Turns each exported call into steps on the single guard, so a restore finds the paths, flags and
 * links that an earlier terminate left there. The terminate sequences ignore the results of their
 * steps.
 */
#include "procguard/ProcGuardCalls.h"

#include <algorithm>
#include <cstring>

#include "procguard/JYProcGuardImpl.h"

namespace JYProcGuard {
bool CheckAndTerminateJY() {
  JYProcGuardImpl& guard = JYProcGuardImpl::Instance();
  std::string scratch;
  guard.TerminateJYPrograms();
  guard.SetStatus("Terminate platform done\n");
  for (const auto& [name, status] : guard.Settings().brands[static_cast<size_t>(Brand::kJY)].ended_programs) {
    guard.TerminateByName(name, {}, scratch);
    // Passed through "%s" so that a percent sign in a table text is not read as a format.
    guard.SetStatus("%s", status.c_str());
  }
  guard.StopJYServices();
  return true;
}

bool CheckAndTerminateBrand(Brand brand, bool same_folder) {
  JYProcGuardImpl& guard = JYProcGuardImpl::Instance();
  guard.TerminatePrograms(brand, same_folder);
  guard.StopServices(brand);
  return true;
}

bool TerminateNamed(const std::string& name) {
  JYProcGuardImpl& guard = JYProcGuardImpl::Instance();
  std::string scratch;
  const bool ended = guard.TerminateByName(name, {}, scratch);
  // Also set when no such process ran, since that counts as ended.
  if (ended) guard.SetStatus("Terminate BVK done\n");
  return ended;
}

bool TerminateAtPath(const std::string& path) {
  JYProcGuardImpl& guard = JYProcGuardImpl::Instance();
  std::string scratch;
  const bool ended = guard.TerminateByPath(path, {}, scratch);
  if (ended) guard.SetStatus("Terminate BVK done\n");
  return ended;
}

// Looks only at memory, not at the registry, and turns false again once Restore clears the path.
bool IsHostTerminated() { return !JYProcGuardImpl::Instance().RememberedPath(Brand::kJY).empty(); }

bool RestoreBrand(Brand brand) { return JYProcGuardImpl::Instance().Restore(brand); }

void CopyLastStatus(char* buffer, unsigned* length) {
  if (length == nullptr) return;
  const std::string& text = JYProcGuardImpl::Instance().Status();
  if (buffer == nullptr) {
    *length = static_cast<unsigned>(text.size() + 1);
    return;
  }
  // Zero must return here, as *length - 1 would wrap to the largest unsigned value. With a
  // 5-character text, a length of 6 copies all 5 and a length of 4 copies 3.
  if (*length == 0) return;
  const size_t count = std::min<size_t>(text.size(), *length - 1);
  std::memcpy(buffer, text.data(), count);
}

}  // namespace JYProcGuard
