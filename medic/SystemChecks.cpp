/*
 * Asks the system on demand and keeps the replies in process-wide atomics. The two version
 * predicates ask again on each call and fall back on the kept answer, while the Wisp key is looked
 * up once and then answered from memory.
 */
#include "medic/SystemChecks.h"

#include <atomic>
#include <cstdint>

#include "foundation/SystemServices.h"
#include "platform/Registry.h"

namespace JY_ANE {
namespace {

std::atomic<bool> g_windows8{false};
std::atomic<bool> g_windows10{false};
std::atomic<bool> g_wisp_looked_up{false};
std::atomic<bool> g_wisp_present{false};

}  // namespace

bool IsWindows8OrLater() {
  OsVersionInfo info;
  if (GetOsVersionInfo(&info)) {
    // By this test 6.1 gives false, while 6.2 and 10.0 give true.
    g_windows8 = info.major_version > 6 || (info.major_version == 6 && info.minor_version > 1);
  }
  return g_windows8;
}

bool IsWindows10OrLater() {
  OsVersionInfo info;
  if (GetOsVersionInfo(&info)) g_windows10 = info.major_version > 9;
  return g_windows10;
}

bool HasWispKey() {
  if (!g_wisp_looked_up) {
    platform::RegistryKey key;
    g_wisp_present = platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser,
                                                 "Software\\Microsoft\\Wisp",
                                                 &key) == platform::RegistryResult::kOk;
    // Set after the answer is stored, so a thread that finds the flag on also finds the finished
    // answer. Two first callers may both look the key up.
    g_wisp_looked_up = true;
  }
  return g_wisp_present;
}

bool ReadWispTouchEnabledValue(bool* enabled) {
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryHive::kCurrentUser,
                                  "Software\\Microsoft\\Wisp\\MultiTouch",
                                  &key) != platform::RegistryResult::kOk) {
    return false;
  }
  uint32_t value = 0;
  if (key.ReadDword("MultiTouchEnabled", &value) != platform::RegistryResult::kOk) return false;
  *enabled = value != 0;
  return true;
}

void ResetSystemChecksForTesting() {
  g_windows8 = false;
  g_windows10 = false;
  g_wisp_looked_up = false;
  g_wisp_present = false;
}

}  // namespace JY_ANE
