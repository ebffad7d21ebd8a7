/*
 * Answers small system questions and converts or compares text, mostly by handing the call to the
 * platform layer. The state kept here is the version record and the last above-5 answer, both
 * guarded by one mutex: GetOsVersionInfo fills the record and IsOsMajorAbove5 builds on it. The
 * other functions keep nothing here between calls.
 */
#include "foundation/SystemServices.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <regex>

#include "foundation/ErrorLogImpl.h"
#include "platform/Displays.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

std::mutex g_version_mutex;
std::optional<OsVersionInfo> g_version;
bool g_major_above_5 = false;

}  // namespace

const std::string& GetExeDirectory() { return GetModuleDirectory(); }

bool IsProcessAlive(int pid) { return platform::IsPidAlive(pid); }

platform::AlertResult MessageBoxFormat(const char* caption, platform::AlertButtons buttons,
                                       platform::AlertIcon icon, const char* format, ...) {
  // vsnprintf keeps the last byte for the NUL, so a 1500-byte result shows its first 1023 bytes.
  char text[1024] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return platform::ShowAlert(platform::AlertRequest{caption ? caption : "", text, buttons, icon});
}

bool GetOsVersionInfo(OsVersionInfo* out) {
  std::lock_guard lock(g_version_mutex);
  // Only a successful read fills the record; until then each call asks the platform again, and a
  // failure leaves `out` untouched.
  if (!g_version) {
    const std::optional<platform::OsVersion> v = platform::ReportedOsVersion();
    if (!v) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("\tfail to get version:%d\n", EINVAL);
      return false;
    }
    OsVersionInfo info;
    info.major_version = v->major;
    info.minor_version = v->minor;
    info.build_number = v->build;
    g_version = info;
  }
  if (out) *out = *g_version;
  return true;
}

bool IsOsMajorAbove5() {
  OsVersionInfo info;
  // GetOsVersionInfo locks the same non-recursive mutex, so it must return before the lock is
  // taken here; holding the lock across the call would deadlock.
  if (GetOsVersionInfo(&info)) {
    std::lock_guard lock(g_version_mutex);
    g_major_above_5 = info.major_version > 5;
  }
  std::lock_guard lock(g_version_mutex);
  return g_major_above_5;
}

void ResetOsVersionForTesting() {
  std::lock_guard lock(g_version_mutex);
  g_version.reset();
  g_major_above_5 = false;
}

int GetDisplayRect(int display, int& left, int& right, int& top, int& bottom) {
  const auto list = platform::CurrentDisplays().List();
  if (display < 0 || static_cast<size_t>(display) >= list.size()) return 0;
  const platform::DisplayInfo& d = list[static_cast<size_t>(display)];
  left = d.x;
  // Right and bottom lie one past the last pixel: x 1920 and width 1280 give left 1920 and right
  // 3200.
  right = d.x + d.width;
  top = d.y;
  bottom = d.y + d.height;
  return 1;
}

std::wstring AnsiToWide(std::string_view text) { return platform::Utf8ToWide(text); }

std::string WideToAnsi(std::wstring_view text) { return platform::WideToUtf8(text); }

std::string ToLowerA(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

std::wstring ToLowerW(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = platform::ToLowerChar(c);
  return out;
}

bool RegexMatchW(const std::wstring& text, const std::wstring& pattern) {
  try {
    return std::regex_match(text, std::wregex(pattern, std::regex_constants::ECMAScript));
  } catch (const std::exception&) {
    return false;  // not a valid expression, or too complex to run
  }
}

// The first differing character decides. Without one the shorter text sorts first: "ab" against
// "ABC" agrees for two characters, then gives -1.
int CompareNoCaseW(std::wstring_view a, std::wstring_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<uint32_t>(platform::ToLowerChar(a[i]));
    const auto cb = static_cast<uint32_t>(platform::ToLowerChar(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}
