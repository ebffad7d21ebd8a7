// Small text helpers of the main dialog: printf-style formatting into a string, the
// UI text table, and the error log's "[ERROR]:" lines.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <string>

#include "foundation/ErrorLogImpl.h"
#include "foundation/TextFormat.h"
#include "foundation/UIStringImpl.h"
#include "platform/Text.h"

namespace host {

inline std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = foundation::FormatTextV(format, args);
  va_end(args);
  return out;
}

// UI text `index` (UTF-8).
inline std::string UiText(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

inline std::string Narrow(const std::wstring& text) { return platform::WideToUtf8(text); }
inline std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

// True when `a` and `b` are the same text, letters compared without case.
inline bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
         });
}

inline const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// Writes "[ERROR]:" and the message to the error log.
inline void LogErrorLine(const std::string& message) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s", message.c_str());
}

}  // namespace host
