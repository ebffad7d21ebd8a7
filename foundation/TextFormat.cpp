/*
 * Measures the text with a first vsnprintf, then prints it into a string of that size; an empty or
 * failed measurement gives an empty string.
 */
#include "foundation/TextFormat.h"

#include <cstdio>

namespace foundation {

std::string FormatTextV(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its list, so it gets a copy.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatTextV(format, args);
  va_end(args);
  return out;
}

}  // namespace foundation
