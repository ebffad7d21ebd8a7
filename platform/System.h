// Facts about the running system: processes by id, the system version the suite
// reports, and the language settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// True when a process with this id exists and has not ended (a process that ended
// but was not yet reaped by its parent counts as ended). False for ids <= 0.
bool IsPidAlive(int pid);

// The system version the touch code sees. The suite behaves as on the newest system
// the code knows (10.0); KAVREL_OS_VERSION ("MAJOR.MINOR[.BUILD]", e.g. "6.1.7601")
// asks for an older behaviour. Nothing when the setting does not parse.
struct OsVersion {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
};
std::optional<OsVersion> ReportedOsVersion();
// Test hook: a version text used instead of KAVREL_OS_VERSION (nothing: back to it).
void SetOsVersionForTesting(std::optional<std::string> text);

// Language settings, as locale names ("zh_CN", "en_US"; encoding and modifiers
// dropped). The system locale is the first of LC_ALL, LC_CTYPE and LANG that is set;
// the user-interface language is the first entry of LANGUAGE, else LC_ALL,
// LC_MESSAGES, LANG. "C" when nothing is set.
std::string SystemLocaleName();
std::string UiLanguageName();
// The numeric language id of a locale name: 2052 for zh_CN, 1033 for en_US, 0 for
// names this table does not know.
uint32_t LanguageIdOf(const std::string& locale_name);

}  // namespace platform
