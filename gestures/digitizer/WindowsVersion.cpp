/*
 * Answers version questions from a fresh read of the system version per call; only the Windows 8
 * test has a remembered answer to fall back on.
 */
#include "gestures/digitizer/WindowsVersion.h"

#include <atomic>

#include "foundation/SystemServices.h"

namespace JY_KV_Service {

bool IsWindows8OrLater() {
  static std::atomic<bool> flag{false};
  OsVersionInfo info;
  if (GetOsVersionInfo(&info)) {
    flag.store(info.major_version > 6 || (info.major_version == 6 && info.minor_version >= 2));
  }
  return flag.load();
}

bool IsWindowsVista() {
  OsVersionInfo info;
  return GetOsVersionInfo(&info) && info.major_version == 6 && info.minor_version == 0;
}

}  // namespace JY_KV_Service
