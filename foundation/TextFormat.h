// printf-style formatting into a string as long as the text needs.
#pragma once

#include <cstdarg>
#include <string>

namespace foundation {

std::string FormatTextV(const char* format, va_list args);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace foundation
