// Small system and text services used all over the suite: the program folder,
// process and system-version queries, formatted alerts, text conversion, lower-casing,
// whole-text regular expressions, case-insensitive comparison and display rectangles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Alert.h"

// The folder of the running executable, ending with '/' (the same text as
// GetModuleDirectory); computed on the first call and kept.
const std::string& GetExeDirectory();

// True when `pid` names a process that exists and has not ended.
bool IsProcessAlive(int pid);

// Formats like printf into at most 1023 bytes (longer texts are cut) and shows the
// result through the platform alert; returns the answer.
platform::AlertResult MessageBoxFormat(const char* caption, platform::AlertButtons buttons,
                                       platform::AlertIcon icon, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The extended system version record the touch code reads (284 bytes, as the record
// it was written against). Wide texts are UTF-16.
struct OsVersionInfo {
  uint32_t os_version_info_size = 284;
  uint32_t major_version = 0;
  uint32_t minor_version = 0;
  uint32_t build_number = 0;
  uint32_t platform_id = 2;  // the NT family
  char16_t csd_version[128] = {};
  uint16_t service_pack_major = 0;
  uint16_t service_pack_minor = 0;
  uint16_t suite_mask = 0;
  uint8_t product_type = 1;  // a workstation
  uint8_t reserved = 0;
};
static_assert(sizeof(OsVersionInfo) == 284);

// Copies the system version record into `out`: the version of platform::
// ReportedOsVersion (10.0 unless a setting asks for an older system). Read once and
// kept; when the setting cannot be read, logs "\tfail to get version:%d\n" as an
// error and returns false, and the next call tries again.
bool GetOsVersionInfo(OsVersionInfo* out);
// True when the major version is above 5. The last answer is kept and returned when
// the version cannot be read (false before the first success).
bool IsOsMajorAbove5();
// Forgets the kept version record and answer (tests only).
void ResetOsVersionForTesting();

// The rectangle of display `display` (0 is the primary) in desktop coordinates: 1 and
// the four values, or 0 with the outputs unchanged when there is no such display.
int GetDisplayRect(int display, int& left, int& right, int& top, int& bottom);

// Narrow text is UTF-8; texts of any length convert whole.
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);

// Lower-cased copies: ASCII letters only for narrow text (UTF-8 bytes pass through),
// Unicode letters for wide text.
std::string ToLowerA(std::string_view text);
std::wstring ToLowerW(std::wstring_view text);

// True when the whole of `text` matches `pattern` (ECMAScript grammar). A pattern
// that is not a valid expression matches nothing.
bool RegexMatchW(const std::wstring& text, const std::wstring& pattern);

// Negative, 0 or positive, comparing the lower-cased texts character by character:
// the order of the device-name maps.
int CompareNoCaseW(std::wstring_view a, std::wstring_view b);
