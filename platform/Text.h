// Text conversions.
//
// Narrow text is UTF-8 throughout the suite (it stands for the "system code page").
// Wide text is std::wstring in memory and becomes UTF-16LE exactly where it leaves
// the process as bytes (pipe payloads, files, records). Invalid input sequences are
// replaced by U+FFFD; no conversion fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);

// Lower-cases one wide character by the C library's Unicode tables (locale C.UTF-8),
// independent of the process's own locale; ASCII only where those tables are missing.
wchar_t ToLowerChar(wchar_t c);

// Appends `text` as UTF-16LE code units (no terminator) to `out`.
void AppendUtf16Le(std::vector<uint8_t>& out, std::u16string_view text);
// Reads `count` UTF-16LE code units from `bytes` (which must hold 2 * count bytes).
std::u16string ReadUtf16Le(const uint8_t* bytes, size_t count);

}  // namespace platform
