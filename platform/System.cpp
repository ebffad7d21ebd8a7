/*
 * Answers questions about processes, version and locale from the kernel, /proc and the
 * environment. Nothing is kept between calls except the test's version text, guarded by
 * g_version_mutex. Both locale functions pick a variable with FirstSetOf and strip it with
 * BareLocale, giving names in the form LanguageIdOf compares.
 */
#include "platform/System.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

std::mutex g_version_mutex;
std::optional<std::string> g_version_text;

std::string FirstSetOf(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* v = std::getenv(name); v && *v) return v;
  }
  return {};
}

// "zh_CN.UTF-8@x" → "zh_CN"; empty → "C".
std::string BareLocale(std::string name) {
  const size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  return name.empty() ? "C" : name;
}

}  // namespace

bool IsPidAlive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks the target; EPERM means the process exists but may not be signalled by
  // us.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie still answers kill(); its state in /proc tells that it has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // no /proc: trust kill()
  // The command name in parentheses may itself hold a ')', so the last one is sought: in "7 (a) b)
  // S 1" the state S stands two places after it.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::optional<OsVersion> ReportedOsVersion() {
  std::string text;
  {
    std::lock_guard lock(g_version_mutex);
    if (g_version_text) text = *g_version_text;
    else if (const char* v = std::getenv("KAVREL_OS_VERSION")) text = v;
  }
  if (text.empty()) return OsVersion{};
  OsVersion v{0, 0, 0};
  int used = 0;
  const int n = std::sscanf(text.c_str(), "%u.%u%n.%u%n", &v.major, &v.minor, &used, &v.build, &used);
  // %n does not count towards n but records how far parsing got: "6.1" gives n 2 and used 3, with
  // build 0; "6.1.x" also stops at 3, of 5 characters, and is refused.
  if (n < 2 || static_cast<size_t>(used) != text.size()) return std::nullopt;
  return v;
}

void SetOsVersionForTesting(std::optional<std::string> text) {
  std::lock_guard lock(g_version_mutex);
  g_version_text = std::move(text);
}

std::string SystemLocaleName() { return BareLocale(FirstSetOf({"LC_ALL", "LC_CTYPE", "LANG"})); }

std::string UiLanguageName() {
  std::string language = FirstSetOf({"LANGUAGE"});
  language = language.substr(0, language.find(':'));
  if (language.empty()) language = FirstSetOf({"LC_ALL", "LC_MESSAGES", "LANG"});
  return BareLocale(language);
}

uint32_t LanguageIdOf(const std::string& locale_name) {
  if (locale_name == "zh_CN") return 2052;
  if (locale_name == "en_US") return 1033;
  return 0;
}

}  // namespace platform
