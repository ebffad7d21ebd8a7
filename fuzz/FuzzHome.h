// A data folder (KAVREL_HOME) and registry folder of the fuzzing process's own, for
// readers that write beside what they read (Reserved, Report, log). Removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/Registry.h"

namespace fuzz {

inline const std::string& UseTempHome() {
  static const std::string home = [] {
    char pattern[] = "/tmp/kavrel-fuzz-home-XXXXXX";
    const char* made = mkdtemp(pattern);
    FUZZ_CHECK(made != nullptr);
    setenv("KAVREL_HOME", made, 1);
    platform::SetRegistryFolderForTesting(std::string(made) + "/registry");
    static std::string removed_at_exit = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return std::string(made);
  }();
  return home;
}

}  // namespace fuzz
